// Input commands of class 2 for input groups (0x0a-0x11) and hot-backup pairs (0x13, 0x14).
#include "DAT/DAT_ProtocolInputGroup.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/input/BUSL_InputBackup.h"
#include "BUSL/input/BUSL_InputGroupListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kInputBase = 2;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
BUSL_InputGroupListManage* Groups() { return gpVexlarBox ? gpVexlarBox->InputGroupManage.get() : nullptr; }
BUSL_InputManage* Inputs() { return gpVexlarBox ? gpVexlarBox->InputManage.get() : nullptr; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// The request array; a body that does not parse or is no array is malformed (2).
DAT_RequestJson Items(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!cJSON_IsArray(body.get())) {
    Refuse(p, ERR_F_VERIFYREQERROR);
    return nullptr;
  }
  return body;
}

// A read id wider than a byte is taken whole, so that no id wraps onto another.
int ReadId(const DAT_ProtocolOrvo* p) { return p->App4th.AproArg3 << 8 | p->App4th.AproArg2; }

// What a group list result answers: 0 done, otherwise the code.
uint8_t GroupAck(int r) {
  switch (r) {
    case BUSL_InputGroupListManage::kMistyped: return ERR_F_VERIFYREQERROR;
    case BUSL_InputGroupListManage::kSaveFailed: return ERR_F_INNERERROR;
    default: return ERR_F_IDERROR;  // unknown group, taken id, full, bad or repeated member
  }
}

// The reply object [{"deviceId", key: value}].
int ReplyWith(DAT_ProtocolOrvo* p, const char* key, MIO_JSON* value) {
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!array || !o || !value) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(value);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "deviceId", MIO_JSON_CreateNumber(DeviceId()));
  MIO_JSON_AddItemToObject(o, key, value);
  MIO_JSON_AddItemToArray(array.get(), o);
  return DAT_PrintReply(p, array.get());
}

// Walks the items of a group write: each must be an object whose "deviceId" (0 when absent)
// is this device's. Every item is applied in order; the first failure decides the answer.
template <typename Apply>
int GroupItems(DAT_ProtocolOrvo* p, Apply apply) {
  BUSL_InputGroupListManage* groups = Groups();
  if (!groups) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = Items(p);
  if (!body) return 0;
  bool ok = true;
  for (int i = 0; i < MIO_JSON_GetArraySize(body.get()); ++i) {
    MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t device = 0;
    const MIO_JSON* dev = cJSON_IsObject(item) ? MIO_JSON_GetObjectItem(item, "deviceId") : nullptr;
    if (!cJSON_IsObject(item) || (dev && !MIO_JSON_TryGetObjectItemInt(item, "deviceId", device)) ||
        (dev && !cJSON_IsNumber(dev))) {
      if (ok) p->Ack = ERR_F_VERIFYREQERROR;
      ok = false;
      continue;
    }
    if (device != DeviceId()) {
      LOG_ERROR("device id error is %d", device);
      if (ok) p->Ack = ERR_F_VERIFYREQERROR;
      ok = false;
      continue;
    }
    const int r = apply(*groups, item);
    if (r != 0 && ok) {
      p->Ack = GroupAck(r);
      ok = false;
    }
  }
  return ok ? 1 : 0;
}

// "inputGroupId" of a member write: false with the code set when missing, mistyped or out of
// range.
bool ItemGroupId(const MIO_JSON* item, int32_t& id, int& r) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(item, "inputGroupId");
  if (!cJSON_IsNumber(v) || !MIO_JSON_TryGetObjectItemInt(item, "inputGroupId", id)) {
    r = BUSL_InputGroupListManage::kMistyped;
    return false;
  }
  if (id < 0 || id >= BUSL_INPUT_GROUP_MAX) {
    r = BUSL_InputGroupListManage::kRefused;
    return false;
  }
  return true;
}

