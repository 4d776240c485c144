// Network, serial-port, language and local-time commands of the device class.
#include "DAT/DAT_ProtocolDeviceNet.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "DAT/DAT_DataClass.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kLanguageDir = "./data/language/";
constexpr const char* kLanguageFile = "./data/language/Language.json";
constexpr size_t kBodyPrintMax = 1024;
// The language report carries at most this many characters.
constexpr size_t kLanguageMax = kReportLanguageMax;

// Language file read-modify-writes of concurrent commands must not lose each other.
std::mutex gLanguageLock;

BUSL_DeviceManage* Device() {
  return gpVexlarBox != nullptr ? gpVexlarBox->DeviceManage.get() : nullptr;
}
int DeviceId() { return gpVexlarBox != nullptr ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

int Fail(DAT_ProtocolOrvo* protocol, ProtocalErrCode_TypeDef code) {
  protocol->Ack = code;
  return 0;
}

// Element 0 of an array body as an object; nullptr (code 2) otherwise. body keeps the tree.
MIO_JSON* FirstObject(DAT_ProtocolOrvo* protocol, MIO_JSONPtr* body) {
  DAT_RequestJson json = DAT_ParseRequestJson(protocol);
  if (!json || !cJSON_IsArray(json.get())) {
    LOG_ERROR("device command 0x%02X: body is not a JSON array", protocol->App4th.AproFucntionSel4th);
    protocol->Ack = ERR_F_VERIFYREQERROR;
    return nullptr;
  }
  MIO_JSON* element = MIO_JSON_GetArrayItem(json.get(), 0);
  if (!cJSON_IsObject(element)) {
    protocol->Ack = ERR_F_VERIFYREQERROR;
    return nullptr;
  }
  *body = MIO_JSONPtr(json.release());
  return element;
}

// One array element wrapping object, printed as the reply.
int ReplyObject(DAT_ProtocolOrvo* protocol, MIO_JSON* object) {
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  if (!array || object == nullptr || !MIO_JSON_AddItemToArray(array.get(), object)) {
    MIO_JSON_Delete(object);
    LOG_ERROR("device command 0x%02X: reply not made", protocol->App4th.AproFucntionSel4th);
    return Fail(protocol, ERR_F_INNERERROR);
  }
  if (!DAT_PrintReply(protocol, array.get())) {
    LOG_ERROR("device command 0x%02X: reply not printed", protocol->App4th.AproFucntionSel4th);
    return 0;
  }
  return 1;
}

void AddOctets(MIO_JSON* view, const char* name, const uint8_t b[4]) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (o == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    const std::string key = std::string(name) + std::to_string(i);
    cJSON_AddNumberToObject(o, key.c_str(), b[i]);
  }
  MIO_JSON_AddItemToObject(view, name, o);
}

// 0 read; ERR_F_VERIFYREQERROR when a member is missing or not an integer; ERR_F_IDERROR when
// one lies outside 0..255.
ProtocalErrCode_TypeDef ReadOctets(const MIO_JSON* parent, const char* name, uint8_t out[4]) {
  const MIO_JSON* o = MIO_JSON_GetObjectItem(parent, name);
  if (!cJSON_IsObject(o)) return ERR_F_VERIFYREQERROR;
  for (int i = 0; i < 4; ++i) {
    const std::string key = std::string(name) + std::to_string(i);
    int32_t v = 0;
    if (!MIO_JSON_TryGetObjectItemInt(o, key.c_str(), v)) return ERR_F_VERIFYREQERROR;
    if (v < 0 || v > 255) return ERR_F_IDERROR;
    out[i] = static_cast<uint8_t>(v);
  }
  return ERR_F_ACKOK;
}

