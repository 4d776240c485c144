#include "BUSL/sender/BUSL_SenderSettings.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_VideoTiming.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint32_t kRegColorDepth = 0x03100109;
constexpr uint32_t kRegCardMode = 0x020001DA;
constexpr uint32_t kRegSpliceMode = 0xFBF0000D;
constexpr int kDirectionTries = 5;

// The five values of the slot record's "resolution" object.
struct SenderResolution {
  int width, height, direction, refresh, outputCount;
};

// Caller holds rec.lock.
SenderResolution ResolutionOf(const DAT_DataClass* r) {
  return {r->GetObjectInt("resolution", "width", 3840), r->GetObjectInt("resolution", "height", 2160),
          r->GetObjectInt("resolution", "direction", 0), r->GetObjectInt("resolution", "refresh", 6000),
          r->GetObjectInt("resolution", "outputCount", 4)};
}

SenderResolution ReadResolution(const BUSL_SlotManage& rec) {
  std::lock_guard<std::mutex> g(rec.lock);
  return rec.SlotData ? ResolutionOf(rec.SlotData.get()) : SenderResolution{3840, 2160, 0, 6000, 4};
}

// Caller holds rec.lock.
void PutResolution(DAT_DataClass* r, const SenderResolution& v) {
  r->SetObjectInt("resolution", "width", v.width);
  r->SetObjectInt("resolution", "height", v.height);
  r->SetObjectInt("resolution", "direction", v.direction);
  r->SetObjectInt("resolution", "refresh", v.refresh);
  r->SetObjectInt("resolution", "outputCount", v.outputCount);
}

bool ValidSlotNo(int slot) { return slot >= 0 && slot < kSlotCount; }

bool SenderId(BUSL_DeviceManage* dm, int slot, uint8_t* id) {
  BUSL_SenderManage* m = dm->peers.senders.load();
  return m && m->SearchSenderIdFromSlotId(static_cast<uint8_t>(slot), id) == 0;
}

// Caller holds the slot record's lock.
bool SaveSlot(BUSL_DeviceManage* dm, int slot) {
  const std::string file = SlotRecordFile(dm->path, slot);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (dm->SlotData[slot].SlotData->SaveDataToJSON(file.c_str())) return true;
  LOG_ERROR("save %s failed", file.c_str());
  return false;
}

