// IP decoding cards (to hold one record per slot of the cards that decode IP-camera streams).
// For now only its lock.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease).
#pragma once

#include <memory>
#include <string>

#include "MIO/MIO_RwLock.h"

class BUSL_IPCManage_t {
 public:
  std::string path;


  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

 private:
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_IPCManage_t> BUSL_CreateIPCManageStruct();
