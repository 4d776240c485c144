// Multiviewer manager (to hold the process-wide multiviewer state under ./data/MVR/). For now
// only its folder and lock: Load reads nothing.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease).
#pragma once

#include <string>

#include "MIO/MIO_RwLock.h"

class BUSL_MVR_Manage {
 public:
  std::string path = "./data/MVR/";

  void Load();

  void PermitRead();
  void PermitWrite();
  void PermitRelease();

 private:
  MIO_RwLock rwlock_;
};

// The one multiviewer manager, created on the first call; lives for the whole process.
BUSL_MVR_Manage* BUSL_GetMVRManageInstance();
