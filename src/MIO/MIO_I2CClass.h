// I2C access of the control board: a plain i2c-dev client, and the platform-library access
// (Shal_comif_ioctl) the clock chip and the power modules are reached through.
//
// Threads: each transfer of an MIO_I2CClass holds its `mutex`; the platform access functions
// hold no lock of their own (the platform call serialises).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MIO_I2CClass {
 public:
  MIO_I2CClass() = default;
  ~MIO_I2CClass();
  MIO_I2CClass(const MIO_I2CClass&) = delete;
  MIO_I2CClass& operator=(const MIO_I2CClass&) = delete;

  std::string name;  // device path, at most 49 characters kept
  int fd = -1;       // negative until opened
  int addr = 0;      // slave address
  int mode = 0;      // 1 = ten-bit addressing
  std::mutex mutex;

  void Init(const char* devname, int addressing_mode);
  // Opens the adapter (20 ms time-out, 1 retry, addressing mode) for slave `add`. 0, or the
  // failing call's result with the device closed again.
  int Open(int add);
  void Dispose();
  // Register `offs` (8 bits) followed by len bytes. Returns len, 0 on failure.
  int Write(uint8_t offs, const uint8_t* buf, int len);
  int WriteOne(uint8_t offs, uint8_t val);
  // Register `offs` (16 bits, big-endian) followed by len 16-bit values, big-endian.
  int WriteShort(uint16_t offs, const uint16_t* buf, int len);
  int WriteShortOne(uint16_t offs, uint16_t val);
  // Sends the 8-bit register, then reads len bytes. Returns len, 0 on failure.
  int Read(uint8_t offs, uint8_t* buf, int len);
  int ReadOne(uint8_t offs);
  // Sends the 16-bit register, then reads buf_len big-endian 16-bit values.
  int ReadShort(uint16_t offs, uint16_t* buf, int buf_len);
  int ReadShortOne(uint16_t offs);
};

std::unique_ptr<MIO_I2CClass> MIO_I2CClassCreate();

// One 16-bit register access through the platform library: the call's result (0 = done).
int MIO_PlatformI2CWrite(uint32_t devtype, uint16_t reg, uint16_t value);
int MIO_PlatformI2CRead(uint32_t devtype, uint16_t reg, uint16_t* value);