void StoreInt(BUSL_DeviceManage* dm, int slot, const char* key, int value) {
  BUSL_SlotManage& rec = dm->SlotData[slot];
  std::lock_guard<std::mutex> g(rec.lock);
  if (!rec.SlotData) return;
  rec.SlotData->SetInt(key, value);
  SaveSlot(dm, slot);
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
  // The record would drop another depth and the card would get the byte of depth 0.
  if (depth < 0 || depth > 2) {
    LOG_ERROR("slot %d: colour depth %d unknown", slot, depth);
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
  if (!dm || !ValidSlotNo(slot)) return -1;
  const uint16_t model = dm->SlotData[slot].ModelId();
  if (!IsSenderCard(model)) return 0;
  // Each value maps on its own: an unknown one is depth 0, never the last slot's result.
  const int mapped = value == 90 ? 1 : value == 120 ? 2 : 0;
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

int SenderSpliceMode(int width, int height, int outW, int outH) {
  if (outW <= 0 || outH <= 0) return -1;
  const int rows = height > 0 ? (height + outH - 1) / outH : 0;
  const int columns = width > 0 ? (width + outW - 1) / outW : 0;
  if (rows == 1 && columns == 1) return 1;
  if (rows == 1 && columns == 4) return 2;
  if (columns == 1 && rows >= 2 && rows <= 4) return rows + 1;
  return 0;
}

namespace {

// The splice mode of a width x height picture over the slot's first output, to the card.
int WriteSpliceMode(BUSL_DeviceManage* dm, int slot, int width, int height) {
  BUSL_OutputManage* outputs = dm->peers.outputs.load();
  uint16_t outW = 0, outH = 0;
  const int first = OutputIdOfSlot(slot, 0);
  if (!outputs || first < 0 || !outputs->GetOutputHV(static_cast<uint8_t>(first), &outW, &outH)) {
    LOG_ERROR("slot %d: no output to splice over", slot);
    return -1;
  }
  const int mode = SenderSpliceMode(width, height, outW, outH);
  if (mode < 0) {
    LOG_ERROR("slot %d: output %d has no size yet, splice mode not set", slot, first);
    return -1;
  }
  uint8_t byte = static_cast<uint8_t>(mode);
  if (read_write_twoinone_card(dm, slot, 1, kRegSpliceMode, &byte, 1) != 0) {
    LOG_ERROR("slot %d: splice mode %d not taken", slot, mode);
    return -1;
  }
  return 0;
}

// A set of another card mode: the mode's timing on the card's four outputs, then the splice
// mode, and only when all of that went through the stored card mode and resolution, so that a
// repeated set after a failure does it all again.
int ChangeCardMode(BUSL_DeviceManage* dm, int slot, int mode) {
  BUSL_OutputManage* outputs = dm->peers.outputs.load();
  if (!outputs) {
    LOG_ERROR("slot %d: card mode %d needs the outputs", slot, mode);
    return -1;
  }
  if (dm->SenderFlashData) {
    const uint8_t zero[4] = {};
    if (dm->SenderFlashData->WriteSoftwareData(slot, 0, sizeof zero, zero) != 0)
      LOG_ERROR("slot %d: kept software data not cleared", slot);
  }
  const vedio_timing_t& t = mode == EN_CARD_MODE_INDEPENDENT ? g_output_timing_4xfiber_independent_mode
                                                             : g_output_timing_4xfiber_other_mode;
  bool ok = true;
  for (int j = 0; j < kSlotInterfaces; ++j) {
    const uint8_t o = static_cast<uint8_t>(OutputIdOfSlot(slot, j));
    outputs->PermitWrite(o);
    const int set = outputs->set_output_timing(o, &t);
    outputs->PermitRelease(o);
    if (set != 0 || outputs->UpdataOutputTiming(nullptr, o) != 1) {
      LOG_ERROR("slot %d: output %d did not take the timing of card mode %d", slot, o, mode);
      ok = false;
    }
  }
  if (!ok) return -1;
  const int width = t.HActive * kSlotInterfaces;
  if (WriteSpliceMode(dm, slot, width, t.VActive) != 0) return -1;
  {
    BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    if (!rec.SlotData) return -1;
    rec.SlotData->SetInt("cardMode", mode);
    rec.SlotData->SetObjectInt("resolution", "width", width);
    rec.SlotData->SetObjectInt("resolution", "height", t.VActive);
    rec.SlotData->SetObjectInt("resolution", "refresh", t.freq);
    if (!SaveSlot(dm, slot)) return -1;
  }
  for (int j = 0; j < kSlotInterfaces; ++j) {
    const uint8_t o = static_cast<uint8_t>(OutputIdOfSlot(slot, j));
    outputs->PermitWrite(o);
    if (DAT_DataClass* r = outputs->OutputData[o].output.get()) {
      r->SetInt("cardMode", mode);
      if (!r->Save()) LOG_ERROR("output %d: card mode not saved", o);
    }
    outputs->PermitRelease(o);
  }
  return 0;
}

}  // namespace

int func_set_sender_card_mode(BUSL_DeviceManage* dm, int slot, int operation, int mode) {
  if (!dm || !ValidSlotNo(slot)) return -1;
  if (operation > EN_OPR_CARD_MODE_RESTORE || operation < 0 || mode > EN_CARD_MODE_INDEPENDENT || mode < 0) {
    LOG_ERROR("card mode: bad operation %d or mode %d", operation, mode);
    return -1;
  }
  uint8_t byte = static_cast<uint8_t>(mode * 0x55);
  if (read_write_twoinone_card(dm, slot, 1, kRegCardMode, &byte, 1) != 0) {
    LOG_ERROR("slot %d: card mode %d not taken", slot, mode);
    return -1;
  }
  if (operation == EN_OPR_CARD_MODE_RESTORE) return set_sender_splice_mode(dm, slot);
  if (dm->SlotData[slot].RecordInt("cardMode", EN_CARD_MODE_INDEPENDENT) == mode) return 0;
  return ChangeCardMode(dm, slot, mode);
}

int set_sender_splice_mode(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlotNo(slot)) {
    LOG_ERROR("splice mode: bad slot %d", slot);
    return -1;
  }
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  if (rec.ModelId() != kModelSender7B4A) return 0;
  const SenderResolution r = ReadResolution(rec);
  return WriteSpliceMode(dm, slot, r.width, r.height);
}

int SetSenderDirection(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlotNo(slot) || !dm->BackBoardData) {
    LOG_ERROR("sender direction: bad slot %d", slot);
    return -1;
  }
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  const uint16_t model = rec.ModelId();
  if (!IsOnlyDisplayOnePosition(model)) {
    LOG_ERROR("slot %d: model 0x%x takes no direction", slot, model);
    return -1;
  }
  const SenderResolution r = ReadResolution(rec);
  const int direction = model == kModelOutput7B49 ? r.outputCount : r.direction;
  if (direction < 0 || direction > 0xFF || r.width < 0 || r.width > 0xFFFF || r.height < 0 ||
      r.height > 0xFFFF || r.refresh < 0 || r.refresh > 0xFFFF) {
    LOG_ERROR("slot %d: stored resolution does not fit the card", slot);
    return -1;
  }
  uint8_t data[sizeof(Sender_Slot_timming_t)] = {
      static_cast<uint8_t>(direction),
      static_cast<uint8_t>(r.width), static_cast<uint8_t>(r.width >> 8),
      static_cast<uint8_t>(r.height), static_cast<uint8_t>(r.height >> 8),
      static_cast<uint8_t>(r.refresh), static_cast<uint8_t>(r.refresh >> 8)};
  pro_subcard_t pro = Request(dm, slot, SERDER_DIRECTION, model, data, sizeof data);
  const int ack = dm->BackBoardData->WriteOutputCardRetry(&pro, kDirectionTries);
  if (ack != 0) {
    LOG_ERROR("write sender slot[%d] direction failed, ack %d", slot, ack);
    return -1;
  }
  LOG_INFO("write sender slot[%d] direction [%d] width [%d] height[%d] refresh [%d]success", slot,
           direction, r.width, r.height, r.refresh);
  return 0;
}