int ParserInput_GroupListAll_R(DAT_ProtocolOrvo* p) {
  BUSL_InputGroupListManage* groups = Groups();
  if (!groups) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (list && groups->GetGroupList(list) != 0) LOG_ERROR("GetGroupList is error");
  return ReplyWith(p, "inputGroupList", list);
}

int ParserInput_GroupAll_R(DAT_ProtocolOrvo* p) {
  BUSL_InputGroupListManage* groups = Groups();
  if (!groups) return Refuse(p, ERR_F_INNERERROR);
  const int id = ReadId(p);
  LOG_DEBUG("group_id is %d", id);
  if (id >= BUSL_INPUT_GROUP_MAX) return Refuse(p, ERR_F_IDERROR);
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  if (!array) return Refuse(p, ERR_F_INNERERROR);
  if (groups->GetGroupListMem(id, array.get()) != 0) return Refuse(p, ERR_F_IDERROR);
  return DAT_PrintReply(p, array.get());
}

int ParserInput_GroupLisCreate_W(DAT_ProtocolOrvo* p) {
  int lastId = -1;
  const int done = GroupItems(p, [&](BUSL_InputGroupListManage& g, MIO_JSON* item) {
    const int r = g.CreateGroup(item);
    if (r < 0) {
      LOG_ERROR("InputGroupList->CreateGroup error");
      return r;
    }
    lastId = r;
    return 0;
  });
  if (!done) return 0;
  return DAT_AckIdJsonData(p, lastId);
}

int ParserInput_GroupListUpdate_W(DAT_ProtocolOrvo* p) {
  return GroupItems(p, [](BUSL_InputGroupListManage& g, MIO_JSON* item) { return g.UpdateGroup(item); });
}

int ParserInput_GroupListDelete_W(DAT_ProtocolOrvo* p) {
  return GroupItems(p, [](BUSL_InputGroupListManage& g, MIO_JSON* item) {
    int32_t id = -1;
    int r = 0;
    if (!ItemGroupId(item, id, r)) return r;
    r = g.DeleteGroup(item);
    return r == -1 ? BUSL_InputGroupListManage::kMistyped : r;
  });
}

int ParserInput_GroupUpdate_W(DAT_ProtocolOrvo* p) {
  return GroupItems(p, [](BUSL_InputGroupListManage& g, MIO_JSON* item) {
    int32_t id = -1;
    int r = 0;
    if (!ItemGroupId(item, id, r)) return r;
    // The new group is checked first: a refused replacement leaves the old group in place.
    if ((r = g.CheckCreateGroup(item)) != 0) return r;
    if ((r = g.DeleteGroup(item)) != 0) {
      LOG_ERROR("InputGroupList->DeleteGroup error");
      return r;
    }
    if ((r = g.CreateGroup(item)) < 0) {
      LOG_ERROR("InputGroupList->CreateGroup error");
      return r;
    }
    return 0;
  });
}

int ParserInput_GroupAddInput_W(DAT_ProtocolOrvo* p) {
  return GroupItems(p, [](BUSL_InputGroupListManage& g, MIO_JSON* item) {
    int32_t id = -1;
    int r = 0;
    if (!ItemGroupId(item, id, r)) return r;
    if ((r = g.CreateGroupMem(id, item)) != 0) LOG_ERROR("InputGroupList->CreateGroupMem error");
    return r;
  });
}

int ParserInput_GroupDeleteInput_W(DAT_ProtocolOrvo* p) {
  return GroupItems(p, [](BUSL_InputGroupListManage& g, MIO_JSON* item) {
    int32_t id = -1;
    int r = 0;
    if (!ItemGroupId(item, id, r)) return r;
    return g.DeleteGroupMem(id, item);
  });
}

// The read lock of one input.
class InputRead {
 public:
  InputRead(BUSL_InputManage& m, int id) : m_(m), id_(id) { m_.PermitRead(id_); }
  ~InputRead() { m_.PermitRelease(id_); }
  InputRead(const InputRead&) = delete;
  InputRead& operator=(const InputRead&) = delete;

