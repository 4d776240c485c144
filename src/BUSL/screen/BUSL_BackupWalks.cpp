// Input-backup walks over the screens and their PGM layers.
#include "BUSL/screen/BUSL_BackupWalks.h"

#include <chrono>
#include <thread>

#include "BUSL/input/BUSL_InputBackup.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/layer/BUSL_SceneSet.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_RwLock.h"

namespace {

// Time between the two passes of adaption_all_screen_for_inputbackup.
constexpr auto kRelationPause = std::chrono::milliseconds(70);

// Reads a walk parameter, which is passed as a pointer to one byte. A missing one counts as 0,
// which means input 0 or "disable" depending on the caller.
uint8_t Byte(void* p) { return p ? *static_cast<uint8_t*>(p) : 0; }

// A node without a layer is logged and gives null, which the layer walks answer with 0 instead of
// their usual 1.
BUSL_LayerManage* Layer(ZNodeClass* node) {
  BUSL_LayerManage* l = ZNodeContent<BUSL_LayerManage>(node);
  if (!l) LOG_ERROR("Error Not Scene LayerNode!");
  return l;
}

// Any nonzero PlayPGMIndex selects entry 1, so the index stays within the two entries used here.
BUSL_ScenePlayManage* Pgm(BUSL_ScreenManage* s) {
  return BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get());
}

// Walks the screen's PGM layers under its write lock.
template <class Walk>
int OnPgm(ZNodeClass* node, Walk walk) {
  // Nodes without a screen and screens without a PGM layer list are passed over with the same
  // result, 1. The PGM set is looked up under the lock and the lock is held for the whole walk, so
  // the layers cannot be exchanged midway by another holder of it.
  BUSL_ScreenManage* s = ZNodeContent<BUSL_ScreenManage>(node);
  if (!s) return 1;
  MIO_WriteGuard lock(s->rwlock);
  if (BUSL_ScenePlayManage* set = Pgm(s); set && set->p_LayerHead) walk(s, *set->p_LayerHead);
  return 1;
}

bool IsInputLayer(const BUSL_LayerManage* l) { return l->LayerAttr.src_type == SOURCE_INPUT; }

// The binding that governs a layer's source: its crop's, or the input's own when the input
// has no such crop.
bool Binding(BUSL_LayerChassis& c, int input, int crop, hot_backup_t* hb) {
  // A result of -2 triggers the second lookup with crop 255. For input 3 and crop 2 the binding of
  // 3/2 is asked first, then that of 3/255. Other nonzero results, or a binding that is not
  // enabled, give false.
  int r = c.HotBackup(input, crop, hb);
  if (r == -2) r = c.HotBackup(input, 255, hb);
  return r == 0 && hb->en;
}

// Points the layer at another source and places it again.
void SwitchSource(BUSL_LayerManage* l, int input, int crop) {
  LOG_DEBUG("----->backup layer_id:%d,layer_src_id:%d, src_r:%d,crop_r:%d", l->LayerID,
            l->LayerAttr.src_id, input, crop);
  // The stored data must be changed before the last call, because LayerhotBackupSourceChg reads
  // "inputId" back from it to find the slot and interface. The attributes are updated alongside so
  // both copies name the same source.
  l->LayerData->SetObjectInt("source", "inputId", input);
  l->LayerData->SetObjectInt("source", "cropId", crop);
  l->LayerAttr.src_id = static_cast<uint8_t>(input);
  l->LayerAttr.crop_id = static_cast<uint8_t>(crop);
  LayerhotBackupSourceChg(l);
}

}  // namespace

// Brings a layer in line with the source already stored in LayerData: release the scaler, refresh
// the fields derived from the input, sync, then place the layer and save it. Callers must have
// written "inputId" first.
void LayerhotBackupSourceChg(BUSL_LayerManage* l) {
  if (!l || !l->LayerData) return;
  BUSL_LayerChassis& c = l->Chassis();
  l->GetLayerUsedScalers();
  l->ReleaseLayerUsedScaler2();
  const int input = l->LayerData->GetObjectInt("source", "inputId", 0);
  // An input outside the range leaves the stored model, interface type and function as they were;
  // the layer is still synced and placed.
  if (input >= 0 && input < BUSL_INPUT_COUNT) {
    const auto slot = static_cast<uint8_t>(BUSL_InputSlot(input));
    // Inputs are numbered four to a slot, so input 6 is interface 2 of its slot.
    const auto intf = static_cast<uint8_t>(input % 4);
    const uint16_t model = c.SlotModelId(slot);
    const int function = c.SlotInterfaceFunction(slot, intf);
    l->LayerData->SetObjectInt("source", "modelId", model);
    l->LayerData->SetObjectInt("source", "interfaceType",
                               GetInputIntfTypeByFuncType(model, static_cast<uint8_t>(c.SlotInterfaceType(slot, intf)),
                                                          static_cast<uint8_t>(function)));
    // Kept with the interface type: a stale function would refuse the layer at the next load.
    l->LayerData->SetObjectInt("source", "functionType", function);
  }
  // Comes after the source fields are written, so the sync works on the new values.
  l->SyncLayerData();
  // A layer that belongs to no screen cannot be placed. Its data is already updated, but the
  // hardware update, Save and SetLayerSrcType are skipped.
  if (!l->Screen()) {
    LOG_DEBUG("Layer func_set Error:pScenePlay->pFatherScreen is NULL");
    return;
  }
  l->func_SetLayerParam(1, 1, LAYER_IN_PGM);
  l->SetLayerScaler();
  c.FpgaGlobalUpdate();
  l->Save();
  l->SetLayerSrcType(1);
}

