// IP decoding cards (to hold one record per slot of the cards that decode IP-camera streams).
// For now only its lock.
#include "BUSL/ipsource/BUSL_IPCManage.h"

std::unique_ptr<BUSL_IPCManage_t> BUSL_CreateIPCManageStruct() {
  return std::make_unique<BUSL_IPCManage_t>();
}

void BUSL_IPCManage_t::PermitRead() { rwlock_.ReadLock(); }

int BUSL_IPCManage_t::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_IPCManage_t::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_IPCManage_t::PermitRelease() { rwlock_.Unlock(); }
