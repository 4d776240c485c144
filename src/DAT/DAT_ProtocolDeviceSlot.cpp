// Device overview, slot, interface and slot-function commands of the device class.
#include "DAT/DAT_ProtocolDeviceSlot.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_ChassisMonitors.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolDeviceNet.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"
#include "platform/Platform.h"

namespace {

constexpr int kMainControlModel = 0x751E;
constexpr int kDefaultVideoMode = 2;
constexpr uint16_t kModelInput7B02 = 0x7B02;
constexpr int kPowerRecords = 4;
constexpr int kFans = 10;
constexpr int kAddressTypes = 3;
const char* const kAddr[kAddressTypes] = {"ip", "subnetMask", "gateway"};

// Multiviewer settings are read and written from several connections; the card's record has
// no lock of its own.
std::mutex gMvrLock;

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
BUSL_IPCManage_t* IPCards() { return gpVexlarBox ? gpVexlarBox->IPCCard.get() : nullptr; }
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
int DeviceType() { return gpVexlarBox ? gpVexlarBox->DeviceType.load() : 0; }

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

// Sets key to a number, replacing a member of that name the object already has.
void SetNumber(MIO_JSON* o, const char* key, double value) {
  MIO_JSON_DeleteItemFromObject(o, key);
  cJSON_AddNumberToObject(o, key, value);
}

int Fail(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// Link and light ports of a sending card model; 0 and 0 for other models.
void SenderPorts(uint16_t model, int* links, int* lights) {
  *links = model == kModelSender7B46 ? 16 : model == kModelSender7B48 ? 20 : model == kModelSender7B4A ? 32 : 0;
  *lights = model == kModelSender7B46 ? 2 : model == kModelSender7B4A ? 4 : 0;
}

MIO_JSON* PortStates(const uint8_t* states, int n) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  char name[16];
  for (int k = 0; k < n; ++k) {
    snprintf(name, sizeof name, "link%d", k);
    cJSON_AddNumberToObject(o, name, states[k]);
  }
  return o;
}

// "linkstatus" and, for models with light ports, "lightstatus".
bool AddLinkStatus(const BUSL_SlotManage& rec, uint16_t model, MIO_JSON* o) {
  int links = 0, lights = 0;
  SenderPorts(model, &links, &lights);
  uint8_t states[sizeof rec.link_status];
  {
    std::lock_guard<std::mutex> g(rec.lock);
    memcpy(states, rec.link_status, sizeof states);
  }
  MIO_JSON* l = PortStates(states, links);
  if (!l) return false;
  MIO_JSON_AddItemToObject(o, "linkstatus", l);
  if (lights == 0) return true;
  MIO_JSON* s = PortStates(states + links, lights);
  if (!s) return false;
  MIO_JSON_AddItemToObject(o, "lightstatus", s);
  return true;
}

struct Interfaces {
  const BUSL_SlotManage& rec;
  int slot;
  const int32_t* used;  // the use table in the overview, nullptr in the slot read
  MIO_JSON* list;
  bool ok = true;

  int Int(int j, const char* key, int def) const { return rec.InterfaceInt(j, key, def); }
  int Used(int j) const { return used && used[slot * kSlotInterfaces + j] > 0 ? 1 : 0; }

  void Entry(int ft, int sig, int id, int type, int usedOf) {
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e) {
      ok = false;
      return;
    }
    cJSON_AddNumberToObject(e, "functionType", ft);
    cJSON_AddNumberToObject(e, "iSignal", sig);
    cJSON_AddNumberToObject(e, "interfaceId", id);
    cJSON_AddNumberToObject(e, "interfaceType", type);
    if (used) cJSON_AddNumberToObject(e, "isUsed", Used(usedOf));
    MIO_JSON_AddItemToArray(list, e);
  }

  // The two connectors of interface j (HDMI 2.0 and DP 1.2): a DP function shows on the
  // second; the overview shows the signal only on the connector in use.
  void Pair(int j, int firstId) {
    const int ft = Int(j, "functionType", FUNC_IDLE), sig = Int(j, "iSignal", 0);
    const bool dp = ft == FUNC_DP_1_2;
    Entry(dp ? FUNC_IDLE : ft, used && dp ? 0 : sig, firstId, INTF_HDMI_2_0, j);
    Entry(dp ? FUNC_DP_1_2 : FUNC_IDLE, used && !dp ? 0 : sig, firstId + 1, INTF_DP_1_2, j);
  }