// Freezes or releases the layers of one input; param points to the input and param1 to the enable
// byte. Layers are touched only when the input has an enabled backup binding.
int ForeachBackupSrcLayerToFreeze(ZListClass*, ZNodeClass* node, int, void*, void* param, void* param1) {
  BUSL_LayerManage* l = Layer(node);
  if (!l) return 0;
  if (!IsInputLayer(l)) return 1;
  const uint8_t input = Byte(param), enable = Byte(param1);
  BUSL_LayerChassis& c = l->Chassis();
  hot_backup_t hb;
  if (!Binding(c, input, l->LayerAttr.crop_id, &hb)) return 1;
  // A layer that is already frozen is neither frozen again nor marked, so the later release passes
  // it by.
  if (enable && l->LayerAttr.src_id == input && !l->LayerAttr.is_freeze) {
    l->SetLayerFreeze(true);
    l->hotbackup_frozen = 1;
  } else if (!enable && l->hotbackup_frozen) {
    // Only what this walk froze: a layer the client froze stays frozen.
    l->SetLayerFreeze(false);
    l->hotbackup_frozen = 0;
  } else {
    return 1;
  }
  LOG_DEBUG("----->backup LayerID:%d, is_freeze:%d, layer_SrcId:%d", l->LayerID, l->LayerAttr.is_freeze,
            l->LayerAttr.src_id);
  // Reached only after a freeze or a release; unchanged layers have returned above and cost no
  // hardware update.
  c.FpgaGlobalUpdate();
  return 1;
}

// Moves a layer showing the given input to its backup when the main source counts as lost and the
// backup has a signal. Otherwise the layer stays and its source type is set to 0.
int ForeachLayerForBackupParam(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  BUSL_LayerManage* l = Layer(node);
  if (!l) return 0;
  const uint8_t input = Byte(param);
  if (!IsInputLayer(l) || l->LayerAttr.src_id != input) return 1;
  BUSL_LayerChassis& c = l->Chassis();
  const uint8_t crop = l->LayerAttr.crop_id;
  hot_backup_t hb;
  // Asks for exactly this crop, without the fallback to crop 255 that Binding makes.
  const int r = c.HotBackup(input, crop, &hb);
  if (r != 0 || !hb.en) return 1;
  // With crop 255 the main input counts as lost without its signal being asked. With crop 2 and
  // signal state 1 it is not lost and the layer stays.
  const bool mainLost = crop == 255 || c.InputSignalState(input) != 1;
  if (!mainLost || c.InputSignalState(hb.src_id) != 1) {
    l->SetLayerSrcType(0);
    return 1;
  }
  // The origin is recorded on the first switch only. If a layer goes from input 1 to 5 and then
  // from 5 to 9, it still remembers 1.
  if (!l->hotbackup_switched) {
    // The chosen source, to come back to when its signal returns.
    l->LayerData->SetObjectInt("source", "originalInputId", input);
    l->LayerData->SetObjectInt("source", "originalCropId", crop);
    l->hotbackup_switched = 1;
  }
  // Follows the recording of the origin, so the sync and save inside it already see the original
  // source.
  SwitchSource(l, hb.src_id, hb.crop_id);
  return 1;
}

int ForeachScreenBackupSrcLayerToFreeze(ZListClass*, ZNodeClass* node, int, void* owner, void* param,
                                        void* param1) {
  return OnPgm(node, [&](BUSL_ScreenManage*, ZListClass& layers) {
    layers.Foreach1(owner, param, param1, ForeachBackupSrcLayerToFreeze);
  });
}

int ForeachScreenForBackupParam(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  return OnPgm(node, [&](BUSL_ScreenManage*, ZListClass& layers) {
    layers.Foreach(owner, param, ForeachLayerForBackupParam);
  });
}

// Returns switched layers to the given input, the counterpart of ForeachScreenForBackupParam. Each
// layer must be marked as switched and have this input as its origin.
int ForeachScreenForBackupRestore(ZListClass*, ZNodeClass* node, int, void*, void* param) {
  const uint8_t input = Byte(param);
  return OnPgm(node, [&](BUSL_ScreenManage*, ZListClass& layers) {
    layers.Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* n, int, void*, void*) {
      BUSL_LayerManage* l = Layer(n);
      if (!l) return 0;
      if (!IsInputLayer(l) || !l->hotbackup_switched || l->LayerAttr.original_srcId != input) return 1;
      BUSL_LayerChassis& c = l->Chassis();
      // The layer stays on its backup until the original input reports signal state 1.
      if (c.InputSignalState(input) != 1) return 1;
      // With the mark cleared, the next switch to a backup records its origin afresh.
      l->hotbackup_switched = 0;
      SwitchSource(l, input, l->LayerAttr.original_cropId);
      return 1;
    });
  });
}

