// Take engine: cut, fade, fade to black and PGM freeze.
#include "BUSL/screen/BUSL_ScreenTake.h"

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

// Replaces the shown scene of a screen by a preset, by cut or by fade. A screen has two scene
// slots, and PlayPGMIndex tells which one is the programme. A cut builds the new set in a staged
// folder and swaps it into the programme slot; a fade builds it in the other slot, ramps the
// transparency in tmp_aux_pvw2pgm, drops the old slot and flips the index. The runner from
// BUSL_MakeTakeRunner takes the locks and calls RunTake, which chooses between the two.
// RecoverSceneFolders puts the folders right after an interrupted cut.
constexpr int kFadeStepMs = 10;
constexpr int kFinalAttempts = 3;
constexpr int kModelNoFade = 0x7B4A;  // screens with a card of this model only cut

void Latch(BUSL_ScreenManage* s) {
  if (s->chassis.bus) s->chassis.bus->FpgaGlobalUpdate();
}

BUSL_ScenePlayManage* Scene(BUSL_ScreenManage* s, int slot) {
  return BUSL_LayerSetOf(s->ScenePlayManage[static_cast<size_t>(slot)].get());
}

// The layer pointers are collected before the first call, so fn may change the layer list without
// upsetting the index. fn must not delete layers that are still to come.
void ForeachLayer(BUSL_ScenePlayManage* scene, const std::function<void(BUSL_LayerManage*)>& fn) {
  if (!scene || !scene->p_LayerHead) return;
  std::vector<BUSL_LayerManage*> layers;
  for (int i = 0; i < scene->p_LayerHead->count.load(); ++i)
    if (BUSL_LayerManage* l = scene->ForEachLayer(i)) layers.push_back(l);
  for (BUSL_LayerManage* l : layers) fn(l);
}

std::string SlotFolder(BUSL_ScreenManage* s, int slot) {
  return s->path + "ScenePlay" + std::to_string(slot) + "/";
}
// Where a cut builds its new set, and keeps the old folder while it swaps them (hidden names:
// folder listings pass them by).
std::string StagedFolder(BUSL_ScreenManage* s, int slot) {
  return s->path + ".ScenePlay" + std::to_string(slot) + ".new/";
}
std::string BackupFolder(BUSL_ScreenManage* s, int slot) {
  return s->path + ".ScenePlay" + std::to_string(slot) + ".old/";
}

// Copies the preset's layer files into folder (made anew), each under the id its record holds;
// false when the folder cannot be made or a layer file cannot be read or written.
bool CopyLayers(const std::string& presetFolder, const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) fs::create_directories(folder, ec);
  if (ec) {
    LOG_ERROR("take: folder %s not made: %s", folder.c_str(), ec.message().c_str());
    return false;
  }
  DIR* d = opendir(presetFolder.c_str());
  if (!d) {
    LOG_ERROR("take: preset folder %s cannot be read", presetFolder.c_str());
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // 11 characters are "layer", at least one more and ".json".
    if (name.compare(0, 5, "layer") != 0 || name.size() < 11 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    MIO_JSONPtr json(MIO_JSON_FromFile((presetFolder + name).c_str()));
    if (!json) {
      LOG_ERROR("take: layer file %s%s cannot be read", presetFolder.c_str(), name.c_str());
      ok = false;
      break;
    }
    int32_t id = 0;
    const MIO_JSON* general = MIO_JSON_GetObjectItem(json.get(), "general");
    // A record with no id, or one out of range, is filed as layer 0. The file name follows the
    // record, not the name in the preset folder.
    if (!general || !MIO_JSON_TryGetObjectItemInt(general, "layerId", id) || id < 0 || id > kLayerMaxId)
      id = 0;
    if (MIO_JSON_ToFile((folder + "layer" + std::to_string(id) + ".json").c_str(), json.get()) != 1) {
      LOG_ERROR("take: layer %d not copied into %s", id, folder.c_str());
      ok = false;
      // Leaves the loop instead of returning so that closedir still runs. The half-filled folder
      // is left to the caller, which removes it.
      break;
    }
  }
  closedir(d);
  return ok;
}

