// Background list: the background images screens can show.
#include "BUSL_BKGListManage.h"

// Hands the caller sole ownership of a manager whose Init only stores the data path; its Permit
// calls forward to one read-write lock, and PermitRelease ends either kind of hold.
std::unique_ptr<BUSL_BKGListManage> BUSL_CreateBKGListManageStruct() {
  return std::make_unique<BUSL_BKGListManage>();
}

void BUSL_BKGListManage::Init(const std::string& dataPath) { path = dataPath; }

void BUSL_BKGListManage::Load() {}

void BUSL_BKGListManage::PermitRead() { rwlock_.ReadLock(); }

int BUSL_BKGListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_BKGListManage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_BKGListManage::PermitRelease() { rwlock_.Unlock(); }