  void Whole(int j) {
    MIO_JSONPtr r;
    {
      std::lock_guard<std::mutex> g(rec.lock);
      if (rec.IntefaceData[j].BaseData) r = rec.IntefaceData[j].BaseData->DataToJson();
    }
    if (!r) {
      ok = false;  // the listing goes on; the reply fails
      return;
    }
    if (used) SetNumber(r.get(), "isUsed", Used(j));
    MIO_JSON_AddItemToArray(list, r.release());
  }

  void Build(uint16_t model) {
    if (model == kModelInput7B03) {
      Pair(0, 0);
    } else if (model == kModelInput7B02) {
      Entry(0, Int(0, "iSignal", 0), 0, INTF_EXP, 0);
      Entry(0, 0, 1, INTF_EXP, 0);
    } else if (model == kModelInput7B09) {
      for (int j = 0; j < kSlotInterfaces; ++j) {
        const int ft = Int(j, "functionType", FUNC_IDLE);
        if (ft == FUNC_IDLE) continue;
        if (j == 0 && Int(1, "functionType", FUNC_IDLE) == FUNC_IDLE) {
          const int type = Int(0, "interfaceType", 0);
          if (type == INTF_DP_1_2) Entry(ft, Int(0, "iSignal", 0), 0, INTF_DP_1_2, 0);
          else if (type == INTF_HDMI_2_0) Pair(0, 0);
          continue;
        }
        Pair(j, 2 * j);
      }
    } else {
      const int count = model == kModelOutput7B49 ? 2 : kSlotInterfaces;
      for (int j = 0; j < count; ++j)
        if (Int(j, "interfaceType", 0) != 0) Whole(j);
    }
  }
};

// "interfaces" of a slot into o; false when an entry could not be made.
bool AddInterfaces(const BUSL_SlotManage& rec, int slot, uint16_t model, const int32_t* used, MIO_JSON* o) {
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return false;
  MIO_JSON_AddItemToObject(o, "interfaces", list);
  Interfaces intf{rec, slot, used, list};
  intf.Build(model);
  return intf.ok;
}

MIO_JSONPtr SlotJson(const BUSL_SlotManage& rec) {
  std::lock_guard<std::mutex> g(rec.lock);
  return rec.SlotData ? rec.SlotData->DataToJson() : nullptr;
}

MIO_JSONPtr RecordJson(const std::unique_ptr<DAT_DataClass>& rec) { return rec ? rec->DataToJson() : nullptr; }

MIO_JSON* Octets(const char* name, const uint8_t v[4], bool reversed) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  for (int k = 0; k < 4; ++k)
    cJSON_AddNumberToObject(o, (std::string(name) + std::to_string(k)).c_str(), reversed ? v[3 - k] : v[k]);
  return o;
}

// One "ips" element. The multiviewer keeps each address least significant octet first, the IP
// decoding card's record most significant first.
MIO_JSON* IpsEntry(int id, const uint8_t* const addr[3], const uint8_t mac[6], bool reversed) {
  MIO_JSON* e = MIO_JSON_CreateObject();
  if (!e) return nullptr;
  cJSON_AddNumberToObject(e, "id", id);
  for (int a = 0; a < kAddressTypes; ++a) {
    MIO_JSON* oct = Octets(kAddr[a], addr[a], reversed);
    if (!oct) {
      MIO_JSON_Delete(e);
      return nullptr;
    }
    MIO_JSON_AddItemToObject(e, kAddr[a], oct);
  }
  MIO_JSON* m = MIO_JSON_CreateObject();
  if (!m) {
    MIO_JSON_Delete(e);
    return nullptr;
  }
  for (int k = 0; k < 6; ++k) cJSON_AddNumberToObject(m, ("mac" + std::to_string(k)).c_str(), mac[k]);
  MIO_JSON_AddItemToObject(e, "mac", m);
  return e;
}

