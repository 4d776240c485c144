// Firmware upgrade manager: takes one upgrade request at a time, turns it into firmware
// entries (one per card model and chip, naming its slots and its image file), runs them in a
// background thread and keeps per-slot results and an overall percentage. While it runs
// (`sta` 1) the card operations pass only the upgrade's function codes 83-88 and the
// dispatcher serves only the device class.
//
// Threads: the request path (a protocol thread) builds the list under `upgrade_mutex` (the
// try-lock) and `list_mutex`, and only while no upgrade runs; the upgrade thread and the input
// thread then read the list, each writing only the progress of its own entries. Progress
// bytes (`percent`, `result`) are written and read through atomic_ref, so the report may mix
// the before and after of one packet. `report_list` holds `list_mutex`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_JSON.h"
#include "MIO/MIO_SubCardRequest.h"

enum UpgradeState_e : uint8_t {
  UPD_SUCCESS = 0,
  UPD_UPDATING = 1,
  UPD_INFO_ERROR = 2,
  UPD_FILE_ERROR = 3,
  UPD_TIMEOUT = 4,
  UPD_SUB_ERROR = 5,
  UPD_GROUP_ERROR = 6,
  UPD_XML_ERROR = 7,
  UPD_MODELID_ERROR = 8,
};

enum UpgradeCardType_e {
  UPD_IDLE = 0,
  UPD_CTRL = 1,
  UPD_INPUT = 2,
  UPD_OUTPUT = 3,
  UPD_AUX = 4,
  UPD_MVR = 5,
  UPD_BACKBOARD = 6,
};

// The client's section "code"; the chip-code table also knows values beyond these.
enum _firmware_type : int32_t {
  MCU_1 = 1,
  MCU_2 = 2,
  IMG_LIB = 3,
  FONT_LIB = 4,
  FPGA_A = 5,
  FPGA_B = 6,
};

inline constexpr int kUpgradeSlots = 61;
inline constexpr int kUpgradeTextLen = 512;
inline constexpr uint16_t kModelIdMainCtrl = 0x751E;
inline constexpr uint16_t kModelIdMvrCard = 0x7B47;
inline constexpr uint16_t kModelIdIpInput = 0x7B05;
// Largest image file an upgrade reads into memory.
inline constexpr size_t kFirmwareMaxBytes = 64u << 20;

struct BUSL_UpgradeCfgInfo {
  int32_t chip_type = 0;
  uint16_t model_id = 0;
  uint8_t slot_num = 0;
  uint8_t slot_group = 0;
  uint8_t slot_list[kUpgradeSlots] = {};
  uint8_t percent = 0;
  uint8_t result[kUpgradeSlots] = {};
  char name[kUpgradeTextLen] = {};
  char filepath[kUpgradeTextLen] = {};
  char xmlpath[kUpgradeTextLen] = {};
  // Set by AddCfgFile for a section refused on its own (slot out of range): the entry is
  // reported with its result and never transferred.
  uint8_t refused = 0;
};

// Relaxed atomic access to the progress bytes of an entry shared with the report.
uint8_t UpgradeLoad(const uint8_t& b);
void UpgradeStore(uint8_t& b, uint8_t v);

// What the transfer needs of the chassis. The root's wiring (BUSL_UpgradeRootPort) goes
// through the back-board manager and the slot groups; tests give their own.
struct BUSL_UpgradeCardPort {
  std::function<int(pro_subcard_t*)> writeInput, writeOutput, readInput, readOutput, writeAux,
      writeUart;
  std::function<int(uint8_t group, pro_subcard_t*)> writeInputGroup, writeOutputGroup;
  std::function<int(int handle, int slot)> groupAck;
  std::function<int(uint8_t* group)> applyGroup;
  std::function<int(uint8_t group, const uint8_t* slots, int num)> setGroup;
  std::function<void(uint8_t group)> clearGroup;
  std::function<void(uint8_t group, uint8_t slot)> disableMember;
  std::function<uint16_t()> auxModelId, backMcuModelId;
  std::function<int()> resetAuxFeedVol;
  std::function<void()> sendReportUpgrade;
  // Monotonic milliseconds and a sleep; tests drive a clock of their own.
  std::function<int64_t()> nowMs;
  std::function<void(int64_t ms)> sleepMs;
};

struct BUSL_UpgradeTiming {
  uint8_t infoWaitS = 25;
  uint8_t eraseWaitS = 40;
  // A card that keeps answering "still erasing" restarts its wait; this many waits end it.
  int erasingCapWaits = 10;
  int64_t groupErasingPauseMs = 300;
  int64_t pollStepMs = 2000;
  int64_t pollMaxMs = 120000;
  int64_t auxPhyResetDelayMs = 45000;
  int64_t endWaitMs = 5000;
};

