// Screen-wide walks: each screen re-examines its layers or outputs after an outside change.
#include "BUSL/screen/BUSL_ScreenWalks.h"

#include <chrono>
#include <thread>
#include <vector>

#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_RwLock.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"

// Callbacks for a walk over the screen list: each unwraps the node to its screen, and a node
// without one is logged and passed over with the same return value of 1. The layer walks hand a
// per-layer callback to the list of whichever scene slot is PGM; the preset slot is not visited.
// The others detach outputs or send a screen's state again for one card slot. All but the template
// id walk take the screen's write lock themselves, so they wait for a running take and must not be
// entered with that lock already held.
std::atomic<uint8_t> flag_osd_delay{0};

namespace {

BUSL_ScreenManage* WalkScreen(ZNodeClass* node) {
  BUSL_ScreenManage* s = ZNodeContent<BUSL_ScreenManage>(node);
  if (!s) LOG_ERROR("screen walk: node without screen");
  return s;
}

// Any nonzero PlayPGMIndex selects slot 1. A take swaps the slots' roles under the screen's write
// lock, so the index is only stable while that lock is held. The result can be null and callers
// test it.
BUSL_ScenePlayManage* PgmSet(BUSL_ScreenManage* s) {
  return BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get());
}

// Walks the PGM layer set under the screen's write lock.
int WalkPgm(ZNodeClass* node, void* owner, void* param, const ZListClass::ForeachFn& fn) {
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  // Taken before the PGM set is looked up: a take finishing in between would otherwise leave the
  // walk on the scene that has just stopped being PGM.
  MIO_WriteGuard lock(s->rwlock);
  if (BUSL_ScenePlayManage* set = PgmSet(s); set && set->p_LayerHead) set->p_LayerHead->Foreach(owner, param, fn);
  return 1;
}

int WalkPgm1(ZNodeClass* node, void* owner, void* param, void* param1, const ZListClass::Foreach1Fn& fn) {
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  MIO_WriteGuard lock(s->rwlock);
  if (BUSL_ScenePlayManage* set = PgmSet(s); set && set->p_LayerHead)
    set->p_LayerHead->Foreach1(owner, param, param1, fn);
  return 1;
}

// The range test comes first, so IsOutputValid is only asked about ids from 0 to kOutputCount - 1.
bool ValidOutput(const BUSL_ScreenManage* s, int o) {
  return o >= 0 && o < kOutputCount && s->IsOutputValid(o) == 1;
}

// The first interface (list order) with a valid output on slot, or null.
const BUSL_InterfaceManage* FirstOnSlot(BUSL_ScreenManage* s, uint8_t slot) {
  BUSL_InterfaceListManage* list = s->InterfaceListManage.get();
  if (!list) return nullptr;
  for (int i = 0; i < list->Count(); ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    if (in && ValidOutput(s, in->outputId) && in->slotId == slot) return in;
  }
  return nullptr;
}

// A null parameter reads as slot 0, which is matched like any other slot number.
uint8_t Byte(void* p) { return p ? *static_cast<uint8_t*>(p) : 0; }
// A null parameter reads as -1, which selects nothing: the input walk rejects it as out of range,
// and the output walk finds no valid output with that id.
int Int(void* p) { return p ? *static_cast<int*>(p) : -1; }

}  // namespace

int ForeachScreenForInputParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  return WalkPgm(node, owner, param, ForeachLayerForInputParam);
}

int ForeachAdationScreenLayer(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                              void* param1) {
  return WalkPgm1(node, owner, param, param1, ForeachLayerForAdationParam);
}

// Unlike the other layer walks, the layer callback gets the screen as its owner and this walk's
// owner as its parameter; the walk's own parameter is ignored.
int foreach_screen_ipclayer_decodeparam(ZListClass*, ZNodeClass* node, int, void* owner, void*) {
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  MIO_WriteGuard lock(s->rwlock);
  if (BUSL_ScenePlayManage* set = PgmSet(s); set && set->p_LayerHead)
    set->p_LayerHead->Foreach(s, owner, foreach_ipclayer_update_decodeparam);
  return 1;
}

int ForeachSetScreenLayerTemplateId(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  // The caller holds the screens as a take or a catalogue change does: no screen lock here.
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  if (BUSL_ScenePlayManage* set = PgmSet(s); set && set->p_LayerHead)
    set->p_LayerHead->Foreach(owner, param, ForeachLayerForSetTemplateId);
  return 1;
}

int ForeachScreenLayerSourceTypeToIDLE(ZListClass*, ZNodeClass* node, int, void* owner,
                                       void* param, void* param1) {
  return WalkPgm1(node, owner, param, param1, ForeachLayerSourceTypeToIDLE);
}

int ForeachScreenForSrcMissingParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  return WalkPgm(node, owner, param, ForeachLayerForSrcMissingParam);
}

int ForeachScreenLayerSrcTypeToBackup(ZListClass*, ZNodeClass* node, int, void* owner,
                                      void* param, void* param1) {
  return WalkPgm1(node, owner, param, param1, ForeachLayerSrcToBackup);
}

