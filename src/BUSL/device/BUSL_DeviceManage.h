// Device manager: the device records under ./data/Device/, the 61 slot records, the back-board
// manager and MCU link, the start-up progress, and the threads that follow the cards: the slot
// poll thread (discovery and hot plug, every 500 ms) and the "aux-err" listener (card
// interrupts).
//
// Threads: Init and Load run on the main thread during start-up, before the threads they
// start. The slot records guard themselves (BUSL_SlotManage.h). The device records have no
// lock of their own: each is written by one kind of command at a time and read whole. The
// progress, send_flag, the hot-plug maps and the hot-backup words are read and written by
// several threads, so they are atomics. The threads end when the manager is destroyed (tests;
// the daemon never destroys it).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_BackMcuManage.h"
#include "BUSL/device/BUSL_DevicePeers.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "BUSL/sender/BUSL_SenderFlash.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_PowerMonitor.h"
#include "MIO/MIO_RwLock.h"
#include "platform/CommandRunner.h"
#include "BUSL/multiviewer/BUSL_MVRFunctionManage.h"

constexpr int BUSL_SLOT_COUNT = kSlotCount;

struct FailedSlot_t {
  uint8_t slotId = 255;
  en_slot_type_t cardType = EN_IDLE;
};

struct DeviceInitStatus_t {
  std::atomic<uint8_t> rate{0};
  uint8_t process = 0;
  std::array<FailedSlot_t, BUSL_SLOT_COUNT> failed_slot{};
};

// One input-backup relation of deviceInputBackList.json.
struct BUSL_InputBackupRelationEntry {
  int id = 0;
  int inputId = 0;
  int backupId = 0;
};

struct device_inputbackup_info_t {
  int enable = 0;
  int type = 0;
  int sql_key_id = 0;
  std::array<int, 256> id_arry{};
};

enum en_genlock_type { GENLOCK_EXTERNAL = 0, GENLOCK_INPUT = 1, GENLOCK_FREERUN = 2 };
// One USB stick mount point: id 0 for /mnt/usb1, 1 for /mnt/usb2; sta 1 while mounted.
struct BUSL_UsbIntfSta {
  std::atomic<uint8_t> id{0};
  std::atomic<uint8_t> sta{0};
};

struct BUSL_GenlockInfo {
  uint8_t en = 0;
  uint8_t type = 0;
  uint8_t input_id = 0;
  uint16_t freq = 0;
};

// What the device threads take from the surroundings; tests shorten the times and give a
// back board of fakes. The defaults are the daemon's.
struct BUSL_DeviceTiming {
  int pollPeriodMs = 500;
  int abnormalAfterMs = 124999;  // HPD without an answer longer than this: status 2
  int probeStepMs = 5000;        // central control card probe spacing, times query_count
  int phyPulseMs = 1000;         // PHY recovery: reset pulse length
  int phySettleMs = 2000;        // PHY recovery: wait before the exit
  int powerCycleMs = 5000;       // PHY recovery, second stage: power-off time per slot
  int timeApplyDelayMs = 2000;   // time change: wait before the clock is set
  int timePowerOffMs = 2000;     // time change: cards off this long before the restart
  int shutdownDelayMs = 2000;    // time change: from the sync to the shutdown script
};

// A local time as the clock commands carry it; automatic is the time mode (0 network time,
// otherwise the fields are set by hand).
struct LocalTime_t {
  uint8_t automatic = 0;
  uint8_t second = 0;
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
};

class BUSL_DeviceManage {
 public:
  BUSL_DeviceManage() = default;
  // Stops and joins the slot poll and "aux-err" threads.
  ~BUSL_DeviceManage();
  BUSL_DeviceManage(const BUSL_DeviceManage&) = delete;
  BUSL_DeviceManage& operator=(const BUSL_DeviceManage&) = delete;

