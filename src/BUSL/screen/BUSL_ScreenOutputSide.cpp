// Screen output side as a whole: the caption in the multiviewer, clearing every layer, the
// genlock phase, the background / OSD text / OSD image enables, the background colours, the
// video-out enable, the work-mode mask and the card slots of the screen.
#include <cstring>
#include <utility>
#include <vector>

#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

#pragma pack(push, 1)
// Sends screen-wide settings to the output cards behind a screen's interfaces and clears the
// screen's layers. The enables, background colours and genlock phase go to each interface with a
// valid output, as one pro_subcard_t per interface written through chassis.bus. The video-out
// enable and the work-mode mask go by card slot instead and do not ask whether the output is
// valid. A new genlock phase passes through the screen's record first, and the cards get what is
// read back from it. Multiviewer changes are not made on the spot but queued per thread until
// BUSL_ScreenRunMVRActions is called.
struct genlock_phase_block_t {
  uint8_t phase_en;
  int32_t phase_offset;  // little-endian on the wire, as the control board stores it
};
// The field order is the byte order sent to the card.
struct color_info_t {
  uint8_t color_B, color_G, color_R, color_A;
};
#pragma pack(pop)
// Holds only through the packing above; with usual alignment the 32-bit offset would start at byte
// 4 and the block would take 8 bytes.
static_assert(sizeof(genlock_phase_block_t) == 5, "the genlock phase block is 5 bytes");
static_assert(sizeof(color_info_t) == 4, "the colour block is 4 bytes");

// Highest slot accepted, itself included: 60 passes the checks below and 61 is skipped.
constexpr uint8_t kSlotMax = 60;

// The screen's interfaces whose output is valid, in list order.
std::vector<const BUSL_InterfaceManage*> ValidInterfaces(const BUSL_ScreenManage& s) {
  // The pointers still belong to the interface list, so the result must be used before that list
  // changes. A screen without a list gives an empty result.
  std::vector<const BUSL_InterfaceManage*> out;
  BUSL_InterfaceListManage* list = s.InterfaceListManage.get();
  if (!list) return out;
  for (int i = 0; i < list->Count(); ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    // The range is tested first, so IsOutputValid is asked only about ids from 0 to kOutputCount -
    // 1.
    if (!in || in->outputId < 0 || in->outputId >= kOutputCount || !s.IsOutputValid(in->outputId)) continue;
    out.push_back(in);
  }
  return out;
}

// Without a slot table the slot counts as having no card.
uint16_t SlotModel(const BUSL_ScreenManage& s, uint8_t slot) {
  return s.chassis.slots ? s.chassis.slots->ModelId(slot) : static_cast<uint16_t>(kModelIdNoCard);
}

// One enable byte to every valid interface's card channel (FPGA); tries > 1 retries.
void SendEnable(BUSL_ScreenManage& s, FuncModel_t code, uint8_t en, int tries) {
  if (!s.chassis.bus) return;
  for (const BUSL_InterfaceManage* in : ValidInterfaces(s)) {
    // The message carries a writable pointer, so each write gets its own copy and cannot alter the
    // byte meant for the next interface.
    uint8_t data = en;
    pro_subcard_t pro{};
    pro.func_code = code;
    pro.subcard_info.slot_id = static_cast<uint8_t>(in->slotId);
    pro.subcard_info.model_id = SlotModel(s, pro.subcard_info.slot_id);
    pro.subcard_info.channel = static_cast<uint16_t>(in->slotposId);
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.data_len = 1;
    pro.subcard_info.pdata = &data;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    // The result of the write is not used, so one failing card does not keep the others from being
    // written.
    if (tries > 1)
      s.chassis.bus->WriteOutputCardRetry(&pro, tries);
    else
      s.chassis.bus->WriteOutputCard(&pro);
  }
}

