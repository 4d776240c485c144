// Preset play on a screen and the screen's non-time layer set.
#include "BUSL/preset/BUSL_PresetPlay.h"

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

BUSL_PresetEffect EffectOf(BUSL_ScreenPresetManage* manager) {
  BUSL_PresetListManage* list = manager && manager->pFather ? manager->pFather
                                : gpVexlarBox                ? gpVexlarBox->PresetListManage.get()
                                                             : nullptr;
  return list ? list->ReadEffect() : BUSL_PresetEffect{};
}

std::string NonTimeFolder(const BUSL_ScreenManage* s) { return s->path + "nonTimePlay/"; }

bool Submit(BUSL_ScreenManage* s, en_take_flag flag, int presetId, bool fade, int time) {
  s->switch_mode = fade ? EFFECT_FADE : EFFECT_CUT;
  LOG_DEBUG(fade ? "----- pScreen->switch_mode: effect_fade" : "----- pScreen->switch_mode: effect_cut");
  s->switch_time = static_cast<uint8_t>(time);
  s->current_preset_id = static_cast<uint8_t>(presetId);
  BUSL_TakeCommand cmd;
  cmd.flag = flag;
  cmd.preset_id = static_cast<uint8_t>(presetId);
  cmd.mode = s->switch_mode;
  cmd.time = s->switch_time;
  return s->take && s->take->Submit(cmd);
}

}  // namespace

int is_support_switch_effect_fade(BUSL_ScreenManage* screen, const BUSL_PresetManage* preset) {
  if (!screen) return 1;
  if (BUSL_InterfaceListManage* list = screen->InterfaceListManage.get()) {
    for (int i = 0; i < list->Count(); ++i) {
      const BUSL_InterfaceManage* it = list->At(i);
      if (!it || it->outputId < 0 || it->outputId >= kOutputCount) continue;
      const uint8_t slot = OutputSlot(it->outputId);
      const uint16_t model = screen->chassis.slots ? screen->chassis.slots->ModelId(slot) : 0;
      if (model == kModelNoFade) {
        LOG_INFO("screen%d interface%d slotId:%d model_id:%.4X", screen->screenId, i, slot, model);
        return 0;
      }
    }
  }
  if (!preset || !preset->scenePlayManage || !preset->scenePlayManage->p_LayerHead) return 1;
  BUSL_ScenePlayManage* set = preset->scenePlayManage.get();
  for (int i = 0; i < set->p_LayerHead->count.load(); ++i) {
    const BUSL_LayerManage* l = set->ForEachLayer(i);
    if (l && (l->LayerAttr.src_type == SOURCE_IPC || l->LayerAttr.src_type == SOURCE_MOSAIC)) {
      LOG_INFO("----- preset LayerSource has ipcSource");
      return 0;
    }
  }
  return 1;
}

int Play(BUSL_ScreenPresetManage* manager, BUSL_ScreenManage* screen, int presetId, int presetType) {
  if (presetType == kPresetTypeStored) {
    if (!manager || !screen) return -1;
    BUSL_PresetManage* preset = manager->SearchPresetManageById(presetId);
    if (!preset) {
      LOG_ERROR("Preset = NULL");
      return -1;
    }
    if (manager->PresetScreenModeCompare(screen) != 0) return -1;
    const BUSL_PresetEffect e = EffectOf(manager);
    manager->switch_effect_enable = static_cast<uint8_t>(e.enable);
    manager->switch_effect_time = static_cast<uint8_t>(e.time);
    if (!is_support_switch_effect_fade(screen, preset)) manager->switch_effect_enable = 0;
    return Submit(screen, FLAG_TAKE_TAKE, presetId, manager->switch_effect_enable != 0, manager->switch_effect_time)
               ? 0
               : -1;
  }
  if (presetType == kPresetTypeNonTime) {
    if (!screen) return -1;
    const BUSL_PresetEffect e = EffectOf(manager);
    return Submit(screen, FLAG_TAKE_NONTIME, 0, e.enable != 0, e.time) ? 0 : -1;
  }
  return 0;
}

// ---- the non-time set ----------------------------------------------------------------------

std::shared_ptr<BUSL_PresetManage> CreateNewPresetStruct(BUSL_ScreenManage* screen, const MIO_JSON* json) {
  if (!screen) return nullptr;
  std::shared_ptr<BUSL_PresetManage> preset = BUSL_CreatePresetManageStruct();
  if (!preset) {
    LOG_ERROR("presetManage = null ERROR!!!");
    return nullptr;
  }
  auto set = BUSL_CreateScenePlayManageStruct();
  set->ownedScreen = BUSL_CreateScreenSceneView(screen);
  set->Init(NonTimeFolder(screen), set->ownedScreen.get(), 255);
  set->ZorderListInit();
  if (json) PresetLoad(set.get(), json);
  preset->scenePlayManage = std::move(set);
  return preset;
}

void AddNonTimePresetNode(BUSL_ScreenManage* screen, std::shared_ptr<BUSL_PresetManage> preset) {
  if (screen) screen->p_PresetHead = std::move(preset);
}

void NonTimeInit(BUSL_ScreenManage* screen) {
  auto preset = CreateNewPresetStruct(screen, nullptr);
  if (!preset) return;
  BUSL_ScenePlayManage* set = preset->scenePlayManage.get();
  set->Init(NonTimeFolder(screen), set->ownedScreen.get(), 255);
  if (MIO_DirectoryExist(NonTimeFolder(screen).c_str())) set->SceneLoadNonTime();
  AddNonTimePresetNode(screen, std::move(preset));
}

