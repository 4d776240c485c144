// Chassis monitors: status (temperatures, power, fans), USB sticks, free space.
#include "BUSL/device/BUSL_ChassisMonitors.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_CrossManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

// Watches temperatures, fans, USB mounts and free space in endless loops. DeviceStatusMonitor and
// UsbStatusMonitor hold back during a firmware upgrade, run one Cycle, sleep, and end when the
// root's StopThreads is set. The status cycle reduces the slot temperatures to one maximum for
// inputs and one for outputs, smooths them, switches the alarm and derives the fan speeds through
// PIPTempAlgorithm. The free space is measured by a thread of the device manager and kept in an
// atomic for BUSL_GetDeviceMemory.
constexpr uint32_t kTempIgnoredAbove = 150;
constexpr uint32_t kOutputTempLimit = 100;
constexpr uint32_t kInputTempLimit = 85;
constexpr int kSelfCheckFanSpeed = 50;
constexpr float kPidStepLimit = 20.0f;

std::atomic<uint32_t> sMemory{0};

void ReportDevice(BUSL_DeviceManage* dm) {
  if (BUSL_ActiveReportClass* reports = dm->peers.reports.load()) reports->SendReportDevice();
}

int SettingMs(const char* key, int def) {
  const std::string v = platform::Path(key, "");
  if (v.empty()) return def;
  char* end = nullptr;
  const long ms = strtol(v.c_str(), &end, 10);
  // The whole text must be a number from 1 to 600000: "250" is taken, while "250ms", "0" and an
  // empty setting give the default.
  return end && *end == '\0' && ms > 0 && ms <= 600000 ? static_cast<int>(ms) : def;
}

// The root's threads end when its StopThreads is set; they sleep in short steps to see it.
bool RootSleep(const BUSL_VexlarBoxManage* root, int ms) {
  // True means stop, false means the time is up. Steps of at most 50 ms bound the wait for a stop:
  // 120 ms is slept as 50, 50 and 20. The steady clock keeps the length right when the system time
  // is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!root->StopThreads) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, std::chrono::milliseconds(50)));
  }
  return true;
}

BUSL_MonitorEnv RootEnv(BUSL_VexlarBoxManage* root) {
  // The environment holds plain pointers into root, so root must outlive the monitors. The periods
  // are read once, here.
  BUSL_MonitorEnv env;
  env.dm = root->DeviceManage.get();
  env.cross = root->CrossManage.get();
  env.firmwareUpdating = IsExeFirmwareUpdating;
  env.sleep = [root](int ms) { return RootSleep(root, ms); };
  env.timing = BUSL_MonitorTimingFromSettings();
  return env;
}

}  // namespace

// One step of an incremental controller: pid_out is a change of speed, not a speed. With target
// 60, reading 70, proportion 1, the other gains 0 and no history, the error is -10 and so is
// pid_out; the caller subtracts it, which raises the fan by 10.
void PIPTempAlgorithm(BUSL_PIP* pid, int t) {
  if (!pid) return;
  pid->current_temperature = t;
  pid->error_current = pid->set_temperature - t;
  pid->pid_out = pid->proportion * static_cast<float>(pid->error_current - pid->error_pre) +
                 pid->integral * static_cast<float>(pid->error_current) +
                 pid->differential *
                     static_cast<float>(pid->error_current + pid->error_last - 2 * pid->error_pre);
  // error_last must take the old error_pre before that is overwritten, or both would hold the
  // current error.
  pid->error_last = pid->error_pre;
  pid->error_pre = pid->error_current;
  // Bounds the change to 20 in either direction per call.
  pid->pid_out = std::clamp(pid->pid_out, -kPidStepLimit, kPidStepLimit);
}

void MaxMinHandle(int* value) {
  if (value) *value = std::clamp(*value, 30, 100);
}

