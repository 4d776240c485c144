// Auxiliary UART channel against a pseudo-terminal playing the microcontroller side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxUart.h"
#include "MIO/MIO_AuxUartFrame.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Fills in the last two bytes of a frame, which the caller must already have appended as
// placeholders. The sum skips the two start bytes and those two placeholders, hence size - 4, and
// is stored low byte first. In the hand-worked variant-1 reply below, the bytes between add up to
// 0x12 and the stored sum is 0x5567, sent as 67 55.
void Seal(Bytes& f) {
  const uint16_t sum = auxuart::Checksum(f.data() + 2, f.size() - 4);
  f[f.size() - 2] = static_cast<uint8_t>(sum);
  f[f.size() - 1] = static_cast<uint8_t>(sum >> 8);
}

// Variant-0 reply with a data block.
Bytes V0Reply(uint8_t label, uint8_t ack, uint8_t code, uint32_t addr, const Bytes& data) {
  // Thirteen fixed bytes, four of address, two of length and two of checksum make 21 bytes around
  // the data, so the first data byte sits at index 19.
  Bytes f{0xAA, 0x55, label, ack, 0x88, 0x7B, 0x00, 0xCB, 0x01, 0x00, 0x00, code, 0x01};
  // Address and length go out low byte first: 0x2105 becomes 05 21 00 00.
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(addr >> (8 * i)));
  f.push_back(static_cast<uint8_t>(data.size()));
  f.push_back(static_cast<uint8_t>(data.size() >> 8));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0);
  f.push_back(0);
  Seal(f);
  return f;
}

// Variant-1 reply.
Bytes V1Reply(uint8_t label, uint8_t ack, uint8_t code, uint32_t addr, const Bytes& data) {
  // Here ack comes before label, the reverse of variant 0. The frame is 16 bytes plus data.
  Bytes f{0xAA, 0x55, ack, label, code, 0x00, 0x00, 0x01};
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(addr >> (8 * i)));
  f.push_back(static_cast<uint8_t>(data.size()));
  f.push_back(static_cast<uint8_t>(data.size() >> 8));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0);
  f.push_back(0);
  Seal(f);
  return f;
}

// Joins frames so that a single write to the terminal carries them all, and the receiver has to
// split them itself.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a throw-away board root whose dev/ttyS3 is a link to the slave end of a pseudo-terminal.
// The code under test opens that link as its port, while the test reads requests and writes
// replies on the master end.
class AuxUartPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/auxuartXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/sys/devices/platform/uart_com.0/uart_com");
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fs::create_symlink(ttyname(slave_), root_ + "/dev/ttyS3");
    platform::Settings s;
    s.boardRoot = root_;
    // The root must be configured before the UART object is created and initialised, since the
    // port is looked up below it.
    platform::Configure(s);
    uart_ = MIO_AuxUartCreate();
    uart_->Init();
    ASSERT_TRUE(uart_->com0->GetIsOpen());
  }
  void TearDown() override {
    // The thread uses master_, so it has to end before the descriptors are closed. Destroying a
    // thread that is still joinable would also terminate the process.
    if (mcu_.joinable()) mcu_.join();
    uart_.reset();
    close(master_);
    close(slave_);
    // The platform settings outlast the fixture; restoring the defaults keeps later tests from
    // pointing at the deleted directory.
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }

  // The microcontroller: takes one request of `size` bytes, then sends each chunk in turn.
  void Answer(size_t size, std::vector<Bytes> chunks) {
    // Call Done() before the next Answer(): assigning to a joinable thread terminates the process.
    // If the request stays incomplete for 3 seconds without new bytes, the thread gives up and
    // sends no reply.
    mcu_ = std::thread([this, size, chunks = std::move(chunks)] {
      request_.clear();
      uint8_t b[2048];
      while (request_.size() < size) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return;
        const ssize_t n = read(master_, b, sizeof b);
        if (n <= 0) return;
        request_.insert(request_.end(), b, b + n);
      }
      for (const auto& c : chunks) {
        ASSERT_EQ(write(master_, c.data(), c.size()), static_cast<ssize_t>(c.size()));
        // The pause lets the receiver see the chunks as separate arrivals rather than one merged
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Joining also makes request_ safe to read, because the thread fills it without a lock.
  void Done() {
    if (mcu_.joinable()) mcu_.join();
  }
  // Waits up to 50 ms for bytes from the UART side; a poll result of 0 means the time ran out with
  // none.
  bool NothingSent() {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }
  std::string MuxFile() {
    std::ifstream in(root_ + "/sys/devices/platform/uart_com.0/uart_com/uart_chl_sel");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string root_;
  int master_ = -1, slave_ = -1;
  std::unique_ptr<MIO_AuxUart> uart_;
  std::thread mcu_;
  Bytes request_;
};

}  // namespace

TEST_F(AuxUartPty, Variant0ReadHandWorked) {
  // Presence read of the back-board MCU and its answer (slots 0 and 53).
  Answer(20, {{0xaa, 0x55, 0x00, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20,
               0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x6e, 0x57}});
  uint8_t data[8] = {};
  EXPECT_EQ(uart_->AuxUartReadToCard(4, 0, 0x7B88, 0, 203, 1, 0x2000, data, 8, 500), 0);
  Done();
  EXPECT_EQ(request_, (Bytes{0x55, 0xaa, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x00, 0x01,
                             0x00, 0x20, 0x00, 0x00, 0x08, 0x00, 0x4d, 0x57}));
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{0x01, 0, 0, 0, 0, 0, 0x20, 0}));
  EXPECT_EQ(MuxFile(), "4\n");
  // The request went out with label 0, and the counter has moved on for the next transfer.
  EXPECT_EQ(uart_->s_Lable, 1);
}

