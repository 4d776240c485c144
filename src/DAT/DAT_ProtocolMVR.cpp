// Multiviewer commands (class 7): the command table and its handlers.
#include "DAT/DAT_ProtocolMVR.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kMVRBase = 7;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// The manager of a read whose header names this device; null (after the log) otherwise.
BUSL_MVR_Manage* ReadManager(const DAT_ProtocolOrvo* p, const char* wrongDevice) {
  if (p->App4th.AproArg1 != DeviceId()) {
    LOG_ERROR(wrongDevice, p->App4th.AproArg1);
    return nullptr;
  }
  BUSL_MVR_Manage* m = BUSL_GetMVRManageInstance();
  return m && m->Exists() ? m : nullptr;
}

// Prints a read's reply; a failed print fails the read without a code of its own.
int PrintRead(DAT_ProtocolOrvo* p, const MIO_JSON* reply) {
  if (DAT_PrintReply(p, reply)) return 1;
  p->Ack = 0;
  return 0;
}

int Reply(DAT_ProtocolOrvo* p, MIO_JSONPtr object) {
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply || !object) return 0;
  MIO_JSON_AddItemToArray(reply.get(), object.release());
  return PrintRead(p, reply.get());
}

int MVR_7_0_1(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = ReadManager(p, "deviceId = %d isn't support\n");
  if (!m) return 0;
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  char name[100] = {};
  if (m->MVRData[0].MVRInfo) m->MVRData[0].MVRInfo->GetObjectString("general", "name", name, sizeof name);
  MIO_JSONPtr o(MIO_JSON_CreateObject());
  MIO_JSON* list = MIO_JSON_CreateArray();
  MIO_JSON* one = MIO_JSON_CreateObject();
  if (!o || !list || !one) {
    MIO_JSON_Delete(list);
    MIO_JSON_Delete(one);
    return 0;
  }
  MIO_JSON_AddItemToObject(o.get(), "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
  MIO_JSON_AddItemToObject(one, "name", MIO_JSON_CreateString(name));
  MIO_JSON_AddItemToObject(one, "MVRId", MIO_JSON_CreateNumber(0));
  MIO_JSON_AddItemToArray(list, one);
  MIO_JSON_AddItemToObject(o.get(), "MVRs", list);
  return Reply(p, std::move(o));
}

int MVR_7_1_1(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = ReadManager(p, "deviceId = %d isn't support");
  if (!m) return 0;
  if (p->App4th.AproArg2 != 0) {
    LOG_ERROR("MVRId is over");
    return 0;
  }
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  if (!m->MVRData[0].MVRInfo) return 0;
  MIO_JSONPtr o = m->MVRData[0].MVRInfo->DataToJson();
  if (!o) return 0;
  MIO_JSON_AddItemToObject(o.get(), "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
  MIO_JSON_AddItemToObject(o.get(), "MVRId", MIO_JSON_CreateNumber(0));
  return Reply(p, std::move(o));
}

int MVR_7_2_1(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = ReadManager(p, "deviceId = %d isn't support");
  if (!m) return 0;
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  MIO_JSONPtr o = m->MVREnableData->DataToJson();
  if (!o) return 0;
  MIO_JSON_AddItemToObject(o.get(), "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
  return Reply(p, std::move(o));
}

// A copy of one object of the multiviewer record with the ids behind it.
int ReadPart(DAT_ProtocolOrvo* p, const char* key) {
  BUSL_MVR_Manage* m = ReadManager(p, "deviceId = %d isn't support");
  if (!m || p->App4th.AproArg2 != 0) return 0;
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  if (!m->MVRData[0].MVRInfo) return 0;
  MIO_JSONPtr o = m->MVRData[0].MVRInfo->GetObject(key);
  if (!o) return 0;
  MIO_JSON_AddItemToObject(o.get(), "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
  MIO_JSON_AddItemToObject(o.get(), "MVRId", MIO_JSON_CreateNumber(0));
  return Reply(p, std::move(o));
}

int MVR_7_3_1(DAT_ProtocolOrvo* p) { return ReadPart(p, "general"); }
int MVR_7_4_1(DAT_ProtocolOrvo* p) { return ReadPart(p, "backgroundColor"); }

// The first element of a write's body; null (code set) when the body is not an array of objects.
MIO_JSON* FirstElement(DAT_ProtocolOrvo* p, const DAT_RequestJson& body) {
  if (!body) return nullptr;
  MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), 0);
  if (!cJSON_IsObject(item)) Refuse(p, ERR_F_VERIFYREQERROR);
  return cJSON_IsObject(item) ? item : nullptr;
}

// A manager result as the write's answer.
int Answer(DAT_ProtocolOrvo* p, int r) {
  if (r == 0) return 1;
  if (r == kMVRMistyped) return Refuse(p, ERR_F_VERIFYREQERROR);
  if (r == kMVRRefused) return Refuse(p, ERR_F_IDERROR);
  return Refuse(p, ERR_F_INNERERROR);
}

BUSL_MVR_Manage* WriteManager(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = BUSL_GetMVRManageInstance();
  if (!m || !m->Exists()) Refuse(p, ERR_F_INNERERROR);
  return m && m->Exists() ? m : nullptr;
}

// A write's body, its first element and the manager; null (code set) when one is missing.
BUSL_MVR_Manage* WriteSetup(DAT_ProtocolOrvo* p, DAT_RequestJson* body, MIO_JSON** item) {
  *body = DAT_ParseRequestArray(p);
  *item = FirstElement(p, *body);
  return *item ? WriteManager(p) : nullptr;
}

int MVR_7_2_2(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body;
  MIO_JSON* item = nullptr;
  BUSL_MVR_Manage* m = WriteSetup(p, &body, &item);
  if (!m) return 0;
  int32_t enable = -1;
  if (!MIO_JSON_TryGetObjectItemInt(item, "enable", enable)) return Refuse(p, ERR_F_VERIFYREQERROR);
  if (enable < 0 || enable > 1) return Refuse(p, ERR_F_VERIFYREQERROR);
  DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
  return Answer(p, m->SetEnable(enable));
}

template <int (BUSL_MVR_Manage::*Op)(int, const MIO_JSON*)>
int WriteMVR(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body;
  MIO_JSON* item = nullptr;
  BUSL_MVR_Manage* m = WriteSetup(p, &body, &item);
  if (!m) return 0;
  int32_t id = -1;
  if (!MIO_JSON_TryGetObjectItemInt(item, "MVRId", id)) return Refuse(p, ERR_F_VERIFYREQERROR);
  if (id != 0) return Refuse(p, ERR_F_IDERROR);
  DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
  return Answer(p, (m->*Op)(id, item));
}

const DAT_ProcessorStru processorStru[] = {
    {0x00, MVR_7_0_1, nullptr, nullptr, nullptr},
    {0x01, MVR_7_1_1, nullptr, nullptr, nullptr},
    {0x02, MVR_7_2_1, MVR_7_2_2, nullptr, nullptr},
    {0x03, MVR_7_3_1, WriteMVR<&BUSL_MVR_Manage::UpdateGeneral>, nullptr, nullptr},
    {0x04, MVR_7_4_1, WriteMVR<&BUSL_MVR_Manage::UpdateBackgroundColor>, nullptr, nullptr},
};

}  // namespace

int DAT_MVR_Init() { return DAT_RegisterProcessor(kMVRBase, processorStru); }