// A language name: letters, digits, '-' and '_', short enough for the language report.
bool LanguageNameValid(const char* text) {
  const size_t n = strlen(text);
  if (n == 0 || n > kLanguageMax) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool WriteDefaultLanguage() {
  MIO_JSONPtr def(MIO_JSON_CreateObject());
  if (!def) return false;
  cJSON_AddStringToObject(def.get(), "lang", "null");
  return MIO_JSON_ToFile(kLanguageFile, def.get()) != 0;
}

void CheckLanguageLocked() {
  std::error_code ec;
  if (!std::filesystem::is_directory(kLanguageDir, ec)) {
    std::filesystem::create_directories(kLanguageDir, ec);
    LOG_DEBUG("dir is not exist cmd is %s", "create_directories ./data/language/");
  }
  const std::string gui = platform::Path("guiLanguageFile", "/usr/Vexlar/bin/GUI/Language.json");
  if (is_file(gui.c_str())) {
    // A language file the user interface installed replaces ours.
    std::filesystem::rename(gui, kLanguageFile, ec);
    if (ec && MIO_CopyFile(gui.c_str(), kLanguageFile)) unlink(gui.c_str());
    LOG_DEBUG("dir is not exist cmd is %s", "rename GUI/Language.json ./data/language/Language.json");
  }
  MIO_JSONPtr stored(MIO_JSON_FromFile(kLanguageFile));
  if (!stored) WriteDefaultLanguage();
}

MIO_JSON* GetLanguageLocked() {
  CheckLanguageLocked();
  MIO_JSON* o = MIO_JSON_FromFile(kLanguageFile);
  if (o == nullptr) LOG_DEBUG("get null");
  return o;
}

}  // namespace

const char* DAT_LanguageFile() { return kLanguageFile; }

MIO_JSON* getNetworkJson() {
  MIO_JSON* view = MIO_JSON_CreateObject();
  if (view == nullptr) return nullptr;
  uint8_t ip[4], mask[4], gateway[4];
  BUSL_DeviceInterfaceGetIP(ip);
  BUSL_DeviceInterfaceGetNetMask(mask);
  BUSL_DeviceInterfaceGetGateway(gateway);
  AddOctets(view, "ip", ip);
  AddOctets(view, "subnetMask", mask);
  AddOctets(view, "gateway", gateway);
  cJSON_AddNumberToObject(view, "dhcp", BUSL_DeviceInterfaceGetEthMode());
  cJSON_AddNumberToObject(view, "deviceId", DeviceId());
  return view;
}

void check_language() {
  std::lock_guard<std::mutex> guard(gLanguageLock);
  CheckLanguageLocked();
}

MIO_JSON* get_language() {
  std::lock_guard<std::mutex> guard(gLanguageLock);
  return GetLanguageLocked();
}

int set_language(const MIO_JSON* object) {
  if (object == nullptr) return -1;
  std::lock_guard<std::mutex> guard(gLanguageLock);
  CheckLanguageLocked();
  return MIO_JSON_ToFile(kLanguageFile, object) ? 0 : -1;
}

int ParserDevice_IP_R(DAT_ProtocolOrvo* protocol) {
  if (protocol->App4th.AproArg1 != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    return Fail(protocol, ERR_F_INNERERROR);
  }
  return ReplyObject(protocol, getNetworkJson());
}

int ParserDevice_IP_W(DAT_ProtocolOrvo* protocol) {
  DAT_RequestJson body = DAT_ParseRequestArray(protocol);
  if (!body) return 0;
  const MIO_JSON* e = MIO_JSON_GetArrayItem(body.get(), 0);
  if (!cJSON_IsObject(e)) return Fail(protocol, ERR_F_VERIFYREQERROR);
  {
    // Only the members this command uses reach the console, never whatever else came along.
    MIO_JSONPtr shown(MIO_JSON_CreateObject());
    for (const char* key : {"dhcp", "ip", "gateway", "subnetMask"})
      if (const MIO_JSON* v = MIO_JSON_GetObjectItem(e, key); v && shown)
        MIO_JSON_AddItemToObject(shown.get(), key, MIO_JSON_Copy(v));
    char text[kBodyPrintMax] = "";
    if (shown) MIO_JSON_PrintPreallocated(shown.get(), text, sizeof text);
    printf("============================================= ParserDevice_IP_W : %s\n", text);
  }

  int32_t dhcp = 0;
  if (MIO_JSON_HasKey(e, "dhcp") && !MIO_JSON_TryGetObjectItemInt(e, "dhcp", dhcp))
    return Fail(protocol, ERR_F_VERIFYREQERROR);
  if (dhcp != 0 && dhcp != 1) return Fail(protocol, ERR_F_IDERROR);

  bool ok = true;
  if (dhcp == 1) {
    ok = BUSL_DeviceInterfaceSetDhcp() == 0;
  } else {
    // Everything is checked before the first tool runs, so a refused request changes nothing.
    const bool hasIp = MIO_JSON_HasKey(e, "ip"), hasGateway = MIO_JSON_HasKey(e, "gateway");
    const bool hasMask = MIO_JSON_HasKey(e, "subnetMask");
    if (hasIp != hasGateway) return Fail(protocol, ERR_F_VERIFYREQERROR);
    uint8_t ip[4], gateway[4], mask[4];
    if (hasIp) {
      if (ProtocalErrCode_TypeDef c = ReadOctets(e, "ip", ip)) return Fail(protocol, c);
      if (ProtocalErrCode_TypeDef c = ReadOctets(e, "gateway", gateway)) return Fail(protocol, c);
      if (!BUSL_DeviceInterfaceIPValid(ip, gateway)) return Fail(protocol, ERR_F_IDERROR);
    }
    if (hasMask) {
      if (ProtocalErrCode_TypeDef c = ReadOctets(e, "subnetMask", mask)) return Fail(protocol, c);
      if (!BUSL_DeviceInterfaceNetMaskValid(mask)) return Fail(protocol, ERR_F_IDERROR);
    }
    if (hasIp) ok = BUSL_DeviceInterfaceSetIP(ip, gateway) == 0;
    if (hasMask) ok = BUSL_DeviceInterfaceSetNetMask(mask) == 0 && ok;
    ok = BUSL_DeviceInterfaceSetStatic() == 0 && ok;
  }
  ok = BUSL_DeviceInterfaceAddReportRoute() == 0 && ok;
  sync();
  return ok ? 1 : Fail(protocol, ERR_F_INNERERROR);
}