// A missing folder is fine, and a failed removal is logged without stopping the caller.
void RemoveFolder(const std::string& folder) {
  if (fs::exists(folder) && !MIO_DeleteDirectory(folder.c_str()))
    LOG_ERROR("scene folder %s not deleted", folder.c_str());
}

std::string NoSlash(const std::string& folder) {
  // The empty test has to come first, as back() on an empty string is undefined.
  return !folder.empty() && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// Puts staged in the place of folder. On failure folder keeps (or gets back) its old content.
bool SwapFolder(const std::string& staged, const std::string& folder, const std::string& backup) {
  const std::string src = NoSlash(staged), dst = NoSlash(folder), bak = NoSlash(backup);
  std::error_code ec;
  const bool hadOld = fs::exists(dst, ec);
  if (hadOld) {
    // A backup left from earlier has to go, because a directory cannot be renamed onto one that is
    // not empty.
    fs::remove_all(bak, ec);
    fs::rename(dst, bak, ec);
    if (ec) {
      LOG_ERROR("take: %s not moved aside: %s", dst.c_str(), ec.message().c_str());
      return false;
    }
  }
  fs::rename(src, dst, ec);
  if (ec) {
    LOG_ERROR("take: %s not moved into place: %s", src.c_str(), ec.message().c_str());
    std::error_code back;
    // A separate error code, so that ec still describes the rename that failed.
    if (hadOld) fs::rename(bak, dst, back);
    if (back) LOG_ERROR("take: %s not restored from %s: %s", dst.c_str(), bak.c_str(), back.message().c_str());
    return false;
  }
  if (hadOld) RemoveFolder(backup);
  return true;
}

// Destroys the scene set first and then removes the folder it belongs to.
void DropSlot(BUSL_ScreenManage* s, int slot) {
  s->ScenePlayManage[static_cast<size_t>(slot)].reset();
  RemoveFolder(SlotFolder(s, slot));
}

void WorkModeMask(BUSL_ScreenManage* s, int mode) {
  if (auto view = BUSL_CreateScreenSceneView(s)) view->SetScreenWorkModeMask(mode);
}

std::string NonTimeFolder(BUSL_ScreenManage* s) { return s->path + "nonTimePlay/"; }

// Stands for a layer without a template; both collectors below leave it out.
constexpr int kNoTemplate = 0xFFFF;

// Template ids of the montage layers of a folder of layer files.
std::set<int> FolderTemplates(const std::string& folder) {
  std::set<int> ids;
  DIR* d = opendir(folder.c_str());
  if (!d) return ids;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, 5, "layer") != 0 || name.size() < 11 || name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    MIO_JSONPtr json(MIO_JSON_FromFile((folder + name).c_str()));
    const MIO_JSON* source = json ? MIO_JSON_GetObjectItem(json.get(), "source") : nullptr;
    int32_t type = -1, id = kNoTemplate;
    if (source && MIO_JSON_TryGetObjectItemInt(source, "sourceType", type) && type == SOURCE_MOSAIC &&
        MIO_JSON_TryGetObjectItemInt(source, "templateId", id) && id != kNoTemplate)
      ids.insert(id);
  }
  closedir(d);
  return ids;
}

// The counterpart of FolderTemplates for a live scene, reading the layer data in memory.
std::set<int> SceneTemplates(BUSL_ScenePlayManage* scene) {
  std::set<int> ids;
  ForeachLayer(scene, [&ids](BUSL_LayerManage* l) {
    if (!l->LayerData || l->LayerData->GetObjectInt("source", "sourceType", 0) != SOURCE_MOSAIC) return;
    const int id = l->LayerData->GetObjectInt("source", "templateId", kNoTemplate);
    if (id != kNoTemplate) ids.insert(id);
  });
  return ids;
}

