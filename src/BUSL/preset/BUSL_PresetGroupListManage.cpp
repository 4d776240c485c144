// Preset groups of one screen and their GroupList<id>.json files.
#include "BUSL/preset/BUSL_PresetGroupListManage.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

void CopyName(char* dst, size_t size, const char* src) {
  if (!src) src = "";
  snprintf(dst, size, "%s", src);
}

bool IntOf(const MIO_JSON* o, const char* key, int32_t& v) { return MIO_JSON_TryGetObjectItemInt(o, key, v); }

// "GroupList<n>.json" with n canonical decimal 0..49: n; else -1.
int GroupFileId(const char* name) {
  int n = -1, used = 0;
  if (sscanf(name, "GroupList%d.json%n", &n, &used) != 1 || used == 0 || name[used] != '\0') return -1;
  if (n < 0 || n > kPresetGroupMaxId) return -1;
  char canon[32];
  snprintf(canon, sizeof canon, "GroupList%d.json", n);
  return strcmp(canon, name) == 0 ? n : -1;
}

MIO_JSON* MemberJson(const BUSL_GroupNodeManage& m) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  cJSON_AddNumberToObject(o, "presetId", m.preset_id);
  cJSON_AddNumberToObject(o, "zorder", m.zorder);
  cJSON_AddStringToObject(o, "name", m.name);
  return o;
}

}  // namespace

// ---- one group -------------------------------------------------------------------------------

std::unique_ptr<BUSL_GroupManage> BUSL_CreateGroupManageStruct() { return std::make_unique<BUSL_GroupManage>(); }

void BUSL_GroupManage::Init(const std::string& file) {
  path = file;
  p_GroupNodeHead.clear();
}

int BUSL_GroupManage::Load() {
  if (!MIO_FileExist(path.c_str())) return 0;
  MIO_JSONPtr json(MIO_JSON_FromFile(path.c_str()));
  if (!json || !cJSON_IsObject(json.get())) {
    LOG_ERROR("group file %s unreadable", path.c_str());
    return -1;
  }
  int32_t v = -1;
  if (IntOf(json.get(), "presetGroupId", v)) group_id = v;
  if (IntOf(json.get(), "time", v)) time = v;
  if (const char* n = MIO_JSON_GetObjectItemStr(json.get(), "name")) CopyName(name, sizeof name, n);
  const MIO_JSON* presets = MIO_JSON_GetObjectItem(json.get(), "presets");
  const int count = cJSON_IsArray(presets) ? MIO_JSON_GetArraySize(presets) : 0;
  for (int i = 0; i < count; ++i) AddGroupNodeStruct(MIO_JSON_GetArrayItem(presets, i));
  return 0;
}

void BUSL_GroupManage::Dispose() { p_GroupNodeHead.clear(); }

const BUSL_GroupNodeManage* BUSL_GroupManage::SearchGroupNodeManageById(int presetId) const {
  for (const auto& m : p_GroupNodeHead)
    if (m.preset_id == presetId) return &m;
  return nullptr;
}

const BUSL_GroupNodeManage* BUSL_GroupManage::SearchGroupNodeManageByZorder(int zorder) const {
  for (const auto& m : p_GroupNodeHead)
    if (m.zorder == zorder) return &m;
  return nullptr;
}

BUSL_GroupNodeManage* BUSL_GroupManage::AddGroupNodeStruct(const MIO_JSON* json) {
  if (!json || !cJSON_IsObject(json)) return nullptr;
  BUSL_GroupNodeManage m;
  int32_t v = 0;
  m.preset_id = IntOf(json, "presetId", v) ? v : -1;
  m.zorder = IntOf(json, "zorder", v) ? v : -1;
  if (const char* n = MIO_JSON_GetObjectItemStr(json, "name")) CopyName(m.name, sizeof m.name, n);
  m.pFather = this;
  p_GroupNodeHead.push_back(m);
  return &p_GroupNodeHead.back();
}

