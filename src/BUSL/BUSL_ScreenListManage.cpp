// Screen list: the one collection of screens and the outermost lock of the screen tree.
#include "BUSL_ScreenListManage.h"

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct() {
  return std::make_unique<BUSL_ScreenListManage>();
}

void BUSL_ScreenListManage::Init(const std::string& dataPath) { path = dataPath; }

void BUSL_ScreenListManage::Load() {}

void BUSL_ScreenListManage::PermitRead() { rwlock_.ReadLock(); }

int BUSL_ScreenListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_ScreenListManage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_ScreenListManage::PermitRelease() { rwlock_.Unlock(); }