TEST_F(AuxUartPty, Variant1WriteHandWorked) {
  // Auxiliary power type 1 on multiplexer channel 7, acknowledged with LEN 0.
  Answer(17, {{0xaa, 0x55, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x67, 0x55}});
  const uint8_t type = 1;
  EXPECT_EQ(uart_->AuxUartWriteToCard(7, 1, 0, 0, 0, 0, 0x1000, &type, 1, 200), 0);
  Done();
  EXPECT_EQ(request_, (Bytes{0x55, 0xaa, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00,
                             0x01, 0x00, 0x01, 0x69, 0x55}));
  EXPECT_EQ(MuxFile(), "7\n");
}

TEST_F(AuxUartPty, EveryCompleteReplyIsDelivered) {
  const Bytes data{1, 2, 3, 4};
  const Bytes good = V0Reply(0, 0, 0, 0x3000, data);
  Bytes badSum = good;
  // Index 20 is the second data byte, so the length field stays intact and only the checksum no
  // longer fits.
  badSum[20] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
  } cases[] = {
      // A late reply to an earlier request and the awaited one in the same chunk.
      {"late reply first", {Concat({V0Reply(255, 0, 0, 0x3000, data), good})}},
      // A damaged reply and the good one behind it, together.
      {"bad checksum first", {Concat({badSum, good})}},
      // Line noise, then the reply in three pieces.
      {"fragments", {{0x00, 0x13, 0xAA}, Bytes(good.begin(), good.begin() + 7),
                     Bytes(good.begin() + 7, good.end())}},
  };
  for (auto& c : cases) {
    // Every transfer advances the label, while the prepared replies carry label 0, so each case
    // starts the counter again.
    uart_->s_Lable = 0;
    Answer(20, c.chunks);
    uint8_t out[4] = {};
    EXPECT_EQ(uart_->AuxUartReadToCard(4, 0, 0x7B88, 0, 203, 1, 0x3000, out, 4, 1000), 0) << c.what;
    Done();
    EXPECT_EQ(Bytes(out, out + 4), data) << c.what;
  }
}

