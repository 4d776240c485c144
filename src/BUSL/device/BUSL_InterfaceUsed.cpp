// Use analysis of the card interfaces (see BUSL_InterfaceUsed.h).
#include "BUSL/device/BUSL_InterfaceUsed.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "BUSL/screen/BUSL_InterfaceManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_Log.h"

namespace {


// The last complete table; handed out when a pass could not read everything.
std::mutex gLastMutex;
std::array<int32_t, kInterfaceUseCount> gLast{};

bool Online(const BUSL_InterfaceUseSources& src, int inputId) {
  return src.inputOnline && InputUseIndex(inputId) >= 0 && src.inputOnline(inputId);
}

// The programme layers showing an online input. False when a layer cannot be read.
bool CountProgramme(const BUSL_InterfaceUseSources& src, BUSL_ScreenManage* screen, int32_t* table) {
  BUSL_ScenePlayManage* pgm = BUSL_LayerSetOf(screen->ScenePlayManage[screen->PlayPGMIndex ? 1 : 0].get());
  if (!pgm || !pgm->p_LayerHead) return true;
  const int n = pgm->p_LayerHead->count.load();
  for (int i = 0; i < n; ++i) {
    BUSL_LayerManage* layer = pgm->ForEachLayer(i);
    if (!layer || !layer->LayerData) return false;
    if (layer->LayerData->GetObjectInt("source", "sourceType", 0) != 1) continue;
    const int input = layer->LayerData->GetObjectInt("source", "inputId", 255);
    if (Online(src, input)) ++table[InputUseIndex(input)];
  }
  return true;
}

// Screens: their outputs and programme layers. False when the pass is incomplete.
bool CountScreens(const BUSL_InterfaceUseSources& src, int32_t* table) {
  BUSL_ScreenListManage* list = src.screens;
  if (list->PermitTryRead() != 0) return false;
  bool complete = true;
  const int count = list->Count();
  for (int s = 0; s < count && complete; ++s) {
    BUSL_ScreenManage* screen = list->At(s);
    if (!screen || screen->PermitTryRead() != 0) {
      complete = false;
      break;
    }
    if (BUSL_InterfaceListManage* intf = screen->InterfaceListManage.get()) {
      const int n = intf->Count();
      for (int i = 0; i < n; ++i) {
        const BUSL_InterfaceManage* in = intf->At(i);
        if (in && screen->IsOutputValid(in->outputId) && OutputUseIndex(in->outputId) >= 0)
          ++table[OutputUseIndex(in->outputId)];
      }
    }
    complete = CountProgramme(src, screen, table);
    screen->PermitRelease();
  }
  list->PermitRelease();
  return complete;
}

void CountMultiviewer(const BUSL_InterfaceUseSources& src, int32_t* table) {
  if (!src.mvr || !src.mvr->Exists() || !src.mvrCardPresent || !src.mvrCardPresent()) return;
  src.mvr->PermitRead();
  for (int input = 0; input < kInputCount; ++input)
    if (src.mvr->SearchMVRWin_TypeID(kMVRWinInput, input)) ++table[InputUseIndex(input)];
  src.mvr->PermitRelease();
}

// Stored presets: any layer whose source id names an online input, whatever its source type.
// A busy list or manager is skipped without making the pass incomplete.
void CountPresets(const BUSL_InterfaceUseSources& src, int32_t* table) {
  BUSL_PresetListManage* list = src.presets;
  if (list->PermitTryRead() != 0) {
    LOG_ERROR("pPresetList->PermitTryRead not ok!");
    return;
  }
  for (const std::shared_ptr<BUSL_ScreenPresetManage>& manager : list->Managers()) {
    if (manager->PermitTryRead() != 0) {
      LOG_ERROR("pScreenPreset->PermitTryRead not ok");
      continue;
    }
    for (const std::unique_ptr<BUSL_PresetManage>& preset : manager->p_PresetHead) {
      BUSL_ScenePlayManage* scene = preset ? preset->scenePlayManage.get() : nullptr;
      if (!scene || !scene->p_LayerHead) continue;
      const int n = scene->p_LayerHead->count.load();
      for (int i = 0; i < n; ++i) {
        BUSL_LayerManage* layer = scene->ForEachLayer(i);
        if (!layer || !layer->LayerData) continue;
        const int input = layer->LayerData->GetObjectInt("source", "inputId", 255);
        if (Online(src, input)) ++table[InputUseIndex(input)];
      }
    }
    manager->PermitRelease();
  }
  list->PermitRelease();
}

}  // namespace

int InputUseIndex(int inputId) {
  if (inputId < 0 || inputId >= kInputCount) return -1;
  if (inputId < 80) return inputId;
  return inputId / 4 * 8 - 76 + inputId % 4;
}

int OutputUseIndex(int outputId) {
  if (outputId < 0 || outputId >= kOutputCount) return -1;
  return 80 + outputId / 4 * 8 + outputId % 4;
}

void BUSL_InterfaceUsedAnalysis(const BUSL_InterfaceUseSources& src, int32_t* table) {
  if (!table) return;
  memset(table, 0, sizeof(int32_t) * kInterfaceUseCount);
  if (!src.screens) return;
  bool complete = CountScreens(src, table);
  if (complete) CountMultiviewer(src, table);
  if (complete && src.presets) CountPresets(src, table);
  std::lock_guard<std::mutex> lock(gLastMutex);
  if (complete) {
    memcpy(gLast.data(), table, sizeof(int32_t) * kInterfaceUseCount);
    return;
  }
  LOG_ERROR("IntfChechIsUse check error");
  memcpy(table, gLast.data(), sizeof(int32_t) * kInterfaceUseCount);
}
