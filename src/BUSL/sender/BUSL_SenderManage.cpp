#include "BUSL/sender/BUSL_SenderManage.h"

#include "BUSL/device/BUSL_SlotGroup.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"

BUSL_SenderEnv BUSL_DefaultSenderEnv(BUSL_CardAccess chassis) {
  BUSL_SenderEnv env;
  env.chassis = chassis;
  env.applyGroup = BUSL_ApplySlotsGroupCode;
  env.setGroup = BUSL_SetSlotsGroup;
  return env;
}

std::unique_ptr<BUSL_SenderManage> BUSL_CreateSenderManageStruct() {
  return std::make_unique<BUSL_SenderManage>();
}

int SetSenderCardNo(BUSL_CardBus* bus, uint16_t model_id, uint8_t slot, uint8_t number,
                    e_protocol_type_t proto) {
  if (!bus) return -1;
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_SENDERCFG;
  pro.subcard_info.model_id = model_id;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.data_len = 1;
  pro.subcard_info.pdata = &number;
  pro.subcard_info.e_protocol_type = proto;
  const int ack = bus->WriteOutputCard(&pro);
  if (ack != 0) LOG_ERROR("Sender Write ack=%d", ack);
  return ack;
}

void BUSL_SenderManage::Init() {
  if (!env.applyGroup) return;
  uint8_t code = 0;
  if (env.applyGroup(&code) == 0) {
    senderGroupId = code;
    LOG_INFO("apply sender group id success: %d", code);
  }
  code = 0;
  if (env.applyGroup(&code) == 0) {
    n_protocol2_group_id = code;
    LOG_INFO("apply protocol2 sender group id success: %d", code);
  }
}

std::vector<uint8_t> BUSL_SenderManage::SenderSlots() {
  std::vector<uint8_t> slots;
  BUSL_SlotView* view = env.chassis.slots;
  if (!view || !view->Present()) return slots;
  for (int s = 0; s < kSlotCount; ++s)
    if (IsSenderCard(view->ModelId(static_cast<uint8_t>(s)))) slots.push_back(static_cast<uint8_t>(s));
  return slots;
}

int BUSL_SenderManage::UpdateSenderListLocked() {
  psender.clear();
  uint8_t p1[kSenderGroupMax], p2[kSenderGroupMax];
  int n1 = 0, n2 = 0;
  BUSL_SlotView* view = env.chassis.slots;
  for (uint8_t slot : SenderSlots()) {
    const uint16_t model = view->ModelId(slot);
    const uint8_t id = static_cast<uint8_t>(psender.size());
    psender.push_back({id, slot});
    if (model == kModelSender7B4A) {
      if (n2 < kSenderGroupMax) p2[n2++] = slot;
    } else if (n1 < kSenderGroupMax) {
      p1[n1++] = slot;
    }
    SetSenderCardNo(env.chassis.bus, model, slot, id, view->ProtocolType(slot));
  }
  if (env.setGroup) {
    if (senderGroupId != 0 && env.setGroup(senderGroupId, p1, n1) != 0) {
      BUSL_ClearSlotsGroup(senderGroupId);
      senderGroupId = 0;
      LOG_ERROR("set sender slot group failed");
    }
    if (n_protocol2_group_id != 0 && env.setGroup(n_protocol2_group_id, p2, n2) != 0) {
      BUSL_ClearSlotsGroup(n_protocol2_group_id);
      n_protocol2_group_id = 0;
      LOG_ERROR("set protocol2 sender slot group failed");
    }
  }
  return 0;
}

int BUSL_SenderManage::UpdateSenderList() {
  std::lock_guard<std::mutex> lk(mutex);
  return UpdateSenderListLocked();
}

int BUSL_SenderManage::GetSenderNum() {
  std::lock_guard<std::mutex> lk(mutex);
  return static_cast<int>(psender.size());
}

int BUSL_SenderManage::SearchSlotIdFromSenderId(uint8_t sender_id, uint8_t* slot_id) {
  std::lock_guard<std::mutex> lk(mutex);
  for (const Sender_t& s : psender)
    if (s.sender_id == sender_id) {
      if (slot_id) *slot_id = s.slot_id;
      return 0;
    }
  return -1;
}

int BUSL_SenderManage::SearchSenderIdFromSlotId(uint8_t slot_id, uint8_t* sender_id) {
  std::lock_guard<std::mutex> lk(mutex);
  for (const Sender_t& s : psender)
    if (s.slot_id == slot_id) {
      if (sender_id) *sender_id = s.sender_id;
      return 0;
    }
  return -1;
}

static int FirstOutputOfSlot(uint8_t slot) { return (slot - 20) / 2 * 4; }

