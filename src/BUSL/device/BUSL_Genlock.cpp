// Genlock: the reference the screens' output timing follows (external sync measured by the
// auxiliary board, one input's frame rate, or free run) and the change of that rate.
#include <chrono>
#include <cmath>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_Log.h"

namespace {

// Auxiliary board (FPGA B) registers.
constexpr uint32_t kRegGenlockCount = 304;  // u32: external sync period in 125 MHz ticks
constexpr uint32_t kRegVsSelect = 32;       // one byte per output interface
constexpr int kVsSelectLen = 80;            // 4 interfaces x 20 output cards
constexpr uint32_t kCountMin = 1000000;     // 125 Hz
constexpr uint32_t kCountMax = 8333333;     // 15 Hz

MIO_AuxFPGAClass* AuxB(BUSL_DeviceManage* dm) {
  return dm->BackBoardData ? dm->BackBoardData->auxFPGA_B : nullptr;
}

void GlobalUpdate(BUSL_DeviceManage* dm) {
  if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
}

// The reference input's measured frame rate: > 0 with a signal; 0 without one or without
// the input.
int InputRate(BUSL_DeviceManage* dm, int id) {
  BUSL_InputManage* inputs = dm->peers.inputs.load();
  if (!inputs || id < 0 || id >= BUSL_INPUT_COUNT || !inputs->InputData[id].IsCreate) return 0;
  input_source_info_t src;
  if (inputs->SourceGet(id, &src) != 0 || src.timing_state != 1) return 0;
  return src.framerate;
}

// What a screen shows over its layers switched off (en 0) or on again (en 1) around a rate
// change, only where the screen has it enabled. Takes the screen's write lock. A shown text is
// drawn and sent again once the new rate holds: its scrolling runs on the output frames.
void SwitchScreenShowsByGenlock(BUSL_ScreenManage* s, uint8_t en) {
  MIO_WriteGuard lock(s->rwlock);
  if (s->BKG.bkg_en) SetScreenBKGEn(*s, en);
  if (s->OSD && s->OSD->word_enable) {
    s->SetScreenOSDEn(en);
    if (en) s->OSD->UpdateScreenOSDByGenlock();
  }
  if (s->OSD && s->OSD->pic_enable) s->SetScreenOSDImageEn(en);
}

void ForEachScreen(BUSL_ScreenListManage* list, void (*fn)(BUSL_ScreenManage*, uint8_t),
                   uint8_t arg) {
  if (!list || !list->p_ScreenHead) return;
  list->p_ScreenHead->Foreach(nullptr, nullptr,
                              [fn, arg](ZListClass*, ZNodeClass* node, int, void*, void*) {
                                if (auto* s = ZNodeContent<BUSL_ScreenManage>(node)) fn(s, arg);
                                return 1;
                              });
}

void CloseScreenBKGByGenlock(BUSL_ScreenManage* s, uint8_t) { SwitchScreenShowsByGenlock(s, 0); }
void OpenScreenBKGByGenlock(BUSL_ScreenManage* s, uint8_t) { SwitchScreenShowsByGenlock(s, 1); }
void SetScreenGenlock(BUSL_ScreenManage* s, uint8_t) { s->Func_SetScreenGenlock(); }

void SetExtSignal(BUSL_DeviceManage* dm, int on) {
  MIO_WriteGuard guard(dm->rwlock);
  if (dm->GelockData) dm->GelockData->SetInt("extSignal", on ? 1 : 0);
}

// The rate change itself; the caller holds rwlock_genlock exclusively.
void ApplyGenlockRate(BUSL_DeviceManage* dm, uint16_t rate) {
  if (rate == dm->GenlockInfo.freq) return;
  BUSL_ScreenListManage* list = dm->peers.screens.load();
  if (list) list->PermitRead();
  LOG_DEBUG("set genlock rate is %d", rate);
  LOG_DEBUG("genlock bkg osd close");
  ForEachScreen(list, CloseScreenBKGByGenlock, 0);
  GlobalUpdate(dm);
  LOG_DEBUG("genlock bkg osd close end");

  dm->GenlockInfo.freq = rate;
  if (rate != 0) dm->SetAUXGenlockALLSelect(dm->GenlockInfo.type);

  LOG_DEBUG("genlock start");
  ForEachScreen(list, SetScreenGenlock, 0);
  LOG_DEBUG("genlock end");

  std::this_thread::sleep_for(std::chrono::milliseconds(dm->genlockBlankMs));
  LOG_DEBUG("genlock bkg osd open");
  ForEachScreen(list, OpenScreenBKGByGenlock, 0);
  GlobalUpdate(dm);
  LOG_DEBUG("genlock bkg osd open end");
  if (list) list->PermitRelease();
}

}  // namespace

uint16_t GenlockFreqOfCount(uint32_t count) {
  if (count < kCountMin || count > kCountMax) return 0;
  // Single precision as the board's rate is given; rounded to 0.01 Hz.
  const float c = static_cast<float>(count);
  return static_cast<uint16_t>(std::trunc((125000000.0f / c * 1000.0f + 5.0f) / 10.0f));
}

int BUSL_DeviceManage::GetExteranlGenlockFreq(uint16_t* freq) {
  MIO_AuxFPGAClass* b = AuxB(this);
  uint8_t raw[4] = {};
  const int ret = b ? b->ReadFromBackBoard(kRegGenlockCount, raw, sizeof raw) : -1;
  if (ret != 0) {
    LOG_ERROR("read external genlock freq err%d", ret);
    return 0;
  }
  const uint32_t count = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
  LOG_DEBUG("AUX genlock freq reg is %d", static_cast<int>(count));
  *freq = GenlockFreqOfCount(count);
  LOG_DEBUG("External genlock freq is %d", *freq);
  return 1;
}