int ParserDevice_Com_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr || !dm->ComData) return Fail(protocol, ERR_F_VERIFYREQERROR);
  MIO_JSONPtr record;
  {
    MIO_ReadGuard guard(dm->rwlock);
    record = dm->ComData->DataToJson();
  }
  if (!record) return Fail(protocol, ERR_F_VERIFYREQERROR);
  return ReplyObject(protocol, record.release());
}

int ParserDevice_Com_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body;
  MIO_JSON* e = FirstObject(protocol, &body);
  if (e == nullptr) return 0;
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) return Fail(protocol, ERR_F_INNERERROR);
  switch (dm->UpdateDeviceCom(e)) {
    case 1: return 1;
    case BUSL_DeviceManage::kGeneralRefused: return Fail(protocol, ERR_F_IDERROR);
    case -1: return Fail(protocol, ERR_F_INNERERROR);
    default: return Fail(protocol, ERR_F_VERIFYREQERROR);
  }
}

int ParserDevice_Language_R(DAT_ProtocolOrvo* protocol) {
  MIO_JSON* o = get_language();
  if (o == nullptr) return Fail(protocol, ERR_F_VERIFYREQERROR);
  MIO_JSON_DeleteItemFromObjectCaseSensitive(o, "deviceId");
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  return ReplyObject(protocol, o);
}

int ParserDevice_Language_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body;
  MIO_JSON* e = FirstObject(protocol, &body);
  if (e == nullptr) return 0;
  // Without a language there is nothing to change.
  if (!MIO_JSON_HasKey(e, "lang")) return 1;
  const char* lang = MIO_JSON_GetObjectItemStr(e, "lang");
  if (lang == nullptr) return Fail(protocol, ERR_F_VERIFYREQERROR);
  if (!LanguageNameValid(lang)) {
    LOG_ERROR("language %.32s refused", lang);
    return Fail(protocol, ERR_F_IDERROR);
  }
  {
    std::lock_guard<std::mutex> guard(gLanguageLock);
    MIO_JSONPtr file(GetLanguageLocked());
    if (!file) return Fail(protocol, ERR_F_INNERERROR);
    MIO_JSON_DeleteItemFromObjectCaseSensitive(file.get(), "lang");
    cJSON_AddStringToObject(file.get(), "lang", lang);
    if (!MIO_JSON_ToFile(kLanguageFile, file.get())) return Fail(protocol, ERR_F_INNERERROR);
  }
  if (gpVexlarBox != nullptr && gpVexlarBox->ActiveReportManage)
    gpVexlarBox->ActiveReportManage->SendReportLanguageMode(lang);
  return 1;
}