// Each thread has its own queue, which needs no lock; an action runs only when the thread that
// queued it calls BUSL_ScreenRunMVRActions.
thread_local std::vector<std::function<void(BUSL_MVR_Manage&)>> tMVRActions;

}  // namespace

void BUSL_ScreenQueueMVRAction(std::function<void(BUSL_MVR_Manage&)> action) {
  // Empty functions are left out because calling one would throw std::bad_function_call.
  if (action) tMVRActions.push_back(std::move(action));
}

void BUSL_ScreenRunMVRActions() {
  if (tMVRActions.empty()) return;
  std::vector<std::function<void(BUSL_MVR_Manage&)>> actions;
  // Takes the queue over before running it. An action that queues another one then adds to the
  // fresh queue, not to the vector being walked, and the new action waits for the next call.
  actions.swap(tMVRActions);
  BUSL_MVR_Manage* mvr = BUSL_GetMVRManageInstance();
  // The queue is already emptied here, so without a multiviewer the pending actions are dropped
  // rather than kept for later.
  if (!mvr) return;
  for (auto& a : actions) a(*mvr);
}

int BUSL_ScreenManage::UpdateScreenGeneral() {
  const int id = screenId;
  const std::string caption = name;
  // Captures copies of the id and the name instead of this, so the action does not depend on the
  // screen when it runs later.
  BUSL_ScreenQueueMVRAction([id, caption](BUSL_MVR_Manage& mvr) { mvr.ScreenRenamed(id, caption); });
  return 0;
}

// Works in two ways under the screen's write lock. Normally it clears the layer set selected by
// PlayPGMIndex and then issues the global update. With en_non_time at 1 it empties the stored
// folder and initialises the non-time play again, or does nothing when there is no p_PresetHead.
// Both ways return 0.
int BUSL_ScreenManage::ClearScreenAllLayers() {
  MIO_WriteGuard lock(rwlock);
  if (en_non_time != 1) {
    if (BUSL_ScenePlayManage* set = BUSL_LayerSetOf(ScenePlayManage[PlayPGMIndex ? 1 : 0].get()))
      set->ClearAllLayers();
    if (chassis.bus) chassis.bus->FpgaGlobalUpdate();
    return 0;
  }
  if (p_PresetHead) {
    const std::string folder = path + "nonTimePlay/";
    if (MIO_DirectoryExist(folder.c_str()) && !MIO_DeleteDirectory(folder.c_str()))
      LOG_ERROR("cannot delete %s", folder.c_str());
    if (!MIO_CreateDirectory(folder.c_str())) LOG_ERROR("cannot create %s", folder.c_str());
    // Has to come after the folder was deleted and created again, so that it starts from an empty
    // one. Failures of those two steps are logged and do not stop it.
    NonTimeInit(this);
  }
  return 0;
}