MIO_JSONPtr BUSL_GroupManage::ToJson(int screenId) const {
  MIO_JSONPtr o(MIO_JSON_CreateObject());
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!o || !arr) {
    MIO_JSON_Delete(arr);
    return nullptr;
  }
  cJSON_AddNumberToObject(o.get(), "screenId", screenId);
  cJSON_AddNumberToObject(o.get(), "presetGroupId", group_id);
  cJSON_AddStringToObject(o.get(), "name", name);
  cJSON_AddNumberToObject(o.get(), "time", time);
  MIO_JSON_AddItemToObject(o.get(), "presets", arr);
  for (const auto& m : p_GroupNodeHead)
    if (MIO_JSON* e = MemberJson(m)) MIO_JSON_AddItemToArray(arr, e);
  return o;
}

namespace {

// The group's screen id as its file records it (the file is rewritten whole).
int FileScreenId(const std::string& path) {
  MIO_JSONPtr json(MIO_JSON_FromFile(path.c_str()));
  int32_t v = 0;
  return json && IntOf(json.get(), "screenId", v) ? v : 0;
}

}  // namespace

int BUSL_GroupManage::AddGroupNodeManage(const MIO_JSON* json, const char* presetName) {
  int32_t id = 0;
  if (!json || !IntOf(json, "presetId", id)) return -1;
  id &= 0xFFFF;
  if (SearchGroupNodeManageById(id)) {
    LOG_ERROR("pGroupNode is exist");
    return -1;
  }
  if (!MIO_FileExist(path.c_str())) {
    LOG_ERROR("stu->path=%s isn't exist", path.c_str());
    return -1;
  }
  // Polling asks for the z-orders in turn: the new member goes after the last one.
  int top = -1;
  for (const auto& m : p_GroupNodeHead) top = std::max(top, m.zorder);
  BUSL_GroupNodeManage m;
  m.preset_id = id;
  m.zorder = top + 1;
  CopyName(m.name, sizeof m.name, presetName);
  m.pFather = this;
  p_GroupNodeHead.push_back(m);
  MIO_JSONPtr file = ToJson(FileScreenId(path));
  if (!file || MIO_JSON_ToFile(path.c_str(), file.get()) != 1) {
    p_GroupNodeHead.pop_back();
    LOG_ERROR("group file %s not written", path.c_str());
    return -1;
  }
  return 0;
}

int BUSL_GroupManage::DeleteGroupNodeManage(int presetId) {
  if (!MIO_FileExist(path.c_str())) {
    LOG_ERROR("filename=%s isn't exist", path.c_str());
    return -1;
  }
  auto it = std::find_if(p_GroupNodeHead.begin(), p_GroupNodeHead.end(),
                         [presetId](const BUSL_GroupNodeManage& m) { return m.preset_id == presetId; });
  if (it == p_GroupNodeHead.end()) return 0;
  const BUSL_GroupNodeManage removed = *it;
  const size_t at = static_cast<size_t>(it - p_GroupNodeHead.begin());
  p_GroupNodeHead.erase(it);
  MIO_JSONPtr file = ToJson(FileScreenId(path));
  if (!file || MIO_JSON_ToFile(path.c_str(), file.get()) != 1) {
    p_GroupNodeHead.insert(p_GroupNodeHead.begin() + static_cast<long>(at), removed);
    LOG_ERROR("group file %s not written", path.c_str());
    return -1;
  }
  return 0;
}

int BUSL_GroupManage::UpdateGroupNodeGeneral(int presetId, const char* newName) {
  if (!newName) return -1;
  bool member = false;
  for (const auto& m : p_GroupNodeHead) member = member || m.preset_id == presetId;
  if (!member) return 0;
  std::vector<BUSL_GroupNodeManage> before = p_GroupNodeHead;
  for (auto& m : p_GroupNodeHead)
    if (m.preset_id == presetId) CopyName(m.name, sizeof m.name, newName);
  if (!MIO_FileExist(path.c_str())) return 0;
  MIO_JSONPtr file = ToJson(FileScreenId(path));
  if (!file || MIO_JSON_ToFile(path.c_str(), file.get()) != 1) {
    p_GroupNodeHead = std::move(before);
    LOG_ERROR("group file %s not written", path.c_str());
    return -1;
  }
  return 0;
}

