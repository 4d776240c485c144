// Firmware device commands (see DAT_ProtocolDeviceFirmware.h).
#include "DAT/DAT_ProtocolDeviceFirmware.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace {

const char* const kInnerVersion = "app202304171114";
const char* const kCtrlBrief = "2023.04.17 MAIN CTRL ";

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
BUSL_UpgradeManage* Upgrade() { return gpVexlarBox ? gpVexlarBox->UpgradeManage.get() : nullptr; }
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

// A fixed-size text field, possibly without its NUL.
std::string Field(const char* s, size_t n) { return std::string(s, strnlen(s, n)); }
template <size_t N>
std::string Field(const char (&s)[N]) {
  return Field(s, N);
}

std::string Sn(const uint8_t* sn, bool upper) {
  char out[17];
  for (int i = 0; i < 8; ++i) snprintf(out + 2 * i, 3, upper ? "%02X" : "%02x", sn[i]);
  return out;
}

std::string HardVer(uint16_t v) {
  char out[16];
  snprintf(out, sizeof out, "%d.%d", v >> 8, v & 0xFF);
  return out;
}

void Str(MIO_JSON* o, const char* key, const std::string& text) {
  cJSON_AddStringToObject(o, key, text.c_str());
}
void Utf8(MIO_JSON* o, const char* key, const std::string& text) { Str(o, key, contentIsUtf8(text)); }

MIO_JSON* Child(MIO_JSON* parent, const char* key) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (o && !MIO_JSON_AddItemToObject(parent, key, o)) {
    MIO_JSON_Delete(o);
    return nullptr;
  }
  return o;
}

// {"version", "brief", "internalver"} of a version entry, and for the cards' MCU and FPGA the
// chip and function briefs.
template <typename V>
void Chip(MIO_JSON* parent, const char* key, const V& v, bool briefs) {
  MIO_JSON* o = Child(parent, key);
  if (!o) return;
  Utf8(o, "version", Field(v.version));
  Utf8(o, "brief", Field(v.brief));
  Utf8(o, "internalver", Field(v.internalver));
  if constexpr (requires { v.chip_brief; }) {
    if (briefs) {
      Utf8(o, "chipBrief", Field(v.chip_brief));
      Str(o, "funcBrief", "");  // the cards' records keep no function brief
    }
  }
}

void Card(MIO_JSON* array, int slot, const BUSL_SlotManage& s, int type) {
  SubCard_BaseInfo_t base;
  SubCard_Version_t ver[6];
  {
    std::lock_guard<std::mutex> lock(s.lock);
    base = s.SubCard_BaseInfo;
    std::memcpy(static_cast<void*>(ver), s.SubCardVersion, sizeof ver);
  }
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return;
  Utf8(o, "version", Field(ver[0].version));
  cJSON_AddNumberToObject(o, "modelId", base.model_id);
  Utf8(o, "brief", Field(ver[0].brief));
  cJSON_AddNumberToObject(o, "slotId", slot);
  Str(o, "sn", Sn(base.Controllor_SN, false));
  Str(o, "hardver", HardVer(base.Hardware_Version));
  if (type == EN_OUT || type == EN_SENDER) {
    Chip(o, "MCU", ver[1], false);
    if (type == EN_SENDER) {
      Chip(o, "FPGA_A", ver[2], false);
      Chip(o, "FPGA_B", ver[3], false);
    } else {
      Chip(o, "FPGA", ver[2], false);
    }
  } else {
    Chip(o, "MCU", ver[1], true);
    Chip(o, "FPGA", ver[2], true);
  }
  MIO_JSON_AddItemToArray(array, o);
}

}  // namespace

std::string contentIsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || i + len > n) return "";
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return "";
    i += len;
  }
  return text;
}

