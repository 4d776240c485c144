// Preset list (to hold the preset configuration and the per-screen preset managers). For now
// only its folder and lock: Load reads nothing.
#include "BUSL/preset/BUSL_PresetListManage.h"

std::unique_ptr<BUSL_PresetListManage> BUSL_PresetListManageStruct() {
  return std::make_unique<BUSL_PresetListManage>();
}

void BUSL_PresetListManage::Init(const std::string& dataPath) { path = dataPath; }

void BUSL_PresetListManage::Load() {}

void BUSL_PresetListManage::PermitRead() { rwlock_.ReadLock(); }

int BUSL_PresetListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_PresetListManage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_PresetListManage::PermitRelease() { rwlock_.Unlock(); }
