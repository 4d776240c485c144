// Slot records: layout numbering, queries and the record updates of card discovery.
#include "BUSL/device/BUSL_SlotManage.h"

#include <filesystem>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "MIO/MIO_Log.h"

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

// The card's interface type j from its base information; unknown values count as idle so
// that they never select a function or index a table.
uint8_t CardInterfaceType(const SubCard_BaseInfo_t& info, int j, int slot) {
  const uint8_t t = info.interface_type[j];
  if (t > kIntfTypeMax) {
    LOG_ERROR("slot %d interface %d reports unknown type %d", slot, j, t);
    return INTF_IDLE;
  }
  return t;
}

}  // namespace

uint16_t BUSL_SlotManage::ModelId() const {
  std::lock_guard<std::mutex> g(lock);
  return SubCard_BaseInfo.model_id;
}

SubCard_BaseInfo_t BUSL_SlotManage::BaseInfo() const {
  std::lock_guard<std::mutex> g(lock);
  return SubCard_BaseInfo;
}

int BUSL_SlotManage::RecordInt(const char* key, int def) const {
  std::lock_guard<std::mutex> g(lock);
  return SlotData ? SlotData->GetInt(key, def) : def;
}

int BUSL_SlotManage::RecordObjectInt(const char* key, const char* subkey, int def) const {
  std::lock_guard<std::mutex> g(lock);
  return SlotData ? SlotData->GetObjectInt(key, subkey, def) : def;
}

int BUSL_SlotManage::RecordObject3Int(const char* key, const char* subkey, const char* subkey3,
                                      int def) const {
  std::lock_guard<std::mutex> g(lock);
  return SlotData ? SlotData->GetObject3Int(key, subkey, subkey3, def) : def;
}

int BUSL_SlotManage::InterfaceInt(int j, const char* key, int def) const {
  if (j < 0 || j >= kSlotInterfaces) return def;
  std::lock_guard<std::mutex> g(lock);
  const auto& rec = IntefaceData[j].BaseData;
  return rec ? rec->GetInt(key, def) : def;
}

int Subcard_GetSpecNum() { return 19; }

bool IsInputSlot(int slot) { return (slot >= 0 && slot <= 19) || (slot >= 21 && slot <= 59 && slot % 2); }

bool IsOutputSlot(int slot) { return slot >= 20 && slot <= 58 && slot % 2 == 0; }

int InputIdOfSlot(int slot, int j) {
  if (!IsInputSlot(slot) || j < 0 || j >= kSlotInterfaces) return -1;
  if (slot <= 19) return slot * 4 + j;
  return ((slot - 19) / 2 + 19) * 4 + j;
}

int OutputIdOfSlot(int slot, int j) {
  if (!IsOutputSlot(slot) || j < 0 || j >= kSlotInterfaces) return -1;
  return ((slot - 20) / 2) * 4 + j;
}

int OutputCardIndex(int slot) { return IsOutputSlot(slot) ? (slot - 20) / 2 : -1; }

int IsSenderCard(uint16_t model) {
  return model == kModelSender7B46 || model == kModelSender7B48 || model == kModelSender7B4A;
}

int IsOnlyDisplayOnePosition(uint16_t model) {
  return IsSenderCard(model) || model == kModelOutput7B49;
}

uint8_t check_interface(uint8_t type, uint8_t function) {
  const auto either = [function](uint8_t a, uint8_t b, uint8_t c, uint8_t otherwise) -> uint8_t {
    return function == a || function == b || function == c ? function : otherwise;
  };
  switch (type) {
    case INTF_SL_DVI:
    case INTF_HDMI_1_3:
      return either(FUNC_SL, FUNC_IDLE, FUNC_IDLE, FUNC_SL);
    case INTF_DL_DVI:
    case INTF_HDMI_1_4:
      return either(FUNC_SL, FUNC_DL, FUNC_DL, FUNC_SL);
    case INTF_HDMI_2_0:
      return either(FUNC_HDMI_2_0, FUNC_DP_1_2, FUNC_IDLE, FUNC_HDMI_2_0);
    case INTF_DP_1_1:
      return FUNC_DL;
    case INTF_DP_1_2:
      return either(FUNC_DP_1_2, FUNC_IDLE, FUNC_IDLE, FUNC_DP_1_2);
    case INTF_3G_SDI:
    case INTF_VGA:
    case INTF_CVBS:
    case INTF_RJ45:
    case INTF_USB:
    case INTF_12G_SDI:
      return FUNC_SL;
    default:
      return FUNC_IDLE;
  }
}

