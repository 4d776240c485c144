// Brightness, HDR and 3D of the LED sending cards feeding a screen: register frames carried as
// function-49 writes to each card's slot.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BUSL/screen/BUSL_InterfaceListManage.h"
#include "BUSL/screen/BUSL_InterfaceManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

// Sends brightness, HDR and 3D settings of a screen as register writes to its LED sending cards.
// ScreenSlots lists the card slots, SenderOf finds the sender id of a slot, IsSenderSlot filters
// by card model, and WriteSender frames and sends one register. Values come from ScreenData or the
// brightness member, which the Set methods update before they write. A slot without a sender ends
// a brightness call with -1, while HDR and 3D skip it. No method here takes the screen's lock.
constexpr uint32_t kRegBrightness = 0x02000001;
constexpr uint32_t kRegBrightnessStore = 0x01000011;
constexpr uint32_t kRegHDRMode = 0x02200117;
constexpr uint32_t kRegPeakLight = 0x02200118;
constexpr uint32_t kRegAmbientLight = 0x0220011A;
constexpr uint32_t kRegLowGray = 0x0220012E;
constexpr uint32_t kRegModeFlag = 0x02200129;
constexpr uint32_t kReg3DEnable = 0x02000039;
constexpr uint32_t kReg3DType = 0x02000042;
constexpr uint32_t kReg3DEyeOrder = 0x02000041;
constexpr uint32_t kReg3DStart = 0x02000089;
constexpr uint32_t kReg3DMode = 0x020001E3;
constexpr uint32_t kReg3DEmitter = 0x02000001;
constexpr uint32_t kReg3DDelay = 0x02000002;
constexpr uint8_t kDevScreen = 1, kDevHDR = 0, kDevEmitter = 4;

// The slots of the screen's bound outputs, each once, in interface order.
std::vector<uint8_t> ScreenSlots(BUSL_ScreenManage* s, size_t cap) {
  std::vector<uint8_t> slots;
  BUSL_InterfaceListManage* list = s->InterfaceListManage.get();
  if (!list) return slots;
  // The cap counts distinct slots, not interfaces: several outputs on one card use up one place.
  for (int i = 0; i < list->Count() && slots.size() < cap; ++i) {
    BUSL_InterfaceManage* in = list->At(i);
    if (!in || in->outputId < 0 || in->outputId >= kOutputCount) continue;
    if (in->slotId < 0 || in->slotId > 60) continue;
    const uint8_t slot = static_cast<uint8_t>(in->slotId);
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  return slots;
}

// Both an unset callback and one that returns null end as nullptr, which SenderOf reports as no
// sender.
BUSL_SenderManage* Senders(BUSL_ScreenManage* s) {
  return s->peers.senders ? s->peers.senders() : nullptr;
}

// The id is meaningful only when this returns true; the search reports success as 0.
bool SenderOf(BUSL_ScreenManage* s, uint8_t slot, uint8_t* id) {
  BUSL_SenderManage* m = Senders(s);
  return m && m->SearchSenderIdFromSlotId(slot, id) == 0;
}

bool IsSenderSlot(BUSL_ScreenManage* s, uint8_t slot) {
  return s->chassis.slots && IsSenderCard(s->chassis.slots->ModelId(slot));
}

// One register write to the sending card of a slot; the card's answer.
int WriteSender(BUSL_ScreenManage* s, uint8_t slot, uint8_t sender, uint8_t dev, uint32_t reg,
                const uint8_t* data, uint16_t len) {
  if (!s->chassis.bus || !s->chassis.slots) return -1;
  // The request points into this stack buffer, so it has to be sent before the function returns.
  // The longest payload passed in here is 8 bytes.
  uint8_t frame[256];
  const int n = combination_3th(dev, sender, 1, reg, data, len, frame);
  // A frame length of 0 means that no frame was built, so nothing is sent.
  if (n == 0) return -1;
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_SENDERWRITE;
  pro.subcard_info.model_id = s->chassis.slots->ModelId(slot);
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.data_len = static_cast<uint32_t>(n);
  pro.subcard_info.pdata = frame;
  pro.subcard_info.e_protocol_type = s->chassis.slots->ProtocolType(slot);
  return s->chassis.bus->WriteOutputCard(&pro);
}

bool SaveScreenFile(BUSL_ScreenManage* s) {
  return s->ScreenData && s->ScreenData->SaveDataToJSON((s->path + "screen.json").c_str());
}

// One HDR register to every sending card of the screen: the last answer, -2 when none sent.
int HDRWrite(BUSL_ScreenManage* s, uint32_t reg, const uint8_t* data, uint16_t len) {
  // Stays -2 when no slot has both a sender id and a sending card.
  int result = -2;
  for (uint8_t slot : ScreenSlots(s, kSenderGroupMax)) {
    uint8_t sender = 0;
    if (!SenderOf(s, slot, &sender)) {
      LOG_ERROR("sender card not exit");
      continue;
    }
    if (IsSenderSlot(s, slot)) result = WriteSender(s, slot, sender, kDevHDR, reg, data, len);
  }
  return result;
}

}  // namespace

