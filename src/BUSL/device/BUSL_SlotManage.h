// Slot records of the chassis's 61 card slots, the numbering of inputs and outputs derived
// from the slot layout, and the small record updates of card discovery.
//
// Locks: each slot record has one mutex, `lock`, guarding its data records (SlotData and the
// four interface BaseData), SubCard_BaseInfo, SubCardVersion and link_status. It is held only
// for the copy in or out, never across a card request. The scalar members that threads
// read on their own (card_type, old_modelID, e_protocol_type, arm_chip_type, output_en,
// intf_screen_id, the interface's interface_type/type_function/src_cap) are atomics, each
// written whole. query_count and time_out belong to the slot poll thread alone.
// Writers: the slot poll thread (presence, type, model, versions), the "aux-err" thread and
// command threads (signal and function fields).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "BUSL/device/BUSL_BackBoardBits.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/device/BUSL_CardInfoFormat.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_SubCardRequest.h"

class BUSL_DeviceManage;

inline constexpr int kSlotCount = 61;
inline constexpr int kSlotInterfaces = 4;
inline constexpr uint8_t kSlotMvr = 60;
inline constexpr uint8_t kSlotExtGenlock = 127;
inline constexpr int kInputCount = 160;

// Model ids the slot handling tells apart.
inline constexpr uint16_t kModelNone = 0x7501;
inline constexpr uint16_t kModelInput7B00 = 0x7B00;
inline constexpr uint16_t kModelInput7B03 = 0x7B03;
inline constexpr uint16_t kModelIpDecoder = 0x7B05;
inline constexpr uint16_t kModelDual4K_7B07 = 0x7B07;
inline constexpr uint16_t kModelDual4K_7B08 = 0x7B08;
inline constexpr uint16_t kModelInput7B09 = 0x7B09;
inline constexpr uint16_t kModelOutput7B40 = 0x7B40;
inline constexpr uint16_t kModelOutput7B41 = 0x7B41;
inline constexpr uint16_t kModelSender7B46 = 0x7B46;
inline constexpr uint16_t kModelMvr = 0x7B47;
inline constexpr uint16_t kModelSender7B48 = 0x7B48;
inline constexpr uint16_t kModelOutput7B49 = 0x7B49;
inline constexpr uint16_t kModelSender7B4A = 0x7B4A;
inline constexpr uint16_t kModelCentralControl = 0x7209;

enum en_slot_type_t : uint8_t { EN_IDLE = 0, EN_IN = 1, EN_OUT = 2, EN_SENDER = 3, EN_MVR = 4 };
// The name the start-up code used before the slot records existed.
inline constexpr en_slot_type_t EN_NONE = EN_IDLE;

enum en_source_capacity : uint8_t { SINGLE_LINK = 0, DUAL_LINK = 1, LINK_4K = 2 };
enum En_IntfFunction : uint8_t {
  FUNC_SL = 0,
  FUNC_DL = 1,
  FUNC_HDMI_2_0 = 2,
  FUNC_DP_1_2 = 3,
  FUNC_IDLE = 255,
};
// Interface types a card reports (En_IntfType_t); values above kIntfTypeMax are unknown.
enum En_IntfType_t : uint8_t {
  INTF_IDLE = 0,
  INTF_EXP = 1,
  INTF_SL_DVI = 2,
  INTF_DL_DVI = 3,
  INTF_HDMI_1_3 = 4,
  INTF_HDMI_1_4 = 5,
  INTF_HDMI_2_0 = 6,
  INTF_DP_1_1 = 7,
  INTF_DP_1_2 = 8,
  INTF_3G_SDI = 9,
  INTF_VGA = 10,
  INTF_CVBS = 11,
  INTF_YPBPR = 12,
  INTF_RJ45 = 13,
  INTF_USB = 14,
  INTF_HDBASET = 15,
  INTF_HDBASET_4K = 16,
  INTF_FIBRE = 17,
  INTF_12G_SDI = 18,
};
inline constexpr uint8_t kIntfTypeMax = INTF_12G_SDI;

// Slot record status values ("status").
enum BUSL_SlotStatus : int {
  SLOT_STATUS_EMPTY = 0,
  SLOT_STATUS_ONLINE = 1,
  SLOT_STATUS_NO_ANSWER = 2,
  SLOT_STATUS_DUAL4K = 3,
  SLOT_STATUS_HDMI20_DP12 = 4,
};

