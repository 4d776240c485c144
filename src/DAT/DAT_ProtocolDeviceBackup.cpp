// Input-backup device commands (see DAT_ProtocolDeviceBackup.h).
#include "DAT/DAT_ProtocolDeviceBackup.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_RwLock.h"

namespace {

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

// The relation operations' results as the element walk's: malformed 2, an id out of range,
// unknown or without a free one 16, a file not written 7.
int RelationResult(int r) {
  if (r >= 0) return r;
  if (r == -1) return BUSL_DeviceManage::kGeneralMistyped;
  if (r == -2 || r == -3) return BUSL_DeviceManage::kGeneralRefused;
  return -1;
}

int Relations(DAT_ProtocolOrvo* p, int (BUSL_DeviceManage::*op)(const MIO_JSON*)) {
  return DAT_DeviceWriteEach(p, {"deviceId", "backupList"}, [op](BUSL_DeviceManage* dm, MIO_JSON* e) {
    const MIO_JSON* list = MIO_JSON_GetObjectItem(e, "backupList");
    if (!cJSON_IsArray(list)) return BUSL_DeviceManage::kGeneralMistyped;
    return RelationResult((dm->*op)(list));
  });
}

}  // namespace

int device_inputbackup_enable_r(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  if (static_cast<int>(p->App4th.AproArg1) != DeviceId() || !dm) {
    LOG_DEBUG("device cascade not support\n");
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  int enable = 0, type = 0;
  {
    MIO_ReadGuard guard(dm->rwlock_inputbackup);
    enable = dm->inputbackup_info_t.enable;
    type = dm->inputbackup_info_t.type;
  }
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!reply || !o) {
    MIO_JSON_Delete(o);
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  cJSON_AddNumberToObject(o, "deviceId", 0);
  cJSON_AddNumberToObject(o, "enable", enable);
  cJSON_AddNumberToObject(o, "type", type);
  MIO_JSON_AddItemToArray(reply.get(), o);
  return DAT_PrintReply(p, reply.get());
}

int device_inputbackup_enable_w(DAT_ProtocolOrvo* p) {
  return DAT_DeviceWriteEach(p, {"deviceId", "enable", "type"}, [](BUSL_DeviceManage* dm, MIO_JSON* e) {
    int32_t enable = -1, type = -1;
    if (!MIO_JSON_TryGetObjectItemInt(e, "enable", enable) || !MIO_JSON_TryGetObjectItemInt(e, "type", type))
      return BUSL_DeviceManage::kGeneralMistyped;
    // The whole value, not its low byte: 257 is no "on".
    if (enable < 0 || enable > 1 || type < 0 || type > 2) return BUSL_DeviceManage::kGeneralRefused;
    return RelationResult(dm->device_inputbackup_mode_config(e));
  });
}

int device_inputbackup_info_r(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  if (dm)
    if (MIO_JSON* relations = dm->get_device_inputbackup_for_sql()) MIO_JSON_AddItemToArray(reply.get(), relations);
  return DAT_PrintReply(p, reply.get());
}

int device_inputbackup_update_w(DAT_ProtocolOrvo* p) {
  return Relations(p, &BUSL_DeviceManage::update_device_inputbackup_relation);
}

int device_inputbackup_delete_w(DAT_ProtocolOrvo* p) {
  return Relations(p, &BUSL_DeviceManage::cancel_device_inputbackup_relation);
}