bool AddMvrNetwork(BUSL_MVRFunctionManage& mvr, MIO_JSON* o) {
  std::lock_guard<std::mutex> g(gMvrLock);
  MIO_JSON* net = MIO_JSON_CreateObject();
  MIO_JSON* ips = MIO_JSON_CreateArray();
  MIO_JSON* enc = MIO_JSON_CreateObject();
  if (!net || !ips || !enc) {
    MIO_JSON_Delete(net);
    MIO_JSON_Delete(ips);
    MIO_JSON_Delete(enc);
    return false;
  }
  cJSON_AddNumberToObject(net, "mode", mvr.net_mode);
  cJSON_AddNumberToObject(net, "wanId", mvr.wan_id);
  MIO_JSON_AddItemToObject(net, "ips", ips);
  MIO_JSON_AddItemToObject(o, "network", net);
  for (int n = 0; n < 2; ++n) {
    const MVRInterfaceIp_t& f = mvr.InterfaceIp[n];
    const uint8_t* addr[3] = {f.ip, f.sub_mask, f.gate_way};
    MIO_JSON* e = IpsEntry(n, addr, f.mac_addr, true);
    if (!e) {
      MIO_JSON_Delete(enc);
      return false;
    }
    MIO_JSON_AddItemToArray(ips, e);
  }
  cJSON_AddStringToObject(enc, "mvrUrl", mvr.mvrUrl.c_str());
  cJSON_AddStringToObject(enc, "echoUrl", mvr.echoUrl.c_str());
  MIO_JSON_AddItemToObject(o, "encoding", enc);
  return true;
}

bool AddIpcNetwork(int slot, MIO_JSON* o) {
  BUSL_IPCManage_t* cards = IPCards();
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  const int mode = card && card->cardData ? card->cardData->GetInt("videoMode", kDefaultVideoMode) : kDefaultVideoMode;
  cJSON_AddNumberToObject(o, "ipcMode", mode);
  cJSON_AddNumberToObject(o, "hardwareType", card ? card->hardware_type : 0);
  if (!card) return true;
  cards->get_ipccard_ip_info(slot);  // refresh from the card; the stored values stand otherwise
  const BUSL_IPCIpManage_t& ip = card->IPCIp;
  MIO_JSON* net = MIO_JSON_CreateObject();
  MIO_JSON* ips = MIO_JSON_CreateArray();
  if (!net || !ips) {
    MIO_JSON_Delete(net);
    MIO_JSON_Delete(ips);
    return false;
  }
  cJSON_AddNumberToObject(net, "mode", ip.net_mode);
  cJSON_AddNumberToObject(net, "wanId", ip.wan_id);
  cJSON_AddNumberToObject(net, "dhcp", ip.dhcp);
  MIO_JSON_AddItemToObject(net, "ips", ips);
  MIO_JSON_AddItemToObject(o, "network", net);
  for (int n = 0; n < 2; ++n) {
    const IPCIp_t& f = ip.IntfIp[n];
    const uint8_t* addr[3] = {f.ip, f.sub_mask, f.gate_way};
    MIO_JSON* e = IpsEntry(n, addr, f.mac_addr, false);
    if (!e) return false;
    MIO_JSON_AddItemToArray(ips, e);
  }
  return true;
}

// The control port's link state: the integer in the carrier file, 0 when none can be read.
int CarrierState() {
  std::ifstream f(DAT_DeviceCarrierFile());
  int v = 0;
  if (!(f >> v)) return 0;
  return v;
}

bool AddSlotList(BUSL_DeviceManage* dm, MIO_JSON* device) {
  static_assert(kInterfaceUseCount == kSlotCount * kSlotInterfaces);
  std::vector<int32_t> used(kInterfaceUseCount, 0);
  BUSL_InterfaceUsedAnalysis(used.data());
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return false;
  MIO_JSON_AddItemToObject(device, "slotList", list);
  bool ok = true;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const BUSL_SlotManage& rec = dm->SlotData[slot];
    MIO_JSONPtr s = SlotJson(rec);
    if (!s) {
      ok = false;
      continue;
    }
    MIO_JSON* o = s.release();
    MIO_JSON_AddItemToArray(list, o);
    if (MIO_JSON_GetObjectItemInt(o, "cardType") == 0) {
      MIO_JSON* empty = MIO_JSON_CreateArray();
      if (!empty) return false;
      MIO_JSON_AddItemToObject(o, "interfaces", empty);
      continue;
    }
    const uint16_t model = rec.ModelId();
    if (model == kModelIpDecoder) {
      BUSL_IPCManage_t* cards = IPCards();
      BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
      cJSON_AddNumberToObject(o, "hardwareType", card ? card->hardware_type : 0);
    }
    if (!AddInterfaces(rec, slot, model, used.data(), o)) ok = false;
    if (IsSenderCard(model) && !AddLinkStatus(rec, model, o)) ok = false;
  }
  return ok;
}

