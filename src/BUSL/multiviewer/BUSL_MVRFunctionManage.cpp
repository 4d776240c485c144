// The multiviewer card's network and stream settings.
#include "BUSL/multiviewer/BUSL_MVRFunctionManage.h"

#include <cstring>

#include "BUSL/multiviewer/BUSL_MVRCardBlocks.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

const char* const kAddr[3] = {"ip", "subnetMask", "gateway"};

// The four octets of json's object key ("ip" -> "ip0".."ip3"), each 0..255, into out.
bool Octets(const MIO_JSON* json, const char* key, int out[4]) {
  const MIO_JSON* o = MIO_JSON_GetObjectItem(json, key);
  if (!cJSON_IsObject(o)) return false;
  for (int k = 0; k < 4; ++k) {
    const std::string name = std::string(key) + std::to_string(k);
    int32_t v = -1;
    if (!MIO_JSON_TryGetObjectItemInt(o, name.c_str(), v) || v < 0 || v > 255) return false;
    out[k] = v;
  }
  return true;
}

bool UrlFits(const MIO_JSON* v) {
  return cJSON_IsString(v) && strlen(v->valuestring) < kMVRUrlSize && IsUtf8Format(v->valuestring);
}

}  // namespace

int BUSL_MVRFunctionManage::Write(FuncModel_t func, int channel, uint8_t flag, e_protocol_type_t protocol,
                                  const uint8_t* data, size_t len) {
  if (!chassis.bus) return ERR_F_INNERERROR;
  pro_subcard_t pro{};
  pro.func_code = func;
  pro.subcard_info.slot_id = kMvrSlot;
  pro.subcard_info.model_id = chassis.slots ? chassis.slots->ModelId(kMvrSlot) : 0;
  pro.subcard_info.Flag = static_cast<en_communication_Flag>(flag);
  pro.subcard_info.channel = static_cast<uint16_t>(channel);
  pro.subcard_info.e_protocol_type = protocol;
  pro.subcard_info.data_len = static_cast<uint32_t>(len);
  pro.subcard_info.pdata = const_cast<uint8_t*>(data);
  return chassis.bus->WriteOutputCard(&pro);
}

bool BUSL_MVRFunctionManage::Loaded() {
  if (!MVRIPData)
    MVRIPData = DAT_DataClassCreateWithFile((nodePath + "MVRIp.json").c_str(), (devicePath + "MVRIP.json").c_str());
  return MVRIPData != nullptr;
}

void BUSL_MVRFunctionManage::FromRecord(int iface) {
  const std::string id = "id" + std::to_string(iface);
  uint8_t* dst[3] = {InterfaceIp[iface].ip, InterfaceIp[iface].sub_mask, InterfaceIp[iface].gate_way};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 4; ++k) {
      const std::string key = std::string(kAddr[a]) + std::to_string(k);
      dst[a][3 - k] = static_cast<uint8_t>(MVRIPData->GetObject3Int(id.c_str(), kAddr[a], key.c_str(), 0));
    }
}

int BUSL_MVRFunctionManage::SetMVR_Netmode(int slot) {
  if (slot != kMvrSlot) return 0;
  const int ack = Write(OUTPUTCARD_MVRNETMODE, 0, Mode_FPGA, PROTOCOL_TYPE_VER1, &net_mode, 1);
  if (ack != 0) LOG_ERROR("Write net_mode ack=%d", ack);
  return ack == 0 ? 0 : -1;
}

int BUSL_MVRFunctionManage::SendMVRCardInterfaceIp(int slot, int iface) {
  if (slot != kMvrSlot || iface < 0 || iface > 1) return -1;
  LOG_INFO("subcard info slot_id:%d,channel:%d,func_code:%d", slot, iface, OUTPUTCARD_MVRIP);
  const int ack = Write(OUTPUTCARD_MVRIP, iface, Mode_FPGA, PROTOCOL_TYPE_VER1, InterfaceIp[iface].ip, 12);
  return ack == 0 ? 0 : -1;
}

int BUSL_MVRFunctionManage::GetMVR_InterfaceIp(int slot, int iface) {
  if (slot != kMvrSlot || iface < 0 || iface > 1) return ERR_F_IDERROR;
  if (!chassis.bus) return ERR_F_INNERERROR;
  MVRInterfaceIp_t read{};
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_MVRIP;
  pro.subcard_info.slot_id = kMvrSlot;
  pro.subcard_info.model_id = chassis.slots ? chassis.slots->ModelId(kMvrSlot) : 0;
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.channel = static_cast<uint16_t>(iface);
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  pro.subcard_info.data_len = sizeof read;
  pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&read);
  const int ack = chassis.bus->ReadOutputCard(&pro);
  if (ack != 0) {
    LOG_ERROR("Read IP interface_id = %d, ack=%d", iface, ack);
    return ack;
  }
  InterfaceIp[iface] = read;
  return 0;
}

