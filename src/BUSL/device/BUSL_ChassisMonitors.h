// Chassis monitors: the status monitor (power modules, crosspoint fan, card FPGA temperatures,
// over-temperature state, PID fan control), the USB monitor (the two stick mount points) and
// the device-information thread (free space of the root file system).
//
// Threads: each monitor is one thread of its own; the cycle functions below are what one turn
// of the thread does, so tests run them one by one. The status monitor writes the back board's
// fan speeds (atomics) and the slot records' FPGA temperatures (under each record's lock); the
// device manager's temperature_status and usbIntfSta are written only by their monitor. The
// reports go through the report sender, which may still be missing early in the start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class BUSL_DeviceManage;
class BUSL_CrossManage;
class BUSL_SlotManage;
class BUSL_VexlarBoxManage;

// Incremental PID state of one fan group.
struct BUSL_PIP {
  int set_temperature = 75;
  int current_temperature = 0;
  float proportion = 2.5f;
  float integral = 0.3f;
  float differential = 0.1f;
  int error_current = 0;
  int error_last = 0;
  int error_pre = 0;
  float pid_out = 0;
};

void PIPTempAlgorithm(BUSL_PIP* pid, int temperature);
// Clamps a fan speed to 30..100 %.
void MaxMinHandle(int* value);
// Mean without the largest and the smallest value, truncated (n >= 3).
uint8_t temp_handle(const uint8_t* bytes, int n);
int pid_handle(const int* values, int n);

// Free space of / in MB, as last measured by the device-information thread.
uint32_t BUSL_GetDeviceMemory();
// One measurement of the device-information thread; false when / could not be examined.
bool BUSL_MeasureDeviceMemory();

// Periods of the monitors, from the installation settings "statusMonitorPeriodMs",
// "selfCheckMonitorPeriodMs" and "usbMonitorPeriodMs" (defaults 5000, 1000, 2000).
struct BUSL_MonitorTiming {
  int statusMs = 5000;
  int selfCheckMs = 1000;
  int usbMs = 2000;
  int upgradeStepMs = 1000;
};
BUSL_MonitorTiming BUSL_MonitorTimingFromSettings();

// What a monitor needs around it. sleep returns true once the monitor must end.
struct BUSL_MonitorEnv {
  BUSL_DeviceManage* dm = nullptr;
  BUSL_CrossManage* cross = nullptr;  // may be null
  std::function<int()> firmwareUpdating;
  std::function<bool(int ms)> sleep;
  BUSL_MonitorTiming timing;
};

class BUSL_StatusMonitor {
 public:
  explicit BUSL_StatusMonitor(BUSL_MonitorEnv env) : env_(std::move(env)) {}

  // One cycle after the upgrade wait: steps 2 to 9; returns the time to sleep before the next.
  int Cycle();
  // Reads the FPGA temperatures of the card in slot into its record and the cycle's maxima.
  void GetSubCardTemp(BUSL_SlotManage& rec, int slot);

  BUSL_PIP input_fan_pid, output_fan_pid;
  uint32_t max_input = 0, max_output = 0;

 private:
  template <typename T>
  struct Ring {
    T v[10] = {};
    int pos = 0, count = 0;
    void Push(T x) {
      v[pos] = x;
      pos = (pos + 1) % 10;
      if (count < 10) ++count;
    }
  };
  BUSL_MonitorEnv env_;
  Ring<uint8_t> out_temps_, in_temps_;
  Ring<int> in_speeds_, out_speeds_;
};

class BUSL_UsbMonitor {
 public:
  // mounts: the mount table to read (the installation's /proc/mounts unless given).
  explicit BUSL_UsbMonitor(BUSL_DeviceManage* dm, std::string mounts = "");
  // One look at the mount table; true when the state changed (a device report was sent).
  bool Cycle();

 private:
  BUSL_DeviceManage* dm_;
  std::string mounts_;
};

// Thread bodies: the root's Init starts the first two, the device manager's Load the third.
void DeviceStatusMonitor(BUSL_VexlarBoxManage* root);
void UsbStatusMonitor(BUSL_VexlarBoxManage* root);