int BUSL_DeviceManage::SetAUXGenlockALLSelect(int mode) {
  uint8_t sel[kVsSelectLen];
  const uint8_t v = mode == 0 ? 0 : static_cast<uint8_t>(GenlockInfo.input_id / 4 + 1);
  for (uint8_t& b : sel) b = v;
  LOG_DEBUG("Genlock set aux vs is %d", sel[0]);
  MIO_AuxFPGAClass* b = AuxB(this);
  if (!b || b->WriteToBackBoard(kRegVsSelect, sel, sizeof sel) != 0) return 0;
  GlobalUpdate(this);
  return 1;
}

void BUSL_DeviceManage::UpdateDeviceGenlockRate(uint16_t rate) {
  MIO_WriteGuard lock(rwlock_genlock);
  ApplyGenlockRate(this, rate);
}

int BUSL_DeviceManage::UpdateDeviceGenlock(const MIO_JSON* json) {
  if (json == nullptr || !GelockData) return kGeneralMistyped;
  // The measured external signal is the board's to say, never the client's: its value in the
  // request is neither checked nor taken.
  MIO_JSONPtr settings(MIO_JSON_Copy(json));
  if (!settings) return -1;
  MIO_JSON_DeleteItemFromObjectCaseSensitive(settings.get(), "extSignal");
  MIO_WriteGuard lock(rwlock_genlock);
  int en = 0, type = 0, input = 0;
  {
    MIO_WriteGuard guard(rwlock);
    switch (GelockData->JsonToDataChecked(settings.get())) {
      case DAT_JSON_FITS: break;
      case DAT_JSON_MISTYPED: return kGeneralMistyped;
      case DAT_JSON_REFUSED: return kGeneralRefused;
    }
    if (!GelockData->SaveDataToJSON((path + "deviceGenlock.json").c_str())) return -1;
    en = GelockData->GetInt("enable", 0);
    type = GelockData->GetInt("type", 0);
    input = GelockData->GetInt("inputId", 0);
  }
  GenlockInfo.en = static_cast<uint8_t>(en);
  GenlockInfo.type = static_cast<uint8_t>(type);
  GenlockInfo.input_id = static_cast<uint8_t>(input);
  LOG_DEBUG("genlock en is %d", en);
  LOG_DEBUG("genlock type is %d", type);
  LOG_DEBUG("genlock inputid is %d", input);

  if (!en) {
    ApplyGenlockRate(this, 0);
    return 1;
  }
  if (type == GENLOCK_EXTERNAL) {
    uint16_t rate = 0;
    if (GetExteranlGenlockFreq(&rate) && rate != 0) {
      ApplyGenlockRate(this, rate);
      return 1;
    }
  } else if (type == GENLOCK_INPUT) {
    if (const int rate = InputRate(this, input)) {
      ApplyGenlockRate(this, static_cast<uint16_t>(rate));
      return 1;
    }
  }
  return 0;
}

int BUSL_DeviceManage::RestoreDeviceGenlock() {
  if (!GelockData) return 0;
  MIO_WriteGuard lock(rwlock_genlock);
  {
    MIO_ReadGuard guard(rwlock);
    GenlockInfo.en = static_cast<uint8_t>(GelockData->GetInt("enable", 0));
    GenlockInfo.type = static_cast<uint8_t>(GelockData->GetInt("type", 0));
    GenlockInfo.input_id = static_cast<uint8_t>(GelockData->GetInt("inputId", 0));
  }
  uint16_t ext = 0;
  if (!GetExteranlGenlockFreq(&ext)) ext = 0;
  SetExtSignal(this, ext != 0);
  uint16_t rate = 0;
  if (GenlockInfo.en) {
    if (GenlockInfo.type == GENLOCK_EXTERNAL)
      rate = ext;
    else if (GenlockInfo.type == GENLOCK_INPUT)
      rate = static_cast<uint16_t>(InputRate(this, GenlockInfo.input_id));
  }
  // The screens are loaded later and read the rate themselves.
  GenlockInfo.freq = rate;
  if (rate != 0) SetAUXGenlockALLSelect(GenlockInfo.type);
  return 1;
}

void BUSL_DeviceManage::UpdataGenlockRate() {
  uint16_t rate = 0;
  const bool measured = GetExteranlGenlockFreq(&rate) != 0;
  if (measured) {
    MIO_WriteGuard lock(rwlock_genlock);
    SetExtSignal(this, rate != 0);
    if (rate != 0)
      LOG_DEBUG("set genlock extSignal 1");
    else
      LOG_DEBUG("set genlock extSignal 0");
    if (GenlockInfo.en && GenlockInfo.type == GENLOCK_EXTERNAL) ApplyGenlockRate(this, rate);
  }
  if (BUSL_ActiveReportClass* reports = peers.reports.load()) reports->SendReportDevice();
}

void UpdateInputSYNCRate(BUSL_DeviceManage* dm, int input_id) {
  if (!dm) return;
  // Read before the lock: the input's source copy is a leaf read.
  const int rate = InputRate(dm, input_id);
  MIO_WriteGuard lock(dm->rwlock_genlock);
  if (!dm->GenlockInfo.en || dm->GenlockInfo.type != GENLOCK_INPUT ||
      dm->GenlockInfo.input_id != input_id)
    return;
  ApplyGenlockRate(dm, static_cast<uint16_t>(rate));
}

void threadInquireExtGenlockSignal(BUSL_DeviceManage* dm) { (void)dm; }