int BUSL_MVRFunctionManage::SendUrl(int channel, const std::string& url) {
  uint8_t buf[kMVRUrlSize] = {};
  memcpy(buf, url.data(), std::min(url.size(), kMVRUrlSize - 1));
  const e_protocol_type_t protocol = chassis.slots ? chassis.slots->ProtocolType(kMvrSlot) : PROTOCOL_TYPE_VER1;
  return Write(OUTPUTCARD_MVRURL, channel, Mode_MCU, protocol, buf, sizeof buf) == 0 ? 0 : -1;
}

int BUSL_MVRFunctionManage::SetMVRIPData(int slot) {
  if (slot != kMvrSlot || !Loaded()) return -1;
  net_mode = static_cast<uint8_t>(MVRIPData->GetInt("mode", 1));
  wan_id = static_cast<uint8_t>(MVRIPData->GetInt("wanId", 0));
  int r = SetMVR_Netmode(slot);
  for (int i = 0; i < 2; ++i) {
    FromRecord(i);
    r = SendMVRCardInterfaceIp(slot, i);
  }
  char url[kMVRUrlSize] = {};
  MVRIPData->GetObjectString("encoding", "mvrUrl", url, sizeof url);
  mvrUrl = url;
  memset(url, 0, sizeof url);
  MVRIPData->GetObjectString("encoding", "echoUrl", url, sizeof url);
  echoUrl = url;
  SendUrl(0, mvrUrl);
  r = SendUrl(1, echoUrl);
  return r;
}

int BUSL_MVRFunctionManage::SetMVR_InterfaceIp(int slot, const MIO_JSON* json) {
  if (slot != kMvrSlot || !json) return 0;
  if (!Loaded()) return -1;
  int32_t mode = -1, wan = -1;
  if (!MIO_JSON_TryGetObjectItemInt(json, "mode", mode) || mode < 0 || mode > 255 ||
      !MIO_JSON_TryGetObjectItemInt(json, "wanId", wan) || wan < 0 || wan > 1)
    return -1;
  const MIO_JSON* ips = MIO_JSON_GetObjectItem(json, "ips");
  const int n = cJSON_IsArray(ips) ? MIO_JSON_GetArraySize(ips) : 0;
  // Every address must be whole and in range before anything is stored or sent.
  for (int e = 0; e < n; ++e) {
    int oct[4];
    for (const char* a : kAddr)
      if (!Octets(MIO_JSON_GetArrayItem(ips, e), a, oct)) return -1;
  }
  net_mode = static_cast<uint8_t>(mode);
  wan_id = static_cast<uint8_t>(wan);
  MVRIPData->SetInt("mode", mode);
  MVRIPData->SetInt("wanId", wan);
  MVRIPData->SetInt("dhcp", 0);
  int result = SetMVR_Netmode(slot);
  for (int e = 0; e < n; ++e) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(ips, e);
    int32_t id = -1;
    int oct[3][4];
    bool ok = MIO_JSON_TryGetObjectItemInt(item, "id", id) && id >= 0 && id <= 1;
    for (int a = 0; ok && a < 3; ++a) ok = Octets(item, kAddr[a], oct[a]);
    if (!ok) {
      MVRIPData->Save();
      return -1;
    }
    const std::string key = "id" + std::to_string(id);
    uint8_t* dst[3] = {InterfaceIp[id].ip, InterfaceIp[id].sub_mask, InterfaceIp[id].gate_way};
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 4; ++k) {
        dst[a][3 - k] = static_cast<uint8_t>(oct[a][k]);
        MVRIPData->SetObject3Int(key.c_str(), kAddr[a], (std::string(kAddr[a]) + std::to_string(k)).c_str(), oct[a][k]);
      }
    if (SendMVRCardInterfaceIp(slot, id) != 0) result = -1;
  }
  if (!MVRIPData->Save()) return -1;
  return result;
}

int BUSL_MVRFunctionManage::SetMVR_Encode(int slot, const MIO_JSON* json) {
  if (slot != kMvrSlot || !json) return 0;
  if (!Loaded()) return -1;
  const MIO_JSON* urls[2] = {MIO_JSON_GetObjectItem(json, "mvrUrl"), MIO_JSON_GetObjectItem(json, "echoUrl")};
  // A URL the card cannot hold whole is refused rather than cut.
  for (const MIO_JSON* u : urls)
    if (u && !UrlFits(u)) return -1;
  int result = 0;
  const char* keys[2] = {"mvrUrl", "echoUrl"};
  std::string* bufs[2] = {&mvrUrl, &echoUrl};
  for (int i = 0; i < 2; ++i) {
    if (!urls[i]) continue;
    *bufs[i] = urls[i]->valuestring;
    MVRIPData->SetObjectString("encoding", keys[i], urls[i]->valuestring);
    if (SendUrl(i, *bufs[i]) != 0) result = -1;
  }
  if (!MVRIPData->Save()) return -1;
  return result;
}