namespace {

// Makes the set from {"layers": ...} the screen's and saves it: 0, -1.
int MakeNonTime(BUSL_ScreenManage* screen, const MIO_JSON* json) {
  auto preset = CreateNewPresetStruct(screen, json);
  if (!preset) return -1;
  BUSL_ScenePlayManage* set = preset->scenePlayManage.get();
  AddNonTimePresetNode(screen, preset);
  if (set->SaveNonTimeLayer() != 0) {
    LOG_ERROR("non-time set of screen %d not saved", screen->screenId);
    return -1;
  }
  return 0;
}

}  // namespace

int CreateNonTimePreset(BUSL_ScreenManage* screen) {
  if (!screen) {
    LOG_ERROR("stu or pJson is null ");
    return -1;
  }
  MIO_JSONPtr json(MIO_JSON_CreateObject());
  if (!json) return -1;
  BUSL_ScenePlayManage* pgm = BUSL_LayerSetOf(screen->ScenePlayManage[screen->PlayPGMIndex ? 1 : 0].get());
  MIO_JSON_AddItemToObject(json.get(), "layers", PresetLayersJson(pgm).release());
  return MakeNonTime(screen, json.get());
}

int NonTimePlay(BUSL_ScreenPresetManage* manager, BUSL_ScreenManage* screen, int presetId) {
  if (!manager || !screen) return -1;
  if (!manager->SearchPresetManageById(presetId)) {
    LOG_ERROR("Preset = NULL");
    return -1;
  }
  MIO_JSONPtr tree(MIO_JSON_FromFile(manager->ListFile().c_str()));
  if (!tree) return -1;
  const MIO_JSON* presets = MIO_JSON_GetObjectItem(tree.get(), "presets");
  const int n = cJSON_IsArray(presets) ? MIO_JSON_GetArraySize(presets) : 0;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(presets, i);
    int32_t id = -1;
    if (MIO_JSON_TryGetObjectItemInt(e, "presetId", id) && id == presetId) return MakeNonTime(screen, e);
  }
  return -1;
}

int Func_SetScreenNonTimePlay(BUSL_ScreenManage* screen, const MIO_JSON* json) {
  if (!screen || !json) return -1;
  int32_t en = -1, manual = 0;
  if (!MIO_JSON_TryGetObjectItemInt(json, "enNonTime", en) || en < 0 || en > 1) return -1;
  MIO_JSON_TryGetObjectItemInt(json, "manualPlay", manual);
  if (screen->en_non_time == 0 && en == 1) {
    if (CreateNonTimePreset(screen) != 0) return -1;
    screen->en_non_time = en;
  }
  if (screen->en_non_time == 1 && ((en == 1 && manual) || en == 0)) {
    Play(nullptr, screen, 0, kPresetTypeNonTime);
    screen->en_non_time = en;
  }
  if (!screen->ScreenData) return -1;
  screen->ScreenData->SetInt("nonTime", screen->en_non_time);
  return screen->ScreenData->Save() ? 0 : -1;
}

int Func_LayersAutomaticPlay(BUSL_ScreenManage* screen, const MIO_JSON* json) {
  if (!screen || !json) return -1;
  const MIO_JSON* layers = MIO_JSON_GetObjectItem(json, "layers");
  if (!cJSON_IsArray(layers)) return -1;
  MIO_JSONPtr copy(MIO_JSON_Copy(layers));
  if (!copy) return -1;
  const int n = MIO_JSON_GetArraySize(copy.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* source = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(copy.get(), i), "source");
    if (!cJSON_IsObject(source)) continue;
    int32_t type = 0, input = 0;
    MIO_JSON_TryGetObjectItemInt(source, "sourceType", type);
    MIO_JSON_TryGetObjectItemInt(source, "inputId", input);
    auto set = [source](const char* key, int v) {
      cJSON_DeleteItemFromObjectCaseSensitive(source, key);
      cJSON_AddNumberToObject(source, key, v);
    };
    if (type < SOURCE_IPC) {
      // The input picks a slot record: only real inputs may.
      if (input < 0 || input > 159) return -1;
      const uint8_t slot = static_cast<uint8_t>(input < 80 ? input / 4 : (input / 4) * 2 - 19);
      const uint8_t intf = static_cast<uint8_t>(input % 4);
      const BUSL_SlotView* slots = screen->chassis.slots;
      set("interfaceType", slots ? slots->InterfaceType(slot, intf) : 0);
      set("modelId", slots ? slots->ModelId(slot) : 0);
    } else if (type == SOURCE_IPC) {
      set("interfaceType", 13);
      set("modelId", 0x7B05);
    }
    set("templateId", 0xFFFF);
    set("decodeId", 255);
  }
  MIO_JSONPtr wrapped(MIO_JSON_CreateObject());
  if (!wrapped) return -1;
  MIO_JSON_AddItemToObject(wrapped.get(), "layers", copy.release());
  if (MakeNonTime(screen, wrapped.get()) != 0) return -1;
  if (!screen->en_non_time) Play(nullptr, screen, 0, kPresetTypeNonTime);
  return 0;
}
