// Preset list (to hold the preset configuration and the per-screen preset managers). For now
// only its folder and lock: Load reads nothing.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease).
#pragma once

#include <memory>
#include <string>

#include "MIO/MIO_RwLock.h"

class BUSL_PresetListManage {
 public:
  std::string path;

  void Init(const std::string& dataPath);
  void Load();

  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

 private:
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_PresetListManage> BUSL_PresetListManageStruct();