// Montage templates across a cut: those only the shown set uses give back their decoders,
// those only the preset uses are applied again; those both use keep decoding.
void SourcedecodeActionManage(BUSL_ScenePlayManage* scene, const std::set<int>& preset, BUSL_IPCListManage_t* ipc) {
  if (!scene || !ipc) {
    LOG_ERROR("scene is null or preset_scene is null");
    return;
  }
  LOG_DEBUG(">>== decodeAction start");
  const std::set<int> shown = SceneTemplates(scene);
  for (int id : shown) {
    if (preset.count(id)) continue;
    if (IPCTemplateSource_t* t = ipc->FindTemplate(id)) {
      ipc->ReleaseSourceResources(SOURCE_MOSAIC, nullptr, t, 0);
      ipc->UpdateUsedStatus(t, 0);
    }
  }
  for (int id : preset) {
    if (shown.count(id)) continue;
    if (IPCTemplateSource_t* t = ipc->FindTemplate(id)) {
      ipc->ApplyTemplateSource(t->slot_id, t->montageId, id);
      ipc->UpdateUsedStatus(t, 1);
    }
  }
  LOG_DEBUG(">>== decodeAction end");
}

// Takes the set's layers off their IP streams; the streams they held, one entry per layer.
std::vector<int> LetGoOfStreams(BUSL_ScenePlayManage* scene) {
  std::vector<int> streams;
  ForeachLayer(scene, [&streams](BUSL_LayerManage* l) {
    if (!l->ipcUse) return;
    l->ipcUse = false;
    streams.push_back(l->LayerAttr.stream_id);
  });
  return streams;
}

void ReleaseStreams(BUSL_IPCListManage_t* ipc, const std::vector<int>& streams) {
  if (!ipc) return;
  // Ids are looked up again here, and a stream no longer in the catalogue is skipped.
  for (int id : streams)
    if (codeStream_t* st = ipc->FindStream(id)) ipc->ReleaseSourceResources(SOURCE_IPC, st, nullptr, 0);
}

}  // namespace

// Position of a fade on a scale of 0 to 128, reversed when the programme is slot 1. After 25 of
// 100 hundredths the quotient is 0.25, so the result is 32, or 96 with pgm_index set. A duration
// of 0 gives the start position at elapsed 0 and the end position from then on.
uint8_t TakeFadeTransparency(int64_t elapsed_cs, int duration_cs, bool pgm_index) {
  const float q = static_cast<float>(elapsed_cs) / static_cast<float>(duration_cs);
  int t = 0;
  if (q > 0.0f)  // false for a negative quotient and for 0/0
    t = q >= 1.0f ? 128 : static_cast<int>(q * 128.0f);
  if (t > 128) t = 128;
  return static_cast<uint8_t>(pgm_index ? 128 - t : t);
}

// --- blocks to the cards -----------------------------------------------------------------

void BUSL_ScreenManage::WriteParamForTake(int func_module, uint32_t len, uint8_t* pdatain) {
  if (!InterfaceListManage || !chassis.bus) return;
  for (int i = 0; i < InterfaceListManage->Count(); ++i) {
    BUSL_InterfaceManage* it = InterfaceListManage->At(i);
    if (!it) return;
    const int o = it->InterfaceData ? it->InterfaceData->GetInt("outputId", 0) : 0;
    if (o < 0 || o >= kOutputCount || !IsOutputValid(o)) continue;
    const uint8_t slot = OutputSlot(o);
    pro_subcard_t pro{};
    pro.func_code = static_cast<FuncModel_t>(func_module);
    pro.subcard_info.slot_id = slot;
    pro.subcard_info.model_id = static_cast<uint16_t>(chassis.slots ? chassis.slots->DataModelId(slot) : 0);
    pro.subcard_info.channel = OutputChannel(o);
    pro.subcard_info.data_len = len;
    pro.subcard_info.pdata = pdatain;
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    chassis.bus->WriteOutputCardForTake(&pro);
  }
}

