// Self-check and hardware-log device commands (see DAT_ProtocolDeviceSelfCheck.h).
#include "DAT/DAT_ProtocolDeviceSelfCheck.h"

#include <unistd.h>

#include <cstdio>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "BUSL/selfcheck/BUSL_HardwareLogManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

MIO_JSONPtr RequestArray(DAT_ProtocolOrvo* p) {
  DAT_RequestJson json = DAT_ParseRequestJson(p);
  if (!json || !cJSON_IsArray(json.get())) return nullptr;
  return MIO_JSONPtr(json.release());
}

// A single check of kind `kind` (index 0) at pos.
bool Check(MIO_JSON* nodes, int kind, const char* name, int pos, int status) {
  return SelfCheckAddNodes(nodes, 0, FindReportNodeCode(kind, 0), name, pos, status, "NULL") != nullptr;
}
// The same, left out when the item was not checked.
bool CheckIfTested(MIO_JSON* nodes, int kind, const char* name, int pos, int status) {
  return status == kCheckUntested || Check(nodes, kind, name, pos, status);
}
// A group node with its (still empty) child array; null when either cannot be made.
MIO_JSON* Group(MIO_JSON* parent, int kind, const char* name, int pos) {
  MIO_JSON* g = SelfCheckAddNodes(parent, 1, FindReportNodeCode(kind, 0), name, pos, 0, "NULL");
  if (!g) return nullptr;
  MIO_JSON* nodes = MIO_JSON_CreateArray();
  if (nodes) MIO_JSON_AddItemToObject(g, "nodes", nodes);
  return nodes;
}

bool MainCtrl(MIO_JSON* top, const SelfCheckResult_t& r) {
  MIO_JSON* n = Group(top, NODE_CTRL_CARD, "Main Ctrl", 0);
  if (!n) return false;
  bool ok = Check(n, NODE_CPU, "CPU", 0, r.mainCtrl.cpu) && Check(n, NODE_EMMC, "EMMC", 0, r.mainCtrl.emmc) &&
            Check(n, NODE_MEMORY, "MEMORY", 0, r.mainCtrl.memery) &&
            Check(n, NODE_RUNSTATE, "RUN", 0, r.mainCtrl.runstate) &&
            Check(n, NODE_VOLTAGE, "VOLTAGE", 0, r.mainCtrl.voltage);
  for (int f = 0; ok && f < 10; ++f) ok = Check(n, NODE_FAN, "FAN", f, r.fan[f].status);
  const SelfCheckSubCard_t& aux = r.aux;
  ok = ok && Check(n, NODE_CP, "Cross Piont", 0, r.crossPoint) &&
       Check(n, NODE_AUX_IN_COMMUNICATION, "aux", 0, aux.communication[0]) &&
       Check(n, NODE_AUX_OUT_COMMUNICATION, "aux", 1, aux.communication[1]) &&
       Check(n, NODE_INPUT_MVR_SERDES, "Input Mvr serdes", 0, r.inputMvrSerdes) &&
       Check(n, NODE_AUX_TEMPER, "aux", 0, aux.ddrTemp[0]) && Check(n, NODE_DDR, "aux", 0, aux.ddrState[0]);
  for (int j = 0; ok && j < 2; ++j) ok = CheckIfTested(n, NODE_FLASH, "flash", j, aux.flash[j]);
  for (int j = 0; ok && j < 4; ++j) ok = CheckIfTested(n, NODE_CLOCK_CHIP, "clock chip", j, aux.clockChip[j]);
  for (int j = 0; ok && j < 4; ++j) ok = CheckIfTested(n, NODE_INTERFACE_CHIP, "Interface Chip", j, aux.intfChip[j]);
  return ok && Check(n, NODE_AUX_VOLTAGE, "VOLTAGE", 0, aux.valtage);
}

