// Interface functions of the input cards, link modes of the output cards, and the signal and
// link states of input, output and multiviewer interfaces.
#include <cstring>
#include <vector>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr int kIntfTypeTries = 3;

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

bool FunctionSettable(uint16_t model) {
  return model == kModelInput7B00 || model == kModelInput7B03 || model == kModelInput7B09;
}

bool KnownFunction(int f) {
  return f == FUNC_SL || f == FUNC_DL || f == FUNC_HDMI_2_0 || f == FUNC_DP_1_2 || f == FUNC_IDLE;
}

struct FunctionRequest {
  int interfaceId = -1;
  int functionType = FUNC_IDLE;
};

// The array's elements as (interfaceId, functionType); false when one is missing or out of
// range. A missing functionType counts as idle.
bool ReadRequest(const MIO_JSON* json, int slot, std::vector<FunctionRequest>& out) {
  const int n = MIO_JSON_GetArraySize(json);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(json, i);
    if (!e) {
      LOG_ERROR("pIntf array get error!");
      return false;
    }
    FunctionRequest r;
    int32_t v = -1;
    if (!MIO_JSON_TryGetObjectItemInt(e, "interfaceId", v) || v < 0 || v > 3) {
      LOG_ERROR("slotId is %d, pos is %d", slot, v);
      return false;
    }
    r.interfaceId = v;
    int32_t f = FUNC_IDLE;
    if (MIO_JSON_TryGetObjectItemInt(e, "functionType", f)) r.functionType = f;
    out.push_back(r);
  }
  return true;
}

}  // namespace

int CheckSetSlotFunction(BUSL_DeviceManage* dm, const MIO_JSON* json, int slot) {
  if (!dm || !json || !ValidSlot(slot)) {
    LOG_ERROR("slotId is %d, pJson is %p", slot, static_cast<const void*>(json));
    return 0;
  }
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const uint16_t model = rec.ModelId();
  if (!FunctionSettable(model)) return 0;
  std::vector<FunctionRequest> req;
  if (!ReadRequest(json, slot, req)) return 0;
  int table[4] = {255, 255, 255, 255};
  for (const FunctionRequest& r : req) {
    const uint8_t t = rec.IntefaceData[r.interfaceId].interface_type;
    if (t == INTF_VGA || t == INTF_CVBS) {
      LOG_ERROR("interface does not support setting");
      return 0;
    }
    // Only a function the interface can carry is passed on to the card.
    if (!KnownFunction(r.functionType) ||
        (r.functionType != FUNC_IDLE &&
         check_interface(t, static_cast<uint8_t>(r.functionType)) != r.functionType)) {
      LOG_ERROR("slot %d interface %d cannot carry function %d", slot, r.interfaceId,
                r.functionType);
      return 0;
    }
    table[r.interfaceId] = r.functionType;
  }
  LOG_DEBUG(">>>function_table:%d-%d-%d-%d", table[0], table[1], table[2], table[3]);
  for (int p = 0; p < 4; p += 2) {
    if (table[p] != 255 && table[p + 1] != 255) {
      if (model == kModelInput7B00 && table[p] == 0 && table[p + 1] == 0) continue;
      return 0;
    }
  }
  return 1;
}

int BUSL_DeviceManage::UpdataDeviceSlotFunction(const MIO_JSON* json, int slot) {
  if (!json || !ValidSlot(slot)) {
    LOG_ERROR("slotId is %d, pJson is %p", slot, static_cast<const void*>(json));
    return 255;
  }
  if (CheckSetSlotFunction(this, json, slot) == 0) return 255;
  std::vector<FunctionRequest> req;
  if (!ReadRequest(json, slot, req)) return 255;
  BUSL_SlotManage& rec = SlotData[slot];
  const uint16_t model = rec.ModelId();
  BUSL_InputManage* inputs = peers.inputs.load();
  int result = 0;
  for (const FunctionRequest& r : req) {
    int index = r.interfaceId;
    if (model != kModelInput7B00) {
      if (r.functionType == FUNC_IDLE) continue;
      index /= 2;  // such cards address their interface pairs as 0 and 1
    }
    BUSL_SlotInterfaceManage& intf = rec.IntefaceData[index];
    {
      std::lock_guard<std::mutex> g(rec.lock);
      if (intf.BaseData) {
        intf.BaseData->SetInt("functionType", r.functionType);
        intf.BaseData->SetInt("iSignal", 0);
        if (!intf.BaseData->Save()) LOG_ERROR("save %s failed", intf.BaseData->dataFileName.c_str());
      }
    }
    const uint8_t f = static_cast<uint8_t>(r.functionType);
    intf.src_cap = f == FUNC_DL ? DUAL_LINK : (f == FUNC_HDMI_2_0 || f == FUNC_DP_1_2 ? LINK_4K
                                                                                     : SINGLE_LINK);
    intf.type_function = f;
    const int id = InputIdOfSlot(slot, index);
    if (inputs && id >= 0) {
      inputs->DeleteInput(id);
      if (model == kModelInput7B00) DeleteAllInputIsUsed(this, id);
    }
    LOG_DEBUG("interfac func set slot:%d,pos%d,functionType:%d,input id is %d", slot, index, f,
              id);
    const int ack = set_intf_type(slot, index, f);
    // A later interface the card takes does not hide one it refused.
    if (ack != 0 && result == 0) result = ack == 255 ? -1 : ack;
    if (f != FUNC_IDLE && inputs && id >= 0) inputs->CreateInput(id);
  }
  return result;
}

