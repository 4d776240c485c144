// Multiviewer mode: the picture size the input cards deliver to the multiviewer, chosen from the
// cards present and sent to the input cards, the multiviewer card and auxiliary FPGA A; and the
// auxiliary FPGA B flag for multiviewer-capable output cards in slots 50..59.
#include <cstring>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint32_t kRegAuxMvrMode = 3992;   // auxiliary FPGA A, 2 bytes
constexpr uint32_t kRegAuxMvrUpdate = 4080; // auxiliary FPGA A
constexpr uint32_t kRegOutMvrAux = 3985;    // auxiliary FPGA B
constexpr uint32_t kRegOutMvrAux2 = 3986;   // auxiliary FPGA B
constexpr int kAuxMvrTries = 3;

bool MvrInputModel(uint16_t m) { return m >= 0x7B00 && m <= 0x7B3F; }
bool MvrOutputModel(uint16_t m) { return m >= 0x7B40 && m <= 0x7B4A; }

}  // namespace

int BUSL_DeviceManage::set_input_mvr_mode(int slot, const mvr_config_dst_target& mode) {
  if (slot < 0 || slot >= kSlotCount || !BackBoardData) {
    LOG_ERROR("set_input_mvr_mode error slot_id:%d,stu:%p", slot, static_cast<void*>(this));
    return -1;
  }
  uint8_t data[4];
  data[0] = static_cast<uint8_t>(mode.h_dst);
  data[1] = static_cast<uint8_t>(mode.h_dst >> 8);
  data[2] = static_cast<uint8_t>(mode.v_dst);
  data[3] = static_cast<uint8_t>(mode.v_dst >> 8);
  pro_subcard_t pro = BUSL_SlotRequest(SlotData[slot], slot, INPUTCARD_MVRCFG, 0, data, sizeof data);
  const int ack = BackBoardData->WriteInputCard(&pro);
  if (ack != 0) LOG_ERROR("set_intf_type send error %d times", slot);
  return ack;
}

int BUSL_DeviceManage::set_mvr_config(const mvr_config_dst_target& mode) {
  if (!BackBoardData) {
    LOG_ERROR("stu or mvr is null,stu is %p,mvr is %p", static_cast<void*>(this), nullptr);
    return -5;
  }
  MIO_JSONPtr cfg(MIO_JSON_CreateObject());
  if (!cfg) return -5;
  MIO_JSON_AddItemToObject(cfg.get(), "cmd", MIO_JSON_CreateString("mvr-cfg"));
  MIO_JSON_AddItemToObject(cfg.get(), "mvr_mode", MIO_JSON_CreateString(mode == kMVRModeFull ? "unfixed" : "fixed"));
  char text[100] = {};
  if (!MIO_JSON_PrintPreallocated(cfg.get(), text, sizeof text)) return -5;
  LOG_INFO("MVRT %s", text);
  const size_t len = strlen(text);
  pro_subcard_t pro = BUSL_SlotRequest(SlotData[kSlotMvr], kSlotMvr, MVR_JSON, 0,
                                       reinterpret_cast<uint8_t*>(text), static_cast<uint32_t>(len));
  const int ack = BackBoardData->WriteOutputCard(&pro);
  if (ack != 0) LOG_ERROR("MVRT SendMVRConfig error ack is %d len is %d", ack, static_cast<int>(len));
  return ack;
}

int BUSL_DeviceManage::set_aux_mvr(const mvr_config_dst_target& mode) {
  MIO_AuxFPGAClass* a = BackBoardData ? BackBoardData->auxFPGA_A : nullptr;
  if (!a) return -5;
  const uint8_t data[2] = {static_cast<uint8_t>(mode == kMVRModeFull ? 0x5A : 0x00), 0x5A};
  LOG_INFO("MVRT data[0] %x,data[1] %x", data[0], data[1]);
  for (int i = 0; i < kAuxMvrTries; ++i) {
    uint8_t back[2] = {};
    if (a->WriteToBackBoard(kRegAuxMvrMode, data, sizeof data) == 0 &&
        a->ReadFromBackBoard(kRegAuxMvrMode, back, sizeof back) == 0 && memcmp(back, data, sizeof data) == 0)
      return 0;
  }
  a->WriteToBackBoardByte(kRegAuxMvrUpdate, 1);
  LOG_INFO("MVRT set aux mvr update 1");
  a->WriteToBackBoardByte(kRegAuxMvrUpdate, 0);
  LOG_INFO("MVRT set aux mvr update 0");
  a->WriteToBackBoardByte(kRegAuxMvrUpdate, 1);
  LOG_INFO("MVRT set aux mvr update 1");
  LOG_ERROR("MVRT set_aux_mvr error");
  return -1;
}

int BUSL_DeviceManage::updateMVRInfo(int status) {
  if (GetCardType(kSlotMvr) != EN_MVR) {
    LOG_INFO("MVRT is not exist");
    return 254;
  }
  mvr_config_dst_target mode = kMVRModeFull;
  for (int s = 16; s < kSlotCount; ++s)
    if (MvrInputModel(GetSubcardModelId(s))) {
      LOG_INFO("MVRT input card is exist");
      mode = kMVRModeFixed;
      break;
    }
  if (mode == mvr_mode && status == 0) {
    LOG_INFO("MVRT mvr mode is ok no updata");
    return 0;
  }
  for (int s = 0; s < kSlotCount; ++s) {
    if (!MvrInputModel(GetSubcardModelId(s))) continue;
    LOG_INFO("MVRT set input card = %d,mvr_mode h = %d v = %d", s, mode.h_dst, mode.v_dst);
    set_input_mvr_mode(s, mode);
  }
  if (set_mvr_config(mode) != 0) {
    LOG_ERROR("MVRT set_mvr_config");
    return 253;
  }
  if (set_aux_mvr(mode) != 0) {
    LOG_ERROR("MVRT set_aux_mvr");
    return 252;
  }
  mvr_mode = mode;
  LOG_INFO("MVRT config ok");
  return 0;
}

int BUSL_DeviceManage::updata_output_mvr_aux() {
  MIO_AuxFPGAClass* b = BackBoardData ? BackBoardData->auxFPGA_B : nullptr;
  if (!b) return -1;
  bool capable = false;
  for (int s = 50; s <= 59 && !capable; ++s) capable = MvrOutputModel(GetSubcardModelId(s));
  if (capable) return b->WriteToBackBoardByte(kRegOutMvrAux, 1) == 0 ? 0 : -1;
  const int r1 = b->WriteToBackBoardByte(kRegOutMvrAux, 0);
  const int r2 = b->WriteToBackBoardByte(kRegOutMvrAux2, 0);
  return r1 == 0 && r2 == 0 ? 0 : -1;
}
