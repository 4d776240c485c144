// SPI I/O device of auxiliary FPGA A.
#include "MIO/MIO_IODevice_spi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "MIO/MIO_AuxPacket.h"
#include "MIO/MIO_Endian.h"
#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_NoDestructor.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kSpiPath = "/dev/spidev1.0";
constexpr const char* kGpioPath = "/sys/class/gpio/gpiochip1248/device/gpio/gpio1248/value";

void ExitForMissingGpio() {
  LOG_FATAL("GPIO 1248 NOT FOUND !!!\necho 1248 > /sys/class/gpio/export");
  MIO_LogFlush();
  _exit(-1);
}

// The interrupt line's value file, kept open for the whole poll: a sysfs value file changes in
// place, so each poll re-reads it from offset 0 instead of paying an open and a close every
// millisecond. It is opened again only after a failed read (as when the GPIO is unexported).
class GpioLine {
 public:
  explicit GpioLine(std::string path) : mPath(std::move(path)) {}
  ~GpioLine() {
    if (mFd >= 0) close(mFd);
  }
  GpioLine(const GpioLine&) = delete;
  GpioLine& operator=(const GpioLine&) = delete;

  // First character of the value: 1 read, 0 nothing (empty or unreadable), -1 no file.
  int Read(char* c) {
    if (mFd >= 0) {
      const ssize_t n = pread(mFd, c, 1, 0);
      if (n >= 0) return n == 1 ? 1 : 0;
      close(mFd);
      mFd = -1;
    }
    mFd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) return -1;
    return pread(mFd, c, 1, 0) == 1 ? 1 : 0;
  }

 private:
  std::string mPath;
  int mFd = -1;
};

}  // namespace

MIO_IODevice_spi::MIO_IODevice_spi(MIO_SpiTransport* transport, int maxPkgLen, Options options)
    : MIO_IODevice("spi", maxPkgLen), mSpiDev(transport), mOptions(std::move(options)),
      mThread([this] { ReceiveLoop(); }) {}

MIO_IODevice_spi::~MIO_IODevice_spi() {
  mStop = true;
  if (mThread.joinable()) mThread.join();
}

std::unique_ptr<MIO_IODevice_spi> MIO_IODevice_spi::createInstance(int maxPkgLen) {
  MIO_SPI_Dev* spi = MIO_SPI_Dev::getInstance(platform::Path(kSpiPath));
  if (spi == nullptr) return nullptr;
  spi->setMode(0);
  spi->setBitsPerWord(8);
  spi->setSpeed(20000000);
  Options options;
  options.gpioPath = platform::Path(kGpioPath);
  options.onGpioMissing = ExitForMissingGpio;
  auto dev = std::make_unique<MIO_IODevice_spi>(spi, maxPkgLen, std::move(options));
  LOG_INFO("spi point %p", static_cast<void*>(dev.get()));
  return dev;
}

void MIO_IODevice_spi::Push(std::vector<uint8_t> packet) {
  recv_queue.push(std::make_unique<AuxPkg>(packet.data(), packet.size()));
}

int MIO_IODevice_spi::write(const uint8_t* packet, int len) {
  if (packet == nullptr) {
    LOG_ERROR("spi write buffer is null!!!");
    return -1;
  }
  if (len < static_cast<int>(aux_packet::kHeadSize) || len > MAX_PKG_LEN) return -1;
  const uint8_t code = aux_packet::GetCode(packet);
  const uint16_t want = aux_packet::GetLength(packet);
  const bool isRead = code == aux_packet::kCodeRead;
  // The answer of a read comes back in the same transfer; it must fit a packet.
  if (isRead && want > MAX_PKG_LEN - static_cast<int>(aux_packet::kHeadSize)) return -1;
  const size_t total = static_cast<size_t>(len) + 1 + (isRead ? want : 0);
  std::vector<uint8_t> tx(total, 0);
  std::vector<uint8_t> rx(total, 0);
  memcpy(tx.data(), packet, static_cast<size_t>(len));
  int ret = mSpiDev->transmit(tx.data(), rx.data(), static_cast<uint32_t>(total));
  if (ret < 0) {
    LOG_ERROR("spi transmit failed.");
    return ret;
  }
  MIO_IODebugPrint("spi", "write spi ok!!");
  if (isRead) {
    std::vector<uint8_t> answer(aux_packet::kHeadSize + want);
    memcpy(answer.data(), packet, aux_packet::kHeadSize);
    memcpy(answer.data() + aux_packet::kHeadSize, rx.data() + len + 1, want);
    uint32_t addr = aux_packet::GetAddr(answer.data());
    // Keeps a register answer from being routed as a card response or the error bitmap.
    if (addr >= 0x10000 && addr <= 0x1FFFF) {
      MIO_PutLe32(answer.data() + aux_packet::kAddrOffset, addr + 0x10000000);
    }
    Push(std::move(answer));
  }
  return len;
}