bool AddPowerList(BUSL_DeviceManage* dm, MIO_JSON* device) {
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return false;
  MIO_JSON_AddItemToObject(device, "powerList", list);
  const MIO_Cus800Class* monitors[kPowerRecords] = {dm->power_ad_da_a.get(), dm->power_ad_da_b.get(),
                                                    dm->power_ad_da_c.get(), dm->power_ad_da_d.get()};
  for (int i = 0; i < kPowerRecords; ++i) {
    MIO_JSONPtr r = RecordJson(dm->PowerData[i]);
    if (!r) return false;
    // The module's presence goes into the copy only: the record itself is never saved with it.
    SetNumber(r.get(), "iSignal", monitors[i] ? monitors[i]->online.load() : 0);
    MIO_JSON_AddItemToArray(list, r.release());
  }
  return true;
}

bool AddFanList(BUSL_DeviceManage* dm, MIO_JSON* device) {
  uint8_t fans[kFans] = {};
  if (dm->BackBoardData) {
    std::lock_guard<std::mutex> g(dm->BackBoardData->status_lock);
    memcpy(fans, dm->BackBoardData->Fan_Status, sizeof fans);
  }
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return false;
  MIO_JSON_AddItemToObject(device, "fanList", list);
  for (int i = 0; i < kFans; ++i) {
    MIO_JSON* f = MIO_JSON_CreateObject();
    if (!f) return false;
    cJSON_AddNumberToObject(f, "fanId", i);
    cJSON_AddNumberToObject(f, "status", fans[i]);
    MIO_JSON_AddItemToArray(list, f);
  }
  return true;
}

bool AddChassisState(BUSL_DeviceManage* dm, MIO_JSON* device) {
  MIO_JSONPtr genlock = RecordJson(dm->GelockData);
  if (!genlock) return false;
  SetNumber(genlock.get(), "deviceId", DeviceId());
  MIO_JSON_AddItemToObject(device, "genlock", genlock.release());
  MIO_JSON* net = getNetworkJson();
  if (!net) return false;
  MIO_JSON_AddItemToObject(device, "network", net);
  const std::string mac(dm->macbuffer, strnlen(dm->macbuffer, sizeof dm->macbuffer));
  cJSON_AddStringToObject(device, "MAC", mac.c_str());
  const int va = dm->power_ad_da_a ? dm->power_ad_da_a->status.load() : 0;
  const int vb = dm->power_ad_da_b ? dm->power_ad_da_b->status.load() : 0;
  cJSON_AddNumberToObject(device, "volt", std::max(va, vb));
  cJSON_AddNumberToObject(device, "temp", dm->temperature_status.load());
  cJSON_AddNumberToObject(device, "extSignal", dm->BackBoardData ? dm->BackBoardData->extSignal : 0);
  MIO_JSON* usb = MIO_JSON_CreateArray();
  if (!usb) return false;
  MIO_JSON_AddItemToObject(device, "usbStatus", usb);
  for (const BUSL_UsbIntfSta& u : dm->usbIntfSta) {
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e) return false;
    cJSON_AddNumberToObject(e, "usbId", u.id.load());
    cJSON_AddNumberToObject(e, "status", u.sta.load());
    MIO_JSON_AddItemToArray(usb, e);
  }
  return true;
}

// ---- checks of the write bodies ------------------------------------------------------------
// Each returns 0 when the member may be applied, else the acknowledge of the refusal.

int CheckInt(const MIO_JSON* o, const char* key, int lo, int hi, bool required, int32_t* out = nullptr) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(o, key);
  if (!v) return required ? ERR_F_VERIFYREQERROR : 0;
  int32_t n = 0;
  if (!MIO_JSON_TryGetObjectItemInt(o, key, n)) return ERR_F_VERIFYREQERROR;
  if (n < lo || n > hi) return ERR_F_IDERROR;
  if (out) *out = n;
  return 0;
}

int CheckOctets(const MIO_JSON* e, const char* key) {
  const MIO_JSON* o = MIO_JSON_GetObjectItem(e, key);
  if (!cJSON_IsObject(o)) return ERR_F_VERIFYREQERROR;
  for (int k = 0; k < 4; ++k)
    if (int r = CheckInt(o, (std::string(key) + std::to_string(k)).c_str(), 0, 255, true)) return r;
  return 0;
}

