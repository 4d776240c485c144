// Multiviewer manager (to hold the process-wide multiviewer state). For now Load reads nothing
// and there are no windows.
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"

BUSL_MVR_Manage* BUSL_GetMVRManageInstance() {
  static BUSL_MVR_Manage instance;
  return &instance;
}

void BUSL_MVR_Manage::Load() {}

void BUSL_MVR_Manage::PermitRead() { rwlock_.ReadLock(); }

void BUSL_MVR_Manage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_MVR_Manage::PermitRelease() { rwlock_.Unlock(); }

BUSL_MVRWindow* BUSL_MVR_Manage::SearchMVRWin_TypeID(int, int) { return nullptr; }

void BUSL_MVR_Manage::UpdateWindowUMDDisplay(BUSL_MVRWindow*, int) {}

int BUSL_MVR_Manage::DeleteWindow(int) { return -1; }