int ParserDevice_Firware_R(DAT_ProtocolOrvo* p) {
  if (static_cast<int>(p->App4th.AproArg1) != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    p->Ack = ERR_F_INNERERROR;
    return 1;
  }
  BUSL_DeviceManage* dm = Device();
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!reply || !o || !MIO_JSON_AddItemToArray(reply.get(), o)) {
    MIO_JSON_Delete(o);
    LOG_ERROR("device_firmware_r_error");
    return 0;
  }
  cJSON_AddNumberToObject(o, "deviceId", p->App4th.AproArg1);
  Str(o, "version", "");
  Str(o, "brief", "Vexlar");

  MIO_JSON* ctrl = Child(o, "mainControl");
  if (!ctrl) {
    LOG_ERROR("device_firmware_r_error");
    return 0;
  }
  Str(ctrl, "version", "");
  cJSON_AddNumberToObject(ctrl, "modelId", kModelIdMainCtrl);
  Str(ctrl, "brief", kCtrlBrief);
  uint8_t sn[8] = {};  // the controller's own serial number is not readable on this board
  Str(ctrl, "sn", Sn(sn, true));
  Str(ctrl, "hardver", "1.0");
  for (const char* key : {"ARM", "FPGA"}) {
    MIO_JSON* c = Child(ctrl, key);
    if (!c) continue;
    Str(c, "version", "");
    Str(c, "internalver", kInnerVersion);
    Str(c, "brief", kCtrlBrief);
  }

  BUSL_BackBoardManage* bb = dm ? dm->BackBoardData.get() : nullptr;
  if (MIO_JSON* aux = Child(o, "auxcard")) {
    BackBoard_baseInfo_t base = bb ? bb->GetBaseInfo() : BackBoard_baseInfo_t{};
    BackCard_Version_t ver[4] = {};
    if (bb) std::memcpy(static_cast<void*>(ver), bb->BackCardVersion, sizeof ver);
    Utf8(aux, "version", Field(ver[0].version));
    cJSON_AddNumberToObject(aux, "modelId", base.model_id);
    Utf8(aux, "brief", Field(ver[0].brief));
    Str(aux, "sn", Sn(base.controllor_SN, false));
    Str(aux, "hardver", HardVer(base.hardware_version));
    Chip(aux, "MCU", ver[1], false);
    Chip(aux, "FPGA_A", ver[2], false);
    Chip(aux, "FPGA_B", ver[3], false);
  }
  if (MIO_JSON* back = Child(o, "backboard")) {
    const BUSL_BackMcuManage* mcu = dm ? dm->BackMcuManage.get() : nullptr;
    SubCard_BaseInfo1_t base = mcu ? mcu->back_mcu_info : SubCard_BaseInfo1_t{};
    SubCard_Version1_t v0{}, v1{};
    if (mcu) v0 = mcu->SubCardVersion[0], v1 = mcu->SubCardVersion[1];
    Str(back, "version", Field(v0.version));
    cJSON_AddNumberToObject(back, "modelId", kModelIdBackMcu);
    Str(back, "brief", Field(v0.brief));
    Str(back, "sn", Sn(base.Controllor_SN, false));
    Str(back, "hardver", HardVer(base.Hardware_Version));
    if (MIO_JSON* m = Child(back, "MCU")) {
      Str(m, "version", Field(v1.version));
      Str(m, "brief", Field(v1.brief));
      Str(m, "internalver", Field(v1.internalver));
    }
  }
  if (dm && dm->SlotData[60].card_type.load() == EN_MVR) {
    MIO_JSON* tmp = MIO_JSON_CreateArray();
    Card(tmp, 60, dm->SlotData[60], EN_MVR);
    MIO_JSON* mvr = MIO_JSON_DetachItemViaPointer(tmp, MIO_JSON_GetArrayItem(tmp, 0));
    MIO_JSON_Delete(tmp);
    if (mvr) {
      MIO_JSON_DeleteItemFromObject(mvr, "modelId");
      cJSON_AddNumberToObject(mvr, "modelId", kModelIdMvrCard);
      MIO_JSON_AddItemToObject(o, "mvrCard", mvr);
    }
  }
  MIO_JSON* inputs = MIO_JSON_CreateArray();
  MIO_JSON* outputs = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToObject(o, "inputCard", inputs);
  MIO_JSON_AddItemToObject(o, "outputCard", outputs);
  if (dm) {
    for (int i = 0; i < 40; ++i) {
      int slot = i < 20 ? i : 2 * i - 19;
      if (dm->SlotData[slot].card_type.load() == EN_IN) Card(inputs, slot, dm->SlotData[slot], EN_IN);
    }
    for (int slot = 20; slot <= 58; slot += 2) {
      int type = dm->SlotData[slot].card_type.load();
      if (type == EN_OUT || type == EN_SENDER) Card(outputs, slot, dm->SlotData[slot], type);
    }
  }
  return DAT_PrintReply(p, reply.get());
}

namespace {

// A section's text member: absent keeps the previous value; a text that is not a string or
// does not fit the record refuses the request.
bool Text(const MIO_JSON* section, const char* key, char (&dst)[kUpgradeTextLen]) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(section, key);
  if (!v) return true;
  if (!cJSON_IsString(v) || !v->valuestring || strlen(v->valuestring) >= kUpgradeTextLen) {
    LOG_ERROR("upgrade request: bad \"%s\"", key);
    return false;
  }
  snprintf(dst, sizeof dst, "%s", v->valuestring);
  return true;
}

bool Int(const MIO_JSON* o, const char* key, int32_t lo, int32_t hi, int32_t* out) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(o, key);
  if (!v) return true;
  int32_t x;
  if (!MIO_JSON_TryGetObjectItemInt(o, key, x) || x < lo || x > hi) {
    LOG_ERROR("upgrade request: bad \"%s\"", key);
    return false;
  }
  *out = x;
  return true;
}