// {"mode", "wanId", ("dhcp",) "ips": [{"id", "ip", "subnetMask", "gateway"}]} as the two
// cards take it; the IP decoding card needs the addresses unless it takes them by DHCP.
int CheckNetwork(const MIO_JSON* net, bool ipCard) {
  if (!cJSON_IsObject(net)) return ERR_F_VERIFYREQERROR;
  int32_t dhcp = 0;
  if (int r = CheckInt(net, "mode", 0, 255, true)) return r;
  if (int r = CheckInt(net, "wanId", 0, 1, true)) return r;
  if (ipCard)
    if (int r = CheckInt(net, "dhcp", 0, 1, true, &dhcp)) return r;
  const MIO_JSON* ips = MIO_JSON_GetObjectItem(net, "ips");
  if (!ips) return ipCard && dhcp == 0 ? ERR_F_VERIFYREQERROR : 0;
  if (!cJSON_IsArray(ips)) return ERR_F_VERIFYREQERROR;
  for (const MIO_JSON* e = ips->child; e; e = e->next) {
    if (!cJSON_IsObject(e)) return ERR_F_VERIFYREQERROR;
    if (int r = CheckInt(e, "id", 0, 1, true)) return r;
    for (const char* a : kAddr)
      if (int r = CheckOctets(e, a)) return r;
  }
  return 0;
}

int CheckEncoding(const MIO_JSON* enc) {
  if (!cJSON_IsObject(enc)) return ERR_F_VERIFYREQERROR;
  for (const char* key : {"mvrUrl", "echoUrl"}) {
    const MIO_JSON* u = MIO_JSON_GetObjectItem(enc, key);
    if (!u) continue;
    if (!cJSON_IsString(u)) return ERR_F_VERIFYREQERROR;
    // The card holds a URL whole or not at all.
    if (strlen(u->valuestring) >= kMVRUrlSize || !IsUtf8Format(u->valuestring)) return ERR_F_IDERROR;
  }
  return 0;
}

// A sending card's resolution against the limits of the slot record that keeps it.
int CheckResolution(const BUSL_SlotManage& rec, const MIO_JSON* res) {
  MIO_JSONPtr only(MIO_JSON_CreateObject());
  MIO_JSON* copy = MIO_JSON_Copy(res);
  if (!only || !copy) {
    MIO_JSON_Delete(copy);
    return ERR_F_INNERERROR;
  }
  MIO_JSON_AddItemToObject(only.get(), "resolution", copy);
  std::lock_guard<std::mutex> g(rec.lock);
  const DAT_JsonFit fit = rec.SlotData ? rec.SlotData->CheckJson(only.get()) : DAT_JSON_REFUSED;
  return fit == DAT_JSON_FITS ? 0 : fit == DAT_JSON_MISTYPED ? ERR_F_VERIFYREQERROR : ERR_F_IDERROR;
}

bool SenderLike(uint16_t model) { return IsSenderCard(model) || model == kModelOutput7B49; }

// One element of the slot write.
int CheckSlotElement(BUSL_DeviceManage* dm, const MIO_JSON* e, int* slotOut) {
  if (!cJSON_IsObject(e)) return ERR_F_VERIFYREQERROR;
  int32_t slot = -1;
  if (int r = CheckInt(e, "slotId", 0, kSlotCount - 1, true, &slot)) return r;
  *slotOut = slot;
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  if (rec.RecordInt("cardType", 0) == 0) return ERR_F_IDERROR;  // nothing to set in an empty slot
  const uint16_t model = rec.ModelId();
  if (model == kModelIpDecoder || model == kModelMvr) {
    const MIO_JSON* net = MIO_JSON_GetObjectItem(e, "network");
    if (!net) return 0;
    if (int r = CheckNetwork(net, model == kModelIpDecoder)) return r;
    const MIO_JSON* enc = MIO_JSON_GetObjectItem(e, "encoding");
    return model == kModelMvr && enc ? CheckEncoding(enc) : 0;
  }
  if (SenderLike(model)) {
    if (int r = CheckInt(e, "SenderColorDepth", 0, 2, false)) return r;
    if (int r = CheckInt(e, "cardMode", EN_CARD_MODE_BACKUP, EN_CARD_MODE_INDEPENDENT, false)) return r;
    const MIO_JSON* res = MIO_JSON_GetObjectItem(e, "resolution");
    if (!res) return 0;
    if (!cJSON_IsObject(res)) return ERR_F_VERIFYREQERROR;
    return CheckResolution(rec, res);
  }
  const MIO_JSON* functions = MIO_JSON_GetObjectItem(e, "functions");
  if (!functions) return ERR_F_IDERROR;
  if (!cJSON_IsObject(functions)) return ERR_F_VERIFYREQERROR;
  for (const char* id : {"id0", "id1"}) {
    const MIO_JSON* f = MIO_JSON_GetObjectItem(functions, id);
    if (!f) continue;
    if (!cJSON_IsObject(f)) return ERR_F_VERIFYREQERROR;
    // The link mode of a pair: single (0) or dual (1) link.
    if (int r = CheckInt(f, "functionType", FUNC_SL, FUNC_DL, false)) return r;
    if (int r = CheckInt(f, "isUsed", 0, 1, false)) return r;
  }
  return 0;
}

