// Multiviewer manager (to hold the process-wide multiviewer state under ./data/MVR/). For now
// only its folder, its lock and the window look-ups, which find no window: Load reads nothing.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease).
#pragma once

#include <string>

#include "MIO/MIO_JSON.h"

#include "MIO/MIO_RwLock.h"

// One multiviewer window: its record ("windowId", "umd"."umdName", ...).
struct BUSL_MVRWindow {
  int windowId = 0;
  MIO_JSONPtr record;
};

// Window types of SearchMVRWin_TypeID.
inline constexpr int kMVRWinInput = 0;
inline constexpr int kMVRWinScreen = 1;

class BUSL_MVR_Manage {
 public:
  std::string path = "./data/MVR/";

  void Load();
  // True once the multiviewer's enable record exists.
  bool Exists() const { return false; }

  // The window of `type` whose source is `sourceId` (an input or a screen id); null when none.
  // Caller holds the manager's lock.
  BUSL_MVRWindow* SearchMVRWin_TypeID(int type, int sourceId);
  // Saves a window's record and redraws its caption; caller holds the write lock.
  void UpdateWindowUMDDisplay(BUSL_MVRWindow* window, int redraw);
  // Removes a window; caller holds the write lock. 0 done, -1 no such window.
  int DeleteWindow(int windowId);

  void PermitRead();
  void PermitWrite();
  void PermitRelease();

 private:
  MIO_RwLock rwlock_;
};

// The one multiviewer manager, created on the first call; lives for the whole process.
BUSL_MVR_Manage* BUSL_GetMVRManageInstance();
