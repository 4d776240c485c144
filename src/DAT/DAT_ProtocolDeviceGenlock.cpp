// Genlock, work-mode and background-colour commands of the device class.
#include "DAT/DAT_ProtocolDeviceGenlock.h"

#include <cjson/cJSON.h>

#include <functional>
#include <initializer_list>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

BUSL_DeviceManage* Device() {
  return gpVexlarBox != nullptr ? gpVexlarBox->DeviceManage.get() : nullptr;
}
int DeviceId() { return gpVexlarBox != nullptr ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

// [the record's JSON], read under the device records' lock, with "deviceId" 0 when asked (the
// genlock read, which also logs a request for another chassis). Another chassis's device id
// answers 7; a record that cannot be converted, 2.
int ReplyRecord(DAT_ProtocolOrvo* protocol,
                std::unique_ptr<DAT_DataClass> BUSL_DeviceManage::*record, bool withDeviceId) {
  BUSL_DeviceManage* dm = Device();
  if (protocol->App4th.AproArg1 != DeviceId()) {
    if (withDeviceId) LOG_DEBUG("device cascade not support\n");
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  if (dm == nullptr || !(dm->*record)) return 0;
  MIO_JSONPtr json;
  {
    MIO_ReadGuard guard(dm->rwlock);
    json = (dm->*record)->DataToJson();
  }
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  if (!json || !array) return 0;
  if (withDeviceId) cJSON_AddNumberToObject(json.get(), "deviceId", 0);
  MIO_JSON_AddItemToArray(array.get(), json.release());
  return DAT_PrintReply(protocol, array.get());
}

// The write body and the device manager; nullptr (acknowledge set) without either.
MIO_JSONPtr WriteBody(DAT_ProtocolOrvo* protocol, BUSL_DeviceManage** dm) {
  MIO_JSONPtr body = DAT_DeviceRequestArray(protocol);
  *dm = Device();
  if (body && *dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return nullptr;
  }
  return body;
}

// Each element in turn: an object holding every key of `keys` ("deviceId" first, removed
// before the operation) or 2; then `apply`, whose negative result stops the request with the
// acknowledge of a device-record change (2 mistyped, 16 refused, 7 failed).
int WriteEach(DAT_ProtocolOrvo* protocol, std::initializer_list<const char*> keys,
              const std::function<int(BUSL_DeviceManage*, MIO_JSON*)>& apply) {
  BUSL_DeviceManage* dm = nullptr;
  MIO_JSONPtr body = WriteBody(protocol, &dm);
  if (!body) return 0;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* element = MIO_JSON_GetArrayItem(body.get(), i);
    for (const char* k : keys) {
      if (!cJSON_IsObject(element) || !MIO_JSON_HasKey(element, k)) {
        LOG_ERROR("device command 0x%02X: element %d lacks \"%s\"",
                  protocol->App4th.AproFucntionSel4th, i, k);
        protocol->Ack = ERR_F_VERIFYREQERROR;
        return 0;
      }
    }
    MIO_JSON_DeleteItemFromObject(element, "deviceId");
    const int result = apply(dm, element);
    if (result < 0) {
      protocol->Ack = result == BUSL_DeviceManage::kGeneralMistyped  ? ERR_F_VERIFYREQERROR
                      : result == BUSL_DeviceManage::kGeneralRefused ? ERR_F_IDERROR
                                                                      : ERR_F_INNERERROR;
      return 0;
    }
  }
  return 1;
}

}  // namespace

int ParserDevice_Genlock_R(DAT_ProtocolOrvo* protocol) {
  return ReplyRecord(protocol, &BUSL_DeviceManage::GelockData, true);
}

int ParserDevice_Genlock_W(DAT_ProtocolOrvo* protocol) {
  // A result of 0 means stored with nothing to lock to yet (free run, no signal, no input).
  return WriteEach(protocol, {"deviceId", "enable", "type", "inputId", "extSignal"},
                   [](BUSL_DeviceManage* dm, MIO_JSON* e) { return dm->UpdateDeviceGenlock(e); });
}

int ParserDevice_WorkMode_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = DAT_DeviceReplyWithObject(&o);
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "mode", dm ? dm->WorkMode.load() : 0);
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_WorkMode_W(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = nullptr;
  MIO_JSONPtr body = WriteBody(protocol, &dm);
  if (!body) return 0;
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
  return ReplyRecord(protocol, &BUSL_DeviceManage::BgColorData, false);
}

int ParserDevice_BgColor_W(DAT_ProtocolOrvo* protocol) {
  return WriteEach(protocol, {"deviceId"},
                   [](BUSL_DeviceManage* dm, MIO_JSON* e) { return dm->SetDeviceBgColor(e); });
}
