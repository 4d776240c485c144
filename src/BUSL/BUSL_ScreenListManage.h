// Screen list: the one collection of screens and the outermost lock of the screen tree.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease).
#pragma once

#include <memory>
#include <string>

#include "MIO_RwLock.h"

class BUSL_ScreenListManage {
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

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct();