// Mean without one highest and one lowest sample: 40, 42, 90, 41 add up to 213, less 90 and 40
// leaves 83, and 83 / 2 gives 41. Fewer than three samples return 0, which also keeps the divisor
// above zero.
uint8_t temp_handle(const uint8_t* bytes, int n) {
  if (!bytes || n < 3) return 0;
  uint16_t sum = 0;
  uint8_t hi = bytes[0], lo = bytes[0];
  for (int i = 0; i < n; ++i) {
    sum = static_cast<uint16_t>(sum + bytes[i]);
    hi = std::max(hi, bytes[i]);
    lo = std::min(lo, bytes[i]);
  }
  return static_cast<uint8_t>((sum - hi - lo) / (n - 2));
}

int pid_handle(const int* values, int n) {
  if (!values || n < 3) return 0;
  int sum = 0, hi = values[0], lo = values[0];
  for (int i = 0; i < n; ++i) {
    sum += values[i];
    hi = std::max(hi, values[i]);
    lo = std::min(lo, values[i]);
  }
  return (sum - hi - lo) / (n - 2);
}

uint32_t BUSL_GetDeviceMemory() { return sMemory.load(); }

bool BUSL_MeasureDeviceMemory() {
  // The "Available" column of the disk-usage listing, read from the kernel directly.
  struct statvfs st {};
  if (statvfs("/", &st) != 0) return false;
  // Counted in MiB: 262144 free blocks of 4096 bytes give 1024. The cast comes before the product
  // so that it is formed in 64 bits.
  sMemory = static_cast<uint32_t>(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize /
                                  (1024ULL * 1024ULL));
  return true;
}

BUSL_MonitorTiming BUSL_MonitorTimingFromSettings() {
  BUSL_MonitorTiming t;
  t.statusMs = SettingMs("statusMonitorPeriodMs", t.statusMs);
  t.selfCheckMs = SettingMs("selfCheckMonitorPeriodMs", t.selfCheckMs);
  t.usbMs = SettingMs("usbMonitorPeriodMs", t.usbMs);
  return t;
}

namespace {

// Sleeps in steps while a firmware upgrade runs; true when the monitor must end meanwhile.
bool WaitWhileUpgrading(const BUSL_MonitorEnv& env) {
  while (env.firmwareUpdating && env.firmwareUpdating() != 0) {
    if (env.sleep && env.sleep(env.timing.upgradeStepMs)) return true;
  }
  return false;
}

}  // namespace

void BUSL_StatusMonitor::GetSubCardTemp(BUSL_SlotManage& rec, int slot) {
  BUSL_DeviceManage* dm = env_.dm;
  BUSL_BackBoardManage* bb = dm ? dm->BackBoardData.get() : nullptr;
  // Slots above 60 are not read.
  if (!bb || slot < 0 || slot > 60) return;
  uint16_t temps[2] = {};
  const int type = rec.card_type.load();
  const bool v2 = rec.e_protocol_type.load() == PROTOCOL_TYPE_VER2;
  int ack = -1;
  if (type == EN_IN) {
    pro_subcard_t pro = BUSL_SlotRequest(rec, slot, READ_SUB_TEMP, 0,
                                         reinterpret_cast<uint8_t*>(temps), sizeof temps);
    ack = bb->ReadInputCard(&pro);
  } else if (type == EN_OUT || type == EN_SENDER) {
    // The 16 equals the byte offset of n_fpga_a_temperature in st_protocol2_base_info_t, and four
    // bytes from there span the A and B values.
    pro_subcard_t pro = v2 ? BUSL_SlotRequest(rec, slot, OUTPUTCARD_PROTOCOL2_BASICINFO, 16,
                                              reinterpret_cast<uint8_t*>(temps), sizeof temps)
                           : BUSL_SlotRequest(rec, slot, READ_SUB_TEMP, 0,
                                              reinterpret_cast<uint8_t*>(temps), sizeof temps);
    ack = bb->ReadOutputCard(&pro);
  } else if (type == EN_MVR) {
    pro_subcard_t pro = BUSL_SlotRequest(rec, slot, READ_SUB_TEMP, 0,
                                         reinterpret_cast<uint8_t*>(temps), sizeof temps);
    ack = bb->ReadOutputCard(&pro);
  } else {
    return;
  }
  uint16_t fpgaA = 0;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    if (ack == 0) {
      rec.SubCard_BaseInfo.FPGA_A_Temperature = temps[0];
      rec.SubCard_BaseInfo.FPGA_B_Temperature = temps[1];
    }
    fpgaA = rec.SubCard_BaseInfo.FPGA_A_Temperature;
  }
  // The maximum follows the stored value, also when this read failed.
  uint32_t* max = type == EN_IN ? &max_input : type == EN_MVR ? nullptr : &max_output;
  // Values above 150 are stored in the record but never become the maximum. Multiviewer cards have
  // no maximum to feed.
  if (max && fpgaA > *max && fpgaA <= kTempIgnoredAbove) *max = fpgaA;
}