// ---- the group list --------------------------------------------------------------------------

std::unique_ptr<BUSL_PresetGroupListManage> BUSL_PresetGroupListStruct() {
  return std::make_unique<BUSL_PresetGroupListManage>();
}

void BUSL_PresetGroupListManage::Init(const std::string& folder) {
  path = folder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  p_GroupHead.clear();
}

std::string BUSL_PresetGroupListManage::FileOf(int groupId) const {
  return path + "/GroupList" + std::to_string(groupId) + ".json";
}

int BUSL_PresetGroupListManage::Load() {
  DIR* d = opendir(path.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string file = path + "/" + n;
    if (GroupFileId(n.c_str()) < 0 || !is_file(file.c_str())) {
      LOG_ERROR("filename =%s isn't exist", file.c_str());
      continue;
    }
    auto group = BUSL_CreateGroupManageStruct();
    group->Init(file);
    if (group->Load() != 0) continue;
    if (SearchGroupManageFromId(group->group_id)) {
      LOG_ERROR("group file %s repeats group %d, skipped", file.c_str(), group->group_id);
      continue;
    }
    AddPresetGroup(std::move(group));
  }
  return 0;
}

void BUSL_PresetGroupListManage::Dispose() { p_GroupHead.clear(); }

BUSL_GroupManage* BUSL_PresetGroupListManage::SearchGroupManageFromId(int groupId) const {
  for (const auto& g : p_GroupHead)
    if (g->group_id == groupId) return g.get();
  return nullptr;
}

int BUSL_PresetGroupListManage::AddPresetGroup(std::unique_ptr<BUSL_GroupManage> group) {
  if (!group) return -1;
  p_GroupHead.push_back(std::move(group));
  return 0;
}

std::unique_ptr<BUSL_GroupManage> BUSL_PresetGroupListManage::Build(const MIO_JSON* json, MIO_JSONPtr* file) const {
  int32_t id = -1, time = 0, screenId = 0;
  IntOf(json, "presetGroupId", id);
  IntOf(json, "time", time);
  IntOf(json, "screenId", screenId);
  auto group = BUSL_CreateGroupManageStruct();
  group->Init(FileOf(id));
  group->group_id = id;
  group->time = time;
  CopyName(group->name, sizeof group->name, MIO_JSON_GetObjectItemStr(json, "name"));
  const MIO_JSON* presets = MIO_JSON_GetObjectItem(json, "presets");
  const int count = cJSON_IsArray(presets) ? MIO_JSON_GetArraySize(presets) : 0;
  for (int i = 0; i < count; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(presets, i);
    int32_t presetId = -1, zorder = -1;
    IntOf(e, "presetId", presetId);
    IntOf(e, "zorder", zorder);
    const BUSL_PresetManage* preset = pFather->SearchPresetManageById(presetId);
    if (!preset) continue;
    BUSL_GroupNodeManage m;
    m.preset_id = presetId;
    m.zorder = zorder;
    CopyName(m.name, sizeof m.name, preset->name);
    m.pFather = group.get();
    group->p_GroupNodeHead.push_back(m);
  }
  *file = group->ToJson(screenId);
  return group;
}

int BUSL_PresetGroupListManage::CreateGroup(const MIO_JSON* json) {
  if (!json || !pFather) return -1;
  int32_t id = -1;
  if (!IntOf(json, "presetGroupId", id) || id < 0 || id > kPresetGroupMaxId) return -1;
  if (MIO_FileExist(FileOf(id).c_str()) || SearchGroupManageFromId(id)) {
    LOG_ERROR("create group_id=%d is failure", id);
    return -1;
  }
  MIO_JSONPtr file;
  auto group = Build(json, &file);
  if (!group || !file) {
    LOG_ERROR("pGroup = NULL");
    return -1;
  }
  if (MIO_JSON_ToFile(group->path.c_str(), file.get()) != 1) {
    LOG_ERROR("group file %s not written", group->path.c_str());
    return -1;
  }
  return AddPresetGroup(std::move(group));
}

