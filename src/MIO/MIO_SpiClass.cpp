// FPGA register interface over spidev with 16-bit words.
#include "MIO/MIO_SpiClass.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {
constexpr uint16_t kRegUpdate = 31;
constexpr uint16_t kRegReset = 30;
constexpr uint16_t kRegLog = 26;
constexpr uint16_t kBurstBit = 1u << 14;
constexpr uint16_t kGlobalBit = 1u << 11;
}  // namespace

std::unique_ptr<MIO_SpiClass> MIO_SpiClassCreate() { return std::make_unique<MIO_SpiClass>(); }

MIO_SpiClass::~MIO_SpiClass() { Dispose(); }

int MIO_SpiClass::OpenPath(const std::string& path) {
  // Only the stored name is cut to 49 characters; the open below uses the full path.
  name = path.substr(0, 49);
  int f = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (f < 0) {
    LOG_ERROR("Error:cannot open device (Maybe not present in your board?)");
    return -1;
  }
  // The settings go to the local descriptor first. A failure closes only that one and leaves a
  // device opened earlier in use.
  if (ioctl(f, SPI_IOC_WR_MODE, &mode) < 0) {
    LOG_ERROR("can't set spi mode");
    close(f);
    return -1;
  }
  if (ioctl(f, SPI_IOC_WR_BITS_PER_WORD, &bits_per_word) < 0) {
    LOG_ERROR("can't set bits per word");
    close(f);
    return -1;
  }
  if (ioctl(f, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    LOG_ERROR("can't set max speed hz");
    close(f);
    return -1;
  }
  // The swap takes the transfer mutex, so the old descriptor is not closed while a transfer is
  // running on it.
  std::lock_guard<std::mutex> g(mutex);
  if (fd >= 0) close(fd);
  fd = f;
  return 0;
}

int MIO_SpiClass::Open() { return OpenPath(platform::Path("/dev/spidev2.0")); }
int MIO_SpiClass::Open2(const char* devname) { return OpenPath(devname ? devname : ""); }

void MIO_SpiClass::Dispose() {
  std::lock_guard<std::mutex> g(mutex);
  if (fd >= 0) close(fd);
  // With fd at -1 a second call closes nothing, which lets the destructor run after an explicit
  // Dispose.
  fd = -1;
}

uint16_t MIO_SpiClass::ChannelAddressWord(uint16_t channel, uint16_t reg, int len, int global_flag) {
  // The fields are packed side by side: register in bits 0-4, SDI in 5-6, FPGA in 7-8, board in
  // 9-10, then the global flag in bit 11 and the burst flag in bit 14. Channel 27 (binary 01 10
  // 11) is board 1, FPGA 2, SDI 3; with register 31 and one word it gives 0x37F, and the global
  // flag makes that 0xB7F.
  uint16_t w = static_cast<uint16_t>(reg & 0x1F);
  w |= static_cast<uint16_t>((channel & 0x3) << 5);         // SDI number
  w |= static_cast<uint16_t>(((channel >> 2) & 0x3) << 7);  // FPGA number
  w |= static_cast<uint16_t>(((channel >> 4) & 0x3) << 9);  // board number
  if (global_flag) w |= kGlobalBit;
  if (len > 1) w |= kBurstBit;
  return w;
}

uint16_t MIO_SpiClass::PlainAddressWord(uint16_t addr, int len, int global_flag) {
  // The address is used unmasked and the flags are ORed in: 0x0123 with two data words becomes
  // 0x4123.
  uint16_t w = addr;
  if (global_flag) w |= kGlobalBit;
  if (len > 1) w |= kBurstBit;
  return w;
}

int MIO_SpiClass::Transfer(const uint16_t* tx, uint16_t* rx, int words) {
  spi_ioc_transfer tr;
  memset(&tr, 0, sizeof tr);
  tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
  tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
  // spidev counts bytes, not words: an address word and two data words make 6.
  tr.len = static_cast<uint32_t>(words) * 2;
  tr.speed_hz = speed;
  tr.bits_per_word = bits_per_word;
  std::lock_guard<std::mutex> g(mutex);
  // On success the ioctl returns the number of bytes moved, on failure -1, so anything below 1 is
  // reported as an error.
  int r = ioctl(fd, SPI_IOC_MESSAGE(1), &tr);
  if (r < 1) perror("SPI_IOC_MESSAGE");
  return r;
}

int MIO_SpiClass::Write(uint16_t channel, uint16_t addr, const uint16_t* buf, int len,
                        int global_flag) {
  if (!buf || len <= 0) return -1;
  // One extra word holds the address. The receive buffer has the same size because SPI clocks a
  // word in for each word it sends.
  std::vector<uint16_t> tx(static_cast<size_t>(len) + 1), rx(tx.size());
  // The first data word itself selects the address form, and it is still sent unchanged as data.
  // With bit 9 set the channel argument plays no part.
  if (buf[0] & (1u << 9)) {
    tx[0] = PlainAddressWord(addr, len, global_flag);
    LOG_DEBUG("analog audio addr 0x%08x", tx[0]);
  } else {
    tx[0] = ChannelAddressWord(channel, addr, len, global_flag);
  }
  memcpy(tx.data() + 1, buf, static_cast<size_t>(len) * 2);
  if (Transfer(tx.data(), rx.data(), len + 1) < 1) LOG_ERROR("Failed send Addr: %d", errno);
  return 0;
}

int MIO_SpiClass::Read(uint16_t /*channel*/, uint16_t addr, uint16_t* buf, int len) {
  if (!buf || len <= 0) return -1;
  memset(buf, 0, static_cast<size_t>(len) * 2);
  // The transfer moves the address word too; the caller's buffer holds only the data words.
  std::vector<uint16_t> tx(static_cast<size_t>(len) + 1), rx(tx.size());
  // The address goes out exactly as given: the channel is ignored and no burst or global bit is
  // added, whatever len is.
  tx[0] = addr;
  int r = Transfer(tx.data(), rx.data(), len + 1);
  // The first received word was clocked in while the address went out, so the data starts at the
  // second.
  memcpy(buf, rx.data() + 1, static_cast<size_t>(len) * 2);
  return r;
}

int MIO_SpiClass::Write2(uint8_t addr, const uint8_t* buf, int len) {
  if (!buf || len <= 0) return -1;
  std::vector<uint8_t> tx(static_cast<size_t>(len) + 1), rx(tx.size());
  tx[0] = addr;
  memcpy(tx.data() + 1, buf, static_cast<size_t>(len));
  spi_ioc_transfer tr;
  memset(&tr, 0, sizeof tr);
  tr.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
  tr.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
  // These are single bytes, so the count is not doubled as in Transfer. This method fills its own
  // message and therefore has to take the mutex itself.
  tr.len = static_cast<uint32_t>(tx.size());
  std::lock_guard<std::mutex> g(mutex);
  int r = ioctl(fd, SPI_IOC_MESSAGE(1), &tr);
  if (r < 1) perror("SPI_IOC_MESSAGE");
  return 0;
}

int MIO_SpiClass::Read2(uint8_t addr, uint8_t* buf, int len) {
  if (!buf || len <= 0) return -1;
  memset(buf, 0, static_cast<size_t>(len));
  std::vector<uint8_t> tx(static_cast<size_t>(len) + 1), rx(tx.size());
  tx[0] = addr;
  spi_ioc_transfer tr;
  memset(&tr, 0, sizeof tr);
  tr.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
  tr.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
  tr.len = static_cast<uint32_t>(tx.size());
  std::lock_guard<std::mutex> g(mutex);
  int r = ioctl(fd, SPI_IOC_MESSAGE(1), &tr);
  if (r < 1) perror("SPI_IOC_MESSAGE");
  // Skips the byte received during the address byte.
  memcpy(buf, rx.data() + 1, static_cast<size_t>(len));
  return r;
}

int MIO_SpiClass::Update_FPGA(uint16_t channel) {
  const uint16_t bit = static_cast<uint16_t>(1u << (channel & 0xF));
  // Successive calls alternate the written value. For channel 2 the bit is 0x0004: the first call
  // writes 0 and sets it, the next writes 1 and clears it.
  const uint16_t v = (flags & bit) ? 1 : 0;
  Write(channel, kRegUpdate, &v, 1, 0);
  flags ^= bit;
  return 0;
}

int MIO_SpiClass::SendCMD(int cmd) {
  const uint16_t zero = 0, one = 1;
  switch (cmd) {
    case MIO_CMD_UPDATE_FPGA: {
      // Keeps the 0 and 1 writes of one command together. Write takes the transfer mutex inside
      // this one, so the lock order is mutex2, then mutex.
      std::lock_guard<std::mutex> g(mutex2);
      // Bit 9 of the value is clear, so the channel form applies: register 31 with the global flag
      // gives address word 0x81F.
      Write(0, kRegUpdate, &zero, 1, 1);
      Write(0, kRegUpdate, &one, 1, 1);
      break;
    }
    case MIO_CMD_RESET_FPGA: {
      std::lock_guard<std::mutex> g(mutex2);
      Write(0, kRegReset, &zero, 1, 0);
      // Keeps the reset register at 0 for at least a millisecond before the 1 is written; mutex2
      // stays held meanwhile, so no update command can fall in between.
      usleep(1000);
      Write(0, kRegReset, &one, 1, 0);
      break;
    }
    case MIO_CMD_SHOW_LOG:
    case MIO_CMD_HIDE_LOG:
      Write(0, kRegLog, cmd == MIO_CMD_SHOW_LOG ? &zero : &one, 1, 1);
      // Follows the log register write with the update pair. That command locks mutex2, which is
      // not recursive, so this case must not hold it here.
      SendCMD(MIO_CMD_UPDATE_FPGA);
      break;
    default:
      break;
  }
  return 0;
}

int update_fpga(MIO_SpiClass* spi) { return spi ? spi->SendCMD(MIO_CMD_UPDATE_FPGA) : -1; }
int close_startup_pic(MIO_SpiClass* spi) { return spi ? spi->SendCMD(MIO_CMD_HIDE_LOG) : -1; }