int DeleteAllInputIsUsed(BUSL_DeviceManage* dm, int input_id) {
  LOG_DEBUG("DeleteAllInputIsUsed input id is %d", input_id);
  if (!dm) return 0;
  if (BUSL_InputManage* inputs = dm->peers.inputs.load()) inputs->InputDeleteScreen(input_id);
  dm->check_inputcard_offline_inputbackup(255, input_id);
  return 0;
}

int BUSL_DeviceManage::set_intf_type(int slot, int position, int function) {
  if (!ValidSlot(slot) || position < 0 || position >= 4 || !BackBoardData) {
    LOG_ERROR("intf func error slot_id:%d,pos:%d,stu:%p", slot, position, static_cast<void*>(this));
    return -1;
  }
  BUSL_SlotManage& rec = SlotData[slot];
  int ack = 0;
  for (int left = kIntfTypeTries; left > 0; --left) {
    uint8_t data[2] = {0, static_cast<uint8_t>(function)};
    pro_subcard_t pro =
        BUSL_SlotRequest(rec, slot, INPUTCARD_INTFTYPE, static_cast<uint16_t>(position), data, 2);
    ack = BackBoardData->WriteInputCard(&pro);
    if (ack == 0) break;
    LOG_ERROR("set_intf_type send error %d times", left - 1);
  }
  return ack;
}

int BUSL_DeviceManage::SetSlotDLOrSL(int slot, int channel, int mode) {
  if (!ValidSlot(slot) || channel < 0 || channel >= 2 || mode < 0 || mode >= 2 || !BackBoardData) {
    LOG_ERROR("param err %d %d %d 0x%x", slot, channel, mode, 0);
    return -1;
  }
  // With fixed positions on, a pair going to dual link has the fixed position of its first
  // interface turned off, and on again for single link. The caller (creating that output)
  // holds the output's lock.
  BUSL_OutputManage* outputs = peers.outputs.load();
  if (peers.FixedPosition() && outputs && IsOutputSlot(slot))
    outputs->Func_SetFixedPositionUnlock(
        static_cast<uint8_t>(OutputIdOfSlot(slot, channel * 2)), mode == 1 ? 0 : 1);
  BUSL_SlotManage& rec = SlotData[slot];
  uint8_t data[2] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode)};
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_SET_INTERFACE_MODE,
                                       static_cast<uint16_t>(channel), data, 2);
  const int ack = BackBoardData->WriteOutputCard(&pro);
  if (ack != 0) LOG_ERROR("set %d slot sl or dl err", slot);
  return ack;
}

