// Input manager: the 160 inputs of the input cards, their locks and the hot-backup thread.
//
// Locks: each input has its own writer-preferring lock (PermitRead/PermitWrite/PermitRelease).
// Threads: Init runs on the main thread; the hot-backup thread is started last by the root and
// ends when the manager is destroyed.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BUSL/input/BUSL_InputCrop.h"
#include "BUSL/input/BUSL_InputOSD.h"
#include "BUSL/input/BUSL_InputTypes.h"
#include "BUSL/screen/BUSL_VideoTiming.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"
#include "MIO/MIO_SubCardRequest.h"

constexpr int BUSL_INPUT_COUNT = 160;
constexpr int BUSL_INPUT_NONE = 255;  // no input, wherever an input id is optional
inline constexpr char kInputTemplate[] = "./node/input.json";

class BUSL_DeviceManage;
class BUSL_ScreenListManage;
struct EDID_File_Info;

// Default timings by connect capacity (0 single link, 1 dual link, 2 4K); false for another.
bool BUSL_InputDefaultTiming(int capacity, vedio_timing_t* out);
// Slot and first input of the numbering: inputs 0-79 on slots 0-19, 80-159 on the odd slots
// 21-59. -1 for ids outside 0..159.
int BUSL_InputSlotOf(int id);
// "input <slot+1>-<interface+1>".
std::string BUSL_InputDefaultName(int id);

struct BUSL_InputData {
  std::atomic<int> IsCreate{0};
  int input_id = 0;
  std::string path;  // "<manager path>input<i>/"
  std::unique_ptr<DAT_DataClass> input;  // input.json
  vedio_timing_t timing{};
  // leaf guards input_source, hot_backup and the crop rectangles for the copy-out reads that
  // run under screen locks (SourceGet, CropSearch); nothing else is locked while it is held.
  mutable std::mutex leaf;
  input_source_info_t input_source;
  std::unique_ptr<BUSL_InputCropListManage> crop_list;
  hot_backup_t hot_backup;
  std::unique_ptr<BUSL_InputOSDData> InputOSD;  // guarded by the input's lock
};

class BUSL_InputManage {
 public:
  BUSL_InputManage() = default;
  ~BUSL_InputManage();
  BUSL_InputManage(const BUSL_InputManage&) = delete;
  BUSL_InputManage& operator=(const BUSL_InputManage&) = delete;

  std::string path;
  std::array<BUSL_InputData, BUSL_INPUT_COUNT> InputData;
  std::thread thread_hotBackup;

  // Handed over by the owner as they come to exist: the device manager (card links), the
  // screen list (the layers showing an input) and the flag set once loading finished (the
  // hot backup waits for it). What is missing is skipped. Atomics: the device threads already
  // run when the screen list arrives.
  std::atomic<BUSL_DeviceManage*> device{nullptr};
  std::atomic<BUSL_ScreenListManage*> screens{nullptr};
  std::atomic<const std::atomic<uint8_t>*> loadFinished{nullptr};

  // Builds the 160 records from ./node/input.json and their files under dataPath (missing
  // files: template defaults), loads every input's crops and registers the input commands.
  void Init(const std::string& dataPath);

  // Hooks of the input groups and the hot-backup relations, set by their owners once they
  // exist; null hooks are skipped. unbindBackup drops the binding of an input's crop (cropId
  // 0..254), of the whole input (255) or of the input and all its crops (256) on both sides;
  // leaveGroups removes an input from every group. Called without any input lock held.
  std::atomic<int (*)(BUSL_InputManage*, int inputId, int cropId)> unbindBackup{nullptr};
  std::atomic<int (*)(int inputId)> leaveGroups{nullptr};

  // ---- records (each takes the input's lock inside unless it says otherwise) -------------
  // The JSON of the whole record (input.json as saved), or null for a bad id. Read lock.
  MIO_JSONPtr RecordJson(int id);
  // Copies `name` (up to 32 bytes) out of "general"."name"; false for a bad id. Read lock.
  bool InputName(int id, char* name, int size);
  // Merges {"general": {...}} into a created input: 1 done (also for an input not created,
  // which changes nothing), 0 bad id or arguments, -2 a member of the wrong type, -16 a value
  // the record refuses (nothing changed, nothing sent), -7 the colour-space write failed.
  int UpdataInputGeneral(const MIO_JSON* json, int id);
  // Copies the record's resolution and general values into input_source.
  int UpdataInputRes(int id);
  // Writes what the card measured (input_source) into the record's "resolution" and
  // "general" and saves it. The caller holds the input's write lock.
  int SaveInputResolution(int id);
  int SetInputIsCreatr(int id, int flag);
  int GetInputIsCreatr(int id);
  int GetInputInterfaceType(int id);
  int TimingSet(int id, const vedio_timing_t* timing);
  int TimingGet(int id, vedio_timing_t* timing);
  int SourceSet(int id, const input_source_info_t* in);

