// The screen list's background-colour walk: the device colours changed.
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_RwLock.h"

namespace {

// owner is the address of the type argument of SetAllDisplayBgColor, read here as an int. Each
// screen is write-locked only for its own update, inside the list's read lock, which keeps it from
// being deleted.
int ForeachSetScreenBgColor(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  BUSL_ScreenManage* s = ZNodeContent<BUSL_ScreenManage>(node);
  if (!s || !owner) return 1;
  MIO_WriteGuard lock(s->rwlock);
  s->SetScreenDisplayBgColor(static_cast<_BgColor_type_t>(*static_cast<int*>(owner)));
  return 1;
}

}  // namespace

void BUSL_ScreenListManage::SetAllDisplayBgColor(int type) {
  if (!p_ScreenHead) return;
  PermitRead();
  p_ScreenHead->Foreach(&type, nullptr, ForeachSetScreenBgColor);
  PermitRelease();
}
