// SPI I/O device over an in-process model of auxiliary FPGA A: transfer sizes, register
// answers in the same transfer, the mailbox thread, its interrupt line and the conversion of
// mailboxes into packets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_IODevice_spi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FPGA A at transfer level: tx[0..7] a packet head; a read's data is answered from rx[9].
class FakeFpgaA : public MIO_SpiTransport {
 public:
  explicit FakeFpgaA(std::string gpio) : mGpio(std::move(gpio)) { SetGpio('0'); }

  int transmit(const uint8_t* tx, uint8_t* rx, uint32_t len) override {
    std::lock_guard<std::mutex> g(mLock);
    transfers.emplace_back(tx, tx + len);
    memset(rx, 0, len);
    if (len < 9 || tx[5] != 0) return static_cast<int>(len);
    const uint32_t addr = MIO_GetLe32(tx + 1);
    const uint16_t want = MIO_GetLe16(tx + 6);
    reads.push_back(addr);
    for (uint16_t i = 0; i < want && 9u + i < len; ++i) rx[9 + i] = Byte(addr + i);
    // A mailbox read clears its slot's pending bit; the line drops when none is left.
    if (addr >= 0x40000) {
      int slot = static_cast<int>((addr - 0x40000) / 0x800);
      mPending &= ~(1ull << slot);
      if (mPending == 0) SetGpio('0');
    }
    return static_cast<int>(len);
  }

  void Post(int slot, const Bytes& response) {
    std::lock_guard<std::mutex> g(mLock);
    for (size_t i = 0; i < response.size(); ++i) mMemory[0x40000 + 0x800 * slot + i] = response[i];
    mMemory[0x600 + 2 * slot] = static_cast<uint8_t>(response.size());
    mMemory[0x600 + 2 * slot + 1] = static_cast<uint8_t>(response.size() >> 8);
    mPending |= 1ull << slot;
  }
  void Raise() {
    std::lock_guard<std::mutex> g(mLock);
    SetGpio('1');
  }
  size_t ReadsOf(uint32_t addr) {
    std::lock_guard<std::mutex> g(mLock);
    return static_cast<size_t>(std::count(reads.begin(), reads.end(), addr));
  }
  std::vector<Bytes> transfers;
  std::vector<uint32_t> reads;

 private:
  uint8_t Byte(uint32_t addr) {
    if (addr >= 0x410 && addr < 0x418) return static_cast<uint8_t>(mPending >> (8 * (addr - 0x410)));
    auto it = mMemory.find(addr);
    return it != mMemory.end() ? it->second : static_cast<uint8_t>(0xC0 + (addr & 0x0F));
  }
  // Rewritten in place, as a sysfs value file changes, so that an open descriptor sees it.
  void SetGpio(char c) {
    const char value[2] = {c, '\n'};
    int fd = open(mGpio.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << mGpio;
    EXPECT_EQ(pwrite(fd, value, sizeof value, 0), static_cast<ssize_t>(sizeof value));
    close(fd);
  }
  std::mutex mLock;
  std::string mGpio;
  std::map<uint32_t, uint8_t> mMemory;
  uint64_t mPending = 0;
};

// Set once by the device's missing-file hook, waited for by the test.
class MissingReport {
 public:
  std::function<void()> Hook() {
    return [this] {
      std::lock_guard<std::mutex> g(mLock);
      mReported = true;
      mCv.notify_all();
    };
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(mLock);
    return mCv.wait_for(g, limit, [this] { return mReported; });
  }