int BUSL_PresetGroupListManage::UpdateGroup(const MIO_JSON* json) {
  if (!json) return -1;
  if (!pFather) {
    LOG_ERROR("stu->pFather  pScreenPreset== NULL");
    return -1;
  }
  int32_t id = -1;
  if (!IntOf(json, "presetGroupId", id) || id < 0 || id > kPresetGroupMaxId) return -1;
  MIO_JSONPtr file;
  auto group = Build(json, &file);
  if (!group || !file) {
    LOG_ERROR("pGroup = NULL");
    return -1;
  }
  if (MIO_JSON_ToFile(group->path.c_str(), file.get()) != 1) {
    LOG_ERROR("group file %s not written", group->path.c_str());
    return -1;
  }
  p_GroupHead.erase(std::remove_if(p_GroupHead.begin(), p_GroupHead.end(),
                                   [id](const std::unique_ptr<BUSL_GroupManage>& g) { return g->group_id == id; }),
                    p_GroupHead.end());
  return AddPresetGroup(std::move(group));
}

int BUSL_PresetGroupListManage::DeleteGroup(int groupId) {
  const std::string file = FileOf(groupId);
  if (MIO_FileExist(file.c_str()) && DeleteFile(file.c_str()) != 0) {
    LOG_ERROR("group file %s not removed", file.c_str());
    return -1;
  }
  p_GroupHead.erase(std::remove_if(p_GroupHead.begin(), p_GroupHead.end(),
                                   [groupId](const std::unique_ptr<BUSL_GroupManage>& g) {
                                     return g->group_id == groupId;
                                   }),
                    p_GroupHead.end());
  return 0;
}

int BUSL_PresetGroupListManage::DeletePresetNode(int presetId) {
  int result = 0;
  for (const auto& g : p_GroupHead)
    if (g->SearchGroupNodeManageById(presetId) && g->DeleteGroupNodeManage(presetId) != 0) result = -1;
  return result;
}

int BUSL_PresetGroupListManage::UnusedGroupId() const {
  for (int n = 0; n <= kPresetGroupMaxId; ++n)
    if (!MIO_FileExist(FileOf(n).c_str()) && !SearchGroupManageFromId(n)) return n;
  return -1;
}

int CheckGroupRequest(const MIO_JSON* json) {
  constexpr int kMalformed = 2, kRefused = 16;
  if (!json || !cJSON_IsObject(json)) return kMalformed;
  int32_t v = 0;
  const MIO_JSON* name = MIO_JSON_GetObjectItem(json, "name");
  if (!cJSON_IsString(name) || !IntOf(json, "time", v)) return kMalformed;
  const MIO_JSON* presets = MIO_JSON_GetObjectItem(json, "presets");
  if (presets && !cJSON_IsArray(presets)) return kMalformed;
  const int count = presets ? MIO_JSON_GetArraySize(presets) : 0;
  for (int i = 0; i < count; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(presets, i);
    int32_t id = 0, z = 0;
    if (!cJSON_IsObject(e) || !IntOf(e, "presetId", id) || !IntOf(e, "zorder", z)) return kMalformed;
  }
  if (!IsUtf8Format(name->valuestring) || strlen(name->valuestring) > static_cast<size_t>(kPresetGroupNameMax))
    return kRefused;
  if (v < 0 || v > kPresetGroupTimeMax) return kRefused;
  for (int i = 0; i < count; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(presets, i);
    int32_t id = 0, z = 0;
    IntOf(e, "presetId", id);
    IntOf(e, "zorder", z);
    if (id < 0 || id > 127 || z < 0 || z > kPresetGroupZorderMax) return kRefused;
  }
  return 0;
}
