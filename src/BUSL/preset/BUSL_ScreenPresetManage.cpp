// Screen preset manager: load, look-ups, snapshots and the edits of a screen's presets.
#include "BUSL/preset/BUSL_ScreenPresetManage.h"

#include <algorithm>
#include <cstring>

#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

bool IntOf(const MIO_JSON* o, const char* key, int32_t& v) { return MIO_JSON_TryGetObjectItemInt(o, key, v); }

// The entry of the array whose "presetId" is id, or null.
MIO_JSON* EntryOf(const MIO_JSON* presets, int id, int* index = nullptr) {
  const int n = cJSON_IsArray(presets) ? MIO_JSON_GetArraySize(presets) : 0;
  for (int i = 0; i < n; ++i) {
    MIO_JSON* e = MIO_JSON_GetArrayItem(presets, i);
    int32_t v = -1;
    if (IntOf(e, "presetId", v) && v == id) {
      if (index) *index = i;
      return e;
    }
  }
  return nullptr;
}

// Sets key of o to item (replacing every member of that name, so no key is left twice).
void SetMember(MIO_JSON* o, const char* key, MIO_JSON* item) {
  while (cJSON_GetObjectItemCaseSensitive(o, key)) cJSON_DeleteItemFromObjectCaseSensitive(o, key);
  MIO_JSON_AddItemToObject(o, key, item);
}

// "OSD" and "bkg" as the screen shows them now.
void SetShownStates(MIO_JSON* entry, BUSL_ScreenManage* s) {
  MIO_JSON* osd = MIO_JSON_CreateObject();
  cJSON_AddNumberToObject(osd, "wordEnable", s && s->OSD ? s->OSD->word_enable : 0);
  cJSON_AddNumberToObject(osd, "picEnable", s && s->OSD ? s->OSD->pic_enable : 0);
  SetMember(entry, "OSD", osd);
  MIO_JSON* bkg = MIO_JSON_CreateObject();
  cJSON_AddNumberToObject(bkg, "bkgEn", s && s->BKG.bkg_en ? 1 : 0);
  SetMember(entry, "bkg", bkg);
}

// "Screen<N>" at the end of a folder path (with or without a trailing '/'): N, else -1.
int FolderScreenId(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.find_last_of('/');
  return ParseScreenFolderName(folder.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}

}  // namespace

std::shared_ptr<BUSL_ScreenPresetManage> BUSL_GetPresetListManageInstance() {
  return std::make_shared<BUSL_ScreenPresetManage>();
}

BUSL_ScreenPresetManage::~BUSL_ScreenPresetManage() { Dispose(); }

void BUSL_ScreenPresetManage::Init(const std::string& folder) {
  path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  p_PresetHead.clear();
  GroupListManage = BUSL_PresetGroupListStruct();
  GroupListManage->Init(path + "Group");
  GroupListManage->pFather = this;
}