  // ---- card settings (timing, EDID, colour space, VGA) -----------------------------------
  // Sends the input's timing (function 6): the card's acknowledge (0 accepted), 0 without
  // sending for 3G-SDI, VGA and CVBS, 16 for a bad id, -1 without a card link.
  int Func_SetInputTiming(int id);
  // Sends "general"."cscMode" (function 16); as Func_SetInputTiming.
  int Func_SetInputCscMode(int id);
  // Merges {"timing": {...}}, sends it and saves: 1 done (also for an input not created or
  // without timing), 0 the card refused (the record keeps its previous timing), -2 a member
  // of the wrong type, -16 a value the record refuses (nothing sent), -1 bad id.
  int UpdataInputTimming(const MIO_JSON* json, int id);
  // Imports count EDID dumps: 1 all done; -1 null arguments; -2 an id outside 0..159 (that
  // entry skipped); -3 a file unreadable, outside the upload area or no valid EDID (import
  // stops); -4 the card refused (next entry goes on). The last failure wins.
  int Input_EDID_Import(const int* ids, const EDID_File_Info* files, int count);
  // Reads the card's EDID and writes its dump for the client: 0, -1 bad id, -2 no record,
  // -4 the card read failed, -5 the dump could not be written.
  int Input_EDID_Export(int id, EDID_File_Info* file);
  // Starts the VGA auto-adjust of the input's interface: 0, -4 the card refused, -1 bad id.
  int Input_VGA_Regulate(int id);
  // The kept EDID dump of an input: "<cwd>/data/edid/EDID_Import_input_<slot+1>_<intf+1>.dat".
  std::string KeptEdidPath(int id) const;
  // Where exports go: "<export dir>/EDID_input<slot+1>_<intf+1>.dat".
  std::string ExportEdidPath(int id) const;

  // ---- crops --------------------------------------------------------------------------
  // New crop of a created input from a request: its id 0..254; -5 the input has 255 crops;
  // -2 a member of the wrong type; -16 a value the crop refuses; 255 any other failure.
  int CropCreate(const MIO_JSON* json, int id);
  int Cropload(int id);
  // 0; -1 bad ids or unknown crop.
  int CropDelete(int id, int cropId);
  // 0 done; -1 null; -2 null JSON or a member of the wrong type; -3 bad input id; -4 input
  // not created; -5 unknown crop; -16 a value the crop refuses.
  int CropUpdata(const MIO_JSON* json, int id, int cropId);
  // Rectangle of a crop: 0; crop 255 gives {width, height, 0, 0}; -2 unknown crop; -3 bad
  // input id. Takes only the input's leaf mutex, so layer code may call it under screen locks.
  int CropSearch(int id, int cropId, size_pos_info_t* out);
  // Copy of the crop at a list position (name, id, rectangle, binding): 0, -1 none there.
  int CropSearchOrder(int id, int position, BUSL_InputCropManage* out);
  // The crop's record JSON at a list position, or null.
  MIO_JSONPtr CropJsonOrder(int id, int position);
  int CropGetNums(int id);
  int CropGetUnuseId(int id);
  // Recomputes every crop from its rates after a resolution change: 0, -1 bad id.
  int CropsUpdataAll(int id);
  int InputCropAdaption(int id, int cropId);
  int InputCropDelAdaption(int id, int cropId);

  void PermitRead(int id);
  void PermitWrite(int id);
  void PermitRelease(int id);

  // 1 when some existing input reports a high bit depth, else 0.
  int check_is_bit_Depth();
  // type != 0: 1 when the input is bound for hot backup at all.
  int Get_InputBackupEnSta(int id, int crop, int type);
  // Switches the layers of the input to its backup source.
  void InputBackupAdaption(int id);

