// Screen preset manager: the presets of one screen (./data/preset/Screen<id>/PresetList.json),
// its preset groups (Group/) and its preset polling (PollPreset.json and the poll thread).
//
// Ownership: the preset list holds each manager through a shared pointer; a running poll thread
// holds another, so a manager removed from the list lives until its thread has seen the stop.
// Locks: `rwlock` (writer-preferring, not recursive) guards the presets, the groups and the
// poll settings. Order: screen list, preset list, screen, screen preset manager. The edit
// operations (create, overwrite, copy, update, delete) and PresetPoll take no lock: the caller
// holds this manager's write lock (PresetPoll: its read lock and the screen's write lock) and
// the screen's read lock. PollCondMux guards the poll generation and stop flag only and is
// never held while another lock is taken.
// Files: every change writes its file first (atomically) and changes memory only after the
// write succeeded, so a failed write leaves file and memory as they were.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BUSL/preset/BUSL_PresetGroupListManage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_PresetListManage;
class BUSL_ScreenManage;

struct BUSL_PresetPollManage {
  int group_id = 0;
  int enable = 0;
  int old_group_id = 0;  // the group the newest poll thread serves
  uint32_t addr = 0;     // the group id last looked up by PresetPoll (informational)
};

// Results of the edit operations.
inline constexpr int kPresetFailed = -1;
inline constexpr int kPresetFull = -2;
inline constexpr int kPresetIdTaken = -3;

class BUSL_ScreenPresetManage : public std::enable_shared_from_this<BUSL_ScreenPresetManage> {
 public:
  BUSL_ScreenPresetManage() = default;
  ~BUSL_ScreenPresetManage();
  BUSL_ScreenPresetManage(const BUSL_ScreenPresetManage&) = delete;
  BUSL_ScreenPresetManage& operator=(const BUSL_ScreenPresetManage&) = delete;

  char name[256] = {};
  std::string path;  // ./data/preset/Screen<id>/
  BUSL_PresetListManage* pFather = nullptr;
  uint16_t screenId = 0;
  BUSL_ScreenManage* screen = nullptr;  // informational; lookups go through the screen list
  uint8_t switch_effect_enable = 0, switch_effect_time = 0;
  std::vector<std::unique_ptr<BUSL_PresetManage>> p_PresetHead;
  std::unique_ptr<BUSL_PresetGroupListManage> GroupListManage;
  BUSL_PresetPollManage PresetPollManage;
  std::mutex PollCondMux;
  std::condition_variable PollCond;
  std::thread::id Pthread_PresetPoll;

  void Init(const std::string& folder);
  // Reads PresetList.json, the groups and PollPreset.json (resuming polling when enabled).
  // The screen id comes from the file's "screen"."screenId", else from the folder name.
  void Load();
  // Starts the poll thread when PollPreset.json enabled polling of a group the screen has;
  // called once the manager is in the preset list.
  void ResumePoll();
  void Dispose();

  BUSL_PresetManage* SearchPresetManageById(int presetId) const;
  // 1 when the preset exists (and for a missing manager); 0 for a negative or unused id.
  int GetPresetIdIsUsed(int presetId) const;
  // Lowest free id 0..127, -1 when all are taken.
  int GetUnsedPresetId() const;
  // Whether a preset fits the screen; always 0 (it fits).
  int PresetScreenModeCompare(const BUSL_ScreenManage* s) const;
  std::string ListFile() const { return path + "PresetList.json"; }

  // Edits (caller holds this manager's write lock and the screen's read lock).
  int CreatePreset(BUSL_ScreenManage* s, const MIO_JSON* request);
  int OverWritePreset(BUSL_ScreenManage* s, const MIO_JSON* request);
  int PresetCopy(BUSL_ScreenManage* s, const MIO_JSON* request);
  int UpdateGeneral(const MIO_JSON* request);
  int DeletePreset(int presetId);

  // Poll settings ("enable", "presetGroupId"); caller holds the screen's write lock and this
  // manager's read lock. 0, -1 when PollPreset.json cannot be written (nothing changes).
  int PresetPoll(const MIO_JSON* request);
  // Ends polling for good (the manager is being removed): the thread wakes and ends.
  void StopPoll();
  // Whether a thread of that generation still serves the current settings.
  bool PollCurrent(uint64_t generation);
  // The same with PollCondMux held by the caller.
  bool PollCurrentLocked(uint64_t generation) const { return !pollStop_ && generation == pollGeneration_; }
  // Threads started and still running (tests).
  int PollThreadsRunning() const { return pollThreads_.load(); }

  void PermitRead() { rwlock_.ReadLock(); }
  int PermitTryRead() { return rwlock_.TryReadLock(); }
  void PermitWrite() { rwlock_.WriteLock(); }
  void PermitRelease() { rwlock_.Unlock(); }

 private:
  friend void PresetPoll_Pthread(std::shared_ptr<BUSL_ScreenPresetManage> manager, uint64_t generation);
  void StartPollThread();
  // Writes the list file; false when it could not be written.
  bool WriteList(const MIO_JSON* tree) const;
  MIO_JSONPtr ReadList() const;
  MIO_JSONPtr NewListFile(BUSL_ScreenManage* s) const;
  std::unique_ptr<BUSL_PresetManage> FromEntry(const MIO_JSON* entry);
  void Replace(int presetId, std::unique_ptr<BUSL_PresetManage> preset);

  MIO_RwLock rwlock_;
  uint64_t pollGeneration_ = 0;  // under PollCondMux
  bool pollStop_ = false;        // under PollCondMux
  std::atomic<int> pollThreads_{0};
};

std::shared_ptr<BUSL_ScreenPresetManage> BUSL_GetPresetListManageInstance();

// The snapshot entry of a screen (record, then the request's template keys, then "layers"),
// or null (logged) without screen or request.
MIO_JSONPtr CreatePresetJson(BUSL_ScreenManage* s, const MIO_JSON* request);
// The layer set a snapshot of the screen takes: the non-time set in non-time mode, else PGM.
BUSL_ScenePlayManage* PresetSourceSet(BUSL_ScreenManage* s);

// The poll thread's body; ends when its generation is no longer current, polling is off, its
// group, screen or manager is gone.
void PresetPoll_Pthread(std::shared_ptr<BUSL_ScreenPresetManage> manager, uint64_t generation);
// Waits the group's time (at least 1 s) on the monotonic clock, or until woken by a change of
// the settings: 0; -1 without a manager or group.
int WaitPoll(BUSL_ScreenPresetManage* manager, const BUSL_GroupManage* group, uint64_t generation);
// The same for a number of seconds.
int WaitPollSeconds(BUSL_ScreenPresetManage* manager, int seconds, uint64_t generation);