 private:
  std::mutex mLock;
  std::condition_variable mCv;
  bool mReported = false;
};

class SpiDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFpga();
    StartDevice();
  }
  void MakeFpga() {
    dir = std::filesystem::temp_directory_path() / ("spi-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    gpio = (dir / "value").string();
    fpga = std::make_unique<FakeFpgaA>(gpio);
  }
  void StartDevice() {
    MIO_IODevice_spi::Options o;
    o.gpioPath = gpio;
    o.readWait = std::chrono::milliseconds(100);
    o.onGpioMissing = missing.Hook();
    dev = std::make_unique<MIO_IODevice_spi>(fpga.get(), 1024, o);
  }
  void TearDown() override {
    dev.reset();
    fpga.reset();
    std::filesystem::remove_all(dir);
  }
  Bytes ReadPacket() {
    uint8_t buf[1514];
    int n = dev->read(buf, sizeof buf);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  std::filesystem::path dir;
  std::string gpio;
  MissingReport missing;
  std::unique_ptr<FakeFpgaA> fpga;
  std::unique_ptr<MIO_IODevice_spi> dev;
};

// Response frame with the given blocks (checksum not checked by the device).
Bytes Frame(uint8_t slot, std::vector<Bytes> blockData) {
  Bytes f = {0xAA, 0x55, 0, 0, 0x00, 0x7B, 0, slot, 0, 0, 0, 0, static_cast<uint8_t>(blockData.size())};
  for (const Bytes& d : blockData) {
    Bytes h(6, 0);
    MIO_PutLe16(&h[4], static_cast<uint16_t>(d.size()));
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), d.begin(), d.end());
  }
  f.push_back(0x12);
  f.push_back(0x34);
  return f;
}

}  // namespace

TEST_F(SpiDeviceTest, RegisterReadIsAnsweredInTheSameTransfer) {
  const Bytes read10 = {0xFD, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0A, 0x00};
  ASSERT_EQ(dev->write(read10.data(), 8), 8);
  ASSERT_EQ(fpga->transfers.back().size(), 19u);
  Bytes answer = ReadPacket();
  ASSERT_EQ(answer.size(), 18u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), read10) << "head, address unchanged";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(answer[8 + i], static_cast<uint8_t>(0xC0 + i));

  const Bytes readRelay = {0xFD, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00};
  ASSERT_EQ(dev->write(readRelay.data(), 8), 8);
  answer = ReadPacket();
  ASSERT_EQ(answer.size(), 10u);
  EXPECT_EQ(MIO_GetLe32(&answer[1]), 0x10010000u) << "kept out of the card-response route";
}