// Applies a checked element; 0 or the acknowledge of what failed.
int ApplySlotElement(BUSL_DeviceManage* dm, MIO_JSON* e, int slot) {
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const uint16_t model = rec.ModelId();
  if (model == kModelIpDecoder || model == kModelMvr) {
    const MIO_JSON* net = MIO_JSON_GetObjectItem(e, "network");
    if (!net) return 0;
    if (model == kModelIpDecoder) {
      BUSL_IPCManage_t* cards = IPCards();
      return cards && cards->set_ipccard_ip_info(slot, net) >= 0 ? 0 : ERR_F_INNERERROR;
    }
    std::lock_guard<std::mutex> g(gMvrLock);
    if (dm->MVRFunction.SetMVR_InterfaceIp(slot, net) < 0) return ERR_F_INNERERROR;
    const MIO_JSON* enc = MIO_JSON_GetObjectItem(e, "encoding");
    if (enc && dm->MVRFunction.SetMVR_Encode(slot, enc) < 0) return ERR_F_INNERERROR;
    return 0;
  }
  if (SenderLike(model)) {
    int ack = 0;
    int32_t v = 0;
    if (MIO_JSON_TryGetObjectItemInt(e, "SenderColorDepth", v) && SetSenderColorDepth(dm, slot, v) < 0)
      ack = ERR_F_INNERERROR;
    if (MIO_JSON_HasKey(e, "resolution")) {
      MIO_JSONPtr res(MIO_JSON_CreateObject());
      MIO_JSON* member = MIO_JSON_DetachItemFromObject(e, "resolution");
      if (!res) {
        MIO_JSON_Delete(member);
        return ERR_F_INNERERROR;
      }
      MIO_JSON_AddItemToObject(res.get(), "resolution", member);
      if (SetSenderResolution(dm, slot, res.get()) < 0) ack = ERR_F_INNERERROR;
    }
    if (MIO_JSON_TryGetObjectItemInt(e, "cardMode", v) &&
        func_set_sender_card_mode(dm, slot, EN_OPR_CARD_MODE_SET, v) < 0)
      ack = ERR_F_INNERERROR;
    return ack;
  }
  const MIO_JSON* functions = MIO_JSON_GetObjectItem(e, "functions");
  const char* ids[2] = {"id0", "id1"};
  int ack = 0;
  for (int n = 0; n < 2; ++n) {
    const MIO_JSON* f = MIO_JSON_GetObjectItem(functions, ids[n]);
    if (!f) continue;
    int32_t v = 0;
    // The card takes the mode first, so the record never shows a mode the card refused.
    if (MIO_JSON_TryGetObjectItemInt(f, "functionType", v)) {
      if (dm->SetSlotDLOrSL(slot, n, v) != 0) {
        ack = ERR_F_IDERROR;
      } else {
        std::lock_guard<std::mutex> g(rec.lock);
        if (rec.SlotData) rec.SlotData->SetObject3Int("functions", ids[n], "functionType", v);
      }
    }
    if (MIO_JSON_TryGetObjectItemInt(f, "isUsed", v)) {
      std::lock_guard<std::mutex> g(rec.lock);
      if (rec.SlotData) rec.SlotData->SetObject3Int("functions", ids[n], "isUsed", v);
    }
  }
  std::lock_guard<std::mutex> g(rec.lock);
  const std::string file = SlotRecordFile(dm->path, slot);
  if (!rec.SlotData || !rec.SlotData->SaveDataToJSON(file.c_str())) {
    LOG_ERROR("save %s failed", file.c_str());
    return ERR_F_INNERERROR;
  }
  return ack;
}