 private:
  BUSL_InputManage& m_;
  int id_;
};

// {"srcBackupLeft": input, "cropBackupLeft", "srcBackupRight", "cropBackupRight"}.
MIO_JSON* PairJson(int input, int crop, const hot_backup_t& hb) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  MIO_JSON_AddItemToObject(o, "srcBackupLeft", MIO_JSON_CreateNumber(input));
  MIO_JSON_AddItemToObject(o, "cropBackupLeft", MIO_JSON_CreateNumber(crop));
  MIO_JSON_AddItemToObject(o, "srcBackupRight", MIO_JSON_CreateNumber(hb.src_id));
  MIO_JSON_AddItemToObject(o, "cropBackupRight", MIO_JSON_CreateNumber(hb.crop_id));
  return o;
}

int ParserInput_Hotbackup_R(DAT_ProtocolOrvo* p) {
  BUSL_InputManage* inputs = Inputs();
  if (!inputs) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  for (int id = 0; id < BUSL_INPUT_COUNT; ++id) {
    InputRead lock(*inputs, id);
    std::vector<int> crops = BUSL_InputCropIds(inputs, id);
    crops.insert(crops.begin(), 255);
    for (int crop : crops) {
      hot_backup_t hb;
      if (inputs->HotBackupGet(id, crop, &hb) != 0 || !hb.en || !hb.type) continue;
      MIO_JSON* o = PairJson(id, crop, hb);
      if (!o) {
        MIO_JSON_Delete(list);
        return Refuse(p, ERR_F_INNERERROR);
      }
      MIO_JSON_AddItemToArray(list, o);
    }
  }
  return ReplyWith(p, "inputs", list);
}

int ParserInput_Hotbackup_W(DAT_ProtocolOrvo* p) {
  BUSL_InputManage* inputs = Inputs();
  if (!inputs) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = Items(p);
  if (!body) return 0;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(item)) {
      LOG_ERROR("----->backup pJsonInput=NULL");
      return Refuse(p, ERR_F_VERIFYREQERROR);
    }
    static constexpr const char* kKeys[] = {"srcBackupLeft", "cropBackupLeft", "srcBackupRight", "cropBackupRight",
                                            "enable"};
    for (const char* key : kKeys) {
      int32_t v = 0;
      if (!cJSON_IsNumber(MIO_JSON_GetObjectItem(item, key)) || !MIO_JSON_TryGetObjectItemInt(item, key, v))
        return Refuse(p, ERR_F_VERIFYREQERROR);
    }
    switch (inputs->Func_SetInputBackup(item)) {
      case 0: break;
      case BUSL_InputManage::kBackupSaveFailed: return Refuse(p, ERR_F_INNERERROR);
      default: return Refuse(p, ERR_F_IDERROR);  // out of range, no signal, capacities, bound
    }
  }
  return 1;
}

const DAT_ProcessorStru processorStru[] = {
    {0x0a, ParserInput_GroupListAll_R, nullptr, nullptr, nullptr},
    {0x0b, nullptr, ParserInput_GroupLisCreate_W, nullptr, nullptr},
    {0x0c, nullptr, ParserInput_GroupListUpdate_W, nullptr, nullptr},
    {0x0d, nullptr, ParserInput_GroupListDelete_W, nullptr, nullptr},
    {0x0e, ParserInput_GroupAll_R, nullptr, nullptr, nullptr},
    {0x0f, nullptr, ParserInput_GroupUpdate_W, nullptr, nullptr},
    {0x10, nullptr, ParserInput_GroupAddInput_W, nullptr, nullptr},
    {0x11, nullptr, ParserInput_GroupDeleteInput_W, nullptr, nullptr},
    {0x13, ParserInput_Hotbackup_R, nullptr, nullptr, nullptr},
    {0x14, nullptr, ParserInput_Hotbackup_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_InputGroup_Init() { return DAT_RegisterProcessor(kInputBase, processorStru); }
