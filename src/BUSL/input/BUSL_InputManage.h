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

#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

constexpr int BUSL_INPUT_COUNT = 160;

class BUSL_DeviceManage;
class BUSL_ScreenListManage;

struct hot_backup_t {
  uint8_t src_id = 0;
  uint8_t crop_id = 0;
  uint8_t en = 0;
  uint8_t type = 0;
};

// What the card measured on the input's interface (BUSL_CardInfoFormat.h has the wire form).
struct input_source_info_t {
  uint8_t source_code = 0;
  uint8_t isInterlace = 0;
  uint8_t timing_state = 0;  // 1 when a valid signal is measured
  uint16_t HActive = 0;
  uint16_t VActive = 0;
  uint16_t framerate = 0;  // 0.01 Hz
  uint16_t Htotal = 0, Vtotal = 0, HSync = 0, VSync = 0, H_BackPorch = 0, V_BackPorch = 0;
  uint8_t color_space = 0;
  uint8_t sampleRate = 0;
  uint8_t bit_Depth = 0;
  uint8_t conncetCapacity = 0;
  uint8_t HDCPEncryted = 0;
};

struct BUSL_InputData {
  std::atomic<int> IsCreate{0};
  int input_id = 0;
  std::string path;  // "<manager path>input<i>/"
  input_source_info_t input_source;
  hot_backup_t hot_backup;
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

  void Init(const std::string& dataPath);

  void PermitRead(int id);
  void PermitWrite(int id);
  void PermitRelease(int id);

  // 1 when some existing input reports a high bit depth, else 0.
  int check_is_bit_Depth();
  // type != 0: 1 when the input is bound for hot backup at all.
  int Get_InputBackupEnSta(int id, int crop, int type);
  // Switches the layers of the input to its backup source.
  void InputBackupAdaption(int id);

  // The input's life as its card comes and goes (device manager threads). Results are ignored
  // by the callers; 0, or -1 for a bad id.
  int CreateInput(int id);
  int DeleteInput(int id);
  int OfflineInput(int id);
  // Reads the input's source information from its card into InputData[id].input_source:
  // 0, the card's acknowledge code, or -1 for a bad id or a missing card link.
  int Func_GetInputSrouce(int id);
  // Copies the stored source information; 0, or -1 for a bad id.
  int SourceGet(int id, input_source_info_t* out);
  // Re-adaptations of the layers and settings showing an input (done by the screens).
  void UpdataInputRes(int) {}
  void CropsUpdataAll(int) {}
  // The screens re-examine the layers of the input (screen list read lock, each screen's
  // write lock inside): new resolution, lost signal (input read lock outside), input gone.
  // 0, or -1 for a bad id.
  int InputResAdaption(int id);
  int InputResMissingAdaption(int id);
  void InputOSDReUpdata(int) {}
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
  // Unbinds the input and every bound crop of it; walkLayers false from code that holds a
  // screen lock (the layers' source type is then left to their next placement).
  void ClearInputBackupBind(int id, bool walkLayers = true);
  // Layers of the source take (1) or leave (0) their backup source type; 0, -1 bad id.
  int SetLayerSrcTypeToBackup(int id, int crop, int enable);
  // Copy of a source's binding: 0; -2 the input has no such crop; -1 bad id.
  int HotBackupGet(int id, int crop, hot_backup_t* out) const;
  // Reads the binding of the input (and its crops) from its record.
  void LoadHotBackup(int id);
  // Leaf lock of every hot_backup_t; bind lock of the pair changes (before the screen list).
  mutable std::mutex hotBackupMu;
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

  std::array<MIO_RwLock, BUSL_INPUT_COUNT> locks_;
  std::mutex stopLock_;
  std::condition_variable stopCond_;
  bool stop_ = false;
};

std::unique_ptr<BUSL_InputManage> BUSL_CreateInputManageStruct();

// Hands the input-backup settings to the screens (input and backup 255 = every relation).
int func_send_inputbackup_relation(BUSL_DeviceManage* dm, int enable, int type, int input_id,
                                   int backup_id);