// One element of the slot-function write: its slot, or the acknowledge of its refusal.
int CheckFunctionElement(BUSL_DeviceManage* dm, const MIO_JSON* e, int* slotOut) {
  if (!cJSON_IsObject(e) || !MIO_JSON_HasKey(e, "deviceId")) return ERR_F_VERIFYREQERROR;
  int32_t slot = -1;
  if (int r = CheckInt(e, "slotId", 0, kSlotCount - 1, true, &slot)) return r;
  *slotOut = slot;
  const MIO_JSON* intf = MIO_JSON_GetObjectItem(e, "interfaces");
  if (!intf) {
    LOG_ERROR("pIntf is NULL!");
    return ERR_F_VERIFYREQERROR;
  }
  if (!cJSON_IsArray(intf)) return ERR_F_VERIFYREQERROR;
  for (const MIO_JSON* i = intf->child; i; i = i->next) {
    if (!cJSON_IsObject(i)) return ERR_F_VERIFYREQERROR;
    if (int r = CheckInt(i, "interfaceId", 0, kSlotInterfaces - 1, true)) return r;
    if (int r = CheckInt(i, "functionType", 0, 255, false)) return r;
  }
  // The device manager's own check: a card that takes functions, functions its interfaces
  // can carry, and no two functions on one pair.
  return CheckSetSlotFunction(dm, intf, slot) ? 0 : ERR_F_IDERROR;
}

using ElementCheck = int (*)(BUSL_DeviceManage* dm, const MIO_JSON* element, int* slot);

// The write body with every element checked before any is applied: the device manager in *dm
// and each element's slot in *slots. nullptr when the body is no array (answered 2) or an
// element is refused (its acknowledge set).
MIO_JSONPtr CheckedBody(DAT_ProtocolOrvo* p, ElementCheck check, BUSL_DeviceManage** dm,
                        std::vector<int>* slots) {
  MIO_JSONPtr body = DAT_DeviceRequestArray(p);
  if (!body) return nullptr;
  *dm = Device();
  if (!*dm) {
    p->Ack = ERR_F_INNERERROR;
    return nullptr;
  }
  slots->assign(static_cast<size_t>(MIO_JSON_GetArraySize(body.get())), -1);
  for (size_t i = 0; i < slots->size(); ++i) {
    if (int r = check(*dm, MIO_JSON_GetArrayItem(body.get(), static_cast<int>(i)), &(*slots)[i])) {
      LOG_ERROR("device command 0x%02X: element %zu refused (%d)", p->App4th.AproFucntionSel4th, i, r);
      p->Ack = static_cast<uint8_t>(r);
      return nullptr;
    }
  }
  return body;
}

}  // namespace

std::string DAT_DeviceCarrierFile() {
  // The link state of the control port the network commands show and set.
  return platform::Path("/sys/class/net/" + platform::Path("controlInterface", "eth1") + "/carrier");
}

