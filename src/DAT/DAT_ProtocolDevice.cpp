// Device command table and the general device commands.
#include "DAT/DAT_ProtocolDevice.h"

#include <unistd.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_DataClass.h"
#include "DAT/DAT_ProtocolDeviceBackup.h"
#include "DAT/DAT_ProtocolDeviceConfig.h"
#include "DAT/DAT_ProtocolDeviceFirmware.h"
#include "DAT/DAT_ProtocolDeviceFont.h"
#include "DAT/DAT_ProtocolDeviceGenlock.h"
#include "DAT/DAT_ProtocolDeviceIPCMode.h"
#include "DAT/DAT_ProtocolDeviceNet.h"
#include "DAT/DAT_ProtocolDeviceSelfCheck.h"
#include "DAT/DAT_ProtocolDeviceSlot.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

// The general-settings buffer of the device record's name: 32 characters and the NUL.
constexpr int kNameBufLen = 33;
constexpr int kSaveWaitMs = 200;

BUSL_DeviceManage* Device() {
  return gpVexlarBox != nullptr ? gpVexlarBox->DeviceManage.get() : nullptr;
}
int DeviceId() { return gpVexlarBox != nullptr ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
int DeviceType() { return gpVexlarBox != nullptr ? gpVexlarBox->DeviceType.load() : 0; }

// A reply array holding one object that starts with "deviceId"; nullptr (and the object
// pointer unset) when either cannot be made.
MIO_JSONPtr ReplyWithObject(MIO_JSON** object) {
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!array || o == nullptr) {
    MIO_JSON_Delete(o);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(array.get(), o);
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  *object = o;
  return array;
}

// The request body as an array; nullptr when it does not parse or is not an array (the
// dispatcher then answers 2).
MIO_JSONPtr RequestArray(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson json = DAT_ParseRequestJson(protocol);
  if (!json || !cJSON_IsArray(json.get())) {
    LOG_ERROR("device command 0x%02X: body is %s", protocol->App4th.AproFucntionSel4th,
              json ? "not a JSON array" : "not JSON");
    return nullptr;
  }
  return MIO_JSONPtr(json.release());
}

// An element of a write body must be an object carrying "deviceId".
bool ElementUsable(const DAT_ProtocolOrvo* protocol, const MIO_JSON* element, int index) {
  if (cJSON_IsObject(element) && MIO_JSON_HasKey(element, "deviceId")) return true;
  LOG_ERROR("device command 0x%02X: element %d is not an object with \"deviceId\"",
            protocol->App4th.AproFucntionSel4th, index);
  return false;
}

}  // namespace

MIO_JSONPtr DAT_DeviceRequestArray(DAT_ProtocolOrvo* protocol) { return RequestArray(protocol); }
MIO_JSONPtr DAT_DeviceReplyWithObject(MIO_JSON** object) { return ReplyWithObject(object); }

std::string DAT_DeviceTestFile() {
  return platform::Path("/usr/Vexlar/bin/Middleware/device_test.json", "./device_test.json");
}

int ParserDevice_General_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = ReplyWithObject(&o);
  if (!reply) return 0;
  char name[kNameBufLen] = "";
  // The record refuses a name that does not fit the buffer; it is then reported empty.
  if (dm != nullptr && dm->DeviceData) {
    MIO_ReadGuard guard(dm->rwlock);
    if (!dm->DeviceData->GetString("name", name, kNameBufLen)) name[0] = '\0';
  }
  cJSON_AddStringToObject(o, "name", name);
  cJSON_AddNumberToObject(o, "deviceType", DeviceType());
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_General_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body = RequestArray(protocol);
  if (!body) return 0;
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* element = MIO_JSON_GetArrayItem(body.get(), i);
    if (!ElementUsable(protocol, element, i)) return 0;
    MIO_JSON_DeleteItemFromObject(element, "deviceId");
    // The password keys have their own accessors; a general write never stores them.
    MIO_JSON_DeleteItemFromObject(element, "pwd");
    MIO_JSON_DeleteItemFromObject(element, "pwdEnable");
    const int result = dm->UpdataDeviceGeneral(element);
    if (result != 0) {
      protocol->Ack = result == BUSL_DeviceManage::kGeneralMistyped  ? ERR_F_VERIFYREQERROR
                      : result == BUSL_DeviceManage::kGeneralRefused ? ERR_F_IDERROR
                                                                      : ERR_F_INNERERROR;
      return 0;
    }
  }
  return 1;
}

int ParserDevice_Save_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body = RequestArray(protocol);
  if (!body) return 0;
  int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* element = MIO_JSON_GetArrayItem(body.get(), i);
    if (!ElementUsable(protocol, element, i)) return 0;
    // Every change is saved when it is made; this only forces the files to the medium.
    sync();
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSaveWaitMs));
  }
  return 1;
}

int ParserDevice_HDRSupport_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = ReplyWithObject(&o);
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "isSupport", dm != nullptr ? dm->hdrSupport.load() : 0);
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_InitStatus_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = ReplyWithObject(&o);
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "rate", dm->InitStatus.rate.load());
  cJSON_AddNumberToObject(o, "process", dm->InitStatus.process);
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (list == nullptr) return 0;
  MIO_JSON_AddItemToObject(o, "slotList", list);
  for (const FailedSlot_t& slot : dm->InitStatus.failed_slot) {
    if (slot.slotId == 255) continue;
    MIO_JSON* entry = MIO_JSON_CreateObject();
    if (entry == nullptr) return 0;
    MIO_JSON_AddItemToArray(list, entry);
    cJSON_AddNumberToObject(entry, "slotId", slot.slotId);
    cJSON_AddNumberToObject(entry, "cardType", slot.cardType);
  }
  return DAT_PrintReply(protocol, reply.get());
}