int UpdateInterfaceResolution(BUSL_DeviceManage* dm, int slot, int position) {
  const int id = InputIdOfSlot(slot, position);
  BUSL_InputManage* inputs = dm ? dm->peers.inputs.load() : nullptr;
  if (!dm || id < 0 || !inputs) return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  inputs->PermitWrite(id);
  if (rec.InterfaceInt(position, "interfaceType", 0) == 0) {
    inputs->PermitRelease(id);
    LOG_ERROR("UpdateInterfaceResolution WRITE ERROR");
    return 0;
  }
  const int ret = inputs->Func_GetInputSrouce(id);
  if (ret != 0) {
    LOG_ERROR("ERROR:ack=%d,slotId[%d],Interface[%d], modelId[%d]\n", ret, slot, position,
              rec.RecordInt("modelId", kModelNone));
  } else {
    input_source_info_t& src = inputs->InputData[id].input_source;
    {
      std::lock_guard<std::mutex> g(rec.lock);
      if (auto& data = rec.IntefaceData[position].BaseData) data->SetInt("iSignal", src.timing_state);
    }
    if (src.timing_state == 1) src.framerate = static_cast<uint16_t>(NormaliseFrameRate(src.framerate));
    inputs->SaveInputResolution(id);
  }
  inputs->PermitRelease(id);
  UpdateInputSYNCRate(dm, id);
  const int hdr = inputs->check_is_bit_Depth();
  if (hdr == 1 && dm->hdrSupport != 1) {
    SendHDRInforToSUBCard(dm, 1);
    dm->hdrSupport = 1;
    if (BUSL_ActiveReportClass* reports = dm->peers.reports.load()) reports->SendReportDeviceHDRSupport();
  } else if (hdr != 1 && dm->hdrSupport) {
    dm->hdrSupport = 0;
    SendHDRInforToSUBCard(dm, 0);
    if (BUSL_ActiveReportClass* reports = dm->peers.reports.load()) reports->SendReportDeviceHDRSupport();
  }
  return ret;
}

int UpdateInputHPDStatus(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return 0;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  uint8_t sig[4] = {};
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, INPUTCARD_HPD_STATUS, 0, sig, sizeof sig);
  if (dm->BackBoardData->ReadInputCard(&pro) != 0) return 0;
  std::lock_guard<std::mutex> g(rec.lock);
  for (int j = 0; j < kSlotInterfaces; ++j)
    if (auto& data = rec.IntefaceData[j].BaseData) data->SetInt("iSignal", sig[j]);
  return 1;
}

int UpdateOutputHPDStatus(BUSL_DeviceManage* dm, int slot) {
  if (!dm || !ValidSlot(slot) || !dm->BackBoardData) return 0;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const uint16_t model = rec.ModelId();
  uint8_t buf[36] = {};
  if (model == kModelSender7B4A) {
    LOG_DEBUG("read twoinone4fiber hpd");
    pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_PROTOCOL2_BASICINFO, 22, buf, 36);
    if (dm->BackBoardData->ReadOutputCard(&pro) != 0) return 1;
    {
      std::lock_guard<std::mutex> g(rec.lock);
      memcpy(rec.link_status, buf, 36);
      for (int j = 0; j < kSlotInterfaces; ++j)
        if (auto& data = rec.IntefaceData[j].BaseData) data->SetInt("iSignal", buf[32 + j]);
    }
    LOG_DEBUG(" slot:%d 1~4 fiber link:%d %d %d %d", slot, buf[32], buf[33], buf[34], buf[35]);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* b = buf + 8 * k;
      LOG_DEBUG(" slot:%d %d~%d net link:%d %d %d %d %d %d %d %d", slot, 8 * k + 1, 8 * k + 8, b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    return 1;
  }
  uint32_t len = 4;
  if (model == kModelSender7B46) {
    len = 18;
    LOG_DEBUG("read twoinone hpd");
  } else if (model == kModelSender7B48) {
    len = 20;
    LOG_DEBUG("read twoinone20eth hpd");
  }
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_HPD_STATUS, 0, buf, len);
  if (dm->BackBoardData->ReadOutputCard(&pro) != 0) {
    LOG_ERROR("read %d card hpd err", slot);
    return 0;
  }
  if (IsSenderCard(model)) {
    {
      std::lock_guard<std::mutex> g(rec.lock);
      memcpy(rec.link_status, buf, len);
    }
    LOG_DEBUG(" slot %d hpd status is %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", slot,
              buf[0], buf[1], buf[2], buf[3], buf[4], buf[5], buf[6], buf[7], buf[8], buf[9],
              buf[10], buf[11], buf[12], buf[13], buf[14], buf[15], buf[16], buf[17]);
  } else {
    {
      std::lock_guard<std::mutex> g(rec.lock);
      for (int j = 0; j < kSlotInterfaces; ++j)
        if (auto& data = rec.IntefaceData[j].BaseData) data->SetInt("iSignal", buf[j]);
    }
    LOG_DEBUG(" slot %d hpd status is %d %d %d %d", slot, buf[0], buf[1], buf[2], buf[3]);
  }
  return 1;
}

int UpdateMVR_InterfaceSignalStatus(BUSL_DeviceManage* dm, int slot) {
  if (slot == kSlotMvr) UpdateOutputHPDStatus(dm, slot);
  return 1;
}
