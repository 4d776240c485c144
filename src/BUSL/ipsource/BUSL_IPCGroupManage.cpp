// IP source groups: the group tree, its files and its members.
#include "BUSL/ipsource/BUSL_IPCGroupManage.h"

#include <cstdio>

#include "BUSL/ipsource/BUSL_IPCFiles.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {
bool Int(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}

int MemberZorder(const MIO_JSON* e) {
  int32_t z = -1;
  return Int(e, "zorder", z) ? z : -1;
}

// Checks a "sourceList" of a request: an array of objects with an integer "sourceId".
bool SourceListValid(const MIO_JSON* list) {
  if (!cJSON_IsArray(list)) return false;
  for (const MIO_JSON* e = list->child; e; e = e->next) {
    int32_t id = 0;
    if (!cJSON_IsObject(e) || !Int(e, "sourceId", id)) return false;
    if (MIO_JSON_HasKey(e, "zorder") && !Int(e, "zorder", id)) return false;
  }
  return true;
}
}  // namespace

std::unique_ptr<BUSL_GroupListManage_t> BUSL_IPCGroupListStruct() {
  return std::make_unique<BUSL_GroupListManage_t>();
}

void BUSL_GroupManage_t::Init(const std::string& file) { path = file; }

bool BUSL_GroupManage_t::Save() const {
  MIO_JSONPtr o(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(o.get(), "name", MIO_JSON_CreateString(name.c_str()));
  MIO_JSON_AddItemToObject(o.get(), "zorder", MIO_JSON_CreateNumber(zorder));
  MIO_JSON_AddItemToObject(o.get(), "groupId", MIO_JSON_CreateNumber(group_id));
  MIO_JSON_AddItemToObject(o.get(), "parentId", MIO_JSON_CreateNumber(parentId));
  MIO_JSON_AddItemToObject(o.get(), "level", MIO_JSON_CreateNumber(level));
  MIO_JSON* list = MIO_JSON_CreateArray();
  for (const GroupNodeManage_t& m : p_GroupMembersHead) {
    MIO_JSON* e = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(e, "sourceId", MIO_JSON_CreateNumber(m.source->sourceId));
    // Kept so that a client's member order survives a restart.
    MIO_JSON_AddItemToObject(e, "zorder", MIO_JSON_CreateNumber(m.zorder));
    MIO_JSON_AddItemToArray(list, e);
  }
  MIO_JSON_AddItemToObject(o.get(), "sourceList", list);
  return BUSL_IPCWriteJson(path, o.get());
}

int BUSL_GroupManage_t::DeleteGroupMember(int sourceId) {
  if (sourceId < 0) return -1;
  if (!MIO_FileExist(path.c_str())) {
    LOG_ERROR("filename=%s isn't exist", path.c_str());
    return -1;
  }
  // Every member of the source goes: a source added twice must not leave one behind
  // pointing at the freed record.
  const size_t before = p_GroupMembersHead.size();
  std::erase_if(p_GroupMembersHead,
                [&](const GroupNodeManage_t& m) { return m.source->sourceId == sourceId; });
  if (p_GroupMembersHead.size() == before) return -1;
  Save();
  return 0;
}

void BUSL_GroupListManage_t::Init(const std::string& dir) {
  path = dir;
  LOG_DEBUG(">>IPC-- init ipc GroupList path:%s", path.c_str());
  p_GroupHead.clear();
}

void BUSL_GroupListManage_t::Dispose() { p_GroupHead.clear(); }

BUSL_GroupManage_t* BUSL_GroupListManage_t::SearchGroupByGroupId(int id) {
  for (auto& g : p_GroupHead)
    if (g->group_id == id) return g.get();
  return nullptr;
}

void BUSL_GroupListManage_t::LoadGroupFromFile(const std::string& file) {
  LOG_DEBUG("filename =%s \n", file.c_str());
  if (!MIO_FileExist(file.c_str())) {
    LOG_ERROR("filename =%s isn't exist", file.c_str());
    return;
  }
  MIO_JSONPtr j(MIO_JSON_FromFile(file.c_str()));
  int32_t id = -1, parent = kIPCGroupRoot, v = 0;
  if (!j || !Int(j.get(), "groupId", id) || id < 0 || id > kIPCGroupMaxId ||
      SearchGroupByGroupId(id)) {
    LOG_ERROR(">>IPC-- group file %s refused", file.c_str());
    return;
  }
  auto g = std::make_unique<BUSL_GroupManage_t>();
  g->Init(file);
  g->group_id = id;
  if (Int(j.get(), "zorder", v)) g->zorder = v;
  if (Int(j.get(), "level", v)) g->level = v < 0 ? 0 : v;
  if (Int(j.get(), "parentId", parent))
    g->parentId = parent < 0 || parent > kIPCGroupRoot ? kIPCGroupRoot : parent;
  if (const char* n = BUSL_IPCStr(j.get(), "name")) g->name = std::string(n).substr(0, 99);
  const MIO_JSON* list = MIO_JSON_GetObjectItem(j.get(), "sourceList");
  if (!cJSON_IsArray(list)) {
    LOG_INFO(">>IPC-- the member of group is null");
  } else {
    for (const MIO_JSON* e = list->child; e; e = e->next) {
      int32_t sid = -1;
      ipcSource_t* src = Int(e, "sourceId", sid) && pFather ? pFather->FindSource(sid) : nullptr;
      if (!src) {
        LOG_ERROR("ipc source(%d) is not exist", sid);
        continue;
      }
      g->p_GroupMembersHead.push_back({src, MemberZorder(e), g.get()});
    }
  }
  p_GroupHead.push_back(std::move(g));
}

void BUSL_GroupListManage_t::Load() {
  for (const std::string& name : BUSL_IPCListDir(path, false)) {
    if (BUSL_IPCNameId(name, "GroupList", ".json", kIPCGroupMaxId) < 0) continue;
    LoadGroupFromFile(path + "/" + name);
  }
}

int BUSL_GroupListManage_t::CreateGroup(MIO_JSON* json, int* group_id) {
  if (!json || !cJSON_IsObject(json) || !group_id) {
    LOG_ERROR("ipc source group create failure");
    return -1;
  }
  int32_t id = -1, parent = kIPCGroupRoot, level = 0, zorder = 0;
  const bool hasId = MIO_JSON_HasKey(json, "groupId");
  if (hasId && !Int(json, "groupId", id)) return -1;
  if (hasId && (id < 0 || id > kIPCGroupMaxId)) return ret_value_refused;
  if (MIO_JSON_HasKey(json, "parentId") && !Int(json, "parentId", parent)) return -1;
  if (parent < 0) parent = kIPCGroupRoot;
  if (parent > kIPCGroupRoot) return ret_value_refused;
  if (MIO_JSON_HasKey(json, "level") && !Int(json, "level", level)) return -1;
  if (level < 0) level = 0;
  if (MIO_JSON_HasKey(json, "zorder") && !Int(json, "zorder", zorder)) return -1;
  const MIO_JSON* nameItem = MIO_JSON_GetObjectItem(json, "name");
  if (nameItem && (!cJSON_IsString(nameItem) || std::string(nameItem->valuestring).size() > 99))
    return nameItem && cJSON_IsString(nameItem) ? ret_value_refused : -1;
  MIO_JSON* list = MIO_JSON_GetObjectItem(json, "sourceList");
  if (list && !SourceListValid(list)) return -1;

  BUSL_GroupManage_t* g = hasId ? SearchGroupByGroupId(id) : nullptr;
  std::unique_ptr<BUSL_GroupManage_t> fresh;
  if (!g) {
    if (hasId) {
      LOG_INFO("ipc local source group(%d) is not exist, so create it", id);
    } else {
      for (int n = 0; n <= kIPCGroupMaxId && id < 0; ++n)
        if (!SearchGroupByGroupId(n)) id = n;
      if (id < 0) {
        LOG_ERROR(">>IPC-- group_id over run");
        return -3;
      }
      MIO_JSON_AddItemToObject(json, "groupId", MIO_JSON_CreateNumber(id));
    }
    fresh = std::make_unique<BUSL_GroupManage_t>();
    char file[512];
    snprintf(file, sizeof(file), "%s/%s%d.json", path.c_str(), "GroupList", id);
    fresh->Init(file);
    g = fresh.get();
  }
  *group_id = id;
  if (nameItem) g->name = nameItem->valuestring;
  g->group_id = id;
  g->zorder = zorder;
  g->parentId = parent;
  g->level = level;
  if (list) {
    g->p_GroupMembersHead.clear();
    MIO_JSON* e = list->child;
    while (e) {
      MIO_JSON* next = e->next;
      int32_t sid = -1;
      Int(e, "sourceId", sid);
      ipcSource_t* src = pFather ? pFather->FindSource(sid) : nullptr;
      if (!src) {
        LOG_ERROR("ipc source(%d) is not exist", sid);
        MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(list, e));
      } else {
        g->p_GroupMembersHead.push_back({src, MemberZorder(e), g});
      }
      e = next;
    }
  }
  remove(g->path.c_str());
  g->Save();
  if (fresh) {
    LOG_INFO("create new ipc source group(%d)", id);
    p_GroupHead.push_back(std::move(fresh));
  }
  return 0;
}

