// Thin wrapper around a spidev device file, and the transfer boundary the SPI I/O device
// works through (so that it runs against an in-process FPGA model in tests).
//
// Threads: a transfer is one spidev message, which the kernel executes whole, so the channel
// operations and the SPI receive thread transmit without a lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// One full-duplex transfer of len bytes: the result of the transfer (negative on failure).
class MIO_SpiTransport {
 public:
  virtual ~MIO_SpiTransport() = default;
  virtual int transmit(const uint8_t* tx, uint8_t* rx, uint32_t len) = 0;
};

class MIO_SPI_Dev : public MIO_SpiTransport {
 public:
  // The wrapper stored for path, else a new one opened now and stored; nullptr when it cannot
  // be opened or set up (a later call tries again). The wrappers live for the process.
  static MIO_SPI_Dev* getInstance(const std::string& path);
  // Opens path read-write and applies the default mode, word size and speed.
  static std::unique_ptr<MIO_SPI_Dev> createInstance(const std::string& path);
  ~MIO_SPI_Dev() override;

  int transmit(const uint8_t* tx, uint8_t* rx, uint32_t len) override;
  // Each applies through the spidev ioctl and stores the value on success.
  int setMode(uint8_t mode);
  int setSpeed(uint32_t hz);
  int setBitsPerWord(uint8_t bits);

 private:
  explicit MIO_SPI_Dev(int fd) : mFd(fd) {}

  int mFd = -1;
  uint8_t mMode = 0;
  uint8_t mBitsPerWord = 8;
  uint32_t mSpeed = 38000000;
};
