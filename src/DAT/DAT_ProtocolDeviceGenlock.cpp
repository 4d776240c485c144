// Genlock, work-mode and background-colour commands of the device class.
#include "DAT/DAT_ProtocolDeviceGenlock.h"

#include <cjson/cJSON.h>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

BUSL_DeviceManage* Device() {
  return gpVexlarBox != nullptr ? gpVexlarBox->DeviceManage.get() : nullptr;
}
int DeviceId() { return gpVexlarBox != nullptr ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

// The acknowledge of a failed device-record change.
uint8_t AckOfRecordResult(int result) {
  return result == BUSL_DeviceManage::kGeneralMistyped  ? ERR_F_VERIFYREQERROR
         : result == BUSL_DeviceManage::kGeneralRefused ? ERR_F_IDERROR
                                                         : ERR_F_INNERERROR;
}

// [record JSON], the record read under the device records' lock; extra members added by the
// caller. nullptr when the record is missing or cannot be converted.
MIO_JSONPtr RecordReply(BUSL_DeviceManage* dm, const DAT_DataClass* rec, MIO_JSON** object) {
  if (!rec) return nullptr;
  MIO_JSONPtr json;
  {
    MIO_ReadGuard guard(dm->rwlock);
    json = rec->DataToJson();
  }
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  if (!json || !array) return nullptr;
  *object = json.get();
  MIO_JSON_AddItemToArray(array.get(), json.release());
  return array;
}

// The write body as an array; nullptr (answered 2) otherwise.
MIO_JSONPtr RequestArray(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson json = DAT_ParseRequestJson(protocol);
  if (!json || !cJSON_IsArray(json.get())) {
    LOG_ERROR("device command 0x%02X: body is %s", protocol->App4th.AproFucntionSel4th,
              json ? "not a JSON array" : "not JSON");
    return nullptr;
  }
  return MIO_JSONPtr(json.release());
}

bool HasAll(const MIO_JSON* element, std::initializer_list<const char*> keys) {
  if (!cJSON_IsObject(element)) return false;
  for (const char* k : keys)
    if (!MIO_JSON_HasKey(element, k)) return false;
  return true;
}

}  // namespace

int ParserDevice_Genlock_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  if (protocol->App4th.AproArg1 != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = dm ? RecordReply(dm, dm->GelockData.get(), &o) : nullptr;
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "deviceId", 0);
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_Genlock_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body = RequestArray(protocol);
  if (!body) return 0;
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* element = MIO_JSON_GetArrayItem(body.get(), i);
    if (!HasAll(element, {"deviceId", "enable", "type", "inputId", "extSignal"})) {
      LOG_ERROR("genlock element %d lacks a member", i);
      protocol->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    MIO_JSON_DeleteItemFromObject(element, "deviceId");
    const int result = dm->UpdateDeviceGenlock(element);
    // 0: stored, with nothing to lock to yet (free run, no signal, no input).
    if (result < 0) {
      protocol->Ack = AckOfRecordResult(result);
      return 0;
    }
  }
  return 1;
}

int ParserDevice_WorkMode_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!reply || !o || !MIO_JSON_AddItemToArray(reply.get(), o)) {
    MIO_JSON_Delete(o);
    return 0;
  }
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  cJSON_AddNumberToObject(o, "mode", dm ? dm->WorkMode.load() : 0);
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_WorkMode_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body = RequestArray(protocol);
  if (!body) return 0;
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  int32_t mode = -1;
  // Exactly 0 or 1: a wider number is refused, not cut to its low byte.
  if (!MIO_JSON_TryGetObjectItemInt(MIO_JSON_GetArrayItem(body.get(), 0), "mode", mode) ||
      (mode != 0 && mode != 1)) {
    LOG_ERROR("work mode request without a mode 0 or 1");
    protocol->Ack = ERR_F_VERIFYREQERROR;
    return 0;
  }
  if (dm->SetDeviceWorkMode(static_cast<uint8_t>(mode)) != 0) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  return 1;
}

int ParserDevice_BgColor_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  if (protocol->App4th.AproArg1 != DeviceId()) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = dm ? RecordReply(dm, dm->BgColorData.get(), &o) : nullptr;
  if (!reply) return 0;
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_BgColor_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body = RequestArray(protocol);
  if (!body) return 0;
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* element = MIO_JSON_GetArrayItem(body.get(), i);
    if (!HasAll(element, {"deviceId"})) {
      LOG_ERROR("background colour element %d is not an object with \"deviceId\"", i);
      protocol->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    MIO_JSON_DeleteItemFromObject(element, "deviceId");
    const int result = dm->SetDeviceBgColor(element);
    if (result < 0) {
      protocol->Ack = AckOfRecordResult(result);
      return 0;
    }
  }
  return 1;
}