int SetSenderResolution(BUSL_DeviceManage* dm, int slot, const MIO_JSON* json) {
  if (!dm || !ValidSlotNo(slot)) {
    LOG_ERROR("sender resolution: bad slot %d", slot);
    return -1;
  }
  const MIO_JSON* res = json ? MIO_JSON_GetObjectItem(json, "resolution") : nullptr;
  if (!res || !cJSON_IsObject(res)) {
    LOG_ERROR("slot %d: no resolution object", slot);
    return -1;
  }
  BUSL_SlotManage& rec = dm->SlotData[slot];
  if (!IsOnlyDisplayOnePosition(rec.ModelId())) {
    LOG_ERROR("slot %d: no sending card for a resolution", slot);
    return -1;
  }
  // Only the resolution is taken, whatever else the object holds.
  MIO_JSONPtr only(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(only.get(), "resolution", MIO_JSON_Copy(res));
  SenderResolution before{};
  {
    std::lock_guard<std::mutex> g(rec.lock);
    if (!rec.SlotData) return -1;
    DAT_DataClass* r = rec.SlotData.get();
    before = ResolutionOf(r);
    if (r->JsonToDataChecked(only.get()) != DAT_JSON_FITS) {
      LOG_ERROR("slot %d: resolution refused", slot);
      return -1;
    }
    if (!SaveSlot(dm, slot)) {
      PutResolution(r, before);
      return -1;
    }
  }
  if (SetSenderDirection(dm, slot) != 0) {
    // The card kept the previous resolution: so does the record.
    std::lock_guard<std::mutex> g(rec.lock);
    PutResolution(rec.SlotData.get(), before);
    SaveSlot(dm, slot);
    LOG_ERROR("slot %d: resolution not taken by the card", slot);
    return -1;
  }
  return set_sender_splice_mode(dm, slot) == 0 ? 0 : -1;
}