// Runs the whole fade and blocks the calling thread until the end position has been sent. Returns
// 1 then, or 0 for a mode other than 1, with the effect block cleared in either case.
int BUSL_ScreenManage::Func_Pvw2PgmTake(uint8_t mode, uint8_t, uint8_t time) {
  aux_pvw2pgm_t& b = tmp_aux_pvw2pgm;
  memset(&b, 0, sizeof b);
  if (mode != 1) return 0;
  b.effect_mode = 1;
  b.effect_en = 1;
  // The block was just zeroed, so the black state set by SetFTB has to be put back or the fade
  // would change it.
  b.ftb_type = ftb_flag ? FT_BLACK : FT_LIGHT;
  // time is in tenths of a second and the fade counts in hundredths: 15 becomes 150, or 1.5 s.
  const int duration = time * 10;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The position comes from the clock and not from a step count, so slow card writes make the
    // steps coarser but not the fade longer.
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 10;
    const uint8_t t = TakeFadeTransparency(elapsed, duration, PlayPGMIndex);
    b.effect_transparency = t;
    LOG_DEBUG("---- effect_transparency= 0x%x", t);
    WriteParamForTake(OUTPUTCARD_EEFECTSWITCH, sizeof b, reinterpret_cast<uint8_t*>(&b));
    Latch(this);
    // The end is 0 when slot 1 is the programme and fades out, and 128 when slot 0 is.
    if (t == (PlayPGMIndex ? 0 : 128)) {
      // The end position must reach the cards: acknowledged, a few attempts.
      for (int attempt = 0; attempt < kFinalAttempts; ++attempt) {
        int ack = WriteParam(OUTPUTCARD_EEFECTSWITCH, sizeof b, reinterpret_cast<uint8_t*>(&b));
        Latch(this);
        LOG_DEBUG("wait ack=%d", ack);
        // When no attempt is acknowledged the take still goes on.
        if (ack == 0) break;
      }
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFadeStepMs));
  }
}

// 0 shows transparency 0 and 1 shows 128; another value sends the position the block already
// holds. The answer is cut to one byte.
uint8_t BUSL_ScreenManage::FuncPgmPvwCut(uint8_t pgm_pvw_swtich) {
  tmp_aux_pvw2pgm.effect_en = 1;
  tmp_aux_pvw2pgm.effect_mode = 1;
  if (pgm_pvw_swtich == 0) tmp_aux_pvw2pgm.effect_transparency = 0;
  if (pgm_pvw_swtich == 1) tmp_aux_pvw2pgm.effect_transparency = 128;
  return static_cast<uint8_t>(WriteParam(OUTPUTCARD_EEFECTSWITCH, sizeof tmp_aux_pvw2pgm,
                                         reinterpret_cast<uint8_t*>(&tmp_aux_pvw2pgm)));
}

// Sends the effect block as the last fade, cut or SetFTB left it, and returns 1 whatever the cards
// answer.
int BUSL_ScreenManage::Func_Informeffect_transparency() {
  WriteParam(OUTPUTCARD_EEFECTSWITCH, sizeof tmp_aux_pvw2pgm, reinterpret_cast<uint8_t*>(&tmp_aux_pvw2pgm));
  return 1;
}

int BUSL_ScreenManage::Func_ScreenFTB(uint8_t, uint8_t ftb_mode) {
  uint8_t mode = ftb_mode;
  WriteParam(OUTPUTCARD_SCREENFTB, 1, &mode);
  return 0;
}

// Returns 255 without screen data. The setting is changed in memory and is not written to
// screen.json here.
int BUSL_ScreenManage::SetFTB(int enable) {
  if (!ScreenData) return 255;
  ScreenData->SetObjectInt("Ftb", "enable", enable ? 1 : 0);
  const uint8_t mode = enable == 1 ? FT_LIGHT : FT_BLACK;
  ftb_flag = enable != 1;
  // Kept in step with the direct command, because later cuts and fades send this block and would
  // otherwise carry the old black state.
  tmp_aux_pvw2pgm.ftb_type = mode;
  Func_ScreenFTB(PlayPGMIndex ? 1 : 0, mode);
  Latch(this);
  return 0;
}

// Applies the pgm_freeze member, which the caller sets beforehand, to the layers of the programme
// slot.
int BUSL_ScreenManage::PGMFreeze() {
  if (!ScreenData) return 255;
  ScreenData->SetObjectInt("Freeze", "enable", pgm_freeze ? 1 : 0);
  ForeachLayer(Scene(this, PlayPGMIndex ? 1 : 0),
               [this](BUSL_LayerManage* l) { l->SetLayerFreeze(pgm_freeze != 0); });
  Latch(this);
  return 0;
}

// --- scenes ------------------------------------------------------------------------------

BUSL_TakeLayers BUSL_FolderLayers(const std::string& presetFolder) {
  // The path is captured by value, so the returned function may outlive the argument. Whether the
  // folder exists is checked when it is called.
  return [presetFolder](const std::string& folder) {
    return !presetFolder.empty() && fs::is_directory(presetFolder) && CopyLayers(presetFolder, folder);
  };
}