  // The input's life as its card comes and goes (device manager threads, without the input
  // lock): 1, or 0 for a bad id. Create restores the input's files, or resets timing, name,
  // crops and OSD when a card of another capacity or interface type sits in the slot; Offline
  // keeps the files; Delete removes them and the kept EDID.
  int CreateInput(int id);
  int DeleteInput(int id);
  int OfflineInput(int id);
  // Reads the input's source information from its card into InputData[id].input_source:
  // 0, the card's acknowledge code, or -1 for a bad id or a missing card link. The caller
  // holds the input's write lock.
  int Func_GetInputSrouce(int id);
  // Copies the stored source information; 0, or -1 for a bad id. Takes only the input's leaf
  // mutex (layer code calls it under screen locks).
  int SourceGet(int id, input_source_info_t* out);
  // The screens re-examine the layers of the input (screen list read lock, each screen's
  // write lock inside): new resolution, lost signal (input read lock outside), input gone.
  // 0, or -1 for a bad id.
  int InputResAdaption(int id);
  int InputResMissingAdaption(int id);
  // The input's OSD from a client: 0 done; -1 a text that does not fit the overlay memory;
  // -2 a bad id, no OSD record ("pInputOSD is NULL!") or the update failed. Write lock.
  int InputOSDUpdata(int id, const MIO_JSON* json);
  // Re-sends the OSD configuration of a created input after a resolution change: 0; -1 bad
  // id; -2 no OSD record. Write lock.
  int InputOSDReUpdata(int id);
  // One OSD block to the input's card on card channel ch: the acknowledge, -1 without a link.
  int OSDCardWrite(int id, FuncModel_t func, uint16_t ch, const uint8_t* data, uint32_t len);
  int InputDeleteScreen(int id);
  // Freezes (1) or releases (0) the layers showing the input around a backup switch; 0.
  int SetLayerBackupSrcToFreeze(int id, int enable);

  // Hot-backup pairs (BUSL_InputBackup.h). {"srcBackupLeft", "cropBackupLeft",
  // "srcBackupRight", "cropBackupRight", "enable"}, left = main: 0 bound or unbound; -1 an id
  // out of range, an input not created or without signal (binding only), a crop the input
  // lacks, or both sides the same; -2 capacities differ; -3 a side already bound;
  // kBackupSaveFailed when a record could not be written (the binding is undone).
  static constexpr int kBackupSaveFailed = -4;
  int Func_SetInputBackup(const MIO_JSON* json);
  // Unbinds the input and every bound crop of it. Takes input locks: code that holds a screen
  // lock sets backupClearPending[id] instead, which the hot-backup pass carries out.
  void ClearInputBackupBind(int id);
  std::array<std::atomic<uint8_t>, BUSL_INPUT_COUNT> backupClearPending{};
  // Layers of the source take (1) or leave (0) their backup source type; 0, -1 bad id.
  int SetLayerSrcTypeToBackup(int id, int crop, int enable);
  // Copy of a source's binding: 0; -2 the input has no such crop; -1 bad id.
  int HotBackupGet(int id, int crop, hot_backup_t* out) const;
  // Serialises the pair changes; taken before any input lock and the screen list.
  std::mutex hotBackupBindMu;
  // Layers that left the main input show it again (its signal is back).
  void InputBackupRestore(int id);
  // One switching pass of the hot-backup thread over the bound inputs.
  void HotBackupPass();
  // Per main input: layers were switched away from it and wait for its signal.
  std::array<std::atomic<uint8_t>, BUSL_INPUT_COUNT> backupPending{};

  // Starts hotBackupRunning_Pthread on this manager.
  void StartHotBackup(BUSL_DeviceManage* dm);

 private:
  void hotBackupRunning_Pthread(BUSL_DeviceManage* dm);
  int CardRequest(int id, FuncModel_t func, uint8_t* data, uint32_t len, bool write);
  int ResetForNewCard(int id, int capacity);
  int ImportOne(int id, const EDID_File_Info& file, bool fromClient);
  void SyncCrop(BUSL_InputData& in, BUSL_InputCropManage& crop, bool fromRates);

  std::array<MIO_RwLock, BUSL_INPUT_COUNT> locks_;
  std::mutex stopLock_;
  std::condition_variable stopCond_;
  bool stop_ = false;
};

std::unique_ptr<BUSL_InputManage> BUSL_CreateInputManageStruct();

// Hands the input-backup settings to the screens (input and backup 255 = every relation).
int func_send_inputbackup_relation(BUSL_DeviceManage* dm, int enable, int type, int input_id,
                                   int backup_id);
