// Font table commands (see DAT_ProtocolDeviceFont.h).
#include "DAT/DAT_ProtocolDeviceFont.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

font_manage_t* Fonts() {
  if (!gpVexlarBox || !gpVexlarBox->DeviceManage) return nullptr;
  return gpVexlarBox->DeviceManage->p_font_manage.get();
}
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

// Texts that are not UTF-8 are listed empty.
const char* Utf8OrEmpty(const char* s) { return IsUtf8Format(s) ? s : ""; }

void AddEntry(MIO_JSON* o, const font_info_t& e) {
  cJSON_AddNumberToObject(o, "id", e.n_id);
  cJSON_AddStringToObject(o, "name", Utf8OrEmpty(e.arr_name));
  cJSON_AddStringToObject(o, "path", Utf8OrEmpty(e.arr_path));
  cJSON_AddNumberToObject(o, "type", e.e_type);
}

// Results of font_create as acknowledge codes: a malformed request, a refused font, a failure.
uint8_t CreateAck(int rc) {
  if (rc == -1) return ERR_F_VERIFYREQERROR;
  if (rc == -5) return ERR_F_INNERERROR;
  return ERR_F_IDERROR;
}

}  // namespace

int device_font_list_r(DAT_ProtocolOrvo* p) {
  if (static_cast<int>(p->App4th.AproArg1) != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  font_manage_t* fonts = Fonts();
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!reply || !o || !list) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(list);
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  for (int i = 0; fonts && i < kFontCount; ++i) {
    font_info_t e;
    if (!fonts->GetEntry(i, &e) || e.n_id == kFontFree) continue;
    MIO_JSON* item = MIO_JSON_CreateObject();
    AddEntry(item, e);
    MIO_JSON_AddItemToArray(list, item);
  }
  cJSON_AddNumberToObject(o, "deviceId", p->App4th.AproArg1);
  MIO_JSON_AddItemToObject(o, "fontList", list);
  MIO_JSON_AddItemToArray(reply.get(), o);
  return DAT_PrintReply(p, reply.get());
}

int device_font_create_w(DAT_ProtocolOrvo* p) {
  // A body that is no JSON array is malformed (2), as for every device-class write.
  MIO_JSONPtr body = DAT_DeviceRequestArray(p);
  if (!body) return 0;
  font_manage_t* fonts = Fonts();
  if (!fonts) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  int32_t deviceId = 0;
  uint8_t id = kFontFree;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(e) || !MIO_JSON_TryGetObjectItemInt(e, "deviceId", deviceId)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    const int rc = fonts->font_create(e, &id);
    if (rc < 0) {
      p->Ack = CreateAck(rc);
      return 0;
    }
  }
  font_info_t entry;
  if (n == 0 || !fonts->GetEntry(id, &entry)) {
    p->Ack = ERR_F_VERIFYREQERROR;
    return 0;
  }
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!reply || !o) {
    MIO_JSON_Delete(o);
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  cJSON_AddNumberToObject(o, "deviceId", deviceId);
  AddEntry(o, entry);
  MIO_JSON_AddItemToArray(reply.get(), o);
  if (!DAT_PrintReply(p, reply.get())) return 0;
  p->WriteAckISJson = 1;
  return 1;
}

int device_font_delete_w(DAT_ProtocolOrvo* p) {
  // A body that is no JSON array is malformed (2), as for every device-class write.
  MIO_JSONPtr body = DAT_DeviceRequestArray(p);
  if (!body) return 0;
  font_manage_t* fonts = Fonts();
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    if (!fonts || !cJSON_IsObject(e) || !MIO_JSON_HasKey(e, "deviceId") || fonts->font_delete(e) < 0) {
      p->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
  }
  return 1;
}