void BUSL_ScreenPresetManage::Load() {
  const int folderId = FolderScreenId(path);
  if (folderId >= 0) screenId = static_cast<uint16_t>(folderId);
  const std::string file = ListFile();
  if (MIO_FileExist(file.c_str())) {
    LOG_INFO("Load ScreenPreset filename=%s", file.c_str());
    MIO_JSONPtr tree(MIO_JSON_FromFile(file.c_str()));
    if (!tree || !cJSON_IsObject(tree.get())) {
      LOG_ERROR("%s unreadable, no presets loaded", file.c_str());
    } else {
      int32_t id = -1;
      const MIO_JSON* scr = MIO_JSON_GetObjectItem(tree.get(), "screen");
      if (IntOf(scr, "screenId", id) && id >= 0 && id <= kScreenIdMax) screenId = static_cast<uint16_t>(id);
      if (BUSL_ScreenListManage* screens = pFather ? pFather->screens : nullptr) {
        screens->PermitRead();
        screen = screens->SearchScreen(screenId);
        screens->PermitRelease();
      }
      const MIO_JSON* presets = MIO_JSON_GetObjectItem(tree.get(), "presets");
      const int n = cJSON_IsArray(presets) ? MIO_JSON_GetArraySize(presets) : 0;
      for (int i = 0; i < n; ++i) {
        auto preset = FromEntry(MIO_JSON_GetArrayItem(presets, i));
        if (!preset) continue;
        if (preset->presetId < 0 || preset->presetId > kPresetMaxId || SearchPresetManageById(preset->presetId) ||
            static_cast<int>(p_PresetHead.size()) >= kPresetMaxCount) {
          LOG_ERROR("%s: entry %d (preset %d) skipped", file.c_str(), i, preset->presetId);
          continue;
        }
        p_PresetHead.push_back(std::move(preset));
      }
    }
  }
  if (GroupListManage) GroupListManage->Load();
  const std::string poll = path + "PollPreset.json";
  if (MIO_FileExist(poll.c_str())) {
    MIO_JSONPtr json(MIO_JSON_FromFile(poll.c_str()));
    int32_t v = 0;
    if (json && IntOf(json.get(), "enable", v)) PresetPollManage.enable = v;
    if (json && IntOf(json.get(), "groupId", v)) PresetPollManage.group_id = v;
  }
}

void BUSL_ScreenPresetManage::ResumePoll() {
  if (PresetPollManage.enable && GroupListManage &&
      GroupListManage->SearchGroupManageFromId(PresetPollManage.group_id)) {
    PresetPollManage.addr = static_cast<uint32_t>(PresetPollManage.group_id);
    StartPollThread();
  }
}

void BUSL_ScreenPresetManage::Dispose() {
  StopPoll();
  p_PresetHead.clear();
  if (GroupListManage) GroupListManage->Dispose();
  GroupListManage.reset();
  screen = nullptr;
}

BUSL_PresetManage* BUSL_ScreenPresetManage::SearchPresetManageById(int presetId) const {
  for (const auto& p : p_PresetHead)
    if (p->presetId == presetId) return p.get();
  return nullptr;
}

int BUSL_ScreenPresetManage::GetPresetIdIsUsed(int presetId) const {
  if (presetId < 0) return 0;
  return SearchPresetManageById(presetId) ? 1 : 0;
}

int BUSL_ScreenPresetManage::GetUnsedPresetId() const {
  bool used[kPresetMaxCount] = {};
  for (const auto& p : p_PresetHead)
    if (p->presetId >= 0 && p->presetId <= kPresetMaxId) used[p->presetId] = true;
  for (int i = 0; i < kPresetMaxCount; ++i)
    if (!used[i]) return i;
  return -1;
}

int BUSL_ScreenPresetManage::PresetScreenModeCompare(const BUSL_ScreenManage*) const { return 0; }

std::unique_ptr<BUSL_PresetManage> BUSL_ScreenPresetManage::FromEntry(const MIO_JSON* entry) {
  return BUSL_PresetFromEntry(this, path, entry);
}

bool BUSL_ScreenPresetManage::WriteList(const MIO_JSON* tree) const {
  if (MIO_JSON_ToFile(ListFile().c_str(), tree) == 1) return true;
  LOG_ERROR("%s not written", ListFile().c_str());
  return false;
}

MIO_JSONPtr BUSL_ScreenPresetManage::ReadList() const {
  MIO_JSONPtr tree(MIO_JSON_FromFile(ListFile().c_str()));
  if (!tree || !cJSON_IsObject(tree.get())) return nullptr;
  MIO_JSON* presets = MIO_JSON_GetObjectItem(tree.get(), "presets");
  if (!presets) MIO_JSON_AddItemToObject(tree.get(), "presets", MIO_JSON_CreateArray());
  else if (!cJSON_IsArray(presets)) return nullptr;
  return tree;
}