int ParserDevice_Heartbeat_W(DAT_ProtocolOrvo* protocol) {
  (void)protocol;
  return 1;
}

int ParserDevice_type_R(DAT_ProtocolOrvo* protocol) {
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = ReplyWithObject(&o);
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "deviceType", DeviceType());
  return DAT_PrintReply(protocol, reply.get());
}

int device_test_w(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson body = DAT_ParseRequestJson(protocol);
  if (!body) {
    LOG_ERROR("MIO_JSON_Parse failed");
    return 0;
  }
  if (!MIO_JSON_ToFile(DAT_DeviceTestFile().c_str(), body.get())) {
    protocol->Ack = ERR_F_INNERERROR;
    return 0;
  }
  return 1;
}

int device_test_r(DAT_ProtocolOrvo* protocol) {
  const std::string file = DAT_DeviceTestFile();
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return 0;
  MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
  if (!stored) {
    LOG_DEBUG("MIO_JSON_PrintPreallocated ERROR!!!");
    protocol->Ack = ERR_F_INNERERROR;
    DAT_ReplyEmpty(protocol);
    return 0;
  }
  return DAT_PrintReply(protocol, stored.get());
}

int DAT_Protocol_Device_Init() {
  static const DAT_ProcessorStru processorStru[] = {
      {0x00, ParserDevice_ALL_R, nullptr, nullptr, nullptr},
      {0x01, ParserDevice_General_R, ParserDevice_General_W, nullptr, nullptr},
      {0x02, ParserDevice_deviceSlot_R, ParserDevice_deviceSlot_W, nullptr, nullptr},
      {0x03, ParserDevice_deviceInterface_R, nullptr, nullptr, nullptr},
      {0x05, ParserDevice_Genlock_R, ParserDevice_Genlock_W, nullptr, nullptr},
      {0x06, ParserDevice_SlotFunction_R, ParserDevice_SlotFunction_W, nullptr, nullptr},
      {0x07, ParserDevice_IP_R, ParserDevice_IP_W, nullptr, nullptr},
      {0x08, ParserDevice_Com_R, ParserDevice_Com_W, nullptr, nullptr},
      {0x09, nullptr, ParserDevice_Save_W, nullptr, nullptr},
      {0x0A, nullptr, ParserDevice_Shutdown_W, nullptr, nullptr},
      {0x0B, nullptr, ParserDevice_RestoreFactory_W, nullptr, nullptr},
      {0x0C, ParserDevice_Firware_R, nullptr, nullptr, nullptr},
      {0x0D, nullptr, ParserDevice_Firmwareupgrade_W, nullptr, nullptr},
      {0x0E, ParserDevice_Firmwareupgrade_R, nullptr, nullptr, nullptr},
      {0x10, nullptr, ParserDevice_SelfCheck_W, nullptr, nullptr},
      {0x11, ParserDevice_SelfCheckSts_R, nullptr, nullptr, nullptr},
      {0x12, ParserDevice_NomarkMode_R, ParserDevice_NomarkMode_W, nullptr, nullptr},
      {0x14, ParserDevice_HDRSupport_R, nullptr, nullptr, nullptr},
      {0x15, ParserDevice_Language_R, ParserDevice_Language_W, nullptr, nullptr},
      {0x16, ParserDevice_LocalTime_R, ParserDevice_LocalTime_W, nullptr, nullptr},
      {0x17, ParserDevice_IPCMode_R, ParserDevice_IPCMode_W, nullptr, nullptr},
      {0x18, ParserDevice_InitStatus_R, nullptr, nullptr, nullptr},
      {0x20, nullptr, ParserDevice_Heartbeat_W, nullptr, nullptr},
      {0x30, nullptr, ParserDevice_HardLog_W, nullptr, nullptr},
      {0x31, nullptr, ParserDevice_GuideData_W, nullptr, nullptr},
      {0x33, ParserDevice_WorkMode_R, ParserDevice_WorkMode_W, nullptr, nullptr},
      {0x35, ParserDevice_type_R, nullptr, nullptr, nullptr},
      {0x39, ParserDevice_BgColor_R, ParserDevice_BgColor_W, nullptr, nullptr},
      {0x3A, device_font_list_r, nullptr, nullptr, nullptr},
      {0x3B, nullptr, device_font_create_w, nullptr, nullptr},
      {0x3C, nullptr, device_font_delete_w, nullptr, nullptr},
      {0x46, device_inputbackup_enable_r, device_inputbackup_enable_w, nullptr, nullptr},
      {0x47, device_inputbackup_info_r, device_inputbackup_update_w, nullptr, nullptr},
      {0x48, nullptr, device_inputbackup_delete_w, nullptr, nullptr},
      {0xF0, device_test_r, device_test_w, nullptr, nullptr},
  };
  return DAT_RegisterProcessor(DAT_BASE_DEVICE, processorStru);
}
