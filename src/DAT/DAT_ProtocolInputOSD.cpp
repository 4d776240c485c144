// Input OSD command (class 2, row 0x05). The read holds the input's read lock while it prints
// the record; the write goes through InputOSDUpdata, which locks inside.
#include "DAT/DAT_ProtocolInputOSD.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kInputBase = 2;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
BUSL_InputManage* Inputs() { return gpVexlarBox ? gpVexlarBox->InputManage.get() : nullptr; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

int ParserInput_OSD_R(DAT_ProtocolOrvo* p) {
  const int id = p->App4th.AproArg2;
  BUSL_InputManage* inputs = Inputs();
  if (id >= BUSL_INPUT_COUNT || !inputs) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr rec;
  inputs->PermitRead(id);
  if (BUSL_InputOSDData* osd = inputs->InputData[id].InputOSD.get())
    if (osd->InputOSDData) rec = osd->InputOSDData->DataToJson();
  inputs->PermitRelease(id);
  if (!rec) return 0;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply) return Refuse(p, ERR_F_INNERERROR);
  cJSON_AddNumberToObject(rec.get(), "deviceId", DeviceId());
  cJSON_AddNumberToObject(rec.get(), "inputId", id);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

// Acknowledge of one element's InputOSDUpdata result.
uint8_t OSDAck(int r) {
  if (r == 0) return ERR_F_ACKOK;
  return r == -1 ? ERR_F_OVERBUFFER : ERR_F_VERIFYREQERROR;
}

int ParserInput_OSD_W(DAT_ProtocolOrvo* p) {
  BUSL_InputManage* inputs = Inputs();
  if (!inputs) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  bool applied = false;
  int last = 0;
  for (int i = 0, n = MIO_JSON_GetArraySize(body.get()); i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t dev = 0, id = 0;
    if (!cJSON_IsObject(item) || (MIO_JSON_HasKey(item, "deviceId") && !MIO_JSON_TryGetObjectItemInt(item, "deviceId", dev))) {
      applied = true;
      last = -2;
      continue;
    }
    // An element for another device of the cascade is not ours to apply.
    if (!MIO_JSON_HasKey(item, "deviceId") || dev != DeviceId()) continue;
    applied = true;
    if (!MIO_JSON_TryGetObjectItemInt(item, "inputId", id) || id < 0 || id >= BUSL_INPUT_COUNT) {
      last = -2;
      continue;
    }
    last = inputs->InputOSDUpdata(id, item);
  }
  if (!applied) return Refuse(p, ERR_F_VERIFYREQERROR);
  p->Ack = OSDAck(last);
  return last == 0 ? 1 : 0;
}

const DAT_ProcessorStru processorStru[] = {
    {0x05, ParserInput_OSD_R, ParserInput_OSD_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_InputOSD_Init() { return DAT_RegisterProcessor(kInputBase, processorStru); }