MIO_JSONPtr BUSL_ScreenPresetManage::NewListFile(BUSL_ScreenManage* s) const {
  MIO_JSONPtr tree(MIO_JSON_CreateObject());
  MIO_JSONPtr scr = s && s->ScreenData ? s->ScreenData->DataToJson() : MIO_JSONPtr(MIO_JSON_CreateObject());
  if (!tree || !scr) return nullptr;
  MIO_JSON* interfaces = MIO_JSON_CreateArray();
  BUSL_InterfaceListManage* list = s ? s->InterfaceListManage.get() : nullptr;
  for (int i = 0; list && i < list->Count(); ++i) {
    BUSL_InterfaceManage* it = list->At(i);
    if (it && it->InterfaceData)
      if (MIO_JSONPtr rec = it->InterfaceData->DataToJson()) MIO_JSON_AddItemToArray(interfaces, rec.release());
  }
  MIO_JSON_AddItemToObject(scr.get(), "InterfaceList", interfaces);
  MIO_JSON_AddItemToObject(tree.get(), "screen", scr.release());
  MIO_JSON_AddItemToObject(tree.get(), "presets", MIO_JSON_CreateArray());
  return tree;
}

// ---- snapshots -----------------------------------------------------------------------------

BUSL_ScenePlayManage* PresetSourceSet(BUSL_ScreenManage* s) {
  if (!s) return nullptr;
  if (s->en_non_time) return s->p_PresetHead ? s->p_PresetHead->scenePlayManage.get() : nullptr;
  return BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get());
}

MIO_JSONPtr CreatePresetJson(BUSL_ScreenManage* s, const MIO_JSON* request) {
  if (!s || !request) {
    LOG_ERROR("pScreen == NULL || pJson == NULL");
    return nullptr;
  }
  auto record = DAT_DataClassCreate();
  snprintf(record->filename, sizeof record->filename, "%s", kPresetTemplate);
  if (!record->Init()) return nullptr;
  if (s->ScreenData)
    if (MIO_JSONPtr scr = s->ScreenData->DataToJson()) record->JsonToData(scr.get());
  record->JsonToData(request);
  MIO_JSONPtr entry = record->DataToJson();
  if (!entry) return nullptr;
  MIO_JSON_AddItemToObject(entry.get(), "layers", PresetLayersJson(PresetSourceSet(s)).release());
  return entry;
}

void BUSL_ScreenPresetManage::Replace(int presetId, std::unique_ptr<BUSL_PresetManage> preset) {
  auto it = std::find_if(p_PresetHead.begin(), p_PresetHead.end(),
                         [presetId](const auto& p) { return p->presetId == presetId; });
  if (it != p_PresetHead.end()) p_PresetHead.erase(it);
  else LOG_ERROR(" preset = null ERROR!!!");
  p_PresetHead.push_back(std::move(preset));
}

// ---- edits ---------------------------------------------------------------------------------

int BUSL_ScreenPresetManage::CreatePreset(BUSL_ScreenManage* s, const MIO_JSON* request) {
  if (!s || !request) {
    LOG_ERROR(" stu = null, pJson = null ERROR!!!");
    return kPresetFailed;
  }
  MIO_JSONPtr tree = MIO_FileExist(ListFile().c_str()) ? ReadList() : NewListFile(s);
  if (!tree) return kPresetFailed;
  if (static_cast<int>(p_PresetHead.size()) >= kPresetMaxCount) return kPresetFull;
  int32_t id = -1;
  if (!IntOf(request, "presetId", id) || id < 0) {
    id = GetUnsedPresetId();
    if (id < 0) return kPresetFailed;
  } else {
    LOG_DEBUG("command has preset id %d\n", id);
    // Recall and read paths carry preset ids in one byte, and the screen holds 0..127.
    if (id > kPresetMaxId) return kPresetFailed;
    if (SearchPresetManageById(id)) {
      LOG_ERROR("PresetId is used\n");
      return kPresetIdTaken;
    }
  }
  MIO_JSONPtr req(MIO_JSON_Copy(request));
  if (!req) return kPresetFailed;
  SetMember(req.get(), "presetId", MIO_JSON_CreateNumber(id));
  MIO_JSONPtr entry = CreatePresetJson(s, req.get());
  if (!entry) {
    LOG_ERROR("Create PresetJson failure ");
    LOG_ERROR(" AddPreset failure");
    return kPresetFailed;
  }
  SetShownStates(entry.get(), s);
  auto preset = FromEntry(entry.get());
  if (!preset) {
    LOG_ERROR(" AddPreset failure");
    return kPresetFailed;
  }
  MIO_JSON_AddItemToArray(MIO_JSON_GetObjectItem(tree.get(), "presets"), entry.release());
  if (!WriteList(tree.get())) return kPresetFailed;
  p_PresetHead.push_back(std::move(preset));
  return id;
}