bool BackCard(MIO_JSON* top, const SelfCheckResult_t& r) {
  MIO_JSON* n = Group(top, NODE_BACK, "back card", 10);
  if (!n) return false;
  const SelfCheckSubCard_t& b = r.back_mcu;
  bool ok = Check(n, NODE_CLOCK_CHIP, "clock", 0, b.clockChip[0]);
  for (int i = 0; ok && i < 11; ++i)
    ok = SelfCheckAddNodes(n, 0, FindReportNodeCode(NODE_TCA9555, i), "IO Expand", 0, b.tca9555[i], "NULL");
  for (int i = 0; ok && i < 2; ++i)
    ok = SelfCheckAddNodes(n, 0, FindReportNodeCode(NODE_TCA9548, i), "I2C", 0, b.tca9548[i], "NULL");
  return ok;
}

bool Card(MIO_JSON* top, int slot, const SelfCheckSubCard_t& c) {
  static const struct {
    int kind;
    const char* name;
    int ios;
  } kTypes[3] = {{NODE_INPUT_CARD, "Input Card", 2}, {NODE_OUTPUT_CARD, "Output Card", 6}, {NODE_MVR, "MVR Card", 3}};
  const auto& t = kTypes[c.CardType];
  MIO_JSON* n = Group(top, t.kind, t.name, slot);
  if (!n) return false;
  bool ok = Check(n, NODE_VOLTAGE, "VOLTAGE", 0, c.valtage);
  for (int j = 0; ok && j < 3; ++j) ok = CheckIfTested(n, NODE_DDR, "DDR", j, c.ddrState[j]);
  const int serdes = GetItemTotalState(c.intfSerdes, 16);
  if (ok && serdes != 2) ok = Check(n, NODE_CP_SERDES, "SERDES", 0, serdes);
  for (int j = 0; ok && j < 2; ++j) ok = CheckIfTested(n, NODE_FPGA_TEMPER, "TEMPERATURE", j, c.ddrTemp[j]);
  ok = ok && Check(n, NODE_COMMUNICATION, "Communication", 0, c.communication[0]);
  const int inner = GetItemTotalState(c.innerSerdes, 4);
  if (ok && inner != 2) ok = Check(n, NODE_INNER_SERDES, "INNER SERDES", 0, inner);
  if (ok && c.CardType == 1) ok = Check(n, NODE_OUTPUT_MVR_SERDES, "OUT MVR SERDES", 0, c.mvrSerdes);
  for (int j = 0; ok && j < 2; ++j) ok = CheckIfTested(n, NODE_FLASH, "flash", j, c.flash[j]);
  for (int j = 0; ok && j < 4; ++j) ok = CheckIfTested(n, NODE_CLOCK_CHIP, "clock chip", j, c.clockChip[j]);
  for (int j = 0; ok && j < 4; ++j) ok = CheckIfTested(n, NODE_INTERFACE_CHIP, "Interface Chip", j, c.intfChip[j]);
  for (int j = 0; ok && j < 2; ++j) ok = CheckIfTested(n, NODE_MCUTOFPGA, "Communication", j, c.mcuWithFpga[j]);
  ok = ok && CheckIfTested(n, NODE_CPU, "cpu", 0, c.cpu) && CheckIfTested(n, NODE_MEMORY, "memory", 0, c.memory);
  for (int i = 0; ok && i < t.ios; ++i)
    ok = SelfCheckAddNodes(n, 0, FindReportNodeCode(NODE_IO, i), "IO", 0, c.IO[i], "NULL");
  return ok;
}

}  // namespace

MIO_JSON* SelfCheckAddNodes(MIO_JSON* array, int nodeType, int type, const char* name, int pos, int status,
                            const char* memo) {
  if (!array) return nullptr;
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  cJSON_AddNumberToObject(o, "nodeType", nodeType);
  cJSON_AddNumberToObject(o, "type", type);
  cJSON_AddStringToObject(o, "name", name ? name : "NULL");
  cJSON_AddNumberToObject(o, "pos", pos);
  cJSON_AddNumberToObject(o, "status", status);
  cJSON_AddStringToObject(o, "memo", memo ? memo : "NULL");
  MIO_JSON_AddItemToArray(array, o);
  return o;
}