// Returns -1 and changes nothing when the request, the data or its JSON form is missing. A failed
// save is only logged: the new phase is still held in memory and sent.
int BUSL_ScreenManage::SetScreenGenlockPhase(const MIO_JSON* json) {
  if (!json) {
    LOG_ERROR("stu or pjson is null");
    return -1;
  }
  if (!ScreenData) {
    LOG_ERROR("data is null");
    return -1;
  }
  MIO_JSONPtr record(ScreenData->DataToJson());
  if (!record) {
    LOG_ERROR("data is null");
    return -1;
  }
  // The old entry must go first. cJSON permits duplicate keys and a lookup finds the first one, so
  // the old phase would otherwise hide the new one. The record gets a copy of the request because
  // it deletes its items when it is released, while json stays with the caller.
  cJSON_DeleteItemFromObjectCaseSensitive(record.get(), "genlockPhase");
  MIO_JSON_AddItemToObject(record.get(), "genlockPhase", MIO_JSON_Copy(json));
  ScreenData->JsonToData(record.get());
  if (!ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", screenId);
  const BUSL_ScreenDeviceGenlock g = peers.genlock ? peers.genlock() : BUSL_ScreenDeviceGenlock{};
  LOG_DEBUG("GenlockInfo.en:%d, GenlockInfo.type:%d", g.en, g.type);
  // The record keeps what its template allows; the cards get what the record holds.
  genlockPhase.phase_en = static_cast<uint8_t>(ScreenData->GetObjectInt("genlockPhase", "phaseEn", 0));
  genlockPhase.phase_offset = ScreenData->GetObjectInt("genlockPhase", "phaseOffset", 0);
  func_SetScreenGenlockPhase(1);
  return 0;
}

// Any enable other than 1 switches the stored phase_en off, and this happens before the genlock
// check, so it lasts even when nothing is sent. The cards are written only while the device's
// genlock is on and external.
int BUSL_ScreenManage::func_SetScreenGenlockPhase(uint8_t enable) {
  if (enable != 1) genlockPhase.phase_en = 0;
  const BUSL_ScreenDeviceGenlock g = peers.genlock ? peers.genlock() : BUSL_ScreenDeviceGenlock{};
  if (g.en != 1 || g.type != kScreenGenlockExternal) return 0;
  // A phase that is off goes out with offset 0, while the member keeps its value: enabled with -20
  // sends 1 and -20, disabled sends 0 and 0.
  genlock_phase_block_t block{genlockPhase.phase_en, genlockPhase.phase_en ? genlockPhase.phase_offset : 0};
  LOG_DEBUG("phase_en:%d, phase_offset:%d", block.phase_en, block.phase_offset);
  if (!chassis.bus) return 0;
  for (const BUSL_InterfaceManage* in : ValidInterfaces(*this)) {
    genlock_phase_block_t data = block;
    pro_subcard_t pro{};
    pro.func_code = SCREEN_GENLOCKPHASE;
    pro.subcard_info.slot_id = static_cast<uint8_t>(in->slotId);
    pro.subcard_info.model_id = static_cast<uint16_t>(in->model_id);
    pro.subcard_info.channel = static_cast<uint16_t>(in->slotposId);
    pro.subcard_info.Flag = Mode_MCU;
    pro.subcard_info.data_len = sizeof data;
    pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&data);
    // Unlike the FPGA writes here, this one is addressed to the MCU and uses the slot's own
    // protocol, with version 1 as the fallback when there is no slot table.
    pro.subcard_info.e_protocol_type =
        chassis.slots ? chassis.slots->ProtocolType(pro.subcard_info.slot_id) : PROTOCOL_TYPE_VER1;
    chassis.bus->WriteOutputCard(&pro);
    LOG_DEBUG("func_code:%d, output_id:%d", SCREEN_GENLOCKPHASE, in->outputId);
  }
  return 0;
}

// The background and text enables are tried up to three times, the picture enable once.
void SetScreenBKGEn(BUSL_ScreenManage& s, uint8_t en) { SendEnable(s, SCREEN_BKG_EN, en, 3); }
void BUSL_ScreenManage::SetScreenOSDEn(uint8_t enable) { SendEnable(*this, SCREEN_OSD_EN, enable, 3); }
void BUSL_ScreenManage::SetScreenOSDImageEn(uint8_t enable) { SendEnable(*this, SCREEN_OSD_IMAGE_EN, enable, 1); }

// The type picks both the group of the device colour and the register code; other types send
// nothing. Each component is looked up once, so all interfaces get the same colour, and without a
// colour source it is 0, 0, 0.
void BUSL_ScreenManage::SetScreenDisplayBgColor(_BgColor_type_t type) {
  const char* object = nullptr;
  int code = 0;
  if (type == EN_BGC_SCREEN) {
    object = "screen";
    code = SCREEN_REG_BGCOLOR;
  } else if (type == EN_BGC_LAYER) {
    object = "layer";
    code = LAYER_REG_BGCOLOR;
  } else {
    return;
  }
  auto colour = [this, object](const char* key) {
    return static_cast<uint8_t>(peers.deviceColor ? peers.deviceColor(object, key) : 0);
  };
  const color_info_t c{colour("B"), colour("G"), colour("R"), 0};
  for (const BUSL_InterfaceManage* in : ValidInterfaces(*this)) {
    color_info_t data = c;
    ReadWriteOutputInterface(code, static_cast<uint8_t>(in->slotId), WRITE, static_cast<uint16_t>(in->slotposId),
                             reinterpret_cast<uint8_t*>(&data), sizeof data);
  }
}