  // The neighbours and the owner's flags, handed by the owner (BUSL_DevicePeers.h). First
  // member: the back board's query thread reads it until the back board is gone.
  BUSL_DevicePeers peers;
  // The multiviewer card's network and stream settings (card access set by the owner).
  BUSL_MVRFunctionManage MVRFunction;
  std::string path;
  char macbuffer[30] = {};  // eth1 MAC address as text xx-xx-xx-xx-xx-xx
  uint8_t ETH_Mac[6] = {};
  std::atomic<uint32_t> send_flag{0};
  std::atomic<uint64_t> subcard_HPD_sta{0};
  std::atomic<uint64_t> old_subcard_HPD_sta{0};
  std::atomic<uint32_t> en_hotbackup{0};
  std::atomic<uint32_t> res_counter{0};
  // device.json (general settings), deviceIp.json, deviceCom.json (serial settings "comIn" /
  // "comOut"), deviceGenlock.json, devicePower<i>.json. Commands on several connections read
  // and write DeviceData and ComData at once: rwlock guards their values (write lock for a
  // change and its save, read lock for a read).
  std::unique_ptr<DAT_DataClass> DeviceData;
  std::unique_ptr<DAT_DataClass> IPData;
  std::unique_ptr<DAT_DataClass> ComData;
  std::array<BUSL_SlotManage, kSlotCount> SlotData;
  std::array<std::unique_ptr<DAT_DataClass>, 4> PowerData;
  std::unique_ptr<DAT_DataClass> GelockData;
  std::unique_ptr<BUSL_BackBoardManage> BackBoardData;
  std::unique_ptr<BUSL_BackMcuManage> BackMcuManage;
  std::atomic<uint8_t> temperature_status{0};
  // The four power modules; they read the back board's run status when asked (nothing refreshes
  // them periodically yet).
  std::unique_ptr<MIO_Cus800Class> power_ad_da_a, power_ad_da_b, power_ad_da_c, power_ad_da_d;
  BUSL_GenlockInfo GenlockInfo;
  std::atomic<uint8_t> hdrSupport{0};  // 1 while some input reports a high bit depth
  std::atomic<uint8_t> WorkMode{0};
  MIO_RwLock rwlock;
  DeviceInitStatus_t InitStatus;
  std::unique_ptr<DAT_DataClass> BgColorData;  // deviceBgColor.json
  std::unique_ptr<font_manage_t> p_font_manage;  // made in Init; the table has its own lock
  MIO_RwLock rwlock_genlock;
  MIO_RwLock rwlock_inputbackup;
  device_inputbackup_info_t inputbackup_info_t;
  std::thread thread_GetOnline;
  std::thread thread_AuxErr;
  // The one-shot time change (SetLocalTime); time_setting is set while it runs.
  std::thread thread_LocalTime;
  std::atomic<bool> time_setting{false};
  std::thread thread_ExtGenlock;
  std::thread thread_DeviceInfo;  // free space of /, every 5 s
  // Written by the USB monitor alone (BUSL_ChassisMonitors.h).
  std::array<BUSL_UsbIntfSta, 2> usbIntfSta;

  BUSL_DeviceTiming timing;
  // The self-check with its result record (SelfCheckData->SelfCheckResult); the owner hands its
  // peers before the first start. Declared after the back board, so that a running check ends
  // before the channels it uses go away.
  std::unique_ptr<BUSL_DeviceSelfCheck> SelfCheckData = BUSL_CreateDeviceSelfCheck();
  // 0 started; BUSL_DeviceSelfCheck::kBusy while one runs, kUpgrading during a firmware
  // upgrade (nothing started or changed).
  int SelfCheck() { return SelfCheckData->SelfCheck(); }
  int isSelfChecking() const { return SelfCheckData->isSelfChecking(); }
  // The sending cards' flash mirror under ./SenderData/ and its card requests, made and
  // started in Init. Declared after the back board, so that its update thread ends before the
  // links it uses go away.
  std::unique_ptr<BUSL_SenderFlashPort> SenderFlashPort;
  std::unique_ptr<SenderFlashDataManage> SenderFlashData;
  // Makes the back-board manager in Init; empty: the daemon's, with its channels and query
  // thread. Tests set it before Init.
  static std::function<std::unique_ptr<BUSL_BackBoardManage>()> BackBoardFactory;
  // Ends the process after the PHY recovery; empty: flush the log and _exit. Tests set it.
  static std::function<void(int status)> ProcessExit;