class BUSL_UpgradeManage {
 public:
  BUSL_UpgradeManage() = default;
  ~BUSL_UpgradeManage();
  BUSL_UpgradeManage(const BUSL_UpgradeManage&) = delete;
  BUSL_UpgradeManage& operator=(const BUSL_UpgradeManage&) = delete;

  std::string path;
  std::atomic<uint8_t> sta{0};  // 0 idle, 1 updating
  uint8_t mainctlNum = 0, backboardNum = 0, inputNum = 0, outputNum = 0;
  MIO_JSONPtr jsonDevArray;  // the last accepted request, for the report
  std::vector<BUSL_UpgradeCfgInfo> p_CfgListHead;
  std::mutex upgrade_mutex;        // the request try-lock
  mutable std::mutex list_mutex;   // the list's shape and jsonDevArray

  BUSL_UpgradeCardPort port;
  BUSL_UpgradeTiming timing;
  // Where the main control card's files are copied for the installer.
  std::string ctrlCopyDir = "/usr/Vexlar/tmp/Data_CtrlCard";

  void Init();
  void Dispose();
  // 0 when the try-lock was taken, non-zero when someone holds it.
  int PermitTryWrite();
  void PermitRelease();
  // Adds one entry by value, merging it into a listed entry of the same model and chip.
  int AddCfgFile(const BUSL_UpgradeCfgInfo& entry);
  // Starts the run of the whole list; always 1.
  int FirmwareUpgrade();
  uint16_t get_upgrade_listsize() const;
  // The progress report: a copy of the last request with the run state and the sections'
  // progress; nullptr before any request.
  MIO_JSON* report_list();
  uint8_t TotalPercent() const { return all_update_process.load(); }
  // Waits until the run's thread has ended (tests and shutdown).
  void WaitFinished();

  // One entry's transfer and its pieces (run by the upgrade threads).
  int Upgrade_Handle(BUSL_UpgradeCfgInfo& entry);
  int SendSubcardData(BUSL_UpgradeCfgInfo& entry, pro_subcard_t* request, uint8_t wait_time);
  int SendSubcardFirmwareInfo(BUSL_UpgradeCfgInfo& entry);
  int SendSubcardFirmwareRemark(BUSL_UpgradeCfgInfo& entry, uint8_t* data, uint16_t len);
  int SendSubcardFirmwareErase(BUSL_UpgradeCfgInfo& entry);
  int SendSubcardFirmware(BUSL_UpgradeCfgInfo& entry, uint8_t* data, uint16_t len);
  int ReceiveSignleSubcardData(BUSL_UpgradeCfgInfo& entry, pro_subcard_t* request);
  int ReadCardUpdatePrecent(BUSL_UpgradeCfgInfo& entry);
  int GetSubCardUpdatePresent(BUSL_UpgradeCfgInfo& entry);
  void ConfigAuxPhyReset();

  // Class of an entry by model id, which orders the work.
  UpgradeCardType_e CardClass(uint16_t model_id) const;

 private:
  void Run();
  void UpdateItemInc();
  uint16_t AuxModel() const;
  uint16_t BackMcuModel() const;
  int64_t Now() const;
  void Sleep(int64_t ms) const;
  int CopyCtrlFiles(const BUSL_UpgradeCfgInfo& entry);
  const std::function<int(pro_subcard_t*)>& SingleOp(uint16_t model, bool read) const;
  int SendInfoBlock(BUSL_UpgradeCfgInfo& entry, FuncModel_t code, uint8_t wait);

  std::mutex update_mutex;  // the counters below
  uint8_t update_total_item = 0;
  uint8_t update_cur_item = 0;
  std::atomic<uint8_t> all_update_process{0};
  // The main control card's files are copied once per run; later sections reuse the outcome.
  uint8_t ctrlfile_trans_flag = 0;
  uint8_t ctrlfile_result = UPD_SUCCESS;
  std::mutex ctrl_mutex;
  std::thread thread_;
};

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct();
// Empties the entry list (start of each accepted request).
void BUSL_InitFWUpgradeModel(BUSL_UpgradeManage* manager);
// The root manager's overall percent; 0 without one.
uint8_t GetUpgradeTotalPercent();
// Sleeps in 1 s steps while an upgrade runs (the chassis monitors call it).
void ExeFirmwareUpdatingBlock();
// The port of the root: the back-board manager of gpVexlarBox, the slot groups, the steady
// clock.
BUSL_UpgradeCardPort BUSL_UpgradeRootPort();
