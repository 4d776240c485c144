// Device settings pushed to the output cards: swap flag, work mode, video-out enable of the
// sending cards, background colours of screens and layers; a GPIO reader and a rounding helper.
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

constexpr int kFirstOutputSlot = 20;
constexpr int kOutputSlotCount = 20;  // 20, 22, ... 58
constexpr auto kVideoOutRetryPause = std::chrono::seconds(1);

bool FileExists(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0;
}

int WriteOneByte(BUSL_DeviceManage* dm, int slot, FuncModel_t func, uint8_t value, bool fpga) {
  BUSL_SlotManage& rec = dm->SlotData[slot];
  uint8_t data = value;
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, func, 0, &data, 1);
  if (fpga) {
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  }
  return dm->BackBoardData->WriteOutputCard(&pro);
}

}  // namespace

int BUSL_DeviceManage::UpdateDeviceSwap(int status) {
  if (!DeviceData) return 0;
  MIO_WriteGuard guard(rwlock);
  DeviceData->SetInt("swap", status);
  DeviceData->SaveDataToJSON((path + "device.json").c_str());
  return 1;
}

int BUSL_GetDeviceSwap(BUSL_DeviceManage* dm) {
  if (!dm || !dm->DeviceData) return 0;
  MIO_ReadGuard guard(dm->rwlock);
  return static_cast<uint8_t>(dm->DeviceData->GetInt("swap", 0));
}

int BUSL_DeviceManage::LoadDeviceWorkMode() {
  const std::string file = path + "deviceWorkMode.json";
  if (!FileExists(file)) {
    WorkMode = 0;
    return 0;
  }
  MIO_JSONPtr root(MIO_JSON_FromFile(file.c_str()));
  int32_t mode = 0;
  // A file without a mode of 0 or 1 (cut off, edited by hand) must not switch the work-mode
  // masks on with a mode no card knows.
  if (!MIO_JSON_TryGetObjectItemInt(root.get(), "mode", mode) || (mode != 0 && mode != 1)) {
    LOG_ERROR("%s holds no work mode 0 or 1; work mode 0", file.c_str());
    mode = 0;
  }
  WorkMode = static_cast<uint8_t>(mode);
  return 0;
}

int BUSL_DeviceManage::SetDeviceWorkMode(uint8_t mode) {
  const std::string file = path + "deviceWorkMode.json";
  MIO_JSONPtr root;
  if (FileExists(file)) root.reset(MIO_JSON_FromFile(file.c_str()));
  if (!root || !cJSON_IsObject(root.get())) {
    root.reset(MIO_JSON_CreateObject());
    if (!root) return -1;
    cJSON_AddNumberToObject(root.get(), "deviceId", peers.deviceId ? peers.deviceId() : 0);
  }
  MIO_JSON_DeleteItemFromObjectCaseSensitive(root.get(), "mode");
  cJSON_AddNumberToObject(root.get(), "mode", mode);
  if (!MIO_JSON_ToFile(file.c_str(), root.get())) {
    LOG_ERROR("save %s failed", file.c_str());
    return -1;
  }
  WorkMode = mode;
  int result = 0;
  for (int k = 0; k < kOutputSlotCount; ++k) {
    const int slot = kFirstOutputSlot + 2 * k;
    if (SlotData[slot].RecordInt("cardType", 0) != EN_OUT) continue;
    if (Func_SetDeviceWorkMode(this, slot, mode) != 0) result = -1;
  }
  return result;
}

int Func_SetDeviceWorkMode(BUSL_DeviceManage* dm, int slot, uint8_t mode) {
  if (!dm || !dm->BackBoardData || slot < 0 || slot >= kSlotCount) return -1;
  if (WriteOneByte(dm, slot, DEVICE_WORKMODE, mode, true) != 0 ||
      WriteOneByte(dm, slot, DEVICE_WORKMODE_FPGAB, mode, false) != 0) {
    LOG_ERROR("write output card failed, work mode(%d)", mode);
    return -1;
  }
  return 0;
}

int setdevice_workmode_slot_online(BUSL_DeviceManage* dm, int slot, uint8_t mode) {
  if (!dm) return 0;
  if (dm->inputbackup_info_t.enable && mode == 1) return 0;
  Func_SetDeviceWorkMode(dm, slot, mode);
  return 0;
}

int func_set_device_video_out_en(BUSL_DeviceManage* dm, int slot, uint8_t enable) {
  if (!dm || !dm->BackBoardData || slot < 0 || slot >= kSlotCount) return -1;
  if (!dm->IsSubcardIsSenderCard(slot)) return 0;
  if (WriteOneByte(dm, slot, DEVICE_VIDEOOUTEN, enable, false) == 0) return 0;
  std::this_thread::sleep_for(kVideoOutRetryPause);
  if (WriteOneByte(dm, slot, DEVICE_VIDEOOUTEN, enable, false) == 0) return 0;
  LOG_ERROR("write output card failed");
  return -1;
}

int BUSL_DeviceManage::SetDeviceVideoOutEn(int enable) {
  // One card that does not answer must not leave the cards after it dark.
  int result = 0;
  for (int k = 0; k < kOutputSlotCount; ++k)
    if (func_set_device_video_out_en(this, kFirstOutputSlot + 2 * k,
                                     static_cast<uint8_t>(enable)) != 0)
      result = -1;
  return result;
}

int BUSL_DeviceManage::SetDeviceBgColor(const MIO_JSON* json) {
  if (json == nullptr || !BgColorData) return -1;
  const bool screen = MIO_JSON_HasKey(json, "screen");
  const bool layer = MIO_JSON_HasKey(json, "layer");
  if (!screen && !layer) return 0;
  {
    MIO_WriteGuard guard(rwlock);
    switch (BgColorData->JsonToDataChecked(json)) {
      case DAT_JSON_FITS: break;
      case DAT_JSON_MISTYPED: return kGeneralMistyped;
      case DAT_JSON_REFUSED: return kGeneralRefused;
    }
    if (!BgColorData->SaveDataToJSON((path + "deviceBgColor.json").c_str())) return -1;
  }
  if (BUSL_ScreenListManage* screens = peers.screens.load()) {
    if (screen) screens->SetAllDisplayBgColor(EN_BGC_SCREEN);
    if (layer) screens->SetAllDisplayBgColor(EN_BGC_LAYER);
  }
  return 0;
}

int BUSL_DeviceManage::GetGpioValue(int n) {
  const std::string file =
      platform::Path("/sys/class/gpio/gpio" + std::to_string(n) + "/value");
  FILE* f = fopen(file.c_str(), "r");
  char buf[4] = {};
  const size_t got = f ? fread(buf, 1, 3, f) : 0;
  if (f) fclose(f);
  if (got == 0) {
    printf("Failed to read value!\n");
    return -1;
  }
  return atoi(buf);
}

int UpToIntByBase(uint8_t base, int value) {
  if (base == 0) return value;
  return base * (value / base + (value % base != 0));
}