// One pass over the chassis; the return value is the time in ms to wait before the next one.
int BUSL_StatusMonitor::Cycle() {
  BUSL_DeviceManage* dm = env_.dm;
  if (!dm) return env_.timing.statusMs;
  for (MIO_Cus800Class* m : {dm->power_ad_da_a.get(), dm->power_ad_da_b.get(),
                             dm->power_ad_da_c.get(), dm->power_ad_da_d.get()})
    if (m) m->Cus800ReadVout();
  if (env_.cross) {
    env_.cross->GetCrossFanSpeed();
    env_.cross->CrosspointTempFanHandle(0);
  }

  max_input = max_output = 0;
  const bool selfChecking = dm->isSelfChecking() != 0;
  if (selfChecking) {
    // No card is read during a self check. A true from sleep means stop, and the loop in
    // DeviceStatusMonitor then ends.
    if (env_.sleep && env_.sleep(env_.timing.selfCheckMs)) return 0;
  } else {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      BUSL_SlotManage& rec = dm->SlotData[slot];
      const uint16_t model = rec.ModelId();
      if (model != kModelNone && model != 0) {
        GetSubCardTemp(rec, slot);
      } else {
        // An empty slot is set to 0 so that the last card's temperatures do not linger.
        std::lock_guard<std::mutex> g(rec.lock);
        rec.SubCard_BaseInfo.FPGA_A_Temperature = 0;
        rec.SubCard_BaseInfo.FPGA_B_Temperature = 0;
      }
    }
  }

  // The narrowing loses nothing, because GetSubCardTemp lets no value above 150 through.
  out_temps_.Push(static_cast<uint8_t>(max_output));
  in_temps_.Push(static_cast<uint8_t>(max_input));
  // Until three samples exist the raw maximum is used; from then on the alarm and the fans see the
  // smoothed value.
  if (out_temps_.count > 2) max_output = temp_handle(out_temps_.v, out_temps_.count);
  if (in_temps_.count > 2) max_input = temp_handle(in_temps_.v, in_temps_.count);

  // The limits themselves are still allowed: an output maximum of 100 is fine, 101 raises the
  // alarm. Log and report follow only when the state changes, not on each cycle.
  const bool over = max_output > kOutputTempLimit || max_input > kInputTempLimit;
  if (over && dm->temperature_status != 1) {
    dm->temperature_status = 1;
    LOG_ERROR("temp erris %d,max output %d input%d", 1, max_output, max_input);
    ReportDevice(dm);
  } else if (!over && dm->temperature_status != 0) {
    dm->temperature_status = 0;
    LOG_ERROR("temp err is %d (recover)", 0);
    ReportDevice(dm);
  }

  BUSL_BackBoardManage* bb = dm->BackBoardData.get();
  PIPTempAlgorithm(&input_fan_pid, static_cast<int>(max_input));
  PIPTempAlgorithm(&output_fan_pid, static_cast<int>(max_output));
  if (bb) {
    // A reading above the target makes pid_out negative, so subtracting speeds the fan up: 95 with
    // -20 gives 115, which is then held to 100.
    int in = bb->fan_input_set_speed - static_cast<int>(input_fan_pid.pid_out);
    int out = bb->fan_output_set_speed - static_cast<int>(output_fan_pid.pid_out);
    MaxMinHandle(&in);
    MaxMinHandle(&out);
    in_speeds_.Push(in);
    out_speeds_.Push(out);
    // The history holds the bounded single values; their mean becomes the set speed and the
    // starting point of the next cycle.
    if (in_speeds_.count > 2) in = pid_handle(in_speeds_.v, in_speeds_.count);
    if (out_speeds_.count > 2) out = pid_handle(out_speeds_.v, out_speeds_.count);
    // Replaces the computed speeds after they entered the history.
    if (selfChecking) in = out = kSelfCheckFanSpeed;
    bb->fan_input_set_speed = in;
    bb->fan_output_set_speed = out;
    bb->GetFanStatus(0);
    bb->ConfigFanSpeed(0, 0, 0);
  }
  return selfChecking ? env_.timing.selfCheckMs : env_.timing.statusMs;
}