int BUSL_ScreenPresetManage::OverWritePreset(BUSL_ScreenManage* s, const MIO_JSON* request) {
  int32_t id = -1;
  if (!s || !request || !IntOf(request, "presetId", id)) {
    LOG_ERROR(" stu = null, pJson = null ERROR!!!");
    return kPresetFailed;
  }
  MIO_JSONPtr snap = CreatePresetJson(s, request);
  if (!snap) return kPresetFailed;
  if (!MIO_FileExist(ListFile().c_str())) return kPresetFailed;
  MIO_JSONPtr tree = ReadList();
  MIO_JSON* stored = tree ? EntryOf(MIO_JSON_GetObjectItem(tree.get(), "presets"), id) : nullptr;
  // Only a preset the screen has can be overwritten.
  if (!stored || !SearchPresetManageById(id)) return kPresetFailed;
  SetMember(stored, "layers", MIO_JSON_DetachItemFromObject(snap.get(), "layers"));
  if (const MIO_JSON* n = MIO_JSON_GetObjectItem(request, "name"); cJSON_IsString(n))
    SetMember(stored, "name", MIO_JSON_CreateString(n->valuestring));
  SetShownStates(stored, s);
  auto preset = FromEntry(stored);
  if (!preset) return kPresetFailed;
  if (!WriteList(tree.get())) return kPresetFailed;
  Replace(id, std::move(preset));
  return id;
}

int BUSL_ScreenPresetManage::PresetCopy(BUSL_ScreenManage* s, const MIO_JSON* request) {
  if (!s || !request) {
    LOG_ERROR(" stu = null, pJson = null ERROR!!!");
    return kPresetFailed;
  }
  const int newId = GetUnsedPresetId();
  if (newId < 0) return kPresetFull;
  MIO_JSONPtr tree = MIO_FileExist(ListFile().c_str()) ? ReadList() : nullptr;
  if (!tree) return kPresetFailed;
  int32_t src = -1;
  IntOf(request, "presetId", src);
  MIO_JSON* presets = MIO_JSON_GetObjectItem(tree.get(), "presets");
  const MIO_JSON* from = EntryOf(presets, src);
  if (!from || !SearchPresetManageById(src)) return kPresetFailed;
  MIO_JSONPtr copy(MIO_JSON_Copy(from));
  if (!copy) return kPresetFailed;
  SetMember(copy.get(), "presetId", MIO_JSON_CreateNumber(newId));
  if (const MIO_JSON* n = MIO_JSON_GetObjectItem(request, "name"); cJSON_IsString(n))
    SetMember(copy.get(), "name", MIO_JSON_CreateString(n->valuestring));
  if (const MIO_JSON* t = MIO_JSON_GetObjectItem(request, "createTime"); cJSON_IsString(t))
    SetMember(copy.get(), "createTime", MIO_JSON_CreateString(t->valuestring));
  auto preset = FromEntry(copy.get());
  if (!preset) return kPresetFailed;
  MIO_JSON_AddItemToArray(presets, copy.release());
  if (!WriteList(tree.get())) return kPresetFailed;
  p_PresetHead.push_back(std::move(preset));
  return newId;
}

