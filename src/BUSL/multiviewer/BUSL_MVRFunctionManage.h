// The multiviewer card's own settings: its network mode, the addresses of its two Ethernet
// interfaces and its two stream URLs, kept in ./data/Device/MVRIP.json (defaults from the
// installation's ./node/MVRIp.json) and sent to the card in slot 60.
//
// No lock of its own: the owner (the device manager) serialises its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

// One interface as the card takes it: byte 0 of each address is its last dotted octet.
struct MVRInterfaceIp_t {
  uint8_t ip[4];
  uint8_t sub_mask[4];
  uint8_t gate_way[4];
  uint8_t mac_addr[6];
};
static_assert(sizeof(MVRInterfaceIp_t) == 18);

inline constexpr size_t kMVRUrlSize = 128;  // the card's buffer, NUL included

// The multiviewer mode: the size the input cards scale each picture to for the multiviewer.
struct mvr_config_dst_target {
  uint16_t h_dst = 0;
  uint16_t v_dst = 0;
  bool operator==(const mvr_config_dst_target& o) const { return h_dst == o.h_dst && v_dst == o.v_dst; }
};
inline constexpr mvr_config_dst_target kMVRModeFull{480, 270};
inline constexpr mvr_config_dst_target kMVRModeFixed{240, 135};

class BUSL_MVRFunctionManage {
 public:
  uint8_t net_mode = 1;
  uint8_t wan_id = 0;
  MVRInterfaceIp_t InterfaceIp[2] = {};
  std::unique_ptr<DAT_DataClass> MVRIPData;
  std::string mvrUrl, echoUrl;
  BUSL_CardAccess chassis;
  std::string nodePath = "./node/";
  std::string devicePath = "./data/Device/";

  // Card discovery: loads the record (created from the defaults when missing) and sends net
  // mode, both interfaces and both URLs. The last write's result.
  int SetMVRIPData(int slot);
  // A client's net mode and interfaces {"mode", "wanId", "ips": [{"id", "ip", "subnetMask",
  // "gateway"}]}: 0; -1 for a bad member (an element with a bad id or octet stops the walk after
  // saving the earlier ones) or a failed card write.
  int SetMVR_InterfaceIp(int slot, const MIO_JSON* json);
  // A client's stream URLs {"mvrUrl", "echoUrl"}: 0; -1 for a URL of 128 bytes or more, not
  // UTF-8 or not a string (nothing stored), or a failed card write.
  int SetMVR_Encode(int slot, const MIO_JSON* json);
  int SetMVR_Netmode(int slot);
  // 0 sent, -1 refused or failed.
  int SendMVRCardInterfaceIp(int slot, int iface);
  // Reads interface iface's address block (18 bytes) from the card into InterfaceIp: the
  // card's acknowledge (0 read); 16 for another slot or an interface above 1. A failed read
  // leaves InterfaceIp as it was.
  int GetMVR_InterfaceIp(int slot, int iface);

 private:
  bool Loaded();
  void FromRecord(int iface);
  int SendUrl(int channel, const std::string& url);
  int Write(FuncModel_t func, int channel, uint8_t flag, e_protocol_type_t protocol, const uint8_t* data, size_t len);
};
