// Configuration transfer, factory reset and shut-down commands.
#include "DAT/DAT_ProtocolDeviceConfig.h"

#include <cjson/cJSON.h>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_ConfigArchive.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

// "type" of element 0 of an array body; false when there is none or it is no integer.
bool FirstType(const MIO_JSON* body, int* type) {
  const MIO_JSON* first = MIO_JSON_GetArrayItem(body, 0);
  int32_t v = 0;
  if (!cJSON_IsObject(first) || !MIO_JSON_TryGetObjectItemInt(first, "type", v)) return false;
  *type = v;
  return true;
}

}  // namespace

int ParserDevice_GuideData_W(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson body = DAT_ParseRequestJson(protocol);
  if (!body || !cJSON_IsArray(body.get())) {
    LOG_ERROR("guide data: body is not a JSON array");
    return 0;
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t type = 0;
    const MIO_JSON* path = cJSON_IsObject(e) ? MIO_JSON_GetObjectItem(e, "filePath") : nullptr;
    if (!cJSON_IsObject(e) || !MIO_JSON_HasKey(e, "deviceId") ||
        !MIO_JSON_TryGetObjectItemInt(e, "type", type) || !cJSON_IsString(path)) {
      LOG_ERROR("guide data: element %d lacks \"deviceId\", \"type\" or \"filePath\"", i);
      return 0;
    }
    int result = kGuideRefused;
    if (type == 1) {
      result = BUSL_ConfigExport(path->valuestring);
    } else if (type == 0) {
      result = BUSL_ConfigImport(path->valuestring);
    } else {
      LOG_ERROR("guide data: type %d", type);
    }
    if (result != kGuideOk) {
      protocol->Ack = static_cast<uint8_t>(result);
      return 0;
    }
  }
  return 1;
}

int ParserDevice_RestoreFactory_W(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson body = DAT_ParseRequestArray(protocol);
  if (!body) return 0;
  int type = -1;
  if (!FirstType(body.get(), &type)) return 1;
  if (BUSL_RestoreFactory(type) != 0) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  return 1;
}

int ParserDevice_Shutdown_W(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson body = DAT_ParseRequestArray(protocol);
  if (!body) return 0;
  int type = -1;
  if (FirstType(body.get(), &type)) BUSL_DeviceShutdown(gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr, type);
  return 1;
}