// Applies one relation to one layer and may turn off the screen's video output; owner is the
// screen and may be null. With input 2 and backup 6, layers showing 2 or 6 are checked and one
// showing 3 is left alone, while 255 for both takes in all input layers.
int foreach_layer_for_inputbackup(ZListClass*, ZNodeClass* node, int, void* owner, void* relation) {
  BUSL_LayerManage* l = Layer(node);
  if (!l || !relation) return l ? 1 : 0;
  if (!IsInputLayer(l)) return 1;
  auto* screen = static_cast<BUSL_ScreenManage*>(owner);
  const auto& rel = *static_cast<const inputbackup_relation_t*>(relation);
  BUSL_LayerChassis& c = l->Chassis();
  l->inputbackup_static_frame_flag = 0;
  bool adapt = false;
  int ret = 0;
  if (!rel.enable) {
    // Switching the relation off needs an adaption only for layers that had the backup active.
    adapt = l->inputbackup_en == 1;
    l->inputbackup_en = 0;
  } else if ((rel.input_id == 255 && rel.backup_id == 255) || l->LayerAttr.src_id == rel.input_id ||
             l->LayerAttr.src_id == rel.backup_id) {
    // The check below can change inputbackup_en, so the old value is kept to detect that. A result
    // of 0 asks for an adaption even if the value stayed the same.
    const uint8_t before = l->inputbackup_en;
    ret = l->func_layer_inputbackup_check();
    adapt = before != l->inputbackup_en || ret == 0;
  } else {
    return 1;
  }
  const bool backupDevice = c.InputBackupEnabled() && c.DeviceWorkMode() == 1;
  if (adapt) {
    // The static frame is turned on and pushed to the hardware before CalcPara recalculates the
    // layer.
    l->SetLayerStaticFrame(true);
    c.FpgaGlobalUpdate();
    if (BUSL_SceneScreen* s = l->Screen()) s->CalcPara(l, 1, 0, LAYER_IN_PGM);
    // Marks the layer as adapted in this pass; the next relation walk resets the mark to 0 before
    // deciding again.
    l->inputbackup_static_frame_flag = 90;
    if (l->inputbackup_en == 0 && backupDevice && screen) screen->n_screen_video_out_en = 0;
  } else if (screen && ((ret == -2 && c.InputSignalState(l->LayerAttr.src_id) != 1 && backupDevice) ||
                        (ret == -1 && l->inputbackup_en == 0))) {
    // The output is only ever cleared here, never set back to 1, so a single layer is enough to
    // turn it off for the whole screen.
    screen->n_screen_video_out_en = 0;
  }
  return 1;
}

int foreach_screen_inputbackup(ZListClass*, ZNodeClass* node, int, void*, void* relation) {
  return OnPgm(node, [&](BUSL_ScreenManage* s, ZListClass& layers) {
    // Starts as on; the layer walk below may clear it.
    s->n_screen_video_out_en = 1;
    // Ends up as the chassis of the last layer found. A screen without layers leaves it null and
    // its output setting is not applied.
    BUSL_LayerChassis* chassis = nullptr;
    layers.Foreach(s, relation, [&](ZListClass* list, ZNodeClass* n, int i, void* o, void* r) {
      if (BUSL_LayerManage* l = ZNodeContent<BUSL_LayerManage>(n)) chassis = &l->Chassis();
      return foreach_layer_for_inputbackup(list, n, i, o, r);
    });
    // Applied once after all layers have been visited, so the hardware does not see intermediate
    // values.
    if (chassis && chassis->InputBackupEnabled()) chassis->ApplyVideoOutEn(s->n_screen_video_out_en);
  });
}

int foreach_screen_inputbackup_release(ZListClass*, ZNodeClass* node, int, void*, void*) {
  return OnPgm(node, [&](BUSL_ScreenManage*, ZListClass& layers) {
    layers.Foreach(nullptr, nullptr, foreach_layer_for_inputbackup_release);
  });
}

// Runs in two passes over all screens: the first adapts the layers and may leave them on a static
// frame, the second runs the release walk after a pause.
void adaption_all_screen_for_inputbackup(BUSL_ScreenListManage* list, const inputbackup_relation_t& relation) {
  if (!list || !list->p_ScreenHead) return;
  // Foreach takes a non-const pointer, so the walk gets a local copy, which lives until both
  // passes are done.
  inputbackup_relation_t rel = relation;
  list->PermitRead();
  list->p_ScreenHead->Foreach(nullptr, &rel, foreach_screen_inputbackup);
  // The permit is given back for the pause so that others can use the screen list meanwhile. The
  // list may change in that time, so the second pass walks it afresh and keeps nothing from the
  // first.
  list->PermitRelease();
  std::this_thread::sleep_for(kRelationPause);
  list->PermitRead();
  list->p_ScreenHead->Foreach(nullptr, nullptr, foreach_screen_inputbackup_release);
  list->PermitRelease();
}