// Results seen here: -3 when a reply with the right label disagrees in address, direction or
// length, -2 when no acceptable reply arrives in time, and a non-zero ack handed back as it is,
// such as 5.
TEST_F(AuxUartPty, RepliesThatDoNotMatchAreRefused) {
  const uint8_t one = 1;
  struct Case {
    const char* what;
    bool write;
    int variant;
    std::vector<Bytes> chunks;
    int result;
  } cases[] = {
      {"v1 write, other address", true, 1, {V1Reply(0, 0, 1, 0x1001, {})}, -3},
      {"v1 write answered as read", true, 1, {V1Reply(0, 0, 0, 0x1000, {})}, -3},
      {"v0 read shorter than asked", false, 0, {V0Reply(0, 0, 0, 0x1000, {9, 9})}, -3},
      {"v0 write answered as read", true, 0, {V0Reply(0, 0, 0, 0x1000, {})}, -3},
      {"card error code", true, 0, {V0Reply(0, 5, 1, 0x1000, {})}, 5},
      {"label of another request", false, 0, {V0Reply(9, 0, 0, 0x1000, {1, 2, 3, 4})}, -2},
      {"bad checksum only", false, 0, {[] { Bytes b = V0Reply(0, 0, 0, 0x1000, {1, 2, 3, 4}); b[19] ^= 1; return b; }()}, -2},
      {"silence", false, 0, {}, -2},
  };
  for (auto& c : cases) {
    uart_->s_Lable = 0;
    uint8_t out[4] = {7, 7, 7, 7};
    // Must equal the exact request length: 20 or 16 bytes without data, plus the one byte a write
    // carries. Too large a value would leave the thread waiting and the reply unsent.
    const size_t reqSize = (c.variant == 0 ? 20 : 16) + (c.write ? 1 : 0);
    Answer(reqSize, c.chunks);
    const int r = c.write ? uart_->AuxUartWriteToCard(4, c.variant, 0x7B88, 0, 203, 1, 0x1000, &one, 1, 200)
                          : uart_->AuxUartReadToCard(4, c.variant, 0x7B88, 0, 203, 1, 0x1000, out, 4, 200);
    Done();
    EXPECT_EQ(r, c.result) << c.what;
    if (!c.write && c.result != 0) {
      EXPECT_EQ(out[0], 7) << c.what << ": buffer must stay untouched";
    }
  }
}

// The label is sent before it advances, so this request carries 255 and the counter then returns
// to 0.
TEST_F(AuxUartPty, LabelWrapsAndTheReplyLabelled255Matches) {
  uart_->s_Lable = 255;
  Answer(21, {V0Reply(255, 0, 1, 0x2105, {})});
  const uint8_t on = 1;
  EXPECT_EQ(uart_->AuxUartWriteToCard(4, 0, 0x7B88, 0, 203, 1, 0x2105, &on, 1, 500), 0);
  Done();
  EXPECT_EQ(request_[2], 255);
  EXPECT_EQ(uart_->s_Lable, 0);
}

TEST_F(AuxUartPty, RefusedTransfersSendNothing) {
  uint8_t buf[1600] = {};
  // Channels 0 and 25 are refused, while 24 is accepted below.
  EXPECT_EQ(uart_->AuxUartWriteToCard(0, 0, 0x7B88, 0, 203, 1, 0x2105, buf, 1, 500), -4);
  EXPECT_EQ(uart_->AuxUartWriteToCard(25, 0, 0x7B88, 0, 203, 1, 0x2105, buf, 1, 500), -4);
  // Replies of 500 bytes or more can never pass the reassembly.
  EXPECT_EQ(uart_->AuxUartReadToCard(4, 0, 0x7B88, 0, 203, 1, 0, buf, 479, 500), -1);
  // The limits follow from the frame overhead: 479 + 21 and 484 + 16 both give a 500-byte reply.
  // The write below would make a request of 1481 + 20 = 1501 bytes.
  EXPECT_EQ(uart_->AuxUartReadToCard(4, 1, 0x7B88, 0, 203, 1, 0, buf, 484, 500), -1);
  EXPECT_EQ(uart_->AuxUartWriteToCard(4, 0, 0x7B88, 0, 203, 1, 0, buf, 1481, 500), -1);
  EXPECT_TRUE(NothingSent());
  // A refused transfer does not use up a label.
  EXPECT_EQ(uart_->s_Lable, 0);
  EXPECT_FALSE(SetUartChannel(0));
  EXPECT_TRUE(SetUartChannel(24));
  EXPECT_EQ(MuxFile(), "24\n");
}

// The root holds no dev/ttyS3, so Init() finds no port to open. The object must still be usable: a
// read returns -1, and combuf stays unset.
TEST(AuxUart, WithoutPortEveryTransferFails) {
  char tmpl[] = "/tmp/auxuartnoXXXXXX";
  const std::string root = mkdtemp(tmpl);
  platform::Settings s;
  s.boardRoot = root;
  platform::Configure(s);
  auto uart = MIO_AuxUartCreate();
  uart->Init();
  uint8_t b[4];
  EXPECT_EQ(uart->AuxUartReadToCard(4, 0, 0x7B88, 0, 203, 1, 0, b, 4, 100), -1);
  EXPECT_FALSE(uart->combuf);
  uart.reset();
  platform::Configure(platform::Settings{});
  fs::remove_all(root);
}
