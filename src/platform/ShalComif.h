// Stand-in for the platform hardware-abstraction call Shal_comif_ioctl, I2C device access only.
//
// The board's library reaches the clock chips and the power modules behind this call; this
// machine has neither, so the call here serves a register file of 32 sixteen-bit registers per
// device type. Tests preset registers (for example the clock chip's status register 21), read
// back what was programmed and look at the order of the writes.
#pragma once

#include <cstdint>
#include <vector>

// The access record passed to the call: 232 bytes, every field 32 bits.
struct comif_ioctl_t {
  uint32_t length;  // 232
  uint32_t type;    // T_I2CDEV
  uint32_t cmd;     // COMIF_READ or COMIF_WRITE
  uint32_t index;   // device type
  uint32_t error;
  int32_t data_len;
};

struct i2cdev_ioctl_ex_access_t {
  struct {
    uint32_t subtype;  // T_I2CDEV_DEVICES
    uint32_t devtype;
  } header;
  struct {
    uint32_t offset;  // register number
  } addr;
  uint32_t length;  // register width in bytes: 2
};

struct i2cdev_ioctl_access_t {
  comif_ioctl_t header;
  uint32_t value[24];  // value[0]: the register value written or read
  uint32_t mask[24];
  i2cdev_ioctl_ex_access_t extra;
};
static_assert(sizeof(i2cdev_ioctl_access_t) == 232, "the access record is 232 bytes");

enum : uint32_t { T_I2CDEV = 1 };
enum : uint32_t { COMIF_READ = 1, COMIF_WRITE = 2 };
enum : uint32_t { T_I2CDEV_DEVICES = 0 };
enum : uint32_t {
  T_I2CDEV_DEVTYPE_AC_POWER_J1 = 2,
  T_I2CDEV_DEVTYPE_AC_POWER_J2 = 4,
  T_I2CDEV_DEVTYPE_CDCM6208_U1 = 15,
  T_I2CDEV_DEVTYPE_CDCM6208_U2 = 16,
  T_I2CDEV_DEVTYPE_AC_POWER_J3 = 21,
  T_I2CDEV_DEVTYPE_AC_POWER_J4 = 23,
};

// 0 on success; -1 for a record that is not a 232-byte I2C access, an unknown command, or a
// device type or register outside the register file.
extern "C" int Shal_comif_ioctl(int len, int type, void* record);

namespace platform::shal {

constexpr uint32_t kDevTypes = 32;
constexpr uint32_t kRegisters = 32;

struct WriteRecord {
  uint32_t devtype;
  uint32_t reg;
  uint16_t value;
};

// Test controls; all are thread-safe.
void Reset();  // every register 0, log empty, no failures
void SetRegister(uint32_t devtype, uint32_t reg, uint16_t value);
uint16_t GetRegister(uint32_t devtype, uint32_t reg);
std::vector<WriteRecord> Writes();
// The next n calls for this device type fail with -1 (reads leave value[0] untouched).
void FailNext(uint32_t devtype, int n);

}  // namespace platform::shal