  // Builds every record and the back-board links; sets the first progress value and the
  // power state file.
  void Init(const std::string& dataPath);
  // Reads the stored records (peers.setDeviceId takes "deviceId" of device.json), marks
  // every slot empty and starts the slot poll and "aux-err" threads.
  void Load();
  void Dispose();

  // The device record takes the request's keys and is saved to <path>device.json. 0 when
  // saved; 255 for a missing argument or record; -1 when the save failed. A member of the
  // wrong JSON type (kGeneralMistyped) or a value the record refuses (kGeneralRefused) leaves
  // the record and its file unchanged; keys the record does not know are dropped.
  static constexpr int kGeneralMistyped = -2;
  static constexpr int kGeneralRefused = -3;
  int UpdataDeviceGeneral(const MIO_JSON* json);

  // Control board settings (BUSL_DeviceNetwork.cpp): eth1's MAC mirrored in macbuffer and
  // ETH_Mac, the serial number and MAC kept by the system configuration tool, the clock.
  // GetMacAddr: 0, 2 no socket, 3 query failed.
  int GetMacAddr();
  // 0 done; -1 null argument; -2 refused (MAC all zero, broadcast or multicast); -3 a tool
  // failed.
  int ControlerSnWrite(const uint8_t sn[8]);
  int ControlerSnRead(uint8_t sn[8]);
  int ControlerMacWrite(uint8_t sign, const uint8_t mac[6]);
  int ControlerMacRead(uint8_t* sign, uint8_t mac[6]);
  // Checks the time and applies it on a thread of its own, which ends by powering the cards
  // off and restarting the unit. 0 started; kTimeRefused for an impossible date or time
  // (nothing started); kTimeBusy while an earlier change is still under way.
  static constexpr int kTimeRefused = -2;
  static constexpr int kTimeBusy = -3;
  int SetLocalTime(const LocalTime_t& time);
  // 0, or -1 when the date could not be read.
  int GetLocalTime(LocalTime_t* time);

  // Customisation images and their file custom/customCfg.json (BUSL_DeviceSettings.cpp).
  // 0 stored; -1 a null argument or the file could not be written.
  int UpdateDeviceCustom(MIO_JSON* json);
  // Serial settings: the record takes the request's keys, is saved, and the listener reopens
  // both ports with them. 1 applied; 0 missing argument; kGeneralMistyped / kGeneralRefused
  // (an unsupported rate among them), nothing changed; -1 the save failed.
  int UpdateDeviceCom(const MIO_JSON* json);

  // Start-up progress ("Device init status rate(%d)").
  void SetInitStatus(int rate);

  int RestoreDeviceGenlock();
  // The video-out enable of every sending card: 0, or -1 when some card did not take it
  // (every card is still asked).
  int SetDeviceVideoOutEn(int enable);

  // Genlock (BUSL_Genlock.cpp). A rate change holds rwlock_genlock exclusively, then the
  // screen list's read lock, then each screen's write lock in turn; nothing that holds a screen
  // or screen-list lock may call these. GenlockInfo is written only under rwlock_genlock;
  // screens read it without a lock (single aligned stores).
  // Client settings ("enable", "type", "inputId"; "extSignal" is kept): 1 when a rate was
  // applied (or genlock switched off), 0 when the setting is stored but there is no reference
  // to lock to; kGeneralMistyped / kGeneralRefused with nothing changed; -1 when the save failed.
  int UpdateDeviceGenlock(const MIO_JSON* json);
  // Applies a new reference rate (0.01 Hz; 0 = none): blanks background and OSD of every
  // screen, sets the auxiliary board's selection and every screen's genlock, waits
  // genlockBlankMs and unblanks. Nothing when the rate is the current one.
  void UpdateDeviceGenlockRate(uint16_t rate);
  // The external sync changed (card event 127): re-measure, follow it under external genlock,
  // report the device.
  void UpdataGenlockRate();
  // The period count of the external sync as a rate: 1 with *freq set (0 outside 15..125 Hz),
  // 0 with *freq untouched when the register could not be read.
  int GetExteranlGenlockFreq(uint16_t* freq);
  // All 80 vertical-sync selection bytes of the auxiliary board: 0 for mode 0, else the
  // reference input's card index + 1; then a global update. 1, or 0 when the write failed.
  int SetAUXGenlockALLSelect(int mode);
  int genlockBlankMs = 1000;  // blanked time of a rate change; tests shorten it

