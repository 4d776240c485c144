// Register-file stand-in for the platform's Shal_comif_ioctl I2C access.
#include "platform/ShalComif.h"

#include <array>
#include <mutex>

namespace platform::shal {
namespace {

// Holds the register file, the pending failure counts and the write log, shared by the test
// controls and Shal_comif_ioctl under one lock. A call is checked first, then may be used up by a
// pending failure, and only then touches a register. Only writes made through the call reach the
// log.
struct Model {
  std::mutex lock;
  std::array<std::array<uint16_t, kRegisters>, kDevTypes> regs{};
  std::array<int, kDevTypes> failures{};
  std::vector<WriteRecord> writes;
};

Model& M() {
  static Model m;
  return m;
}

}  // namespace

void Reset() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto& dev : m.regs) dev.fill(0);
  m.failures.fill(0);
  m.writes.clear();
}

void SetRegister(uint32_t devtype, uint32_t reg, uint16_t value) {
  if (devtype >= kDevTypes || reg >= kRegisters) return;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.regs[devtype][reg] = value;
}

uint16_t GetRegister(uint32_t devtype, uint32_t reg) {
  if (devtype >= kDevTypes || reg >= kRegisters) return 0;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.regs[devtype][reg];
}

// Returns a copy, so the caller can walk it while further writes are logged.
std::vector<WriteRecord> Writes() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.writes;
}

// Replaces the pending count instead of adding to it; 0 cancels what is left.
void FailNext(uint32_t devtype, int n) {
  if (devtype >= kDevTypes) return;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.failures[devtype] = n;
}

}  // namespace platform::shal

extern "C" int Shal_comif_ioctl(int len, int type, void* record) {
  using namespace platform::shal;
  if (len != static_cast<int>(sizeof(i2cdev_ioctl_access_t)) || type != 1 || !record) return -1;
  auto* r = static_cast<i2cdev_ioctl_access_t*>(record);
  if (r->header.length != sizeof(i2cdev_ioctl_access_t) || r->header.type != T_I2CDEV) return -1;
  const uint32_t dev = r->extra.header.devtype;
  const uint32_t reg = r->extra.addr.offset;
  // The device type appears twice in the record, and both places must agree.
  if (dev >= kDevTypes || reg >= kRegisters || r->header.index != dev) return -1;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  // Counted down before the command is looked at: after FailNext(15, 2) two well-formed calls for
  // device 15 fail, whatever their command, and the third is served.
  if (m.failures[dev] > 0) {
    --m.failures[dev];
    r->header.error = 1;
    return -1;
  }
  switch (r->header.cmd) {
    case COMIF_WRITE:
      // Keeps the low 16 bits: 0x12345 is stored and logged as 0x2345.
      m.regs[dev][reg] = static_cast<uint16_t>(r->value[0]);
      m.writes.push_back({dev, reg, static_cast<uint16_t>(r->value[0])});
      break;
    case COMIF_READ:
      r->value[0] = m.regs[dev][reg];
      break;
    default:
      return -1;
  }
  r->header.error = 0;
  return 0;
}