int ParserDevice_ALL_R(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  if (!dm || !dm->DeviceData) return 0;
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSONPtr device;
  {
    MIO_ReadGuard guard(dm->rwlock);
    device = dm->DeviceData->DataToJson();
  }
  if (!reply || !device) return 0;
  MIO_JSON* o = device.get();
  MIO_JSON_AddItemToArray(reply.get(), device.release());
  MIO_JSON_DeleteItemFromObject(o, "pwd");
  SetNumber(o, "memory", BUSL_GetDeviceMemory());
  SetNumber(o, "modelId", kMainControlModel);
  SetNumber(o, "deviceType", DeviceType());
  SetNumber(o, "status", CarrierState());
  // Later parts are left out once one has failed; the reply then fails as a whole.
  const bool ok = AddSlotList(dm, o) && AddPowerList(dm, o) && AddFanList(dm, o) && AddChassisState(dm, o);
  if (!ok) {
    DAT_ReplyEmpty(p);
    return 0;
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_deviceSlot_R(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  const int slot = p->App4th.AproArg2;
  if (p->App4th.AproArg1 != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    return Fail(p, ERR_F_INNERERROR);
  }
  if (!ValidSlot(slot)) return Fail(p, ERR_F_IDERROR);
  if (!dm) return Fail(p, ERR_F_INNERERROR);
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  MIO_JSONPtr s = SlotJson(rec);
  if (s && MIO_JSON_GetObjectItemInt(s.get(), "cardType") == 0) return Fail(p, ERR_F_IDERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!s || !reply) return Fail(p, ERR_F_INNERERROR);
  MIO_JSON* o = s.get();
  MIO_JSON_AddItemToArray(reply.get(), s.release());
  SetNumber(o, "deviceId", DeviceId());
  const uint16_t model = rec.ModelId();
  bool ok = AddInterfaces(rec, slot, model, nullptr, o);
  if (!SenderLike(model)) MIO_JSON_DeleteItemFromObject(o, "resolution");
  if (IsSenderCard(model)) ok = AddLinkStatus(rec, model, o) && ok;
  if (model == kModelMvr) ok = AddMvrNetwork(dm->MVRFunction, o) && ok;
  if (model == kModelIpDecoder) ok = AddIpcNetwork(slot, o) && ok;
  if (!ok) {
    DAT_ReplyEmpty(p);
    return 0;
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_deviceSlot_W(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = nullptr;
  std::vector<int> slots;
  MIO_JSONPtr body = CheckedBody(p, CheckSlotElement, &dm, &slots);
  if (!body) return 0;
  const int n = static_cast<int>(slots.size());
  // Every element is applied; the first failure is the answer.
  int ack = 0;
  for (int i = 0; i < n; ++i) {
    const int r = ApplySlotElement(dm, MIO_JSON_GetArrayItem(body.get(), i), slots[i]);
    if (r != 0 && ack == 0) ack = r;
  }
  return ack == 0 ? 1 : Fail(p, static_cast<uint8_t>(ack));
}

int ParserDevice_deviceInterface_R(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  const int slot = p->App4th.AproArg2, j = p->App4th.AproArg3;
  if (p->App4th.AproArg1 != DeviceId()) {
    LOG_DEBUG("device cascade not support\n");
    return Fail(p, ERR_F_INNERERROR);
  }
  if (!ValidSlot(slot) || j >= kSlotInterfaces) return Fail(p, ERR_F_IDERROR);
  if (!dm) return Fail(p, ERR_F_INNERERROR);
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  if (rec.RecordInt("cardType", 0) == 0 || rec.InterfaceInt(j, "interfaceType", 0) == 0)
    return Fail(p, ERR_F_IDERROR);
  MIO_JSONPtr r;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    if (rec.IntefaceData[j].BaseData) r = rec.IntefaceData[j].BaseData->DataToJson();
  }
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!r || !reply) return Fail(p, ERR_F_INNERERROR);
  SetNumber(r.get(), "deviceId", DeviceId());
  SetNumber(r.get(), "slotId", slot);
  MIO_JSON_AddItemToArray(reply.get(), r.release());
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_SlotFunction_R(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = Device();
  const int slot = p->App4th.AproArg2;
  if (!ValidSlot(slot)) return Fail(p, ERR_F_IDERROR);
  if (!dm) return Fail(p, ERR_F_INNERERROR);
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = DAT_DeviceReplyWithObject(&o);
  if (!reply) return 0;
  cJSON_AddNumberToObject(o, "slotId", slot);
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!list) return 0;
  MIO_JSON_AddItemToObject(o, "interfaces", list);
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  for (int j = 0; j < kSlotInterfaces; ++j) {
    MIO_JSONPtr r;
    {
      std::lock_guard<std::mutex> g(rec.lock);
      if (rec.IntefaceData[j].BaseData) r = rec.IntefaceData[j].BaseData->DataToJson();
    }
    if (!r) return 0;
    MIO_JSON_DeleteItemFromObject(r.get(), "interfaceType");
    MIO_JSON_DeleteItemFromObject(r.get(), "iSignal");
    MIO_JSON_AddItemToArray(list, r.release());
  }
  return DAT_PrintReply(p, reply.get());
}

int ParserDevice_SlotFunction_W(DAT_ProtocolOrvo* p) {
  BUSL_DeviceManage* dm = nullptr;
  std::vector<int> slots;
  MIO_JSONPtr body = CheckedBody(p, CheckFunctionElement, &dm, &slots);
  if (!body) return 0;
  const int n = static_cast<int>(slots.size());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* intf = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(body.get(), i), "interfaces");
    const int r = dm->UpdataDeviceSlotFunction(intf, slots[i]);
    // 255: refused before anything changed; otherwise a card that did not take a function.
    if (r != 0) return Fail(p, r == 255 ? ERR_F_IDERROR : ERR_F_INNERERROR);
  }
  return 1;
}