int ScreenEffectCutMode(BUSL_ScreenManage* screen, const std::string& presetFolder, int cutPauseMs) {
  return ScreenEffectCutMode(screen, BUSL_FolderLayers(presetFolder), cutPauseMs);
}

// Rebuilds the programme slot in place. Returns 0 when the preset is shown, and also when the slot
// holds no scene to cut from; -1 when the new set could not be made or its folder could not be put
// in place. In the latter case the old layers are loaded again from the unchanged folder.
int ScreenEffectCutMode(BUSL_ScreenManage* screen, const BUSL_TakeLayers& presetLayers, int cutPauseMs) {
  if (!screen) return -1;
  const int pgm = screen->PlayPGMIndex ? 1 : 0;
  BUSL_ScenePlayManage* scene = Scene(screen, pgm);
  if (!scene) return 0;
  if (!presetLayers || !screen->sceneFactory) return -1;

  // The new set is made before the shown one is touched, so that a cut that cannot be made
  // leaves the programme as it was.
  const std::string folder = SlotFolder(screen, pgm);
  const std::string staged = StagedFolder(screen, pgm);
  std::unique_ptr<BUSL_SceneSet> fresh;
  // The set is created for the final folder while its files are still in the staged one, so
  // LoadScene must wait until the folders have been swapped.
  if (presetLayers(staged)) fresh = screen->sceneFactory(screen, folder, pgm);
  if (!BUSL_LayerSetOf(fresh.get())) {
    LOG_ERROR("cut take: scene %s not made", folder.c_str());
    RemoveFolder(staged);
    return -1;
  }

  // Raised until the matching call with 0 near the end; a return added in between would leave it
  // on.
  WorkModeMask(screen, 1);
  scene->GetSceneUsedScalerList(0);
  // Copied by value, because scene is destroyed before the new set receives it.
  const UsedScalerMatrix_t old = scene->old_scene;
  // Freeze what is shown (inputs without a picture as pure colour) while the scene is rebuilt.
  BUSL_LayerChassis* chassis = scene->pFatherScreen ? &scene->pFatherScreen->Chassis() : nullptr;
  // The catalogue outlives the set (and the chassis view the set owns).
  BUSL_IPCListManage_t* ipc = chassis ? chassis->IPCList() : nullptr;
  ForeachLayer(scene, [chassis](BUSL_LayerManage* l) {
    if (chassis && l->LayerAttr.src_type == SOURCE_INPUT && chassis->InputSignalState(l->LayerAttr.src_id) != 1)
      l->Func_SetLayerImgCtrl(1);
  });
  ForeachLayer(scene, [](BUSL_LayerManage* l) { l->SetLayerStaticFrame(true); });
  // The frozen picture has to be latched before the pause, which gives it time to take effect
  // before anything is released.
  Latch(screen);
  std::this_thread::sleep_for(std::chrono::milliseconds(cutPauseMs));

  // Needs both the live old scene and the staged files, so it must run before the reset and before
  // the swap.
  SourcedecodeActionManage(scene, FolderTemplates(staged), ipc);
  // The shown layers' streams are given back once the new set holds its own, so that a stream
  // both sets show keeps its decoder.
  const std::vector<int> streams = LetGoOfStreams(scene);
  ForeachLayer(scene, [](BUSL_LayerManage* l) { l->ReleaseLayerUsedScaler2(); });
  screen->ScenePlayManage[static_cast<size_t>(pgm)].reset();
  // The folder now holds the preset's layers, or still the old ones, which are shown again.
  const bool swapped = SwapFolder(staged, folder, BackupFolder(screen, pgm));
  if (!swapped) RemoveFolder(staged);
  BUSL_ScenePlayManage* layers = BUSL_LayerSetOf(fresh.get());
  // Handed over before LoadScene, so the new set has the old scaler matrix when it loads.
  layers->old_scene = old;
  layers->ZorderListInit();
  screen->ScenePlayManage[static_cast<size_t>(pgm)] = std::move(fresh);
  // A layer that could not be shown is logged and does not fail the cut.
  if (layers->LoadScene(LAYER_IN_PGM) == 1) LOG_ERROR("cut take: not every layer of %s is shown", folder.c_str());
  ReleaseStreams(ipc, streams);
  // Needed only when the old set held IP streams.
  if (!streams.empty() && layers->pFatherScreen) layers->pFatherScreen->Chassis().RefreshMVRIPWindows();
  WorkModeMask(screen, 0);
  if (!swapped) LOG_ERROR("cut take: %s kept its old scene", folder.c_str());
  return swapped ? 0 : -1;
}