int BUSL_SenderManage::UpdateGlobalBrightness(uint8_t sender_id, uint8_t brightness) {
  uint8_t slot = 0;
  if (SearchSlotIdFromSenderId(sender_id, &slot) != 0) {
    LOG_ERROR("dont fond slotId, sender_id == %d", sender_id);
    return -1;
  }
  BUSL_ScreenListManage* list = env.screens ? env.screens() : nullptr;
  if (!list || slot < 20) return -1;
  list->PermitRead();
  BUSL_ScreenManage* screen = list->SearchScreen4OutputId(FirstOutputOfSlot(slot));
  if (!screen) {
    list->PermitRelease();
    return -1;
  }
  screen->rwlock.WriteLock();
  screen->SaveScreenBrightness(brightness);
  const uint8_t id = static_cast<uint8_t>(screen->screenId);
  screen->rwlock.Unlock();
  list->PermitRelease();
  if (env.reportBrightness) env.reportBrightness(id);
  return 0;
}

int BUSL_SenderManage::MirrorHDR(uint8_t sender_id,
                                 const std::function<void(BUSL_ScreenManage*)>& set) {
  std::vector<uint8_t> slots;
  if (sender_id == kSenderAll) {
    slots = SenderSlots();
  } else {
    uint8_t slot = 0;
    if (SearchSlotIdFromSenderId(sender_id, &slot) != 0) {
      LOG_ERROR("dont found slotId, sender_id = %d", sender_id);
      return -1;
    }
    slots.push_back(slot);
  }
  BUSL_ScreenListManage* list = env.screens ? env.screens() : nullptr;
  if (!list) return 0;
  list->PermitRead();
  for (uint8_t slot : slots) {
    BUSL_ScreenManage* screen = slot >= 20 ? list->SearchScreen4OutputId(FirstOutputOfSlot(slot)) : nullptr;
    if (!screen) {
      LOG_ERROR("pScreen is NULL, slotId is %d", slot);
      continue;
    }
    screen->rwlock.WriteLock();
    if (screen->ScreenData) {
      set(screen);
      screen->ScreenData->SaveDataToJSON((screen->path + "screen.json").c_str());
    }
    const uint8_t id = static_cast<uint8_t>(screen->screenId);
    screen->rwlock.Unlock();
    if (env.reportHDR) env.reportHDR(id);
  }
  list->PermitRelease();
  return 0;
}

int BUSL_SenderManage::UpdateHDRMode(uint8_t sender_id, uint8_t mode) {
  return MirrorHDR(sender_id, [mode](BUSL_ScreenManage* s) {
    if (mode != 0) {
      s->ScreenData->SetObjectInt("screenHDR", "hdrEn", 1);
      s->ScreenData->SetObjectInt("screenHDR", "hdrMode", mode);
    } else {
      s->ScreenData->SetObjectInt("screenHDR", "hdrEn", 0);
    }
  });
}

static std::function<void(BUSL_ScreenManage*)> SetHDRKey(const char* key, int value) {
  return [key, value](BUSL_ScreenManage* s) { s->ScreenData->SetObjectInt("screenHDR", key, value); };
}

int BUSL_SenderManage::UpdateHDRmodeFlag(uint8_t sender_id, uint8_t value) {
  return MirrorHDR(sender_id, SetHDRKey("modeFlag", value));
}
int BUSL_SenderManage::UpdateHDRPeakLight(uint8_t sender_id, uint16_t value) {
  return MirrorHDR(sender_id, SetHDRKey("peakLight", value));
}
int BUSL_SenderManage::UpdateHDRAmbientLight(uint8_t sender_id, uint8_t value) {
  return MirrorHDR(sender_id, SetHDRKey("ambientLight", value));
}
int BUSL_SenderManage::UpdateHDRLowGray(uint8_t sender_id, uint8_t value) {
  return MirrorHDR(sender_id, SetHDRKey("lowGray", value));
}

int BUSL_SenderManage::GetSenderGroupCode(int protocol_type) {
  if (SearchSlotIdFromSenderId(0, nullptr) != 0) return -1;
  if (protocol_type != 0 && protocol_type != 1) return -2;
  std::lock_guard<std::mutex> g(group_mutex);
  uint8_t& code = protocol_type == 0 ? senderGroupId : n_protocol2_group_id;
  if (code != 0) return code;
  uint8_t fresh = 0;
  if (!env.applyGroup || env.applyGroup(&fresh) != 0) {
    LOG_ERROR("re apply sender group id failed");
    return -2;
  }
  {
    std::lock_guard<std::mutex> lk(mutex);
    code = fresh;
    UpdateSenderListLocked();
  }
  LOG_INFO("re apply sender group id success: %d", fresh);
  // A failed bind clears the code again.
  return code != 0 ? code : -2;
}

int BUSL_SenderManage::UpdateSenderColorDepth() {
  if (!env.restoreColorDepth) return 0;
  for (uint8_t slot : SenderSlots()) env.restoreColorDepth(slot);
  return 0;
}

int BUSL_SenderManage::update_sender_card_mode() {
  if (!env.restoreCardMode || !env.chassis.slots) return 0;
  for (uint8_t slot : SenderSlots())
    if (env.chassis.slots->ModelId(slot) == kModelSender7B4A) env.restoreCardMode(slot);
  return 0;
}