  // Device settings and output-card control (BUSL_DeviceOutputControl.cpp).
  int UpdateDeviceSwap(int status);
  // WorkMode from <path>deviceWorkMode.json (0 without the file, or without a mode 0 or 1 in
  // it). 0.
  int LoadDeviceWorkMode();
  // Stores the mode in <path>deviceWorkMode.json and sends it to every output card: 0, or -1
  // when the file could not be written or a card did not take it (the others still get it).
  int SetDeviceWorkMode(uint8_t mode);
  // The colour record takes "screen" and/or "layer" and the screens re-apply what changed:
  // 0 (also for a request with neither), -1 for a missing argument or a failed save,
  // kGeneralMistyped / kGeneralRefused with nothing changed.
  int SetDeviceBgColor(const MIO_JSON* json);
  // The value of /sys/class/gpio/gpio<n>/value, -1 when it cannot be read.
  int GetGpioValue(int n);

  // Card identification and versions.
  int ReadSubCardFirewareVersion(int slot);
  int GetCardType(int slot) { return ::GetCardType(this, slot); }
  int IsSubcardIsSenderCard(int slot) { return ::IsSubcardIsSenderCard(this, slot); }
  uint16_t GetSubcardModelId(int slot) { return ::GetSubcardModelId(this, slot); }
  int GetIPCOnlineStatus(int slot) { return ::GetIPCOnlineStatus(this, slot); }

  // Interface functions and link modes; see BUSL_SlotInterface.cpp.
  // 0 when the card took every function; 255 when the request is refused before anything
  // changes; otherwise the acknowledge of the first interface the card did not take after its
  // tries (never 255), the other interfaces still being set.
  int UpdataDeviceSlotFunction(const MIO_JSON* json, int slot);
  int set_intf_type(int slot, int position, int function);
  int SetSlotDLOrSL(int slot, int channel, int mode);

  // Input-backup relations (BUSL_InputBackup.cpp). Relations and mode: 0, or -1 for a missing
  // or malformed argument; update and cancel also -2 for an id out of range or unknown
  // (nothing changed), -3 when no relation id is free, -4 when the file could not be written.
  int device_inputbackup_mode_config(const MIO_JSON* json);
  // The relation file as a new object (the caller owns it); null when unreadable.
  MIO_JSON* get_device_inputbackup_for_sql();
  int update_device_inputbackup_relation(const MIO_JSON* array);
  int cancel_device_inputbackup_relation(const MIO_JSON* array);
  // The input to show for input_id (0..159) and the signal state (90 when main or backup has a
  // signal): 0; -2 the input is in no relation; -1 bad arguments.
  int get_valid_inputbackup_relation(int input_id, int* actual_input_id, int* signal_status);
  int check_inputcard_offline_inputbackup(int slot, int input_id);
  // 0 when the genlock input changed (or, with JSON, its "inputId" was replaced), else -1.
  int update_genlock_inputbackup(MIO_JSON* json);
  // The relations as last read or written; guarded by inputbackup_cache_mu (a leaf lock).
  std::vector<BUSL_InputBackupRelationEntry> inputbackup_relations;
  mutable std::mutex inputbackup_cache_mu;

