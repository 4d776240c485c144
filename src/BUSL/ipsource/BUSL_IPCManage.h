// IP decoding cards (model 0x7B05): one record per slot with the card's decoders, video mode,
// montage names, network settings and camera scan, and the decode messages sent to it.
//
// Files per slot under "<path>ipc<slot>/": cardInfo.json (video mode, chip, montage names),
// IP.json (network) and ipc.json (decoders in use), all 0600 in 0700 folders.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease)
// guards the decoder tables; decoder allocation and release take it for writing themselves.
// Callers hold the catalogue lock first. Init, Load and the offline handling run on the device
// manager's slot thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "BUSL/ipsource/BUSL_IPCSeams.h"
#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_IPCListManage_t;

struct IPCIp_t {
  uint8_t ip[4] = {};        // ip[0] is the most significant octet ("ip0")
  uint8_t sub_mask[4] = {};
  uint8_t gate_way[4] = {};
  uint8_t mac_addr[6] = {};
};

struct BUSL_IPCIpManage_t {
  std::string path;
  uint8_t net_mode = 1;
  uint8_t wan_id = 0;
  uint8_t dhcp = 1;
  IPCIp_t IntfIp[2];
};

struct BUSL_IPCData_t {
  std::string path;
  std::string decode_path;
  uint8_t slot_id = 0;
  uint8_t hardware_type = EN_HISI;
  uint8_t decode_max_qty = 0;
  int modelId = 0;
  int old_modelId = 0;
  int online = 0;
  bool cardInfoStored = false;  // cardInfo.json existed when the card arrived
  std::unique_ptr<DAT_DataClass> cardData;
  std::unique_ptr<DAT_DataClass> ipdata;
  BUSL_IPCIpManage_t IPCIp;
  std::array<decodeDisplay_t, kIPCDecoderCount> decodeDisplay;
};

// Card message codes of the decoding card beyond the common table.
inline constexpr int kIPCMessageMax = 1023;  // characters of one play or delete message
inline constexpr int kIPCScanRunning = 128;  // camera scan result while a scan runs
inline constexpr int kIPCCameraPage = 15;

class BUSL_IPCManage_t {
 public:
  BUSL_IPCManage_t();

  std::string path = "./data/IPC/";
  std::array<BUSL_IPCData_t, kIPCSlotCount> IPCData;
  BUSL_IPCPeers peers;
  BUSL_IPCListManage_t* catalogue = nullptr;  // not owned
  // A slot whose decoders are being released: no new decoder is taken from it meanwhile.
  int excludedSlot = -1;

  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

  // Card requests: the acknowledge code (0 = done). Nothing is sent to a slot above 60 or one
  // without a decoding card: writes answer 0, reads -1 (their buffer is not filled).
  int ReadWriteIPCCardData(int func_code, int slotId, int permission, int chnn, uint8_t* buf,
                           int len);
  BUSL_IPCData_t* GetSubcardIPCData(int slot);
  bool IsIPCCard(int slot) const;

  // A card arrives: paths, data objects (files made when missing), chip type, online.
  void Init(const std::string& dataPath, int slot, int arm_chip_type);
  int Load(int slot);
  void Dispose();
  int ipcsubcard_offline_handle(int slot);

  int get_slot_videomode(int slot);
  int set_slot_videomode(int slot, int mode);
  int UpdateMontageName(const MIO_JSON* json);
  MIO_JSONPtr get_slot_decodedetail(int slot);

  int set_ipccard_ip_info(int slot, const MIO_JSON* json);
  int get_ipccard_ip_info(int slot);
  int GetCameraList(int slot, MIO_JSON* array);
  int get_pool_cameralist(MIO_JSON* array, int decode_capacity);

  // ---- decoders ----
  // Resets the slot's table to the layout of its mode and chip; index < 0 resets all.
  void ResetDecoders(int slot, int index);
  // Gives the stream a free decoder of a card of its source's capacity (card lock taken).
  int ApplyDecodeResourcesForSubCard(codeStream_t* stream);
  int ApplyPreviewDecodeResources(codeStream_t* stream);
  void ClearDecoderParam(codeStream_t* stream, int montageId);
  // Decoder entries of ipc.json (caller holds the card lock).
  int SaveIPCDecodeParamToFile(const std::string& file, const decodeDisplay_t& d);
  int DeleteIPCDecodeParamToFile(const std::string& file, int source_id, int montageId);
  // Drops every pointer of a stream about to be freed.
  void ForgetStream(codeStream_t* stream);

 private:
  int TakeFreeDecoder(BUSL_IPCData_t& card, codeStream_t* stream);
  void RestoreNetwork(BUSL_IPCData_t& card);
  void GiveDecodersBack(BUSL_IPCData_t& card);
  int ReadIpInfo(BUSL_IPCData_t& card);
  int SendVideoMode(int slot, int mode);
  int ScanPages(int slot, MIO_JSON* array, bool skipKnownIp);

  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_IPCManage_t> BUSL_CreateIPCManageStruct();