int GetSlotFileNum(uint16_t model) {
  return IsSenderCard(model) || model == 0x7B87 ? 4 : 3;
}

int NormaliseFrameRate(int rate) {
  struct Band {
    int lo, hi, to;
  };
  static constexpr Band kBands[] = {{2396, 2398, 2398},    {2995, 2998, 2997},
                                    {4793, 4796, 4795},    {5992, 5995, 5994},
                                    {7191, 7194, 7193},    {11986, 11989, 11988},
                                    {14384, 14387, 14386}};
  for (const Band& b : kBands)
    if (rate >= b.lo && rate <= b.hi) return b.to;
  return (rate + 50) / 100 * 100;
}

int GetCardType(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) {
    LOG_DEBUG("GetCardError");
    return 0;
  }
  return dm->SlotData[slot].RecordInt("cardType", 0);
}

uint16_t GetSubcardModelId(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) {
    LOG_ERROR("stu or slotId error,stu:%p,slotId:%d", static_cast<void*>(dm), slot);
    return 0xFFFF;
  }
  return dm->SlotData[slot].ModelId();
}

int IsSubcardIsSenderCard(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) {
    LOG_ERROR("stu or slotId error,stu:%p,slotId:%d", static_cast<void*>(dm), slot);
    return 0;
  }
  return IsSenderCard(dm->SlotData[slot].ModelId());
}

int GetIPCOnlineStatus(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return 0;
  const BackBoard_spec_t& row = gBackBord_spec[slot];
  if (row.input_phy_bit == kBackBoardBitNone) return 0;
  const PHY_LinkStatus_t phy = dm->BackBoardData->GetPHYLinkSta();
  const uint64_t inputs = phy.InputPHY | (static_cast<uint64_t>(phy.InputPHY_Ex) << 32);
  const bool link = inputs & (1ull << row.input_phy_bit);
  const bool hpd = dm->subcard_HPD_sta.load() & (1ull << row.hpd_bit);
  return link && hpd && dm->SlotData[slot].ModelId() == kModelIpDecoder ? 1 : 0;
}

int input_is_ok(BUSL_DeviceManage* dm, int id) {
  BUSL_InputManage* inputs = dm ? dm->peers.inputs.load() : nullptr;
  if (id < 0 || id >= kInputCount || !inputs) return 0;
  return inputs->InputData[id].IsCreate ? 1 : 0;
}

pro_subcard_t BUSL_SlotRequest(const BUSL_SlotManage& rec, int slot, FuncModel_t func,
                               uint16_t ch, uint8_t* buf, uint32_t len) {
  pro_subcard_t pro{};
  pro.func_code = func;
  pro.subcard_info.model_id = rec.ModelId();
  pro.subcard_info.group_id = 0;
  pro.subcard_info.slot_id = static_cast<uint8_t>(slot);
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = ch;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = buf;
  pro.subcard_info.e_protocol_type =
      rec.e_protocol_type.load() == PROTOCOL_TYPE_VER2 ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
  return pro;
}

std::string SlotRecordFile(const std::string& path, int slot) {
  const std::string s = std::to_string(slot);
  return path + "/Slot/Slot" + s + "/Slot" + s + ".json";
}

