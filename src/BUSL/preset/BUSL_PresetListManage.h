// Preset list: the global preset configuration (./data/preset/presetConfig.json: switch effect
// on recall and its time) and one screen preset manager per screen that has presets, each in
// ./data/preset/Screen<id>/.
//
// Locks: `rwlock` (writer-preferring, not recursive). Handlers and the take thread only ever
// read-lock it: the manager list has a mutex of its own, so adding and removing managers needs
// no write lock, and a screen operation that holds a screen's write lock may still remove the
// screen's manager (DeleteScreenPreset) without breaking the lock order. The configuration
// record is guarded by the list mutex too (ReadConfig/WriteConfig).
// Threads: Init and Load on the start-up thread; the rest on protocol threads, take threads
// and poll threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_RwLock.h"

class BUSL_ScreenListManage;

inline constexpr const char* kPresetConfigTemplate = "./node/presetConfig.json";

// The effect settings a recall reads.
struct BUSL_PresetEffect {
  int enable = 0;
  int time = 5;  // tenths of a second
};

class BUSL_PresetListManage {
 public:
  std::string path;  // ./data/preset (no trailing slash)
  std::unique_ptr<DAT_DataClass> PresetConfig;

  // Neighbours, set by the root (tests set their own) before Load: the screen list the poll
  // threads look screens up in, and whether start-up has finished (polls wait for it).
  BUSL_ScreenListManage* screens = nullptr;
  std::function<bool()> loadFinished;
  // One second of a group's dwell time (tests shorten it).
  std::chrono::milliseconds pollSecond{1000};

  // Lock, folder, configuration record; registers the preset command table.
  void Init(const std::string& dataPath);
  // Re-reads the configuration and builds one manager per folder Screen<N>.
  void Load();
  // Stops every poll thread and waits (up to 5 s each) for it to end; callers hold no screen
  // lock. The daemon never calls it.
  void Dispose();
  // -1 for a missing manager; creates <path>/Screen<screenId>, appends the manager: 0.
  int AddScreenPreset(std::shared_ptr<BUSL_ScreenPresetManage> manager);
  // Stops the manager's polling, removes it and deletes its folder: 0; -1 when there is none.
  int DeleteScreenPreset(int screenId);
  BUSL_ScreenPresetManage* SearchScreenPresetFromId(int screenId);
  std::shared_ptr<BUSL_ScreenPresetManage> SharedScreenPreset(int screenId);
  // The screen preset managers, in list order (a copy: the list may change meanwhile).
  std::vector<std::shared_ptr<BUSL_ScreenPresetManage>> Managers();
  // The manager of the screen, created (Init, ids, added) when the screen has none; null when
  // it cannot be made. Caller holds the screen list's and this list's read locks.
  BUSL_ScreenPresetManage* ScreenPresetFor(BUSL_ScreenManage* screen);
  int Count();

  // The configuration: effect settings, the record as JSON, a fill from a request (keys of the
  // template): 0; -1 the file cannot be written, -2 a value out of range, -3 a member of the
  // wrong type; on failure nothing changes.
  BUSL_PresetEffect ReadEffect();
  MIO_JSONPtr ConfigJson();
  int WriteConfig(const MIO_JSON* item);

  void PermitRead() { rwlock_.ReadLock(); }
  int PermitTryRead() { return rwlock_.TryReadLock(); }
  void PermitWrite() { rwlock_.WriteLock(); }
  void PermitRelease() { rwlock_.Unlock(); }

  bool LoadFinished() const { return loadFinished ? loadFinished() : true; }

 private:
  std::mutex mu_;  // the manager list and the configuration record
  std::vector<std::shared_ptr<BUSL_ScreenPresetManage>> p_ScreenPresetHead;
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_PresetListManage> BUSL_PresetListManageStruct();
