// Crosspoint manager: routes input-card lanes to output-card scalers; crosspoint fan control.
#include "BUSL/device/BUSL_CrossManage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

// Indexed by sensor code 0 to 15. The steps are uneven, from 5 to 23, so the value is looked up
// rather than computed.
constexpr int kTempTable[16] = {-45, -40, -35, -28, -18, 5, 28, 43, 57, 73, 87, 103, 113, 120, 127, 135};
// Must stay above 2, since the averaging drops two readings and divides by the rest.
constexpr int kTempReadings = 10;

std::string FanDutyFile() {
  return platform::Path("crossFanDuty", "/sys/class/fan_class/fan0_duty");
}
std::string FanSpeedFile() {
  return platform::Path("crossFanSpeed", "/sys/class/fan_class/fan0_speed");
}

}  // namespace

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct() {
  return std::make_unique<BUSL_CrossManage>();
}

int BUSL_CrossManage::Init() {
  M21167 = MIO_M21167ClassCreate();
  const int r = M21167->Init();
  M21167->DeviceSerdesInit();
  M21167->Serdes_Channel_Enable(EN_M211xx_0);
  M21167->Serdes_Channel_Enable(EN_M211xx_1);
  // CrossFanStep gives at least 1, so 0 makes the first fan cycle write the duty file.
  fan_speed_set = 0;
  return r;
}

void BUSL_CrossManage::Dispose() {
  if (M21167) M21167->Dispose();
  // The empty pointer makes later switch and temperature calls return 0 instead of reaching the
  // chip.
  M21167.reset();
}

int BUSL_CrossManage::Source_Channel_Switch(int in_slot, int in_channel, int out_slot, int scaler) {
  const int entry = SerdesInputPosition(in_slot);
  const int card = SerdesOutputPosition(out_slot);
  if (!M21167 || !M21167->DeviceSerdes || entry < 0 || card < 0 || in_channel < 0 ||
      in_channel > 3 || scaler < 0 || scaler > 15) {
    LOG_ERROR("cp switch refused: in slot %d ch %d, out slot %d scaler %d", in_slot, in_channel,
              out_slot, scaler);
    return 0;
  }
  const int chip = card > 9 ? EN_M211xx_1 : EN_M211xx_0;
  const InputCardSerdes& in = M21167->DeviceSerdes->SerdesInputCard[entry];
  const uint8_t lanes[8] = {in.src0, in.src1, in.src2, in.src3, in.src4, in.src5, in.src6, in.src7};
  // Each input card has eight lanes, src0 to src3 for the first chip and src4 to src7 for the
  // second. Output position 10 with channel 2 therefore takes src6.
  const uint8_t in_port = lanes[in_channel + 4 * chip];
  const uint8_t out_port = M21167->DeviceSerdes->SerdesOutputCard[card].dst[scaler];
  return CrosspointChannelSwitch(chip, in_port, out_port);
}

// Returns 1 only when the route was changed and read back; 0 also covers a route that was already
// in place.
int BUSL_CrossManage::CrosspointChannelSwitch(int chip, uint8_t in_channel, uint8_t out_channel) {
  if (!M21167) return 0;
  uint8_t last = 0;
  if (M21167->Read_ASC_Channel(chip, out_channel, &last) && last == in_channel) return 0;
  M21167->SignelChannel_Enable(chip, in_channel, out_channel);
  uint8_t now = 0;
  const bool read = M21167->Read_ASC_Channel(chip, out_channel, &now);
  if (read && now == in_channel) return 1;
  LOG_ERROR("cp switch failed, out_ch(%d), last(%d), write(%d), now(%d)", out_channel, last,
            in_channel, now);
  return 0;
}

int BUSL_CrossManage::ReadCrosspointTemp(int chip, int point) {
  if (!M21167 || point < 0 || point > 3) return 0;
  // The start values lie just outside 0..255, so the first reading replaces both. With eight
  // readings of 6, one 0 and one 15, (63 - 15 - 0) / 8 gives 6.
  int sum = 0, hi = -1, lo = 256;
  for (int i = 0; i < kTempReadings; ++i) {
    const int v = M21167->TempratureMonitorRead(chip, point);
    sum += v;
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  return (sum - hi - lo) / (kTempReadings - 2);
}

int CrossTempFromCode(int code) {
  // A code beyond the table counts as 50, which leads to fan step 6.
  if (code > 15) return 50;
  return kTempTable[std::max(code, 0)];
}

// Both divisions round up only from a remainder of 6. For t = 57, 684 / 10 gives 68, and 68 / 10
// becomes step 7.
int CrossFanStep(int t) {
  int speed;
  if (t <= 9)
    speed = 30;
  else if (t > 80)
    speed = 100;
  else
    speed = t * 12 / 10 + ((t * 12) % 10 > 5 ? 1 : 0);
  const int step = speed / 10 + (speed % 10 > 5 ? 1 : 0);
  return std::min(step, 10);
}

void BUSL_CrossManage::CrosspointTempFanHandle(int chip) {
  int m = 0;
  // The hottest of the four points decides.
  for (int point = 0; point < 4; ++point) m = std::max(m, ReadCrosspointTemp(chip, point));
  const int t = CrossTempFromCode(m);
  temp = static_cast<int16_t>(t);
  const int step = CrossFanStep(t);
  if (step == fan_speed_set) return;
  fan_speed_set = static_cast<uint8_t>(step);
  // A plain write of the duty file; no shell between us and the board file.
  std::ofstream duty(FanDutyFile(), std::ios::trunc);
  duty << step;
  // Flushing first lets the check below see a failed write.
  duty.flush();
  if (!duty) LOG_ERROR("cannot write %s", FanDutyFile().c_str());
  LOG_INFO("set cross fan speed %d\n", step);
}

int BUSL_CrossManage::GetCrossFanSpeed() {
  std::ifstream in(FanSpeedFile());
  int speed = 0;
  // An unreadable file keeps the previous speed.
  if (in >> speed) fan_speed_read = static_cast<int16_t>(speed);
  return 1;
}