int BUSL_GroupListManage_t::DeleteIpcGroup(const MIO_JSON* json) {
  const MIO_JSON* groups = MIO_JSON_GetObjectItem(json, "groupList");
  if (!cJSON_IsArray(groups)) {
    LOG_ERROR(">>IPC-- pjson_groups_array is null");
    return -1;
  }
  for (const MIO_JSON* e = groups->child; e; e = e->next) {
    int32_t id = -1;
    if (!Int(e, "groupId", id) || id < 0 || id > kIPCGroupMaxId ||
        !SearchGroupByGroupId(id)) {
      LOG_ERROR("ipc group(%d) is not exist", id);
      continue;
    }
    bool marked[256] = {};
    marked[id] = true;
    // Depth first from the named group; a group is marked once, so a parent loop ends.
    std::vector<int> todo{id};
    while (!todo.empty()) {
      const int parent = todo.back();
      todo.pop_back();
      int count = 0;
      for (auto& g : p_GroupHead) {
        if (g->parentId == parent && !marked[g->group_id]) {
          marked[g->group_id] = true;
          todo.push_back(g->group_id);
          ++count;
        }
      }
      LOG_DEBUG(">>search_ipc_group_tree -- ipcGroup Count:%d", count);
    }
    for (int n = 0; n < 256; ++n) {
      if (!marked[n]) continue;
      for (auto it = p_GroupHead.begin(); it != p_GroupHead.end(); ++it) {
        if ((*it)->group_id != n) continue;
        LOG_DEBUG("DeleteIpcGroup file=%s", (*it)->path.c_str());
        remove((*it)->path.c_str());
        p_GroupHead.erase(it);
        break;
      }
    }
  }
  return 0;
}