int GetPresetSwitchEffectMode(BUSL_ScreenManage* screen, const std::string& presetFolder) {
  if (presetFolder.empty()) return -1;
  return GetPresetSwitchEffectMode(screen, BUSL_FolderLayers(presetFolder));
}

// Builds the preset in the slot that is not the programme. 1 means ready to fade, 0 that loading
// failed and the caller should cut instead, and -1 that the scene could not be made. In the last
// two cases the preview slot is left empty; the programme is not touched.
int GetPresetSwitchEffectMode(BUSL_ScreenManage* screen, const BUSL_TakeLayers& layers) {
  if (!screen || !layers || !screen->sceneFactory) return -1;
  const int pvw = screen->PlayPGMIndex ? 0 : 1;
  const std::string folder = SlotFolder(screen, pvw);
  // Clears a scene left in the preview slot before the new files are written into the same folder.
  DropSlot(screen, pvw);
  if (!layers(folder)) {
    DropSlot(screen, pvw);
    return -1;
  }
  // Unlike in a cut, the files are already in their final folder when the set is made.
  screen->ScenePlayManage[static_cast<size_t>(pvw)] = screen->sceneFactory(screen, folder, pvw);
  BUSL_ScenePlayManage* scene = Scene(screen, pvw);
  if (!scene) {
    DropSlot(screen, pvw);
    return -1;
  }
  scene->ZorderListInit();
  if (scene->Load(LAYER_IN_PVW) == 1) {
    // The layers loaded so far may hold scalers, which are given back before the set is dropped.
    ForeachLayer(scene, [](BUSL_LayerManage* l) { l->ReleaseLayerUsedScaler(); });
    DropSlot(screen, pvw);
    return 0;
  }
  return 1;
}

// Checks both slots for the traces of a cut that did not finish. Must not run while a cut is under
// way, since it deletes the staged and backup folders the cut works with.
void RecoverSceneFolders(BUSL_ScreenManage* screen) {
  if (!screen) return;
  for (int slot = 0; slot < 2; ++slot) {
    const std::string folder = NoSlash(SlotFolder(screen, slot));
    const std::string backup = NoSlash(BackupFolder(screen, slot));
    std::error_code ec;
    // Stopped between moving the shown set aside and putting the new one in place: the shown
    // set comes back.
    if (!fs::exists(folder, ec) && fs::is_directory(backup, ec)) {
      fs::rename(backup, folder, ec);
      if (ec) LOG_ERROR("%s not restored from %s: %s", folder.c_str(), backup.c_str(), ec.message().c_str());
      else LOG_INFO("screen %d: scene %d restored after an interrupted cut", screen->screenId, slot);
    }
    RemoveFolder(BackupFolder(screen, slot));
    // A staged set was never shown, so it is discarded whatever state it is in.
    RemoveFolder(StagedFolder(screen, slot));
  }
}

// --- the take thread's runner ---------------------------------------------------------------

namespace {

// Whether the preset in folder may fade in: not on a screen with a 0x7B4A card, nor with
// IP-camera or montage layers.
bool FadeSupported(BUSL_ScreenManage* s, const std::string& folder) {
  if (BUSL_InterfaceListManage* list = s->InterfaceListManage.get()) {
    for (int i = 0; i < list->Count(); ++i) {
      const BUSL_InterfaceManage* in = list->At(i);
      if (in && in->model_id == kModelNoFade) {
        LOG_INFO("screen%d interface%d slotId:%d model_id:%.4X", s->screenId, in->interfaceId, in->slotId,
                 in->model_id);
        return false;
      }
    }
  }
  DIR* d = opendir(folder.c_str());
  // Without a readable folder there are no layers that speak against a fade.
  if (!d) return true;
  bool supported = true;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, 5, "layer") != 0 || name.size() < 11 || name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    MIO_JSONPtr json(MIO_JSON_FromFile((folder + name).c_str()));
    int32_t type = -1;
    const MIO_JSON* source = json ? MIO_JSON_GetObjectItem(json.get(), "source") : nullptr;
    if (source && MIO_JSON_TryGetObjectItemInt(source, "sourceType", type) &&
        (type == SOURCE_IPC || type == SOURCE_MOSAIC)) {
      LOG_INFO("----- preset LayerSource has ipcSource");
      supported = false;
      break;
    }
  }
  closedir(d);
  return supported;
}