// One FPGA access to one card channel. Any rw other than WRITE reads, and data must have room for
// len bytes. The card's answer is cut to a byte, and without a bus ERR_F_INNERERROR is returned.
uint8_t BUSL_ScreenManage::ReadWriteOutputInterface(int func_code, uint8_t slot, func_r_w_t rw, uint16_t channel,
                                                    uint8_t* data, uint32_t len) {
  if (!chassis.bus) return ERR_F_INNERERROR;
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(func_code);
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.model_id = SlotModel(*this, slot);
  pro.subcard_info.channel = channel;
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  const int ack = rw == WRITE ? chassis.bus->WriteOutputCard(&pro) : chassis.bus->ReadOutputCard(&pro);
  return static_cast<uint8_t>(ack);
}

// Goes through interfaces, not distinct slots, so a card carrying two of the screen's interfaces
// is set twice with the same value.
void BUSL_ScreenManage::set_screen_video_out_en(uint8_t enable) {
  BUSL_InterfaceListManage* list = InterfaceListManage.get();
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    if (!in || in->slotId < 0 || in->slotId > kSlotMax) continue;
    const uint8_t slot = static_cast<uint8_t>(in->slotId);
    const int type = peers.slotCardType ? peers.slotCardType(slot) : 0;
    if (type == CARD_OUTPUT && peers.setVideoOutEn) peers.setVideoOutEn(slot, enable);
  }
}

// Does nothing while the device's work mode is 0. Otherwise the mask is written once per card,
// with the channel left at 0, and a failing card is logged without stopping the rest.
int BUSL_ScreenManage::SetScreenWorkModeMask(uint8_t mask) {
  if (!peers.workMode || peers.workMode() == 0 || !chassis.bus) return 0;
  uint8_t slots[kScreenSlotsMax] = {};
  const int n = GetScreenSlots(slots);
  for (int i = 0; i < n; ++i) {
    uint8_t data = mask;
    pro_subcard_t pro{};
    pro.func_code = DEVICE_WORKMODE_MASK;
    pro.subcard_info.slot_id = slots[i];
    pro.subcard_info.model_id = SlotModel(*this, slots[i]);
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.data_len = 1;
    pro.subcard_info.pdata = &data;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    if (chassis.bus->WriteOutputCard(&pro) != 0) LOG_ERROR("write output card [%d] failed", slots[i]);
  }
  return 0;
}

// Collects the distinct card slots in the order the interfaces name them: interfaces on slots 3, 3
// and 5 give {3, 5} and the result 2. The array must have room for kScreenSlotsMax entries, where
// collecting stops. A null array gives -1, a missing interface list 0.
int BUSL_ScreenManage::GetScreenSlots(uint8_t* slots) {
  if (!slots) {
    LOG_ERROR("stu is null");
    return -1;
  }
  int n = 0;
  BUSL_InterfaceListManage* list = InterfaceListManage.get();
  if (!list) return 0;
  for (int i = 0; i < list->Count() && n < kScreenSlotsMax; ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    if (!in || in->slotId < 0 || in->slotId > kSlotMax) continue;
    const uint8_t slot = static_cast<uint8_t>(in->slotId);
    bool seen = false;
    for (int k = 0; k < n && !seen; ++k) seen = slots[k] == slot;
    if (!seen) slots[n++] = slot;
  }
  return n;
}