int UpdateDeviceSlotDataOnline(BUSL_DeviceManage* dm, int slot, int type) {
  if (!dm || !ValidSlot(slot)) return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const std::string file = SlotRecordFile(dm->path, slot);
  std::unique_lock<std::mutex> g(rec.lock);
  if (!rec.SlotData) return -1;
  const uint16_t model = rec.SubCard_BaseInfo.model_id;
  std::error_code ec;
  if (rec.old_modelID == 0 && std::filesystem::exists(file, ec)) {
    rec.SlotData->LoadDataFromJSON(file.c_str());
    rec.old_modelID = static_cast<uint16_t>(rec.SlotData->GetInt("modelId", kModelNone));
  }
  if (rec.old_modelID != model) {
    // Another model than last time: its stored display settings do not apply.
    rec.SlotData->SetObjectInt("resolution", "width", model == kModelSender7B4A ? 7680 : 3840);
    rec.SlotData->SetObjectInt("resolution", "height", 2160);
    rec.SlotData->SetObjectInt("resolution", "direction", 0);
    rec.SlotData->SetObjectInt("resolution", "refresh", 6000);
    rec.SlotData->SetObjectInt("resolution", "outputCount", 4);
    rec.SlotData->SetInt("cardMode", 2);
    // The flash mirror of the card that was here is no use to a card of another model.
    if (dm->SenderFlashData) dm->SenderFlashData->DeleteData(slot);
    if (model == kModelOutput7B40 || model == kModelOutput7B41) {
      rec.SlotData->SetObject3Int("functions", "id0", "functionType", 0);
      rec.SlotData->SetObject3Int("functions", "id1", "functionType", 0);
    }
  }
  if (rec.SubCard_BaseInfo.Hardware_Version <= 255) rec.SubCard_BaseInfo.Hardware_Version = 256;
  rec.SlotData->SetInt("slotId", slot);
  rec.SlotData->SetInt("cardType", type);
  rec.SlotData->SetInt("status", SLOT_STATUS_ONLINE);
  rec.SlotData->SetInt("modelId", model);
  rec.SlotData->SetInt("workStatus", 0);
  rec.card_type = static_cast<uint8_t>(type);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (!rec.SlotData->SaveDataToJSON(file.c_str())) LOG_ERROR("save %s failed", file.c_str());
  rec.old_modelID = model;
  g.unlock();
  // The card learns its stored direction and resolution; it reads the record itself and the
  // write may retry, so not under the record's lock.
  if (IsOnlyDisplayOnePosition(model) && SetSenderDirection(dm, slot) != 0)
    LOG_ERROR("slot %d: stored direction not sent", slot);
  return 0;
}

void UpdateDeviceSlotDataOffline(BUSL_DeviceManage* dm, int slot) {
  UpdateDeviceSlotDataAbnormal(dm, slot, SLOT_STATUS_EMPTY);
  if (dm && ValidSlot(slot)) dm->SlotData[slot].e_protocol_type = PROTOCOL_TYPE_NUM;
}

void UpdateDeviceSlotDataAbnormal(BUSL_DeviceManage* dm, int slot, int status) {
  if (!dm || !ValidSlot(slot)) return;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  std::lock_guard<std::mutex> g(rec.lock);
  if (rec.SlotData) {
    rec.SlotData->SetInt("cardType", 0);
    rec.SlotData->SetInt("status", status);
    rec.SlotData->SetInt("modelId", kModelNone);
  }
  rec.card_type = EN_IDLE;
  // The next card in this slot must not inherit this card's interface types.
  rec.SubCard_BaseInfo = SubCard_BaseInfo_t{};
  rec.SubCard_BaseInfo.model_id = kModelNone;
}