  // Multiviewer mode (BUSL_DeviceMVRMode.cpp), run by the slot poll thread. updateMVRInfo:
  // picks 480x270, or 240x135 when a slot 16..60 holds an input card of model 0x7B00..0x7B3F,
  // and sends it to those input cards, the multiviewer card and auxiliary FPGA A when it
  // changed or status is 1. 0; 254 no multiviewer card; 253 / 252 the card / the auxiliary
  // FPGA did not take it (the mode is kept as before, so the next call sends it again).
  int updateMVRInfo(int status);
  // Tells auxiliary FPGA B whether output slots 50..59 hold multiviewer-capable cards. 0, -1
  // when a register write failed.
  int updata_output_mvr_aux();
  int set_mvr_config(const mvr_config_dst_target& mode);
  int set_aux_mvr(const mvr_config_dst_target& mode);
  int set_input_mvr_mode(int slot, const mvr_config_dst_target& mode);
  mvr_config_dst_target mvr_mode;  // the mode last sent; slot poll thread only

  // The slot poll thread's body: one scan (the thread calls it every pollPeriodMs).
  void SlotPollScan();
  // Stops the device threads (tests; the destructor does it).
  void StopThreads();
  // Starts the device-information thread (Load does it) and its body.
  void StartDeviceInfoThread();
  void getDeviceInfoThread();

 private:
  void SlotPollLoop();
  void AuxErrLoop();
  bool SleepOrStop(int ms);

  uint8_t send_counter_ = 0;  // slot poll thread only
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  void* aux_context_ = nullptr;  // QVThreadContext of the "aux-err" thread
};

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct();
// The first progress value, from the PHY-recovery markers of an earlier run: 70, 50 or 30.
int BUSL_DefaultInitRate();

// Card identification and bring-up.
int GetSubcardDeviceInfor(BUSL_DeviceManage* dm, int type, int slot);
int get_slot_base_info(BUSL_DeviceManage* dm, int slot);
int GetSubcardICChipType(BUSL_DeviceManage* dm, int slot, int type);
void Func_UpdateInterfaceOnlineSta(BUSL_DeviceManage* dm, int slot, int type, int status);
MIO_JSONPtr get_gt_config(const char* file, int slot);
int set_input_gt(BUSL_DeviceManage* dm, int slot, const MIO_JSON* json);
int set_device_type_to_input(BUSL_DeviceManage* dm, int slot);
void func_init_ipcSubcard(BUSL_DeviceManage* dm, int slot, int type, int status);
// The output enables of an output card: Close sets the mask's bits in the slot's output_en
// (a set bit switches that output off), Open clears them; then the enables go to the card.
// The card's acknowledge; -1, nothing sent, for a slot without an output card or a mask > 15.
int CloseOutputEn(BUSL_DeviceManage* dm, int slot, int mask);
int OpenOutputEn(BUSL_DeviceManage* dm, int slot, int mask);
// Tells the sending cards whether some input carries a high bit depth.
int SendHDRInforToSUBCard(BUSL_DeviceManage* dm, int hdr);

// Interface functions and link status.
int CheckSetSlotFunction(BUSL_DeviceManage* dm, const MIO_JSON* json, int slot);
int DeleteAllInputIsUsed(BUSL_DeviceManage* dm, int input_id);
int UpdateInterfaceResolution(BUSL_DeviceManage* dm, int slot, int position);
int UpdateInputHPDStatus(BUSL_DeviceManage* dm, int slot);
int UpdateOutputHPDStatus(BUSL_DeviceManage* dm, int slot);
int UpdateMVR_InterfaceSignalStatus(BUSL_DeviceManage* dm, int slot);

// Card interrupts.
void OnAuxError(BUSL_DeviceManage* dm, int card);
int GetSubCardInterrupt(BUSL_DeviceManage* dm, int slot);

// Discovery and hot plug.
int updateSubcard_hotplugInfor(BUSL_DeviceManage* dm, int slot);
int SlotHotplugAdjust(BUSL_DeviceManage* dm, int slot);
int EstablishCommunicationWithCentralControlCard(BUSL_DeviceManage* dm, int slot, int channel);
// Recovery of slots whose link did not come up during the sub-card wait; may end the process.
void GetSlotPhyOffline(BUSL_DeviceManage* dm);
int reconfig_aux_phy(BUSL_BackBoardManage* backboard);