int BUSL_ScreenPresetManage::UpdateGeneral(const MIO_JSON* request) {
  int32_t id = -1;
  if (!request || !IntOf(request, "presetId", id)) return kPresetFailed;
  BUSL_PresetManage* preset = SearchPresetManageById(id);
  if (!preset) {
    LOG_ERROR("Preset == NULL");
    return kPresetFailed;
  }
  if (!preset->data) {
    LOG_ERROR("data is NULL");
    return kPresetFailed;
  }
  if (!MIO_FileExist(ListFile().c_str())) {
    LOG_ERROR("filename = %s isn't exist", ListFile().c_str());
    return kPresetFailed;
  }
  MIO_JSONPtr tree = ReadList();
  MIO_JSON* presets = tree ? MIO_JSON_GetObjectItem(tree.get(), "presets") : nullptr;
  int at = -1;
  MIO_JSON* old = EntryOf(presets, id, &at);
  if (!old) return kPresetFailed;
  // The new record: the old one with the request's values; its id stays.
  MIO_JSONPtr before = preset->data->DataToJson();
  MIO_JSONPtr req(MIO_JSON_Copy(request));
  if (!before || !req) return kPresetFailed;
  SetMember(req.get(), "presetId", MIO_JSON_CreateNumber(id));
  preset->data->JsonToData(req.get());
  MIO_JSONPtr entry = preset->data->DataToJson();
  if (!entry) {
    preset->data->JsonToData(before.get());
    return kPresetFailed;
  }
  if (const MIO_JSON* layers = MIO_JSON_GetObjectItem(old, "layers"))
    MIO_JSON_AddItemToObject(entry.get(), "layers", MIO_JSON_Copy(layers));
  MIO_JSON_cJSON_DeleteItemFromArray(presets, at);
  MIO_JSON_AddItemToArray(presets, entry.release());
  if (!WriteList(tree.get())) {
    preset->data->JsonToData(before.get());
    return kPresetFailed;
  }
  preset->SyncPresetData();
  // The list keeps the file's order: the updated preset is now the last.
  auto it = std::find_if(p_PresetHead.begin(), p_PresetHead.end(), [preset](const auto& p) { return p.get() == preset; });
  std::rotate(it, it + 1, p_PresetHead.end());
  if (GroupListManage)
    for (const auto& g : GroupListManage->p_GroupHead) g->UpdateGroupNodeGeneral(id, preset->name);
  return 0;
}

int BUSL_ScreenPresetManage::DeletePreset(int presetId) {
  auto it = std::find_if(p_PresetHead.begin(), p_PresetHead.end(),
                         [presetId](const auto& p) { return p->presetId == presetId; });
  if (it == p_PresetHead.end()) {
    LOG_ERROR(" preset = null ERROR!!!");
    return kPresetFailed;
  }
  LOG_INFO("deletePresetManage preset_id:%d", presetId);
  const std::string file = ListFile();
  if (!MIO_FileExist(file.c_str())) {
    LOG_ERROR("filename=%s isn't exist ", file.c_str());
  } else {
    MIO_JSONPtr tree = ReadList();
    MIO_JSON* presets = tree ? MIO_JSON_GetObjectItem(tree.get(), "presets") : nullptr;
    if (!presets) return kPresetFailed;
    const int n = MIO_JSON_GetArraySize(presets);
    LOG_DEBUG("preset_num:%d", n);
    int at = -1;
    if (EntryOf(presets, presetId, &at)) {
      MIO_JSON_cJSON_DeleteItemFromArray(presets, at);
      LOG_DEBUG("DetachItem and delete presetId:%d", presetId);
    }
    LOG_DEBUG("finish ");
    if (MIO_JSON_GetArraySize(presets) == 0) {
      if (DeleteFile(file.c_str()) != 0) return kPresetFailed;
    } else if (!WriteList(tree.get())) {
      return kPresetFailed;
    }
  }
  if (GroupListManage) GroupListManage->DeletePresetNode(presetId);
  p_PresetHead.erase(it);
  return 0;
}