int ParserDevice_LocalTime_R(DAT_ProtocolOrvo* protocol) {
  BUSL_DeviceManage* dm = Device();
  LocalTime_t t;
  if (dm == nullptr || dm->GetLocalTime(&t) != 0) return Fail(protocol, ERR_F_INNERERROR);
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON* time = MIO_JSON_CreateObject();
  if (o == nullptr || time == nullptr) {
    MIO_JSON_Delete(o);
    MIO_JSON_Delete(time);
    return Fail(protocol, ERR_F_INNERERROR);
  }
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  cJSON_AddNumberToObject(o, "automatic", t.automatic);
  cJSON_AddNumberToObject(time, "year", t.year);
  cJSON_AddNumberToObject(time, "month", t.month);
  cJSON_AddNumberToObject(time, "day", t.day);
  cJSON_AddNumberToObject(time, "hour", t.hour);
  cJSON_AddNumberToObject(time, "minute", t.minute);
  cJSON_AddNumberToObject(time, "second", t.second);
  MIO_JSON_AddItemToObject(o, "time", time);
  return ReplyObject(protocol, o);
}

int ParserDevice_LocalTime_W(DAT_ProtocolOrvo* protocol) {
  MIO_JSONPtr body;
  MIO_JSON* e = FirstObject(protocol, &body);
  if (e == nullptr) return 0;
  int32_t automatic = 0;
  if (!MIO_JSON_HasKey(e, "deviceId") || !MIO_JSON_TryGetObjectItemInt(e, "automatic", automatic))
    return Fail(protocol, ERR_F_VERIFYREQERROR);
  if (automatic < 0 || automatic > 255) return Fail(protocol, ERR_F_IDERROR);
  LocalTime_t t;
  t.automatic = static_cast<uint8_t>(automatic);
  if (t.automatic != 0) {
    const MIO_JSON* time = MIO_JSON_GetObjectItem(e, "time");
    if (!cJSON_IsObject(time)) return Fail(protocol, ERR_F_VERIFYREQERROR);
    int32_t v[6];
    static constexpr const char* kFields[6] = {"year", "month", "day", "hour", "minute", "second"};
    for (int i = 0; i < 6; ++i) {
      if (!MIO_JSON_TryGetObjectItemInt(time, kFields[i], v[i])) return Fail(protocol, ERR_F_VERIFYREQERROR);
      if (v[i] < 0 || v[i] > (i == 0 ? 65535 : 255)) return Fail(protocol, ERR_F_IDERROR);
    }
    t.year = static_cast<uint16_t>(v[0]);
    t.month = static_cast<uint8_t>(v[1]);
    t.day = static_cast<uint8_t>(v[2]);
    t.hour = static_cast<uint8_t>(v[3]);
    t.minute = static_cast<uint8_t>(v[4]);
    t.second = static_cast<uint8_t>(v[5]);
  }
  BUSL_DeviceManage* dm = Device();
  if (dm == nullptr) return Fail(protocol, ERR_F_INNERERROR);
  switch (dm->SetLocalTime(t)) {
    case 0: return 1;
    case BUSL_DeviceManage::kTimeRefused: return Fail(protocol, ERR_F_IDERROR);
    case BUSL_DeviceManage::kTimeBusy: return Fail(protocol, ERR_F_REPEATERROR);
    default: return Fail(protocol, ERR_F_INNERERROR);
  }
}

int ParserDevice_NomarkMode_R(DAT_ProtocolOrvo* protocol) {
  MIO_JSON* object = nullptr;
  if (!MIO_FileExist(DAT_CustomCfgFile)) {
    object = MIO_JSON_CreateObject();
    if (object) cJSON_AddNumberToObject(object, "nomarkMode", 0);
  } else {
    object = MIO_JSON_FromFile(DAT_CustomCfgFile);
    if (!cJSON_IsObject(object)) {
      MIO_JSON_Delete(object);
      LOG_ERROR("pJsonRoot is null");
      return Fail(protocol, ERR_F_INNERERROR);
    }
  }
  if (object) {
    MIO_JSON_DeleteItemFromObject(object, "deviceId");
    cJSON_AddNumberToObject(object, "deviceId", DeviceId());
  }
  return ReplyObject(protocol, object);
}

int ParserDevice_NomarkMode_W(DAT_ProtocolOrvo* protocol) {
  return DAT_DeviceWriteEach(protocol, {"deviceId"},
                             [](BUSL_DeviceManage* dm, MIO_JSON* e) { return dm->UpdateDeviceCustom(e) < 0 ? -1 : 0; });
}
