// Input manager: input records, per-input locks and the hot-backup thread.
#include "BUSL_InputManage.h"

#include <chrono>

#include "BUSL_DeviceManage.h"
#include "BUSL_VexlarBoxManage.h"

namespace {
// Keeps the input records with one lock per input and runs a thread that looks for inputs needing
// their backup. Init fills the records, StartHotBackup launches the thread, and the destructor
// stops and joins it. The thread wakes every tick, idles until loading has finished, then arms
// itself and counts down res_counter in the device manager before it scans.
constexpr auto kHotBackupTick = std::chrono::milliseconds(500);
// Ticks after loading finished before backups may switch: the inputs settle first.
constexpr uint32_t kHotBackupArmTicks = 30;
// The arming tick already counts one down, so the first scan falls on tick 60, about 30 seconds
// after loading.
constexpr uint32_t kHotBackupHoldOff = 30;

bool ValidId(int id) { return id >= 0 && id < BUSL_INPUT_COUNT; }
}  // namespace

std::unique_ptr<BUSL_InputManage> BUSL_CreateInputManageStruct() {
  return std::make_unique<BUSL_InputManage>();
}

BUSL_InputManage::~BUSL_InputManage() {
  {
    // Setting the flag under the lock keeps the thread from missing the wake-up between testing
    // stop_ and going to sleep.
    std::lock_guard<std::mutex> guard(stopLock_);
    stop_ = true;
  }
  stopCond_.notify_all();
  if (thread_hotBackup.joinable()) thread_hotBackup.join();
}

void BUSL_InputManage::Init(const std::string& dataPath) {
  path = dataPath;
  for (int i = 0; i < BUSL_INPUT_COUNT; ++i) {
    // The path is joined without a separator, so dataPath must end in a slash.
    InputData[i].path = path + "input" + std::to_string(i) + "/";
    InputData[i].IsCreate = 0;
    InputData[i].input_id = i;
  }
}

// An invalid id takes no lock, and PermitRelease ignores the same id, so the pair stays balanced.
void BUSL_InputManage::PermitRead(int id) {
  if (ValidId(id)) locks_[id].ReadLock();
}

void BUSL_InputManage::PermitWrite(int id) {
  if (ValidId(id)) locks_[id].WriteLock();
}

void BUSL_InputManage::PermitRelease(int id) {
  if (ValidId(id)) locks_[id].Unlock();
}

int BUSL_InputManage::check_is_bit_Depth() { return 0; }

int BUSL_InputManage::Get_InputBackupEnSta(int id, int crop, int type) {
  (void)crop;
  if (!ValidId(id) || type == 0) return 0;
  return InputData[id].hot_backup.en ? 1 : 0;
}

void BUSL_InputManage::InputBackupAdaption(int id) { (void)id; }

// Call it once: assigning to a std::thread that is still joinable terminates the process. dm must
// outlive the thread.
void BUSL_InputManage::StartHotBackup(BUSL_DeviceManage* dm) {
  thread_hotBackup = std::thread(&BUSL_InputManage::hotBackupRunning_Pthread, this, dm);
}

void BUSL_InputManage::hotBackupRunning_Pthread(BUSL_DeviceManage* dm) {
  uint32_t ticks = 0;
  std::unique_lock<std::mutex> lock(stopLock_);
  while (!stopCond_.wait_for(lock, kHotBackupTick, [this] { return stop_; })) {
    if (!gpVexlarBox || !gpVexlarBox->BoxManage_LoadFinshFlag || !dm) continue;
    if (dm->en_hotbackup == 0) {
      // ticks is not reset, so if en_hotbackup is cleared later, the next tick arms again and only
      // the hold-off is waited for.
      if (++ticks >= kHotBackupArmTicks) {
        dm->en_hotbackup = 1;
        dm->res_counter = kHotBackupHoldOff;
      } else {
        continue;
      }
    }
    if (dm->res_counter > 0) {
      --dm->res_counter;
      continue;
    }
    // The scan runs unlocked so that the destructor can set stop_ meanwhile; wait_for needs the
    // lock held again.
    lock.unlock();
    for (int id = 0; id < BUSL_INPUT_COUNT; ++id) {
      if (Get_InputBackupEnSta(id, 0, 1) && InputData[id].input_source.timing_state != 1)
        InputBackupAdaption(id);
    }
    lock.lock();
  }
}

int func_send_inputbackup_relation(BUSL_DeviceManage* dm, int enable, int type, int input_id,
                                   int backup_id) {
  (void)dm;
  (void)enable;
  (void)type;
  (void)input_id;
  (void)backup_id;
  return 0;
}
