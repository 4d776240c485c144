// Power module supervision.
#include "MIO/MIO_PowerMonitor.h"

#include "MIO/MIO_Log.h"
#include "platform/ShalComif.h"

namespace {
// Above this output voltage (tenths of a volt) a module is over-voltage.
constexpr uint8_t kOverVoltageDv = 130;
}  // namespace

std::unique_ptr<MIO_Cus800Class> MIO_Cus800ClassCreate() { return std::make_unique<MIO_Cus800Class>(); }

uint32_t MIO_Cus800Class::DevTypeOf(uint8_t id) {
  static constexpr uint32_t kTypes[4] = {T_I2CDEV_DEVTYPE_AC_POWER_J1, T_I2CDEV_DEVTYPE_AC_POWER_J2,
                                         T_I2CDEV_DEVTYPE_AC_POWER_J3, T_I2CDEV_DEVTYPE_AC_POWER_J4};
  // The mask keeps the index inside the four-entry table, so id 5 selects the same type as id 1.
  return kTypes[id & 3];
}

void MIO_Cus800Class::Init2(uint8_t id) {
  // Mode 2 opens no bus; register reads go to the platform layer by device type instead.
  flag_init = 2;
  dev_id = id;
}

void MIO_Cus800Class::Init(const char* name, uint8_t id, uint8_t addr) {
  flag_init = 1;
  dev_id = id;
  i2c_addr = addr;
  i2c_bus = MIO_I2CClassCreate();
  i2c_bus->Init(name, 0);
  i2c_bus->Open(addr);
}

int MIO_Cus800Class::Cus800ReadShortOne(uint8_t reg, uint16_t* val) {
  if (!val) return 0;
  if (flag_init == 1 && i2c_bus) {
    uint8_t b[2] = {};
    // A short read returns before *val is written. The high byte arrives first: 0x12 then 0x34
    // gives 0x1234.
    if (i2c_bus->Read(reg, b, 2) != 2) return 0;
    *val = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return 1;
  }
  if (flag_init == 2) return MIO_PlatformI2CRead(DevTypeOf(dev_id), reg, val) == 0 ? 1 : 0;
  return 0;
}

bool MIO_Cus800Class::Cus800ReadVout() {
  uint8_t present = 0, voltage = 0;
  if (!runStatus || !runStatus(dev_id, &present, &voltage)) return false;
  bool changed = false;
  if (present != online.load()) {
    online = present;
    changed = true;
  }
  // The voltage byte counts tenths of a volt, so 123 becomes 12.3. A change of voltage alone
  // raises no report.
  v_out = static_cast<float>(voltage) / 10.0f;
  LOG_INFO("V_OUT is %d %f", present, static_cast<double>(v_out.load()));
  if (present) {
    // Judged only while the module is present, so an absent one keeps its last state. 130 is still
    // normal, 131 is over-voltage.
    const uint8_t state = voltage > kOverVoltageDv ? 1 : 0;
    if (state != status.load()) {
      status = state;
      LOG_ERROR("power %d err is %d\n", dev_id, state);
      changed = true;
    }
  }
  // Runs after the fields are stored, so the callback sees the new values, and once even when both
  // changed.
  if (changed && reportDevice) reportDevice();
  return true;
}