int GetItemTotalState(const uint8_t* states, int count) {
  bool all = true, failed = false;
  for (int i = 0; i < count; ++i) {
    all = all && states[i] == kCheckUntested;
    failed = failed || states[i] == kCheckFail;
  }
  return all ? 2 : failed ? 1 : 0;
}

std::string DAT_DaemonLogFile() { return platform::Path("daemonLog", "/usr/Vexlar/bin/daemon.log"); }
std::string DAT_ExportLogFolder() { return platform::Path("exportLogFolder", "/usr/Vexlar/bin/Middleware/log/"); }

int ParserDevice_SelfCheck_W(DAT_ProtocolOrvo* p) {
  printf("Got commmand ParserDevice_SelfCheck_W\n");
  MIO_JSONPtr body = RequestArray(p);
  BUSL_DeviceManage* dm = Device();
  if (!body) {
    p->Ack = ERR_F_IDERROR;
    return 0;
  }
  if (!dm) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  int result = 0;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    int32_t id = -1;
    if (!cJSON_IsObject(e) || !MIO_JSON_TryGetObjectItemInt(e, "deviceId", id) || id != DeviceId()) {
      p->Ack = ERR_F_IDERROR;
      result = 0;
      continue;
    }
    if (dm->isSelfChecking()) {
      printf("Device is aready in checking\n");
      p->Ack = ERR_F_REPEATERROR;
      result = 0;
      continue;
    }
    const int started = dm->SelfCheck();
    if (started == 0) {
      p->Ack = ERR_F_ACKOK;
      result = 1;
    } else {
      p->Ack = started == BUSL_DeviceSelfCheck::kBusy ? ERR_F_REPEATERROR
               : started == BUSL_DeviceSelfCheck::kUpgrading ? ERR_F_DEVICEUPGRADING
                                                             : ERR_F_INNERERROR;
      result = 0;
    }
  }
  return result;
}

int ParserDevice_SelfCheckSts_R(DAT_ProtocolOrvo* p) {
  printf("Got Command ParserDevice_SelfCheckSts_R\n");
  BUSL_DeviceManage* dm = Device();
  if (static_cast<int>(p->App4th.AproArg1) != DeviceId()) {
    printf("device cascade not support\n");
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  if (!dm || !dm->SelfCheckData) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  const SelfCheckResult_t& r = dm->SelfCheckData->SelfCheckResult;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON* nodes = MIO_JSON_CreateArray();
  if (!reply || !o || !nodes) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(nodes);
    LOG_ERROR("device_selfcheck_r_error");
    return 0;
  }
  MIO_JSON_AddItemToArray(reply.get(), o);
  cJSON_AddNumberToObject(o, "deviceId", p->App4th.AproArg1);
  cJSON_AddNumberToObject(o, "processStatus", r.processState);
  MIO_JSON_AddItemToObject(o, "nodes", nodes);
  bool ok = MainCtrl(nodes, r) && BackCard(nodes, r);
  for (int slot = 0; ok && slot < kSelfCheckSlots; ++slot)
    if (r.subCard[slot].CardType <= 2) ok = Card(nodes, slot, r.subCard[slot]);
  if (!ok) {
    LOG_ERROR("device_selfcheck_r_error");
    return 0;
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_HardLog_W(DAT_ProtocolOrvo* p) {
  MIO_JSONPtr body = RequestArray(p);
  if (!body) return 0;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(e) || !MIO_JSON_HasKey(e, "deviceId")) {
      p->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    BUSL_GetHardwareLogInstance()->ExportLog();
    const std::string folder = DAT_ExportLogFolder();
    MIO_CreateDirectory(folder.c_str());
    MIO_CopyFile(DAT_DaemonLogFile().c_str(), (folder + "daemon.log").c_str());
    sync();
  }
  return 1;
}
