// Input class commands (class 2). The input manager locks inside its operations, so these
// handlers call it without a lock of their own.
#include "DAT/DAT_ProtocolInput.h"

#include <cstring>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/input/BUSL_EdidFile.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kInputBase = 2;
constexpr int kEdidElementsMax = 160;
constexpr int kResCounterSettle = 30;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
BUSL_InputManage* Inputs() { return gpVexlarBox ? gpVexlarBox->InputManage.get() : nullptr; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// Manager results to acknowledge codes: -2 mistyped, -16 refused value, -7 card or save.
int Failure(DAT_ProtocolOrvo* p, int r) {
  if (r == -16) return Refuse(p, ERR_F_IDERROR);
  if (r == -7) return Refuse(p, ERR_F_INNERERROR);
  return Refuse(p, ERR_F_VERIFYREQERROR);
}

// An integer member in lo..hi: false with 2 when missing or not an integer, 16 when outside.
bool ItemInt(DAT_ProtocolOrvo* p, const MIO_JSON* item, const char* key, int32_t& v, int lo, int hi) {
  if (!MIO_JSON_TryGetObjectItemInt(item, key, v)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  if (v < lo || v > hi) return Refuse(p, ERR_F_IDERROR) != 0;
  return true;
}

// "deviceId" present as an integer; with `own` it must be this device's id.
bool ItemDevice(DAT_ProtocolOrvo* p, const MIO_JSON* item, bool own) {
  int32_t dev = 0;
  if (!MIO_JSON_TryGetObjectItemInt(item, "deviceId", dev)) {
    if (!MIO_JSON_HasKey(item, "deviceId")) LOG_ERROR("pNdeo NULL");
    return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  }
  if (own && dev != DeviceId()) {
    LOG_ERROR("device id error is %d", dev);
    return Refuse(p, ERR_F_IDERROR) != 0;
  }
  return true;
}

// The request's elements, each an object; null with the code set otherwise.
DAT_RequestJson Elements(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return nullptr;
  for (int i = 0, n = MIO_JSON_GetArraySize(body.get()); i < n; ++i)
    if (!cJSON_IsObject(MIO_JSON_GetArrayItem(body.get(), i))) {
      Refuse(p, ERR_F_VERIFYREQERROR);
      return nullptr;
    }
  return body;
}

// A copy of item without keys, wrapped as {wrap: rest} when wrap is given.
MIO_JSONPtr Rest(const MIO_JSON* item, std::initializer_list<const char*> drop, const char* wrap) {
  MIO_JSONPtr rest(MIO_JSON_Copy(item));
  if (!rest) return nullptr;
  for (const char* key : drop) cJSON_DeleteItemFromObjectCaseSensitive(rest.get(), key);
  if (!wrap) return rest;
  MIO_JSONPtr outer(MIO_JSON_CreateObject());
  if (!outer) return nullptr;
  MIO_JSON_AddItemToObject(outer.get(), wrap, rest.release());
  return outer;
}

// [{"deviceId": ..., key: child}] in *array; the object, or null (child freed) when a node
// cannot be made.
MIO_JSON* ReplyObject(MIO_JSONPtr* array, const char* key, MIO_JSON* child) {
  array->reset(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!*array || !o || !child) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(child);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(array->get(), o);
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  MIO_JSON_AddItemToObject(o, key, child);
  return o;
}

// What a write element must carry besides "inputId" 0..159: "deviceId" at all, or this
// device's.
enum class Device { None, Any, Own };

// Walks the elements of a write in order: each an object with its "deviceId" as asked and an
// "inputId" 0..159, then apply(item, id), which returns false to stop (its code set). 1 when
// every element went through.
template <typename Apply>
int ForEachInput(DAT_ProtocolOrvo* p, Device device, Apply apply) {
  if (!Inputs()) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = Elements(p);
  if (!body) return 0;
  for (int i = 0, n = MIO_JSON_GetArraySize(body.get()); i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t id = 0;
    if (device != Device::None && !ItemDevice(p, item, device == Device::Own)) return 0;
    if (!ItemInt(p, item, "inputId", id, 0, BUSL_INPUT_COUNT - 1) || !apply(item, id)) return 0;
  }
  return 1;
}

// ---- reads -----------------------------------------------------------------------------------

int ParserInput_ALL_R(DAT_ProtocolOrvo* p) {
  BUSL_InputManage* inputs = Inputs();
  if (!inputs) return Refuse(p, ERR_F_INNERERROR);
  const bool full = p->App4th.AproArg2 == 1;
  std::vector<int32_t> used(kInterfaceUseCount, 0);
  BUSL_InterfaceUsedAnalysis(used.data());
  MIO_JSONPtr reply;
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!ReplyObject(&reply, "inputs", list)) return Refuse(p, ERR_F_INNERERROR);
  for (int id = 0; id < BUSL_INPUT_COUNT; ++id) {
    // One input's lock at a time, inside RecordJson.
    MIO_JSONPtr rec = inputs->RecordJson(id);
    if (!rec) return 0;
    char name[33] = {};
    if (const MIO_JSON* general = MIO_JSON_GetObjectItem(rec.get(), "general"))
      if (const char* n = MIO_JSON_GetObjectItemStr(general, "name")) snprintf(name, sizeof name, "%s", n);
    const int stored = MIO_JSON_GetObjectItemInt(rec.get(), "inputId");
    const int index = InputUseIndex(full ? id : stored);
    const int isUsed = index >= 0 && used[static_cast<size_t>(index)] > 0 ? 1 : 0;
    MIO_JSON* element = nullptr;
    if (full) {
      element = rec.release();
    } else {
      element = MIO_JSON_CreateObject();
      if (!element) return 0;
      cJSON_AddStringToObject(element, "name", name);
      cJSON_AddNumberToObject(element, "inputId", stored);
      cJSON_AddNumberToObject(element, "online", MIO_JSON_GetObjectItemInt(rec.get(), "online"));
    }
    if (full) cJSON_AddStringToObject(element, "name", name);
    cJSON_AddNumberToObject(element, "isUsed", isUsed);
    MIO_JSON_AddItemToArray(list, element);
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserInput_FullDetail_R(DAT_ProtocolOrvo* p) {
  const int id = p->App4th.AproArg2;
  BUSL_InputManage* inputs = Inputs();
  if (id >= BUSL_INPUT_COUNT) return Refuse(p, ERR_F_IDERROR);
  if (!inputs) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr rec = inputs->RecordJson(id);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!rec || !reply) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

int ParserInput_EDID_R(DAT_ProtocolOrvo* p) {
  const int id = p->App4th.AproArg2;
  BUSL_InputManage* inputs = Inputs();
  if (id >= BUSL_INPUT_COUNT || !inputs) return Refuse(p, ERR_F_INNERERROR);
  EDID_File_Info file{};
  if (inputs->Input_EDID_Export(id, &file) != 0) {
    LOG_ERROR("EDID EXPORT ERROR");
    return 0;
  }
  MIO_JSONPtr reply;
  MIO_JSON* f = MIO_JSON_CreateObject();
  MIO_JSON* o = ReplyObject(&reply, "inputId", MIO_JSON_CreateNumber(id));
  if (!o || !f) {
    MIO_JSON_Delete(f);
    return Refuse(p, ERR_F_INNERERROR);
  }
  char name[sizeof file.name + 1] = {}, data[sizeof file.data + 1] = {};
  memcpy(name, file.name, sizeof file.name);
  memcpy(data, file.data, sizeof file.data);
  cJSON_AddStringToObject(f, "fileName", name);
  cJSON_AddStringToObject(f, "fileData", data);
  cJSON_AddNumberToObject(f, "hashSum", static_cast<uint8_t>(file.hash));
  MIO_JSON_AddItemToObject(o, "file", f);
  return DAT_PrintReply(p, reply.get());
}

int ParserInput_CropLsit_R(DAT_ProtocolOrvo* p) {
  const int id = p->App4th.AproArg2;
  BUSL_InputManage* inputs = Inputs();
  if (id >= BUSL_INPUT_COUNT || !inputs || inputs->GetInputIsCreatr(id) != 1) return 0;
  MIO_JSONPtr reply;
  MIO_JSONPtr rec = inputs->RecordJson(id);
  MIO_JSON* o = ReplyObject(&reply, "inputId",
                            MIO_JSON_CreateNumber(rec ? MIO_JSON_GetObjectItemInt(rec.get(), "inputId") : id));
  MIO_JSON* crops = MIO_JSON_CreateArray();
  if (!o || !crops) {
    MIO_JSON_Delete(crops);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "crops", crops);
  for (int pos = 0, n = inputs->CropGetNums(id); pos < n; ++pos) {
    MIO_JSONPtr crop = inputs->CropJsonOrder(id, pos);
    if (!crop) continue;
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e) return Refuse(p, ERR_F_INNERERROR);
    for (const char* key : {"name", "cropId", "x", "y", "width", "height"})
      if (MIO_JSON* v = MIO_JSON_DetachItemFromObject(crop.get(), key)) MIO_JSON_AddItemToObject(e, key, v);
    MIO_JSON_AddItemToArray(crops, e);
  }
  return DAT_PrintReply(p, reply.get());
}

// ---- writes ----------------------------------------------------------------------------------

int ParserInput_General_W(DAT_ProtocolOrvo* p) {
  return ForEachInput(p, Device::Any, [p](const MIO_JSON* item, int id) {
    MIO_JSONPtr wrapped = Rest(item, {"deviceId", "inputId"}, "general");
    if (!wrapped) return Refuse(p, ERR_F_INNERERROR) != 0;
    const int r = Inputs()->UpdataInputGeneral(wrapped.get(), id);
    return r == 1 || Failure(p, r) != 0;
  });
}

int ParserInput_Timing_W(DAT_ProtocolOrvo* p) {
  return ForEachInput(p, Device::Any, [p](const MIO_JSON* item, int id) {
    MIO_JSONPtr wrapped = Rest(item, {"deviceId", "inputId", "inputIdList"}, "timing");
    if (!wrapped) return Refuse(p, ERR_F_INNERERROR) != 0;
    const int r = Inputs()->UpdataInputTimming(wrapped.get(), id);
    if (r != 1) {
      LOG_ERROR("UpdataInputTimming error");
      return (r == 0 ? Refuse(p, ERR_F_INNERERROR) : Failure(p, r)) != 0;
    }
    if (gpVexlarBox && gpVexlarBox->DeviceManage) {
      gpVexlarBox->DeviceManage->res_counter = kResCounterSettle;
      LOG_DEBUG("----->backup DeviceManage->res_counter:%d", kResCounterSettle);
    }
    return true;
  });
}

// A text member copied into a fixed field; false with 2 when mistyped, 16 when too long.
bool ItemText(DAT_ProtocolOrvo* p, const MIO_JSON* obj, const char* key, char* out, size_t size) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(obj, key);
  if (!v) return true;
  if (!cJSON_IsString(v)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  const size_t len = strlen(v->valuestring);
  if (len >= size) return Refuse(p, ERR_F_IDERROR) != 0;
  memcpy(out, v->valuestring, len + 1);
  return true;
}

int ParserInput_EDID_W(DAT_ProtocolOrvo* p) {
  std::vector<int> ids;
  std::vector<EDID_File_Info> files;
  int seen = 0;
  // Every element is checked before any EDID goes to a card; the first 160 are imported.
  const int ok = ForEachInput(p, Device::Any, [&](const MIO_JSON* item, int id) {
    if (++seen > kEdidElementsMax) return true;
    ids.push_back(id);
    files.emplace_back();
    const MIO_JSON* file = MIO_JSON_GetObjectItem(item, "file");
    if (!file) return true;
    if (!cJSON_IsObject(file)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    EDID_File_Info& f = files.back();
    if (!ItemText(p, file, "fileName", f.name, sizeof f.name) || !ItemText(p, file, "fileData", f.data, sizeof f.data))
      return false;
    if (MIO_JSON_HasKey(file, "hashSum")) {
      int32_t hash = 0;
      if (!ItemInt(p, file, "hashSum", hash, -128, 255)) return false;
      f.hash = static_cast<char>(hash);
    }
    return true;
  });
  if (!ok) return 0;
  if (seen > kEdidElementsMax) LOG_ERROR("ParserInput_EDID_W inputs num is %d", seen);
  const int r = Inputs()->Input_EDID_Import(ids.data(), files.data(), static_cast<int>(ids.size()));
  if (r == 1) return 1;
  if (r == -4) return Refuse(p, ERR_F_INNERERROR);
  return Refuse(p, r == -1 ? ERR_F_VERIFYREQERROR : ERR_F_IDERROR);
}

int ParserInput_CropCreate_W(DAT_ProtocolOrvo* p) {
  int last = -1;
  const int ok = ForEachInput(p, Device::Own, [&](const MIO_JSON* item, int id) {
    if (Inputs()->GetInputIsCreatr(id) != 1) return Refuse(p, ERR_F_IDERROR) != 0;
    MIO_JSONPtr rest = Rest(item, {"deviceId", "inputId"}, nullptr);
    if (!rest) return Refuse(p, ERR_F_INNERERROR) != 0;
    const int r = Inputs()->CropCreate(rest.get(), id);
    if (r == -5) return Refuse(p, ERR_F_OVERRUN) != 0;
    if (r < 0) return Failure(p, r) != 0;
    if (r > kInputCropIdMax) return Refuse(p, ERR_F_INNERERROR) != 0;
    last = r;
    return true;
  });
  if (!ok) return 0;
  if (last < 0) return Refuse(p, ERR_F_VERIFYREQERROR);
  return DAT_AckIdJsonData(p, last);
}

int ParserInput_CropDelete_W(DAT_ProtocolOrvo* p) {
  bool refused = false;
  const int ok = ForEachInput(p, Device::Own, [&](const MIO_JSON* item, int id) {
    int32_t crop = 0;
    if (!ItemInt(p, item, "cropId", crop, 0, kInputCropIdMax)) return false;
    // A refused delete fails the command; the elements after it are still applied.
    if (Inputs()->CropDelete(id, crop) < 0) refused = true;
    return true;
  });
  if (ok && refused) return Refuse(p, ERR_F_IDERROR);
  return ok;
}

int ParserInput_CropGeneral_W(DAT_ProtocolOrvo* p) {
  return ForEachInput(p, Device::Own, [p](const MIO_JSON* item, int id) {
    int32_t crop = 0;
    if (!ItemInt(p, item, "cropId", crop, 0, kInputCropIdMax)) return false;
    MIO_JSONPtr rest = Rest(item, {"deviceId", "inputId", "cropId"}, nullptr);
    if (!rest) return Refuse(p, ERR_F_INNERERROR) != 0;
    const int r = Inputs()->CropUpdata(rest.get(), id, crop);
    if (r == -2) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (r == -7) return Refuse(p, ERR_F_INNERERROR) != 0;
    return r >= 0 || Refuse(p, ERR_F_IDERROR) != 0;
  });
}

int ParserInput_Regulate_W(DAT_ProtocolOrvo* p) {
  bool refused = false;
  const int ok = ForEachInput(p, Device::None, [&](const MIO_JSON*, int id) {
    // A card that refuses the adjust fails the command; the other inputs are still adjusted.
    if (Inputs()->Input_VGA_Regulate(id) != 0) refused = true;
    return true;
  });
  if (ok && refused) return Refuse(p, ERR_F_INNERERROR);
  return ok;
}

// Rows of this file. The group, hot-backup and OSD rows of the class register elsewhere.
const DAT_ProcessorStru processorStru[] = {
    {0x00, ParserInput_ALL_R, nullptr, nullptr, nullptr},
    {0x01, ParserInput_FullDetail_R, nullptr, nullptr, nullptr},
    {0x02, nullptr, ParserInput_General_W, nullptr, nullptr},
    {0x03, nullptr, ParserInput_Timing_W, nullptr, nullptr},
    {0x04, ParserInput_EDID_R, ParserInput_EDID_W, nullptr, nullptr},
    {0x06, ParserInput_CropLsit_R, nullptr, nullptr, nullptr},
    {0x07, nullptr, ParserInput_CropCreate_W, nullptr, nullptr},
    {0x08, nullptr, ParserInput_CropDelete_W, nullptr, nullptr},
    {0x09, nullptr, ParserInput_CropGeneral_W, nullptr, nullptr},
    {0x12, nullptr, ParserInput_Regulate_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_Input_Init() { return DAT_RegisterProcessor(kInputBase, processorStru); }