TEST_F(SpiDeviceTest, WritePacketQueuesNothing) {
  Bytes write30(30, 0);
  write30[0] = 0xFD;
  write30[5] = 1;
  MIO_PutLe16(&write30[6], 22);
  ASSERT_EQ(dev->write(write30.data(), 30), 30);
  EXPECT_EQ(fpga->transfers.back().size(), 31u);
  EXPECT_TRUE(ReadPacket().empty());
  EXPECT_EQ(dev->write(nullptr, 8), -1);
  // A read whose answer could not fit a packet is refused before any transfer.
  const size_t before = fpga->transfers.size();
  const Bytes huge = {0xFD, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(dev->write(huge.data(), 8), -1);
  EXPECT_EQ(fpga->transfers.size(), before);
}

TEST_F(SpiDeviceTest, MailboxesAreReadInSlotOrderAndTurnedIntoPackets) {
  const Bytes f3 = Frame(3, {{1, 2, 3}});
  const Bytes f40 = Frame(40, {});
  fpga->Post(40, f40);
  fpga->Post(3, f3);
  fpga->Raise();
  Bytes p1 = ReadPacket();
  Bytes p2 = ReadPacket();
  ASSERT_EQ(p1.size(), 8 + f3.size());
  EXPECT_EQ(Bytes(p1.begin(), p1.begin() + 8),
            (Bytes{0xFD, 0x00, 0x00, 0x02, 0x00, 0x01, static_cast<uint8_t>(f3.size()), 0x00}));
  EXPECT_EQ(Bytes(p1.begin() + 8, p1.end()), f3);
  EXPECT_EQ(Bytes(p2.begin() + 8, p2.end()), f40);
  // Bitmap, then per slot its length and its mailbox.
  std::vector<uint32_t> want = {0x410, 0x600 + 6, 0x40000 + 0x800 * 3, 0x600 + 80, 0x40000 + 0x800 * 40};
  ASSERT_GE(fpga->reads.size(), want.size());
  EXPECT_EQ(std::vector<uint32_t>(fpga->reads.begin(), fpga->reads.begin() + 5), want);
}

TEST(SpiMailbox, ConversionIsBoundedByTheSlotsOwnLength) {
  Bytes frame = Frame(3, {{1, 2, 3, 4}});
  std::vector<uint8_t> pkt;
  ASSERT_TRUE(MIO_IODevice_spi::MailboxToPacket(frame.data(), frame.size(), &pkt));
  EXPECT_EQ(pkt.size(), 8 + frame.size());

  // Trailing bytes beyond the last block and checksum are not part of the frame.
  Bytes padded = frame;
  padded.insert(padded.end(), {9, 9, 9});
  ASSERT_TRUE(MIO_IODevice_spi::MailboxToPacket(padded.data(), padded.size(), &pkt));
  EXPECT_EQ(pkt.size(), 8 + frame.size());

  // A block count that walks past this mailbox, even with room left in a bigger buffer.
  Bytes buffer(2048, 0);
  std::copy(frame.begin(), frame.end(), buffer.begin());
  buffer[12] = 2;
  EXPECT_FALSE(MIO_IODevice_spi::MailboxToPacket(buffer.data(), frame.size(), &pkt));
  EXPECT_FALSE(MIO_IODevice_spi::MailboxToPacket(buffer.data(), 10, &pkt));
}

TEST_F(SpiDeviceTest, InterruptLineIsFollowedThroughTheOpenFile) {
  // Each rise of the line is one pass over the mailboxes; its drop back to '0' ends the pass.
  for (size_t round = 1; round <= 2; ++round) {
    const Bytes f = Frame(5, {{static_cast<uint8_t>(round)}});
    fpga->Post(5, f);
    fpga->Raise();
    Bytes p = ReadPacket();
    ASSERT_EQ(p.size(), 8 + f.size()) << "round " << round;
    EXPECT_EQ(Bytes(p.begin() + 8, p.end()), f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls of the lowered line
    EXPECT_EQ(fpga->ReadsOf(0x410), round) << "the drop to '0' was seen";
  }
}

// The value path is a link to a directory, which opens but cannot be read: it stands in for a
// value file whose reads fail, as a sysfs one's do once its GPIO is unexported. Replacing the
// link moves the path at once, never leaving a moment with nothing there.
class SpiUnreadableLineTest : public SpiDeviceTest {
 protected:
  void SetUp() override {
    MakeFpga();
    std::filesystem::remove(gpio);
    std::filesystem::create_directory(dir / "unreadable");
    std::filesystem::create_symlink("unreadable", gpio);
    StartDevice();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls that fail to read
  }
  // Points the value path at a readable file holding '0'.
  void LinkReadableFile() {
    std::ofstream(dir / "line") << "0\n";
    std::filesystem::create_symlink("line", dir / "value.new");
    std::filesystem::rename(dir / "value.new", gpio);
  }
};

TEST_F(SpiUnreadableLineTest, FileIsOpenedAgainAfterAFailedRead) {
  EXPECT_EQ(fpga->ReadsOf(0x410), 0u) << "an unreadable line is nothing pending";
  LinkReadableFile();
  const Bytes f = Frame(7, {});
  fpga->Post(7, f);
  fpga->Raise();
  Bytes p = ReadPacket();
  ASSERT_EQ(p.size(), 8 + f.size());
  EXPECT_EQ(Bytes(p.begin() + 8, p.end()), f);
  EXPECT_FALSE(missing.WaitFor(std::chrono::milliseconds(0)));
}

TEST_F(SpiUnreadableLineTest, FileGoneAfterAFailedReadIsReported) {
  EXPECT_FALSE(missing.WaitFor(std::chrono::milliseconds(0)));
  std::filesystem::remove(gpio);
  EXPECT_TRUE(missing.WaitFor(std::chrono::seconds(2)));
}

TEST(SpiDevice, MissingInterruptFileIsReported) {
  MissingReport missing;
  MIO_IODevice_spi::Options o;
  o.gpioPath = (std::filesystem::temp_directory_path() / "no-such-dir-spi" / "value").string();
  o.onGpioMissing = missing.Hook();
  FakeFpgaA* none = nullptr;
  MIO_IODevice_spi dev(none, 1024, o);
  EXPECT_TRUE(missing.WaitFor(std::chrono::seconds(2)));
}
