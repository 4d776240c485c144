// One of the chassis's four power modules: presence and output voltage from the back board's
// run status, with an over-voltage state that raises a device report.
//
// Threads: Cus800ReadVout is meant for one caller at a time (nothing calls it periodically
// yet). `online`, `v_out` and `status` are atomics so that any thread may read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MIO/MIO_I2CClass.h"

class MIO_Cus800Class {
 public:
  uint8_t dev_id = 0;  // module 0-3
  uint8_t i2c_addr = 0;
  std::unique_ptr<MIO_I2CClass> i2c_bus;  // mode 1 only
  std::atomic<float> v_out{0.0f};         // volts
  std::atomic<uint8_t> online{0};
  std::atomic<uint8_t> status{0};  // 1 over-voltage, 0 normal
  uint32_t flag_init = 0;          // 1 direct, 2 platform
  uint32_t present_gpio = 0;       // recorded by the device manager; not used here

  // Where the module's presence byte and voltage byte (tenths of a volt) come from: the
  // back-board manager's run status. False when there is none to read.
  std::function<bool(uint8_t dev_id, uint8_t* online, uint8_t* voltage_dv)> runStatus;
  // Raised after a change of presence or state (the active-report sender's device report).
  std::function<void()> reportDevice;

  void Init2(uint8_t id);
  void Init(const char* name, uint8_t id, uint8_t addr);
  void Dispose() { i2c_bus.reset(); }
  // 1 with *val read, 0 otherwise.
  int Cus800ReadShortOne(uint8_t reg, uint16_t* val);
  // Refreshes presence, voltage and state; false without a run status to read.
  bool Cus800ReadVout();

  // Platform device type of a module.
  static uint32_t DevTypeOf(uint8_t id);
};

std::unique_ptr<MIO_Cus800Class> MIO_Cus800ClassCreate();