// The background and the OSD text and image come on or go off as the preset was stored; true
// when any of the three changed.
bool ApplyShownStates(BUSL_ScreenManage* s, BUSL_TakePreset& preset) {
  const int bkgEn = preset.BkgEnable();
  LOG_DEBUG("----- wordEnable=%d, picEnable=%d, bkgEn=%d", preset.OsdEnable(0), preset.OsdEnable(1), bkgEn);
  bool changed = false;
  if (s->OSD)
    for (int which : {0, 1}) {
      const int want = preset.OsdEnable(which);
      const int shown = which == 0 ? s->OSD->word_enable : s->OSD->pic_enable;
      // Values other than 0 and 1 do not count as a change.
      if ((want == 0 || want == 1) && want != shown) changed = true;
      s->OSD->SetShown(which, want);
    }
  // A value outside 0 and 1, or the state already set, leaves the background and screen.json
  // alone.
  if (bkgEn < 0 || bkgEn > 1 || bkgEn == s->BKG.bkg_en) return changed;
  SetScreenBKGEn(*s, static_cast<uint8_t>(bkgEn));
  s->BKG.bkg_en = static_cast<uint8_t>(bkgEn);
  if (s->ScreenData) {
    s->ScreenData->SetObjectInt("Bkg", "enable", bkgEn);
    if (!s->ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", s->screenId);
  }
  return true;
}

// One take under the screen's write lock; true when it completed. preset: the stored preset a
// take of FLAG_TAKE_TAKE recalls (null: not found).
bool RunTake(BUSL_ScreenManage* s, const BUSL_TakeCommand& cmd, const BUSL_TakeOptions& opt, BUSL_TakePreset* preset) {
  BUSL_TakeLayers layers;
  std::string folder;
  if (cmd.flag == FLAG_TAKE_NONTIME) {
    folder = NonTimeFolder(s);
    // layers stays empty when the folder is missing, which ends the take below before anything on
    // the screen has changed.
    if (fs::is_directory(folder)) layers = BUSL_FolderLayers(folder);
  } else if (preset) {
    // Holds the bare pointer, which is valid because the runner keeps the preset until RunTake has
    // returned.
    layers = [preset](const std::string& f) { return preset->WriteLayers(f); };
    if (MIO_JSONPtr d3 = preset->Screen3D()) {
      MIO_JSONPtr arg(MIO_JSON_CreateObject());
      // SetScreen3DMode expects the screen3D member around the settings. release() hands the node
      // to arg, which then frees it.
      MIO_JSON_AddItemToObject(arg.get(), "screen3D", d3.release());
      s->SetScreen3DMode(arg.get());
    }
  }
  if (!layers) {
    LOG_ERROR("take of preset %d on screen %d abandoned: preset not found", cmd.preset_id, s->screenId);
    return false;
  }
  if (preset && ApplyShownStates(s, *preset) && opt.shownReport) opt.shownReport(s->screenId, cmd.preset_id);
  // The runner reports this id after the take; 0 stands for the non-time set.
  s->current_preset_id = cmd.flag == FLAG_TAKE_NONTIME ? 0 : cmd.preset_id;
  s->switch_time = cmd.time;
  s->switch_mode = cmd.mode;
  // A stored preset's fade is checked when its take is asked for; the non-time set's only here.
  if (cmd.mode == EFFECT_FADE && cmd.flag == FLAG_TAKE_NONTIME && !FadeSupported(s, folder))
    s->switch_mode = EFFECT_CUT;
  if (s->switch_mode == EFFECT_FADE) {
    LOG_DEBUG("----- switch_mode = EFFECT_FADE");
    const int pvw = GetPresetSwitchEffectMode(s, layers);
    if (pvw < 0) {
      LOG_ERROR("fade take of preset %d on screen %d failed: preview not made", cmd.preset_id, s->screenId);
      return false;
    }
    if (pvw == 0) {
      LOG_INFO("----- resource is not enough, switch_mode = EFFECT_FADE");
      s->switch_mode = EFFECT_CUT;
    }
  }
  // A second test rather than an else, so that a fade turned into a cut above also comes through
  // here. layers then runs once more, this time into the staged folder.
  if (s->switch_mode != EFFECT_FADE) {
    LOG_DEBUG("----- switch_mode = EFFECT_CUT");
    if (ScreenEffectCutMode(s, layers, opt.cutPauseMs) != 0) {
      LOG_ERROR("cut take of preset %d on screen %d failed", cmd.preset_id, s->screenId);
      return false;
    }
    return true;
  }
  // Returns when the new scene is fully shown; only then may the old programme be taken down.
  s->Func_Pvw2PgmTake(1, 0, cmd.time);
  const int old = s->PlayPGMIndex ? 1 : 0;
  // The old programme lets go of its scalers and streams (the new one holds its own).
  ForeachLayer(Scene(s, old), [](BUSL_LayerManage* l) {
    l->ReleaseLayerUsedScaler();
    l->ReleaseIPCSource();
  });
  DropSlot(s, old);
  // The new scene stays in the slot it was built in and just the index moves. With index 0 the
  // preset is built in slot 1, slot 0 is dropped and the index becomes 1.
  s->PlayPGMIndex = !s->PlayPGMIndex;
  if (s->ScreenData) {
    // Stored at once, because the index must name the one scene folder that is left on disk.
    s->ScreenData->SetObjectInt("switchEffect", "PlayPGMIndex", s->PlayPGMIndex ? 1 : 0);
    if (!s->ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", s->screenId);
  }
  Latch(s);
  if (cmd.flag == FLAG_TAKE_TAKE) LOG_INFO("preset fade finish");
  return true;
}

}  // namespace

// The returned function keeps the list as a bare pointer, so the list must outlive it; the options
// are copied. Commands with a flag other than FLAG_TAKE_TAKE or FLAG_TAKE_NONTIME are ignored.
BUSL_TakeRunner BUSL_MakeTakeRunner(BUSL_ScreenListManage* list, BUSL_TakeOptions options) {
  return [list, options](BUSL_ScreenManage* screen, BUSL_TakeChannel& channel, const BUSL_TakeCommand& cmd) {
    if (!list || (cmd.flag != FLAG_TAKE_TAKE && cmd.flag != FLAG_TAKE_NONTIME)) return;
    LOG_DEBUG("----- SwitchEffect_Pthread begin");
    list->PermitRead();
    // Deleted while the take waited: the record may already be gone, touch nothing.
    if (channel.Closed()) {
      list->PermitRelease();
      LOG_ERROR("screen is null, exit");
      return;
    }
    // Lock order: screen list, preset list, screen, screen preset manager.
    std::unique_ptr<BUSL_TakePresetList> presets;
    if (cmd.flag == FLAG_TAKE_TAKE && options.presets) presets = options.presets->Lock();
    screen->PermitWrite();
    // A non-time take opens no preset and passes null, which RunTake expects for that flag.
    std::unique_ptr<BUSL_TakePreset> preset = presets ? presets->Open(screen, cmd.preset_id) : nullptr;
    screen->NotSupportAlloc = true;
    const bool done = RunTake(screen, cmd, options, preset.get());
    screen->NotSupportAlloc = false;
    // Copied while the lock is held, because screen must not be touched after the locks are
    // released.
    const int screenId = screen->screenId;
    const int presetId = screen->current_preset_id;
    // The preset goes before the screen lock and the preset list after it, the reverse of the
    // order in which they were taken.
    preset.reset();
    screen->PermitRelease();
    presets.reset();
    list->PermitRelease();
    // Runs after the locks have been released, as does the report, so neither holds up other users
    // of the screen list.
    BUSL_ScreenRunMVRActions();
    if (done && options.report) options.report(screenId, presetId);
    LOG_DEBUG("----- SwitchEffect_Pthread end");
  };
}