// Stores the level without sending it; SetScreenBrightness does the sending. The member is set
// even when there is no screen data and -1 is returned.
int BUSL_ScreenManage::SaveScreenBrightness(uint8_t value) {
  brightness = value;
  if (!ScreenData) return -1;
  ScreenData->SetInt("brightness", value);
  SaveScreenFile(this);
  return 0;
}

// Sends the brightness member to each sending card. 0 means that at least one sending card was
// addressed, -2 that there was none, and -1 that a slot had no sender; cards earlier in the list
// have then already been written.
int BUSL_ScreenManage::SetScreenBrightness() {
  int result = -2;
  // Scales a percentage to the byte range and cuts the fraction: 50 gives 127.
  const uint8_t level = static_cast<uint8_t>(static_cast<unsigned>(brightness * 2.55));
  const std::vector<uint8_t> slots = ScreenSlots(this, kSenderGroupMax);
  // The same value for every slot: the file is written once.
  if (!slots.empty() && ScreenData) {
    ScreenData->SetInt("brightness", brightness);
    SaveScreenFile(this);
  }
  for (uint8_t slot : slots) {
    uint8_t sender = 0;
    if (!SenderOf(this, slot, &sender)) {
      LOG_ERROR("sender not exit");
      return -1;
    }
    if (IsSenderSlot(this, slot)) {
      WriteSender(this, slot, sender, kDevScreen, kRegBrightness, &level, 1);
      result = 0;
      LOG_NOTICE("write screen %d brightness %d", screenId, brightness);
    }
  }
  return result;
}

// Writes one fixed byte to the store register and carries no level of its own. Returns the answer
// of the last sending card, or -2 when there is none.
int BUSL_ScreenManage::SetScreenBrightnessSave() {
  int result = -2;
  const uint8_t store = 8;
  for (uint8_t slot : ScreenSlots(this, kSenderGroupMax)) {
    uint8_t sender = 0;
    if (!SenderOf(this, slot, &sender)) {
      LOG_ERROR("sender not exit");
      return -1;
    }
    if (!IsSenderSlot(this, slot)) continue;
    LOG_DEBUG("write output ScreenBrightness save");
    result = WriteSender(this, slot, sender, kDevScreen, kRegBrightnessStore, &store, 1);
    if (result != 0) LOG_ERROR("save screen brightness err %d", result);
  }
  return result;
}

int BUSL_ScreenManage::FuncSetHDRMode(int hdrMode, int peakLight, int ambientLight) {
  // Modes other than 1 and 2 give 0, which ApplyStoredHDR uses to turn HDR off. The two light
  // values are only logged here; they have registers of their own.
  const uint8_t data = hdrMode == 1 ? 88 : hdrMode == 2 ? 120 : 0;
  const int r = HDRWrite(this, kRegHDRMode, &data, 1);
  LOG_DEBUG("write ScreenHDR:mode:%d,peakLight:%d,ambientLight:%d", hdrMode, peakLight, ambientLight);
  return r;
}

