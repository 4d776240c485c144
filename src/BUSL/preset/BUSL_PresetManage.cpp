// One preset: its record and its in-memory layer set.
#include "BUSL/preset/BUSL_PresetManage.h"

#include <cstring>
#include <filesystem>

#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace fs = std::filesystem;

std::unique_ptr<BUSL_PresetManage> BUSL_CreatePresetManageStruct() { return std::make_unique<BUSL_PresetManage>(); }

int BUSL_PresetManage::Dispose() {
  if (data) data->Dispose();
  data.reset();
  scenePlayManage.reset();
  return 0;
}

int BUSL_PresetManage::LayerCount() const {
  return scenePlayManage && scenePlayManage->p_LayerHead ? scenePlayManage->p_LayerHead->count.load() : 0;
}

void BUSL_PresetManage::SyncPresetData() {
  if (!data) return;
  presetId = data->GetInt("presetId", 255);
  name[0] = '\0';
  MIO_JSONPtr json = data->DataToJson();
  const char* n = json ? MIO_JSON_GetObjectItemStr(json.get(), "name") : nullptr;
  if (n) {
    // Cut at 32 bytes without splitting a character.
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(n); *p;) {
      const int step = GetUtf8charByteNum(*p);
      if (step <= 0 || len + static_cast<size_t>(step) > kPresetNameMax) break;
      len += static_cast<size_t>(step);
      p += step;
    }
    memcpy(name, n, len);
    name[len] = '\0';
  }
  LOG_DEBUG("SyncPresetData id is %d,name is %s", presetId, name);
}

bool PresetNameValid(const char* text, size_t maxBytes) {
  return text && strlen(text) <= maxBytes && IsUtf8Format(text) == 1;
}

namespace {

// The record fill keeps stored names longer than the template allows: they are cut here.
void FillRecord(DAT_DataClass& d, const MIO_JSON* entry) {
  MIO_JSONPtr copy(MIO_JSON_Copy(entry));
  if (!copy) return;
  cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "layers");  // the layer set's, not the record's
  if (const MIO_JSON* n = MIO_JSON_GetObjectItem(copy.get(), "name"); cJSON_IsString(n) && strlen(n->valuestring) > kPresetNameMax) {
    std::string cut;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(n->valuestring); *p;) {
      const int step = GetUtf8charByteNum(*p);
      if (step <= 0 || cut.size() + static_cast<size_t>(step) > kPresetNameMax) break;
      cut.append(reinterpret_cast<const char*>(p), static_cast<size_t>(step));
      p += step;
    }
    cJSON_ReplaceItemInObjectCaseSensitive(copy.get(), "name", MIO_JSON_CreateString(cut.c_str()));
  }
  d.JsonToData(copy.get());
}

}  // namespace

int PresetLoad(BUSL_ScenePlayManage* scene, const MIO_JSON* entry) {
  if (!scene || !entry || !scene->p_LayerHead) {
    LOG_ERROR("PresetLoad stu or pjson is null");
    return 0;
  }
  const MIO_JSON* layers = MIO_JSON_GetObjectItem(entry, "layers");
  const int count = cJSON_IsArray(layers) ? MIO_JSON_GetArraySize(layers) : 0;
  int loaded = 0;
  for (int i = 0; i < count; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(layers, i);
    if (!cJSON_IsObject(e)) continue;
    auto layer = BUSL_CreateLayerManageStruct();
    layer->Init(scene->path, scene);
    if (!layer->LayerData) continue;
    layer->LayerData->JsonToData(e);
    int32_t id = 0;
    const MIO_JSON* general = MIO_JSON_GetObjectItem(e, "general");
    if (!general || !MIO_JSON_TryGetObjectItemInt(general, "layerId", id) || id < 0 || id > kLayerMaxId) id = 0;
    layer->LayerID = id;
    layer->SyncLayerData();
    scene->AddLayerNode(std::move(layer));
    ++loaded;
  }
  return loaded;
}

std::unique_ptr<BUSL_PresetManage> BUSL_PresetFromEntry(BUSL_ScreenPresetManage* father, const std::string& folder,
                                                        const MIO_JSON* entry) {
  if (!entry || !cJSON_IsObject(entry)) {
    LOG_ERROR("pJson = NULL ERROR!!!");
    return nullptr;
  }
  auto preset = BUSL_CreatePresetManageStruct();
  preset->data = DAT_DataClassCreate();
  snprintf(preset->data->filename, sizeof preset->data->filename, "%s", kPresetTemplate);
  if (!preset->data->Init()) {
    LOG_ERROR("presetManage = null ERROR!!!");
    return nullptr;
  }
  FillRecord(*preset->data, entry);
  preset->SyncPresetData();
  preset->pFather = father;
  preset->scenePlayManage = BUSL_CreateScenePlayManageStruct();
  preset->scenePlayManage->Init(folder, nullptr, 255);
  PresetLoad(preset->scenePlayManage.get(), entry);
  return preset;
}

MIO_JSONPtr PresetLayersJson(const BUSL_ScenePlayManage* scene) {
  MIO_JSONPtr arr(MIO_JSON_CreateArray());
  if (!arr || !scene || !scene->p_LayerHead) return arr;
  auto* s = const_cast<BUSL_ScenePlayManage*>(scene);
  const int count = s->p_LayerHead->count.load();
  for (int i = 0; i < count; ++i) {
    BUSL_LayerManage* l = s->ForEachLayer(i);
    if (!l || !l->LayerData) continue;
    if (MIO_JSONPtr rec = l->LayerData->DataToJson()) MIO_JSON_AddItemToArray(arr.get(), rec.release());
  }
  return arr;
}

bool BUSL_WritePresetLayers(const BUSL_ScenePlayManage* scene, const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return false;
  if (!scene || !scene->p_LayerHead) return true;
  auto* s = const_cast<BUSL_ScenePlayManage*>(scene);
  bool ok = true;
  const int count = s->p_LayerHead->count.load();
  for (int i = 0; i < count; ++i) {
    BUSL_LayerManage* l = s->ForEachLayer(i);
    if (!l || !l->LayerData) continue;
    const std::string file = folder + "layer" + std::to_string(l->LayerID) + ".json";
    if (!l->LayerData->SaveDataToJSON(file.c_str())) {
      LOG_ERROR("preset layer %d not written to %s", l->LayerID, folder.c_str());
      ok = false;
    }
  }
  return ok;
}
