#include "BUSL/sender/BUSL_SenderSettings.h"

#include <algorithm>
#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint32_t kRegColorDepth = 0x03100109;
constexpr uint32_t kRegCardMode = 0x020001DA;

bool ValidSlotNo(int slot) { return slot >= 0 && slot < kSlotCount; }

bool SenderId(BUSL_DeviceManage* dm, int slot, uint8_t* id) {
  BUSL_SenderManage* m = dm->peers.senders.load();
  return m && m->SearchSenderIdFromSlotId(static_cast<uint8_t>(slot), id) == 0;
}

void StoreInt(BUSL_DeviceManage* dm, int slot, const char* key, int value) {
  BUSL_SlotManage& rec = dm->SlotData[slot];
  std::lock_guard<std::mutex> g(rec.lock);
  if (!rec.SlotData) return;
  rec.SlotData->SetInt(key, value);
  const std::string file = SlotRecordFile(dm->path, slot);
  if (!rec.SlotData->SaveDataToJSON(file.c_str())) LOG_ERROR("save %s failed", file.c_str());
}

pro_subcard_t Request(BUSL_DeviceManage* dm, int slot, FuncModel_t func, uint16_t model, uint8_t* data,
                      uint32_t len) {
  pro_subcard_t pro{};
  pro.func_code = func;
  pro.subcard_info.model_id = model;
  pro.subcard_info.slot_id = static_cast<uint8_t>(slot);
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type =
      dm->SlotData[slot].e_protocol_type.load() == PROTOCOL_TYPE_VER2 ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
  return pro;
}

}  // namespace

int set_vidprocess_bit_mode(BUSL_DeviceManage* dm, int slot, int mode) {
  if (!dm || !ValidSlotNo(slot) || !dm->BackBoardData) return -1;
  if (dm->SlotData[slot].ModelId() != kModelSender7B4A) return 0;
  uint8_t byte = static_cast<uint8_t>(mode);
  pro_subcard_t pro = Request(dm, slot, OUTPUTCARD_VIDPROCESS_BIT_MODE, kModelSender7B4A, &byte, 1);
  dm->BackBoardData->WriteOutputCard(&pro);
  return 0;
}

int SetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int depth) {
  if (!dm || !ValidSlotNo(slot)) {
    LOG_ERROR("slot_id > slot num");
    return -1;
  }
  StoreInt(dm, slot, "SenderColorDepth", depth);
  uint8_t id = 0;
  if (!SenderId(dm, slot, &id) || !dm->BackBoardData) {
    LOG_ERROR("sender of slot %d not found", slot);
    return -1;
  }
  const uint8_t data = depth == 1 ? 90 : depth == 2 ? 120 : 0;
  uint8_t frame[32];
  const int n = combination_3th(0, id, 1, kRegColorDepth, &data, 1, frame);
  pro_subcard_t pro = Request(dm, slot, OUTPUTCARD_SENDERWRITE, dm->SlotData[slot].ModelId(), frame,
                              static_cast<uint32_t>(n));
  const int ack = dm->BackBoardData->WriteOutputCard(&pro);
  LOG_INFO("write sender color depth:%d", depth);
  set_vidprocess_bit_mode(dm, slot, depth);
  return ack;
}

int sync_kdt_set_sender_colordepth(BUSL_DeviceManage* dm, int slot, int value) {
  static int mapped = 0;
  if (!dm || !ValidSlotNo(slot)) return -1;
  const uint16_t model = dm->SlotData[slot].ModelId();
  if (!IsSenderCard(model)) return 0;
  if (value == 90) mapped = 1;
  else if (value == 120) mapped = 2;
  StoreInt(dm, slot, "SenderColorDepth", mapped);
  if (model == kModelSender7B4A) set_vidprocess_bit_mode(dm, slot, mapped);
  return 0;
}

int GetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int* depth) {
  if (!dm || !depth) {
    LOG_ERROR("stu or pJson is null");
    return -1;
  }
  if (!ValidSlotNo(slot)) {
    LOG_ERROR("slot_id > slot num");
    return -1;
  }
  *depth = dm->SlotData[slot].RecordInt("SenderColorDepth", 0);
  return 0;
}

int read_write_twoinone_card(BUSL_DeviceManage* dm, int slot, int command, uint32_t reg, uint8_t* data,
                             uint16_t length) {
  if (!dm || !ValidSlotNo(slot) || !dm->BackBoardData || !IsSenderCard(dm->SlotData[slot].ModelId()))
    return -1;
  uint8_t id = 0;
  if (!SenderId(dm, slot, &id)) return -1;
  if (length > kSenderFrameMaxData || (length > 0 && !data)) return -1;
  std::vector<uint8_t> frame(length + kSenderFrameOverhead + 2u);
  const bool write = command == 1;
  const int n = combination_3th(0, id, write ? 1 : 0, reg, write ? data : nullptr, length, frame.data(),
                                kSenderBoardRaw);
  if (n == 0) return -1;
  if (write) {
    pro_subcard_t pro = Request(dm, slot, OUTPUTCARD_SENDERWRITE, kModelSender7B46, frame.data(),
                                static_cast<uint32_t>(n));
    return dm->BackBoardData->WriteOutputCard(&pro) == 0 ? 0 : -1;
  }
  // The reply frame comes back in the same buffer: head, the data, checksum.
  frame.resize(std::max<size_t>(frame.size(), length + kSenderFrameOverhead));
  pro_subcard_t pro = Request(dm, slot, OUTPUTCARD_SENDERREAD, kModelSender7B46, frame.data(),
                              static_cast<uint32_t>(length + kSenderFrameOverhead));
  pro.subcard_info.n_read_cmd_len = static_cast<uint16_t>(n);
  if (dm->BackBoardData->ReadOutputCard(&pro) != 0) return -1;
  if (frame[2] != 0) return -2;
  for (uint16_t i = 0; i < length; ++i) data[i] = frame[kSenderFrameHead + i];
  return 0;
}

int func_set_sender_card_mode(BUSL_DeviceManage* dm, int slot, int operation, int mode) {
  if (!dm || !ValidSlotNo(slot)) return -1;
  if (operation > EN_OPR_CARD_MODE_RESTORE || operation < 0 || mode > EN_CARD_MODE_INDEPENDENT || mode < 0) {
    LOG_ERROR("card mode: bad operation %d or mode %d", operation, mode);
    return -1;
  }
  uint8_t byte = static_cast<uint8_t>(mode * 0x55);
  if (read_write_twoinone_card(dm, slot, 1, kRegCardMode, &byte, 1) != 0) return -1;
  if (operation == EN_OPR_CARD_MODE_RESTORE) return 0;
  if (dm->SlotData[slot].RecordInt("cardMode", EN_CARD_MODE_INDEPENDENT) == mode) return 0;
  StoreInt(dm, slot, "cardMode", mode);
  return 0;
}