struct BUSL_SlotInterfaceManage {
  std::atomic<uint8_t> interface_type_old{0};
  std::atomic<uint8_t> interface_type{0};
  std::atomic<uint8_t> src_cap{SINGLE_LINK};
  std::atomic<uint8_t> type_function{FUNC_IDLE};
  std::unique_ptr<DAT_DataClass> BaseData;  // deviceSlot<i>deviceInterface<j>.json
};

class BUSL_SlotManage {
 public:
  mutable std::mutex lock;

  std::atomic<uint8_t> card_type{EN_IDLE};
  std::unique_ptr<DAT_DataClass> SlotData;
  std::array<BUSL_SlotInterfaceManage, kSlotInterfaces> IntefaceData;
  std::array<std::atomic<uint8_t>, kSlotInterfaces> intf_screen_id{};
  std::atomic<uint8_t> file_num{0};
  std::atomic<uint16_t> old_modelID{0};  // 0 before the first discovery since start
  SubCard_Version_t SubCardVersion[6]{};
  SubCard_BaseInfo_t SubCard_BaseInfo{};
  std::atomic<uint8_t> arm_chip_type{0};
  uint8_t query_count = 0;  // slot poll thread only
  int64_t time_out = 0;     // slot poll thread only, monotonic ms
  std::atomic<uint8_t> output_en{0};
  uint8_t genlockEn = 0;
  uint8_t link_status[36]{};
  std::atomic<e_protocol_type_t> e_protocol_type{PROTOCOL_TYPE_NUM};

  // Copies taken under the lock.
  uint16_t ModelId() const;
  SubCard_BaseInfo_t BaseInfo() const;
  int RecordInt(const char* key, int def) const;
  int RecordObjectInt(const char* key, const char* subkey, int def) const;
  int RecordObject3Int(const char* key, const char* subkey, const char* subkey3, int def) const;
  int InterfaceInt(int j, const char* key, int def) const;
};

// Numbering. -1 where the slot has no such interface.
int Subcard_GetSpecNum();
bool IsInputSlot(int slot);   // 0-19 and the odd slots 21-59
bool IsOutputSlot(int slot);  // the even slots 20-58
int InputIdOfSlot(int slot, int j);
int OutputIdOfSlot(int slot, int j);
int OutputCardIndex(int slot);  // (slot - 20) / 2, -1 for a slot that is not an output slot

int IsSenderCard(uint16_t model);
int IsOnlyDisplayOnePosition(uint16_t model);
// The function an interface of that type can carry, given the one stored.
uint8_t check_interface(uint8_t type, uint8_t function);
// Number of firmware files of a card model.
int GetSlotFileNum(uint16_t model);
// Frame-rate normalisation of a measured rate in 0.01 Hz.
int NormaliseFrameRate(int rate);

// Queries of the device manager (also its operations).
int GetCardType(BUSL_DeviceManage* dm, int slot);
uint16_t GetSubcardModelId(BUSL_DeviceManage* dm, int slot);
int IsSubcardIsSenderCard(BUSL_DeviceManage* dm, int slot);
int GetIPCOnlineStatus(BUSL_DeviceManage* dm, int slot);
int input_is_ok(BUSL_DeviceManage* dm, int id);
int output_is_ok(BUSL_DeviceManage* dm, int id);

// Record updates of the discovery.
int UpdateDeviceSlotDataOnline(BUSL_DeviceManage* dm, int slot, int type);
void UpdateDeviceSlotDataOffline(BUSL_DeviceManage* dm, int slot);
void UpdateDeviceSlotDataAbnormal(BUSL_DeviceManage* dm, int slot, int status);
int UpdateDual4KInputCardStatus(BUSL_DeviceManage* dm, int slot);
void UpdateSlotInterfaceOnline(BUSL_DeviceManage* dm, int slot, int type);
void updateSubcard_InterfaceInfo(BUSL_DeviceManage* dm, int slot);
int set_slot_interface_type(BUSL_DeviceManage* dm, int slot);

// A card request for the slot's card: its model id and protocol (version 1 while the protocol
// is undetermined), the MCU target, `len` bytes at buf on channel ch.
pro_subcard_t BUSL_SlotRequest(const BUSL_SlotManage& rec, int slot, FuncModel_t func,
                               uint16_t ch, uint8_t* buf, uint32_t len);

// "<path>/Slot/Slot<s>/Slot<s>.json", where a card's slot record is saved when it comes online.
std::string SlotRecordFile(const std::string& path, int slot);