// Network settings of eth1 (BUSL_DeviceNetwork.cpp), through the system configuration tool
// and the network tools. Getters: octets parsed (missing ones left 0). Setters: 0 applied;
// -1 refused before any tool ran; -2 a tool failed.
int BUSL_DeviceInterfaceGetEthMode();
int BUSL_DeviceInterfaceGetIP(uint8_t ip[4]);
int BUSL_DeviceInterfaceGetNetMask(uint8_t mask[4]);
int BUSL_DeviceInterfaceGetGateway(uint8_t gateway[4]);
bool BUSL_DeviceInterfaceIPValid(const uint8_t ip[4], const uint8_t gateway[4]);
bool BUSL_DeviceInterfaceNetMaskValid(const uint8_t mask[4]);
int BUSL_DeviceInterfaceSetIP(const uint8_t ip[4], const uint8_t gateway[4]);
int BUSL_DeviceInterfaceSetNetMask(const uint8_t mask[4]);
// Static address mode; address assignment by DHCP through the installation's environment
// script; the host route of the active-report multicast group. 0 done, -2 a tool failed.
int BUSL_DeviceInterfaceSetStatic();
int BUSL_DeviceInterfaceSetDhcp();
int BUSL_DeviceInterfaceAddReportRoute();
// True for a date and time the clock can take (year 2000-2099).
bool BUSL_LocalTimeValid(const LocalTime_t& time);
// Runs a platform tool and keeps at most 100 bytes of its output; its exit status (-1 when it
// could not be started after a few tries).
int orvo_sysconf(const std::vector<std::string>& argv, std::string* output);
// Where the tools run; tests install a recorder. Empty: platform::RunCommand.
extern std::function<platform::CommandResult(const std::vector<std::string>&)> BUSL_DeviceToolRunner;

// Moves the upload named by json's key into custom/; 0 with the stored path in *path, -1 when
// the key is absent or its file is not a regular file of the upload area or was not moved.
int ChangeCustomFilePathname(const MIO_JSON* json, const char* key, std::string* path);

// Power-off and restart through the installation's shutdown script (BUSL_DeviceSettings.cpp):
// syncs, then runs the script after delayMs on a thread of its own; returns at once.
void BUSL_DevicePwrOn(int delayMs = 2000);
int BUSL_isPowerOn();

// Sub-card power channels 0..62 through the back-board MCU (BUSL_SubCardPower.cpp).
// SetSubPowerStatus: 1 sent, 0 channel or status out of range. SetAllSubCardPower: every
// channel, then the boot flag restore_factory_enable=1; the fw_setenv status.
int SetSubPowerStatus(BUSL_DeviceManage* dm, int channel, int status);
int SetAllSubCardPower(BUSL_DeviceManage* dm, int status);
// Genlock: an input's frame rate changed or its signal went; followed under input genlock
// with that input as reference. Called without input or screen locks held.
void UpdateInputSYNCRate(BUSL_DeviceManage* dm, int input_id);
// The external-genlock thread's body: external changes arrive as card event 127, so it ends.
void threadInquireExtGenlockSignal(BUSL_DeviceManage* dm);
// The rate of a count of the 125 MHz clock per external sync period, in 0.01 Hz; 0 outside
// 15..125 Hz.
uint16_t GenlockFreqOfCount(uint32_t count);

// Device settings and output-card control.
// The work mode to one output card: 143 to the FPGA, then, when taken, 144 to the MCU.
// 0, -1 when a write failed.
int Func_SetDeviceWorkMode(BUSL_DeviceManage* dm, int slot, uint8_t mode);
// The work mode to a card coming online, except mode 1 while input backup is on. 0.
int setdevice_workmode_slot_online(BUSL_DeviceManage* dm, int slot, uint8_t mode);
// The video-out enable of a sending card (other slots: 0, nothing sent); one retry after 1 s.
// 0, -1.
int func_set_device_video_out_en(BUSL_DeviceManage* dm, int slot, uint8_t enable);
int BUSL_GetDeviceSwap(BUSL_DeviceManage* dm);
// value rounded up to a multiple of base (8 bits); value itself for base 0.
int UpToIntByBase(uint8_t base, int value);