int BUSL_ScreenManage::FuncSetPeakLight(int value) {
  // Low byte first: 1000 is 0x03E8 and goes out as E8 03.
  const uint8_t data[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  const int r = HDRWrite(this, kRegPeakLight, data, 2);
  LOG_DEBUG("write ScreenHDR:peakLight:%d", value);
  return r;
}

namespace {
// The one-byte HDR registers: the value, then "write ScreenHDR:<name>:<value>".
int HDRByte(BUSL_ScreenManage* s, uint32_t reg, const char* name, int value) {
  const uint8_t data = static_cast<uint8_t>(value);
  const int r = HDRWrite(s, reg, &data, 1);
  LOG_DEBUG("write ScreenHDR:%s:%d", name, value);
  return r;
}
}  // namespace

int BUSL_ScreenManage::FuncSetAmbientLight(int value) { return HDRByte(this, kRegAmbientLight, "ambientLight", value); }
int BUSL_ScreenManage::FuncSetLowGray(int value) { return HDRByte(this, kRegLowGray, "lowGray", value); }
int BUSL_ScreenManage::FuncSetModeFlag(int value) { return HDRByte(this, kRegModeFlag, "modeFlag", value); }

// Takes the bare content of screenHDR, unlike SetScreen3DMode, whose argument has the screen3D
// member around it. The new object replaces the stored one, is saved and is then sent to the
// cards.
int BUSL_ScreenManage::SetScreenHDRMode(const MIO_JSON* json) {
  if (!json) {
    LOG_ERROR("stu or pjson is null");
    return -1;
  }
  if (!ScreenData) {
    LOG_ERROR("data is null");
    return -1;
  }
  MIO_JSONPtr doc = ScreenData->DataToJson();
  if (doc) {
    // Adding does not replace a member of the same name in cJSON, and a lookup finds the first
    // one, so the old object has to go first.
    MIO_JSON_DeleteItemFromObject(doc.get(), "screenHDR");
    MIO_JSON_AddItemToObject(doc.get(), "screenHDR", MIO_JSON_Copy(json));
    ScreenData->JsonToData(doc.get());
  }
  SaveScreenFile(this);
  return ApplyStoredHDR();
}

// Sends the stored HDR set, register by register. 0 means that screen data was there, not that the
// cards acknowledged.
int BUSL_ScreenManage::ApplyStoredHDR() {
  if (!ScreenData) return -1;
  // Without HDR support the flag is forced off in the stored data, so mode 0 is written below. An
  // unset callback leaves the flag as stored.
  if (peers.hdrSupport && peers.hdrSupport() == 0) ScreenData->SetObjectInt("screenHDR", "hdrEn", 0);
  const int en = ScreenData->GetObjectInt("screenHDR", "hdrEn", 0);
  const int mode = ScreenData->GetObjectInt("screenHDR", "hdrMode", 1);
  const int peak = ScreenData->GetObjectInt("screenHDR", "peakLight", 1000);
  const int ambient = ScreenData->GetObjectInt("screenHDR", "ambientLight", 30);
  const int low = ScreenData->GetObjectInt("screenHDR", "lowGray", 15);
  const int flag = ScreenData->GetObjectInt("screenHDR", "modeFlag", 4);
  // An hdrEn other than 0 or 1 leaves the mode register alone; the other four registers are
  // written in any case.
  if (en == 0) FuncSetHDRMode(0, peak, ambient);
  else if (en == 1) FuncSetHDRMode(mode, peak, ambient);
  FuncSetPeakLight(peak);
  FuncSetAmbientLight(ambient);
  FuncSetLowGray(low);
  FuncSetModeFlag(flag);
  return 0;
}

// Sends the stored 3D set card by card and stops at the first failure: -1 without screen data, -2
// for a write that was not acknowledged, -3 for a slot whose card is not a sending card. Cards
// handled before the stop keep what they received.
int BUSL_ScreenManage::func_SetScreen3DMode() {
  if (!ScreenData) {
    LOG_ERROR("Screen3D data is null");
    return -1;
  }
  auto get = [this](const char* key) { return ScreenData->GetObjectInt("screen3D", key, 0); };
  const int enable = get("enable");
  // ScreenSlots accepts slots 0 to 60, so a cap of 61 never shortens the list.
  for (uint8_t slot : ScreenSlots(this, 61)) {
    uint8_t sender = 0;
    if (!SenderOf(this, slot, &sender)) {
      LOG_ERROR("Screen3D sender not exit");
      continue;
    }
    if (!IsSenderSlot(this, slot)) return -3;
    auto put = [&](const char* text, uint8_t dev, uint32_t reg, const uint8_t* data, uint16_t len) {
      return check_print_ack(text, 0, WriteSender(this, slot, sender, dev, reg, data, len)) == 0;
    };
    // Turning 3D off needs the enable register alone; the others keep their values.
    if (enable == 0) {
      const uint8_t off = 40;
      if (!put("screen3D enable", kDevHDR, kReg3DEnable, &off, 1)) return -2;
      continue;
    }
    const int type = get("type");
    const uint8_t on = 168;
    const uint8_t typeByte = type == 0 ? 40 : 8;
    const uint8_t eye = get("LeftFirstThenRight") == 1 ? 100 : 50;
    const int start = type == 0 ? get("startPointLeftright") : get("startPointUpdown");
    // The start point fills the first two bytes, low byte first, and the other six are zero: 300
    // gives 2C 01 and six zeros.
    const uint8_t startBytes[8] = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8)};
    const uint8_t mode[4] = {5, 5, 5, 5};
    const uint8_t emitter = static_cast<uint8_t>(get("Emitter"));
    // The delay is counted in steps of 8 ns. 2 ms and 500 us make 2500000 ns, or 312500 steps,
    // which is 0x04C4B4 and goes out as B4 C4 04. The sum is made in 64 bits because 5000 ms in
    // nanoseconds already exceeds 32 bits.
    const uint32_t delay = static_cast<uint32_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(get("delayTimeMs"))) * 1000000u +
         static_cast<uint64_t>(static_cast<uint32_t>(get("delayTimeUs"))) * 1000u) / 8u);
    const uint8_t delayBytes[3] = {static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                                   static_cast<uint8_t>(delay >> 16)};
    // The chain of || sends the registers in this order and stops at the first one that fails. The
    // last two go to the emitter device.
    if (!put("screen3D enable", kDevHDR, kReg3DEnable, &on, 1) ||
        !put("screen3D type", kDevHDR, kReg3DType, &typeByte, 1) ||
        !put("screen3D LeftFirstThenRight", kDevHDR, kReg3DEyeOrder, &eye, 1) ||
        !put("screen3D startPointLeftright", kDevHDR, kReg3DStart, startBytes, 8) ||
        !put("screen3D mode", kDevHDR, kReg3DMode, mode, 4) ||
        !put("screen3D Emitter", kDevEmitter, kReg3DEmitter, &emitter, 1) ||
        !put("screen3D time", kDevEmitter, kReg3DDelay, delayBytes, 3))
      return -2;
  }
  LOG_DEBUG("screen3D ack ok");
  return 0;
}

int BUSL_ScreenManage::SetScreen3DMode(const MIO_JSON* json) {
  if (!json) {
    LOG_ERROR("screen3D stu or pjson is null");
    return -1;
  }
  if (!ScreenData) {
    LOG_ERROR("screen3D data is null");
    return -1;
  }
  // json carries a screen3D member, which is merged into the stored data; func_SetScreen3DMode
  // then reads it from there.
  ScreenData->JsonToData(json);
  const int r = func_SetScreen3DMode();
  // Saved whatever the cards answered, so the file holds the requested setting even when -1 is
  // returned.
  SaveScreenFile(this);
  if (r == 0) {
    LOG_DEBUG("screen3D  set ok");
    return 0;
  }
  LOG_ERROR("screen3D set error");
  return -1;
}

