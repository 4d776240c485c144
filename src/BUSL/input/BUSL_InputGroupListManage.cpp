// Input-group list (to hold up to 50 named groups of inputs, one file per group). For now only
// its folder and lock: Load reads nothing.
#include "BUSL/input/BUSL_InputGroupListManage.h"

std::unique_ptr<BUSL_InputGroupListManage> BUSL_CreateInputGroupListManageStruct() {
  return std::make_unique<BUSL_InputGroupListManage>();
}

void BUSL_InputGroupListManage::Init(const std::string& dataPath) { path = dataPath; }

void BUSL_InputGroupListManage::Load() {}

void BUSL_InputGroupListManage::PermitRead() { rwlock_.ReadLock(); }

int BUSL_InputGroupListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_InputGroupListManage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_InputGroupListManage::PermitRelease() { rwlock_.Unlock(); }
