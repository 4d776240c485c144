// The multiviewer's view of the root: the chassis's card access and the screen and input facts
// a window change reads (under the screen-list, screen and input locks, before the multiviewer
// lock is taken).
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"

namespace {

BUSL_MVRSource ReadRootSource(int type, int id) {
  BUSL_MVRSource s;
  if (!gpVexlarBox || id < 0) return s;
  if (type == kMVRWinScreen) {
    BUSL_ScreenListManage* list = gpVexlarBox->ScreenListManage.get();
    if (!list) return s;
    list->PermitRead();
    if (BUSL_ScreenManage* screen = list->SearchScreen(id)) {
      screen->PermitRead();
      s.found = true;
      s.width = screen->width;
      s.height = screen->height;
      s.name = screen->name;
      screen->PermitRelease();
    }
    list->PermitRelease();
  } else if (type == kMVRWinInput) {
    BUSL_InputManage* inputs = gpVexlarBox->InputManage.get();
    char name[600] = {};
    if (inputs && inputs->InputName(id, name, sizeof name)) {
      s.found = true;
      s.name = name;
    }
  }
  return s;
}

}  // namespace

void BUSL_RootWireMVR(BUSL_MVR_Manage& mvr) {
  mvr.chassis = BUSL_ChassisCardAccess();
  mvr.readSource = ReadRootSource;
}