// The sections of one card object into entries, the record carrying over what a section
// leaves out.
bool Card(const MIO_JSON* card, bool slotted, bool xml, BUSL_UpgradeCfgInfo& rec,
          std::vector<BUSL_UpgradeCfgInfo>& out, const char* what) {
  if (!card || !cJSON_IsObject(card)) return false;
  int32_t model = rec.model_id, slot = rec.slot_list[0];
  if (!Int(card, "modelId", 0, 0xFFFF, &model)) return false;
  rec.model_id = static_cast<uint16_t>(model);
  // Slot ids are checked by the manager, which refuses a section of a slot out of range.
  if (slotted && !Int(card, "slotID", 0, 255, &slot)) return false;
  rec.slot_list[0] = static_cast<uint8_t>(slot);
  const MIO_JSON* sections = MIO_JSON_GetObjectItem(card, "sections");
  if (!sections || !cJSON_IsArray(sections)) return false;
  for (int i = 0; i < MIO_JSON_GetArraySize(sections); ++i) {
    const MIO_JSON* s = MIO_JSON_GetArrayItem(sections, i);
    if (!s || !cJSON_IsObject(s)) return false;
    int32_t code = rec.chip_type;
    if (!Int(s, "code", INT32_MIN, INT32_MAX, &code)) return false;
    rec.chip_type = code;
    if (!Text(s, "filePath", rec.filepath) || !Text(s, "name", rec.name)) return false;
    if (xml && !Text(s, "xmlPath", rec.xmlpath)) return false;
    if (slotted)
      printf("%s count %d modelId 0x%x slot 0x%x chip 0x%x\n", what, i, rec.model_id,
             rec.slot_list[0], static_cast<unsigned>(rec.chip_type));
    out.push_back(rec);
  }
  return true;
}

bool Element(const MIO_JSON* item, BUSL_UpgradeCfgInfo& rec, std::vector<BUSL_UpgradeCfgInfo>& out) {
  if (!item || !cJSON_IsObject(item)) return false;
  printf("Upgrade Json start step2 ctlcard\n");
  if (const MIO_JSON* c = MIO_JSON_GetObjectItem(item, "mainControl"))
    if (!Card(c, false, false, rec, out, "mainControl")) return false;
  printf("Upgrade Json start step3 mvrCard\n");
  if (const MIO_JSON* c = MIO_JSON_GetObjectItem(item, "mvrCard"))
    if (!Card(c, true, true, rec, out, "mvrCard")) return false;
  static const char* const kLists[2] = {"inputCard", "outputCard"};
  for (int k = 0; k < 2; ++k) {
    printf(k ? "Upgrade Json start step5 outputcard\n" : "Upgrade Json start step4 inputcard\n");
    const MIO_JSON* list = MIO_JSON_GetObjectItem(item, kLists[k]);
    if (!list) continue;
    if (!cJSON_IsArray(list)) return false;
    for (int i = 0; i < MIO_JSON_GetArraySize(list); ++i)
      if (!Card(MIO_JSON_GetArrayItem(list, i), true, true, rec, out, kLists[k])) return false;
  }
  printf("Upgrade Json start step6 auxcard\n");
  if (const MIO_JSON* c = MIO_JSON_GetObjectItem(item, "auxcard"))
    if (!Card(c, false, true, rec, out, "auxcard")) return false;
  printf("Upgrade Json start step7 backboard\n");
  if (const MIO_JSON* c = MIO_JSON_GetObjectItem(item, "backboard"))
    if (!Card(c, false, true, rec, out, "backboard")) return false;
  return true;
}

}  // namespace

int ParserDevice_Firmwareupgrade_W(DAT_ProtocolOrvo* p) {
  printf("Got commmand Firmwareupgrade_W\n");
  BUSL_UpgradeManage* m = Upgrade();
  if (!m) {
    p->Ack = ERR_F_INNERERROR;
    return 0;
  }
  if (m->PermitTryWrite() != 0) {
    p->Ack = ERR_F_REPEATERROR;
    LOG_ERROR("device is already updating got another update commond");
    return 0;
  }
  struct Release {
    BUSL_UpgradeManage* m;
    ~Release() { m->PermitRelease(); }
  } release{m};
  if (m->sta) {
    p->Ack = ERR_F_REPEATERROR;
    LOG_ERROR("device is already updating got another update commond");
    return 0;
  }
  printf("Upgrade Json start step1\n");
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    p->Ack = ERR_F_VERIFYREQERROR;
    return 0;
  }
  // The whole request is read before anything changes, so a refused request leaves the last
  // upgrade's list and report as they were, and the run starts once with its complete list.
  BUSL_UpgradeCfgInfo rec;
  std::vector<BUSL_UpgradeCfgInfo> entries;
  for (int i = 0; i < MIO_JSON_GetArraySize(body.get()); ++i) {
    if (!Element(MIO_JSON_GetArrayItem(body.get(), i), rec, entries)) {
      p->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
  }
  BUSL_InitFWUpgradeModel(m);
  for (const auto& e : entries) m->AddCfgFile(e);
  {
    std::lock_guard<std::mutex> lock(m->list_mutex);
    m->jsonDevArray.reset(MIO_JSON_Copy(body.get()));
  }
  m->FirmwareUpgrade();
  DAT_ReplyEmpty(p);
  return 1;
}

int ParserDevice_Firmwareupgrade_R(DAT_ProtocolOrvo* p) {
  BUSL_UpgradeManage* m = Upgrade();
  MIO_JSONPtr report(m ? m->report_list() : nullptr);
  if (!report) {
    p->Ack = ERR_F_DEVICENOTUPGRADE;
    return 0;
  }
  return DAT_PrintReply(p, report.get());
}