int ForeachScreenForInputDelete(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_ScreenManage* s = WalkScreen(node);
  const int input = Int(param);
  // Input ids run from 0 to 255; 256 or -1 leaves the screen untouched without taking its lock.
  if (!s || input < 0 || input > 255) return 1;
  MIO_WriteGuard lock(s->rwlock);
  BUSL_ScenePlayManage* set = PgmSet(s);
  if (!set || !set->p_LayerHead) return 1;
  // Collected first: the set's list mutex is held during a walk and removing needs it.
  std::vector<int> ids;
  for (int i = 0; i < set->p_LayerHead->count.load(); ++i) {
    const BUSL_LayerManage* l = set->ForEachLayer(i);
    // Idle layers keep a stale input id; only layers showing the input go.
    if (l && l->LayerAttr.src_type == SOURCE_INPUT && l->LayerAttr.src_id == input) ids.push_back(l->LayerID);
  }
  for (int id : ids) {
    // Each layer is looked up again by id, and its scalers are released first because the layer
    // can no longer be reached through the set once removed.
    if (BUSL_LayerManage* l = set->SearchLayer(id)) l->ReleaseLayerUsedScaler();
    set->RemoveLayer(id);
    LOG_DEBUG("delete screen %d input id is %d layer id is %d", s->screenId, input, id);
  }
  // One update covers the whole batch: three removed layers cause a single call, and a screen that
  // lost none causes no call.
  if (!ids.empty() && s->chassis.bus) s->chassis.bus->FpgaGlobalUpdate();
  return 1;
}

// Detaches every interface that uses the output, without stopping at the first match. An interface
// matches only while its output still counts as valid, so the walk has to run before that changes.
int ForeachScreenDeleteInvalidOutput(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_ScreenManage* s = WalkScreen(node);
  const int output = Int(param);
  if (!s) return 1;
  MIO_WriteGuard lock(s->rwlock);
  BUSL_InterfaceListManage* list = s->InterfaceListManage.get();
  if (!list) return 1;
  for (int i = 0; i < list->Count(); ++i) {
    BUSL_InterfaceManage* in = list->At(i);
    if (!in || !ValidOutput(s, in->outputId) || in->outputId != output) continue;
    in->outputId = kOutputNone;
    in->slotId = 255;
    in->slotposId = 0;
    // Only the output id is written to the record here. If saving fails, the error is logged and
    // the interface stays detached in memory.
    if (in->InterfaceData) {
      in->InterfaceData->SetInt("outputId", kOutputNone);
      if (!in->InterfaceData->Save())
        LOG_ERROR("screen %d: %s not saved", s->screenId, in->FileName().c_str());
    }
  }
  return 1;
}

int ForeachScreenForSlotId(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  uint8_t slot = Byte(param);
  MIO_WriteGuard lock(s->rwlock);
  s->Func_Informeffect_transparency();
  s->SetScreenDisplayBgColor(EN_BGC_SCREEN);
  s->SetScreenDisplayBgColor(EN_BGC_LAYER);
  // The transparency and both background colours above are renewed on every screen; the rest is
  // only for a screen with a valid output on this slot.
  if (!FirstOnSlot(s, slot)) return 1;
  LOG_DEBUG("----ScreenForSlotId screen_id=%d, slot_id=%d", s->screenId, slot);
  if (BUSL_ScenePlayManage* set = PgmSet(s); set && set->p_LayerHead)
    set->p_LayerHead->Foreach(nullptr, &slot, ForeachLayerForSlotId);
  LOG_DEBUG("----AddImage Bkg enable=%d, bkg_id=%d", s->BKG.bkg_en, s->BKG.bkg_id);
  if (s->BKG.bkg_en) s->AddImage(s->BKG.bkg_id, s->BKG.bkg_en, 1);
  if (s->OSD) s->OSD->Func_ScreenHotPlugOSDHandle();
  if (BUSL_MVR_Manage* mvr = s->peers.multiviewer ? s->peers.multiviewer() : nullptr) mvr->ScreenReplugged(s->screenId);
  s->UpdateOutputIntfScreenId(1);
  s->UpdateScreenOutputFreeRun();
  s->UpdateScreenOutputGenLockEn(1);
  // Runs for a sender card only. The pause is spent with the write lock held, so takes and other
  // locking walks on this screen wait for it.
  if (s->chassis.slots && IsSenderCard(s->chassis.slots->ModelId(slot))) {
    s->func_SetScreen3DMode();
    // The sending card needs this long before it takes its HDR registers.
    std::this_thread::sleep_for(std::chrono::milliseconds(s->pauses.senderHDRMs));
    s->ApplyStoredHDR();
  }
  // Raised when the screen has its background, OSD text or OSD picture on. It is never cleared
  // here, so one such screen is enough to leave it set after the whole walk.
  if (s->BKG.bkg_en || (s->OSD && (s->OSD->word_enable || s->OSD->pic_enable))) flag_osd_delay = 1;
  return 1;
}

int ForeachScreenOSDBlenderForSlotId(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_ScreenManage* s = WalkScreen(node);
  if (!s) return 1;
  MIO_WriteGuard lock(s->rwlock);
  if (!FirstOnSlot(s, Byte(param))) return 1;
  LOG_DEBUG("----ScreenHotPlugBlender");
  if (s->OSD) s->OSD->SendScreenHotPlugBlender();
  // Sent again only if the background was already on, and after the OSD's blender; a background
  // that is off stays off.
  if (s->BKG.bkg_en) SetScreenBKGEn(*s, 1);
  return 1;
}