int MIO_IODevice_spi::read(uint8_t* buffer, int len) {
  if (buffer == nullptr) {
    LOG_ERROR("spi read buffer is null!!!");
    return -1;
  }
  std::unique_ptr<AuxPkg> pkg =
      recv_queue.pop(std::chrono::steady_clock::now() + mOptions.readWait);
  if (!pkg) return -1;
  if (pkg->length() > static_cast<size_t>(len)) {
    LOG_ERROR("spi read data is too much!!!");
    return -1;
  }
  memcpy(buffer, pkg->data(), pkg->length());
  return static_cast<int>(pkg->length());
}

int MIO_IODevice_spi::aux_spi_read(uint32_t addr, uint8_t* buffer, uint16_t len) {
  if (mSpiDev == nullptr) {
    LOG_ERROR("aux spi read dev is null!!!");
    return -1;
  }
  if (buffer == nullptr) {
    LOG_ERROR("aux spi read buffer is null!!!");
    return -1;
  }
  const size_t total = static_cast<size_t>(len) + aux_packet::kHeadSize + 1;
  std::vector<uint8_t> tx(total, 0);
  std::vector<uint8_t> rx(total, 0);
  aux_packet::PutHead(tx.data(), addr, aux_packet::kCodeRead, len);
  mSpiDev->transmit(tx.data(), rx.data(), static_cast<uint32_t>(total));
  memcpy(buffer, rx.data() + aux_packet::kHeadSize + 1, len);
  return 0;
}

bool MIO_IODevice_spi::MailboxToPacket(const uint8_t* mbox, size_t len,
                                       std::vector<uint8_t>* packet) {
  using namespace spi_mailbox;
  // The walk is bounded by this slot's own response, never by the shared work buffer.
  if (len < kFrameBlocksOffset + 2) return false;
  const size_t end = len - 2;
  const int blocks = mbox[kFrameBlockCountOffset];
  size_t pos = kFrameBlocksOffset;
  for (int k = 0; k < blocks; ++k) {
    if (pos + 6 > end) return false;
    pos += 6 + MIO_GetLe16(mbox + pos + 4);
    if (pos > end) return false;
  }
  const size_t frameLen = pos + 2;
  packet->assign(aux_packet::kHeadSize + frameLen, 0);
  aux_packet::PutHead(packet->data(), aux_packet::kAddrSubCardRelay, aux_packet::kCodeWrite,
                      static_cast<uint16_t>(frameLen));
  memcpy(packet->data() + aux_packet::kHeadSize, mbox, frameLen);
  return true;
}

void MIO_IODevice_spi::ReceiveLoop() {
  using namespace spi_mailbox;
  uint8_t mbox[kMaxResponse];
  GpioLine line(mOptions.gpioPath);
  while (!mStop) {
    char c = '0';
    if (line.Read(&c) < 0) {
      if (mOptions.onGpioMissing) mOptions.onGpioMissing();
      return;
    }
    if (c == '0') {
      std::this_thread::sleep_for(mOptions.gpioPoll);
      continue;
    }
    uint8_t pending[kPendingBytes] = {};
    aux_spi_read(kPendingAddr, pending, kPendingBytes);
    for (int i = 0; i < kSlots; ++i) {
      if (((pending[i / 8] >> (i % 8)) & 1) == 0) continue;
      uint8_t lenBytes[2] = {};
      aux_spi_read(kLengthAddr + 2 * static_cast<uint32_t>(i), lenBytes, 2);
      const uint16_t n = MIO_GetLe16(lenBytes);
      if (n > kMaxResponse) continue;
      aux_spi_read(kDataAddr + kDataStep * static_cast<uint32_t>(i), mbox, n);
      std::vector<uint8_t> packet;
      if (MailboxToPacket(mbox, n, &packet)) {
        Push(std::move(packet));
      } else {
        LOG_ERROR("spi read sub card recv invalid %d!!!", i);
      }
    }
  }
}

namespace {

MIO_IODevice* SpiInstance() {
  static std::mutex lock;
  static MIO_NoDestructor<std::unique_ptr<MIO_IODevice_spi>> dev;
  std::lock_guard<std::mutex> guard(lock);
  if (!*dev) *dev = MIO_IODevice_spi::createInstance(MIO_IODevice_spi::kMaxPkgLen);
  return dev->get();
}

const MIO_IODeviceModuleWrap kSpiModule(IODeviceDesc{"spi", &SpiInstance});

}  // namespace