// The group a member request names and its "sourceList"; false (logged) when either is
// missing or the list is malformed. noRequest is the line for a request without a group id.
bool BUSL_GroupListManage_t::MemberRequest(const MIO_JSON* json, const char* noRequest,
                                           BUSL_GroupManage_t** group, const MIO_JSON** list) {
  int32_t id = -1;
  if (!json || !Int(json, "groupId", id)) {
    LOG_ERROR("%s", noRequest);
    return false;
  }
  *group = SearchGroupByGroupId(id);
  if (!*group) {
    LOG_ERROR("search group(%d) failure", id);
    return false;
  }
  *list = MIO_JSON_GetObjectItem(json, "sourceList");
  if (!SourceListValid(*list)) {
    LOG_ERROR(">>IPC-- pjson_ipc_source_list_array is null");
    return false;
  }
  return true;
}

int BUSL_GroupListManage_t::AddIpcGroupMembers(const MIO_JSON* json) {
  BUSL_GroupManage_t* g = nullptr;
  const MIO_JSON* list = nullptr;
  if (!MemberRequest(json, "stu or pJson is null", &g, &list)) return -1;
  for (const MIO_JSON* e = list->child; e; e = e->next) {
    int32_t sid = -1;
    Int(e, "sourceId", sid);
    if (ipcSource_t* src = pFather ? pFather->FindSource(sid) : nullptr)
      g->p_GroupMembersHead.push_back({src, MemberZorder(e), g});
  }
  g->Save();
  return 0;
}

int BUSL_GroupListManage_t::RemoveIpcGroupMembers(const MIO_JSON* json) {
  BUSL_GroupManage_t* g = nullptr;
  const MIO_JSON* list = nullptr;
  if (!MemberRequest(json, "stu or pjson is null", &g, &list)) return -1;
  for (const MIO_JSON* e = list->child; e; e = e->next) {
    int32_t sid = -1;
    Int(e, "sourceId", sid);
    auto& members = g->p_GroupMembersHead;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->source->sourceId == sid) {
        members.erase(it);
        break;
      }
    }
  }
  g->Save();
  return 0;
}

int BUSL_GroupListManage_t::ClearIpcGroupMembers(const MIO_JSON* json) {
  int32_t id = -1;
  if (!json || !Int(json, "groupId", id)) {
    LOG_ERROR("stu or pjson is null");
    return -1;
  }
  BUSL_GroupManage_t* g = SearchGroupByGroupId(id);
  if (!g) {
    LOG_ERROR("search group(%d) failure", id);
    return -1;
  }
  g->p_GroupMembersHead.clear();
  g->Save();
  return 0;
}