BUSL_UsbMonitor::BUSL_UsbMonitor(BUSL_DeviceManage* dm, std::string mounts)
    : dm_(dm), mounts_(mounts.empty() ? platform::Path("/proc/mounts") : std::move(mounts)) {}

// Returns true only when a port changed and a report was requested. A mount table that cannot be
// opened yields no lines and so counts as both ports empty.
bool BUSL_UsbMonitor::Cycle() {
  if (!dm_) return false;
  uint8_t present[2] = {0, 0};
  std::ifstream in(mounts_);
  std::string line;
  while (std::getline(in, line)) {
    // The mount point is the second field of a mount-table line.
    std::istringstream fields(line);
    std::string device, point;
    if (!(fields >> device >> point) || point.find("/mnt/usb") == std::string::npos) continue;
    // A line "/dev/sda1 /mnt/usb1 vfat" sets the first port; a mount point below /mnt/usb1 does so
    // as well.
    if (point.rfind("/mnt/usb1", 0) == 0) present[0] = 1;
    if (point.rfind("/mnt/usb2", 0) == 0) present[1] = 1;
  }
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    // A wrong id counts as a change too, so entries not yet numbered are filled in even with no
    // stick mounted.
    if (dm_->usbIntfSta[i].id != i || dm_->usbIntfSta[i].sta != present[i]) changed = true;
  }
  if (!changed) return false;
  for (int i = 0; i < 2; ++i) {
    dm_->usbIntfSta[i].id = static_cast<uint8_t>(i);
    dm_->usbIntfSta[i].sta = present[i];
  }
  ReportDevice(dm_);
  return true;
}

void DeviceStatusMonitor(BUSL_VexlarBoxManage* root) {
  if (!root || !root->DeviceManage) return;
  BUSL_MonitorEnv env = RootEnv(root);
  // Lives outside the loop because the samples and controller errors must carry over from cycle to
  // cycle.
  BUSL_StatusMonitor monitor(env);
  for (;;) {
    if (WaitWhileUpgrading(env)) return;
    const int ms = monitor.Cycle();
    if (root->StopThreads || env.sleep(ms)) return;
  }
}

void UsbStatusMonitor(BUSL_VexlarBoxManage* root) {
  if (!root || !root->DeviceManage) return;
  BUSL_MonitorEnv env = RootEnv(root);
  BUSL_UsbMonitor monitor(env.dm);
  for (;;) {
    if (WaitWhileUpgrading(env)) return;
    monitor.Cycle();
    if (env.sleep(env.timing.usbMs)) return;
  }
}

void BUSL_DeviceManage::StartDeviceInfoThread() {
  // Assigning to a std::thread that is still joinable terminates the program, so a second start
  // needs the first thread joined.
  thread_DeviceInfo = std::thread([this] { getDeviceInfoThread(); });
}

void BUSL_DeviceManage::getDeviceInfoThread() {
  constexpr int kPeriodMs = 5000;
  do {
    // Measured before the first wait, so a value is there soon after the start. A failure keeps
    // the last one.
    if (!BUSL_MeasureDeviceMemory()) LOG_ERROR("free space of / cannot be read");
  } while (!SleepOrStop(kPeriodMs));
}
