// Back-board query thread: the rotation of status reads, storing the blocks, fan supervision.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_Log.h"

namespace {
constexpr uint16_t kAuxBoardModel = 0x7B87;
constexpr int kFanFaultCalls = 10;
constexpr int kFanIdleSpeed = 20;
std::atomic<int> gFanState{1};
}  // namespace

void BUSL_BackBoardManage::StartQuery() {
  if (thread_write.joinable()) return;
  stop_ = false;
  thread_write = std::thread([this] { QueryLoop(); });
}

void BUSL_BackBoardManage::QueryLoop() {
  std::unique_lock<std::mutex> lk(stop_mutex_);
  while (!stop_) {
    lk.unlock();
    QueryStep();
    lk.lock();
    stop_cv_.wait_for(lk, timing.queryStep, [this] { return stop_.load(); });
  }
}

void BUSL_BackBoardManage::QueryStep() {
  if (hooks.isRunning && !hooks.isRunning()) return;
  const int k = query_step;
  const int j = kCmdList[k];
  FuncBackboard_Quert_t& row = Backboard_QuertTable[j];
  uint8_t buf[1000] = {};
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(row.quert_addr);
  pro.uartChannel = static_cast<UartChannel_t>(row.uart_channel);
  pro.subcard_info.model_id = row.model_id;
  pro.subcard_info.slot_id = row.slot_id;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = row.data_len;
  pro.subcard_info.pdata = buf;
  const int ret = row.model_id == kAuxBoardModel ? ReadAuxCard(&pro) : ReadDataFromUart(&pro);
  if (ret == kUartReadBlocked) {
    LOG_DEBUG("IsExeFirmwareUpdating");
  } else if (ret != 0) {
    LOG_ERROR("read data from uart former is err ret:%d %d  j:%d", k, ret, j);
    if (k == 0) {
      std::lock_guard<std::mutex> g(status_lock);
      BackBoard_baseInfo.model_id = kAuxBoardModel;
    }
  } else {
    row.err = 0;
    Execute_read(row.quert_addr, buf);
  }
  // Step 0 (the base information) runs once; the rotation repeats steps 1-11.
  query_step = k + 1 > 11 ? 1 : k + 1;
}

void BUSL_BackBoardManage::Execute_read(int code, const uint8_t* data) {
  if (!data) return;
  switch (code) {
    case BACKBOADR_BASEINFO: {
      std::lock_guard<std::mutex> g(status_lock);
      memcpy(&BackBoard_baseInfo, data, sizeof BackBoard_baseInfo);
      if (BackBoard_baseInfo.hardware_version < 0x100) BackBoard_baseInfo.hardware_version = 0x100;
      break;
    }
    case BACKBOADR_CONDITION: {
      std::lock_guard<std::mutex> g(status_lock);
      memcpy(&BackBoard_Condition, data, sizeof BackBoard_Condition);
      break;
    }
    case BACKBOADR_PHYLINK: {
      std::lock_guard<std::mutex> g(status_lock);
      memcpy(&PHYLinkSta, data, sizeof PHYLinkSta);
      break;
    }
    case BACKBOADR_HPDSTATUS: {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
      set_hpd(v);
      flag_read_hpd = 1;
      break;
    }
    case BACKBOADR_RUNSTATUS: {
      std::lock_guard<std::mutex> g(status_lock);
      memcpy(&BackBoard_RunStatus, data, sizeof BackBoard_RunStatus);
      break;
    }
    case BACKBOADR_UART_ADDR:
    case BACKBOADR_POWER_ADDR:
    case BACKBOADR_IO_ADDR:
    case BACKBOADR_VERSION_ADDR:
      break;
    default:
      printf("model is error ");
      break;
  }
}

void BUSL_BackBoardManage::GetFanStatus(int /*channel*/) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(status_lock);
    for (int k = 0; k < 10; ++k) {
      FanStatus_t& f = k < 5 ? Fancard0_Status[k] : Fancard1_Status[k - 5];
      f.speed_rpm_det = BackBoard_RunStatus.Fan_Speed[k];
    }
    const bool idle = fan_input_set_speed <= kFanIdleSpeed && fan_output_set_speed <= kFanIdleSpeed;
    for (int i = 0; i < 10; ++i) {
      const FanStatus_t& f = i < 5 ? Fancard0_Status[i] : Fancard1_Status[i - 5];
      if (f.speed_rpm_det != 0 || idle) {
        fan_fault_count_[i] = 0;
        // Only clearing a fault is a change; a healthy fan reports nothing.
        if (Fan_Status[i]) {
          Fan_Status[i] = 0;
          LOG_ERROR("input fan %d err is %d\n", i, 0);
          changed = true;
        }
      } else if (!Fan_Status[i]) {
        if (++fan_fault_count_[i] >= kFanFaultCalls) {
          fan_fault_count_[i] = 0;
          Fan_Status[i] = 1;
          LOG_ERROR("input fan %d err is %d\n", i, 1);
          changed = true;
        }
      }
    }
  }
  if (changed && hooks.sendReportDevice) hooks.sendReportDevice();
}

void BUSL_BackBoardManage::ConfigFanSpeed(int channel, int /*speed*/, int /*uart_channel*/) {
  if (channel > 254) return;
  const int in = fan_input_set_speed, out = fan_output_set_speed;
  const uint8_t duty = static_cast<uint8_t>(std::max(in, out));
  uint8_t data[10];
  memset(data, duty, sizeof data);
  pro_subcard_t pro{};
  pro.func_code = FAN1_STATUS;
  pro.uartChannel = UART_CH_BACKBOARD;
  pro.subcard_info.slot_id = 203;
  pro.subcard_info.model_id = 0x7B88;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.data_len = sizeof data;
  pro.subcard_info.pdata = data;
  if (WriteDataToUart(&pro) != 0) LOG_ERROR("fan set speed error");
  LOG_DEBUG("Speed need in [%d] out [%d] Set device fan speed %d\n", in, out, duty);
}

int PIDCalc(PID* pp, int NextPoint) {
  if (!pp) return 0;
  const double error = pp->SetPoint - NextPoint;
  pp->SumError = std::clamp(pp->SumError + error, -2000.0, 2000.0);
  const double d = static_cast<int>(NextPoint - pp->LastError);
  pp->PrevError = pp->LastError;
  pp->LastError = error;
  return static_cast<int>(pp->Kp * error + pp->Ki * pp->SumError + pp->Kd * d);
}

int max_temp(const _temp_dev_t* a, int n) {
  if (!a || n <= 0) return 0;
  int v[16];
  n = std::min(n, 16);
  for (int i = 0; i < n; ++i) {
    const int mag = a[i].temp_det & 0x7FFF;
    v[i] = (a[i].temp_det & 0x8000) ? -mag : mag;
  }
  std::sort(v, v + n);
  if (n < 3) return v[n - 1];
  int sum = 0;
  for (int i = 1; i < n - 1; ++i) sum += v[i];
  const int avg = sum / (n - 2);
  return v[n - 1] - avg < 31 ? v[n - 1] : v[n - 2];
}

int BUSL_getFancardMaxTemp(const _fancard_condition_t* condition) {
  return condition ? max_temp(condition->fan_temp, 4) : 0;
}

void BUSL_turnOnFan() { gFanState = 1; }
void BUSL_turnOffFan() { gFanState = 0; }
