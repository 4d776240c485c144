// IP decoding card video mode commands (see DAT_ProtocolDeviceIPCMode.h).
#include "DAT/DAT_ProtocolDeviceIPCMode.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr int kDefaultVideoMode = 2;

BUSL_IPCManage_t* Cards() { return gpVexlarBox ? gpVexlarBox->IPCCard.get() : nullptr; }
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

}  // namespace

int ParserDevice_IPCMode_R(DAT_ProtocolOrvo* p) {
  const int slot = p->App4th.AproArg2;
  if (static_cast<int>(p->App4th.AproArg1) != DeviceId()) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  // The cards' records cover the chassis's slots only.
  if (slot >= kIPCSlotCount) {
    p->Ack = ERR_F_IDERROR;
    return 0;
  }
  BUSL_IPCManage_t* cards = Cards();
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  const int mode = card && card->cardData ? card->cardData->GetInt("videoMode", kDefaultVideoMode) : kDefaultVideoMode;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!reply || !o) {
    MIO_JSON_Delete(o);
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  cJSON_AddNumberToObject(o, "deviceId", p->App4th.AproArg1);
  cJSON_AddNumberToObject(o, "slotId", slot);
  cJSON_AddNumberToObject(o, "videoMode", mode);
  MIO_JSON_AddItemToArray(reply.get(), o);
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_IPCMode_W(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return 0;
  BUSL_IPCManage_t* cards = Cards();
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t slot = -1, mode = -1;
    if (!cJSON_IsObject(e) || !MIO_JSON_HasKey(e, "deviceId") || !MIO_JSON_TryGetObjectItemInt(e, "slotId", slot) ||
        !MIO_JSON_TryGetObjectItemInt(e, "videoMode", mode)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    // Refused modes (4 or more) and slots without a decoding card.
    if (!cards || cards->set_slot_videomode(slot, mode) < 0) {
      LOG_ERROR("slot %d: video mode %d refused", slot, mode);
      p->Ack = ERR_F_IDERROR;
      return 0;
    }
  }
  return 1;
}
