// IP source catalogue (to hold the IP camera sources, their channels and streams, montage
// templates and groups). For now only its folder and lock: Load reads nothing.
#include "BUSL/ipsource/BUSL_IPCListManage.h"

std::unique_ptr<BUSL_IPCListManage_t> BUSL_CreateIPCListManageStruct() {
  return std::make_unique<BUSL_IPCListManage_t>();
}

void BUSL_IPCListManage_t::Init(const std::string& dataPath) { path = dataPath; }

void BUSL_IPCListManage_t::Load() {}

void BUSL_IPCListManage_t::PermitRead() { rwlock_.ReadLock(); }

int BUSL_IPCListManage_t::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_IPCListManage_t::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_IPCListManage_t::PermitRelease() { rwlock_.Unlock(); }
