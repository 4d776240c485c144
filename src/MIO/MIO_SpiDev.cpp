// spidev wrapper.
#include "MIO/MIO_SpiDev.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "MIO/MIO_Util.h"
#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_NoDestructor.h"

MIO_SPI_Dev* MIO_SPI_Dev::getInstance(const std::string& path) {
  static std::mutex lock;
  static MIO_NoDestructor<std::map<std::string, std::unique_ptr<MIO_SPI_Dev>>> devices;
  std::lock_guard<std::mutex> guard(lock);
  // Indexing creates an empty slot for a new path. If opening fails the slot stays null, and the
  // next call tries again. The lock is held throughout, so two threads asking for the same path
  // share one wrapper.
  auto& slot = (*devices)[path];
  if (!slot) slot = createInstance(path);
  return slot.get();
}

std::unique_ptr<MIO_SPI_Dev> MIO_SPI_Dev::createInstance(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("Error:cannot open device (Maybe not present in your board?)");
    return nullptr;
  }
  // The wrapper owns the descriptor from here on, so each error return below closes it through the
  // destructor. The constructor is private, which rules out make_unique.
  std::unique_ptr<MIO_SPI_Dev> dev(new MIO_SPI_Dev(fd));
  uint8_t mode = dev->mMode;
  uint8_t bits = dev->mBitsPerWord;
  uint32_t speed = dev->mSpeed;
  if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) {
    LOG_ERROR("can't set spi mode");
    return nullptr;
  }
  if (ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
    LOG_ERROR("can't set bits per word");
    return nullptr;
  }
  if (ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    LOG_ERROR("can't set max speed hz");
    return nullptr;
  }
  LOG_INFO("spi dev init success");
  return dev;
}

MIO_SPI_Dev::~MIO_SPI_Dev() {
  if (mFd >= 0) close(mFd);
}

int MIO_SPI_Dev::setMode(uint8_t mode) {
  if (ioctl(mFd, SPI_IOC_WR_MODE, &mode) < 0) {
    LOG_ERROR("can't set spi mode");
    return -1;
  }
  mMode = mode;
  return 0;
}

int MIO_SPI_Dev::setSpeed(uint32_t hz) {
  if (ioctl(mFd, SPI_IOC_WR_MAX_SPEED_HZ, &hz) < 0) {
    LOG_ERROR("can't set spi speed");
    return -1;
  }
  // transmit sends the stored speed with each message, so the new rate has to be kept here as well
  // as set on the device.
  mSpeed = hz;
  return 0;
}

int MIO_SPI_Dev::setBitsPerWord(uint8_t bits) {
  if (ioctl(mFd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
    LOG_ERROR("can't set spi bits_per_word");
    return -1;
  }
  mBitsPerWord = bits;
  return 0;
}

int MIO_SPI_Dev::transmit(const uint8_t* tx, uint8_t* rx, uint32_t len) {
  // Asked once, so that the write and read dumps of a transfer appear together or not at all.
  const bool dump = MIO_IODebugExactly("spi");
  if (dump) MIO_Util::print_array("spi dev transmit write:", tx, len);
  spi_ioc_transfer tr{};
  tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
  // Both directions share one length, so tx and rx must each cover len bytes.
  tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
  tr.len = len;
  tr.speed_hz = mSpeed;
  tr.bits_per_word = mBitsPerWord;
  tr.delay_usecs = 0;
  int ret = ioctl(mFd, SPI_IOC_MESSAGE(1), &tr);
  if (ret < 0) {
    perror("SPI_IOC_MESSAGE");
    return ret;
  }
  // Reached only after a successful transfer; a failed one returns above without dumping rx.
  if (dump) MIO_Util::print_array("spi dev transmit read:", rx, len);
  return ret;
}