int UpdateDual4KInputCardStatus(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) {
    LOG_ERROR("stu or slot is null");
    return -1;
  }
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const uint16_t model = rec.ModelId();
  if (model != kModelDual4K_7B07 && model != kModelDual4K_7B08 && model != kModelInput7B09)
    return 0;
  if (rec.IntefaceData[1].interface_type == 0) return 0;
  int status;
  if (model == kModelInput7B09) {
    LOG_INFO("2xHDMI2.0_2xDP1.2 inputcard is not supported in the device");
    status = SLOT_STATUS_HDMI20_DP12;
  } else {
    LOG_INFO("Dual 4K inputcard is not supported in the device");
    status = SLOT_STATUS_DUAL4K;
  }
  const std::string file = SlotRecordFile(dm->path, slot);
  std::lock_guard<std::mutex> g(rec.lock);
  if (rec.SlotData) {
    rec.SlotData->SetInt("status", status);
    rec.SlotData->SaveDataToJSON(file.c_str());
  }
  return 0;
}

void UpdateSlotInterfaceOnline(BUSL_DeviceManage* dm, int slot, int type) {
  if (!dm || !ValidSlot(slot)) return;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const SubCard_BaseInfo_t info = rec.BaseInfo();
  for (int j = 0; j < kSlotInterfaces; ++j) {
    BUSL_SlotInterfaceManage& intf = rec.IntefaceData[j];
    const uint8_t cardType = CardInterfaceType(info, j, slot);
    std::unique_lock<std::mutex> g(rec.lock);
    DAT_DataClass* data = intf.BaseData.get();
    if (!data) continue;
    data->dataFileName = dm->path + "deviceSlot" + std::to_string(slot) + "deviceInterface" +
                         std::to_string(j) + ".json";
    data->LoadDataFromJSON(data->dataFileName.c_str());
    const int stored = data->GetInt("interfaceType", 0);
    intf.interface_type_old = static_cast<uint8_t>(stored);
    if (stored == 0) {
      intf.interface_type_old = cardType;
      data->SetInt("functionType", 0);
    } else if (stored != cardType) {
      data->SetInt("functionType", 0);
      LOG_ERROR("functionType is error");
    }
    data->SetInt("interfaceId", j);
    data->SetInt("interfaceType", cardType);
    uint8_t function =
        check_interface(cardType, static_cast<uint8_t>(data->GetInt("functionType", 0)));
    if (info.model_id == kModelInput7B03 && j == 1 && function == FUNC_DP_1_2 &&
        rec.IntefaceData[0].type_function != FUNC_IDLE)
      function = FUNC_IDLE;
    intf.type_function = function;
    data->SetInt("functionType", function);
    intf.interface_type = cardType;
    if (!data->Save()) LOG_ERROR("save %s failed", data->dataFileName.c_str());
    g.unlock();
    // The card's own address settings of an RJ45 interface of the multiviewer card.
    if (type == EN_MVR && cardType == INTF_RJ45) dm->MVRFunction.GetMVR_InterfaceIp(slot, j);
  }
}

void updateSubcard_InterfaceInfo(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) return;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  for (int j = 0; j < kSlotInterfaces; ++j) {
    BUSL_SlotInterfaceManage& intf = rec.IntefaceData[j];
    uint8_t f = intf.type_function;
    if (f > FUNC_DP_1_2 && f != FUNC_IDLE) f = FUNC_SL;
    intf.type_function = f;
    uint8_t cap = SINGLE_LINK;
    if (f == FUNC_DL) cap = DUAL_LINK;
    if (f == FUNC_HDMI_2_0 || f == FUNC_DP_1_2) cap = LINK_4K;
    if (intf.interface_type == INTF_12G_SDI) cap = LINK_4K;
    intf.src_cap = cap;
    std::lock_guard<std::mutex> g(rec.lock);
    if (intf.BaseData) intf.BaseData->SetInt("interfaceType", intf.interface_type);
  }
}

int set_slot_interface_type(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot)) return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  std::lock_guard<std::mutex> g(rec.lock);
  if (rec.SubCard_BaseInfo.model_id == kModelSender7B4A)
    for (uint8_t& t : rec.SubCard_BaseInfo.interface_type) t = INTF_FIBRE;
  return 0;
}
