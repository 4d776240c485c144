// Input-group list: named groups of inputs, one file per group.
#include "BUSL/input/BUSL_InputGroupListManage.h"

#include <algorithm>
#include <set>

#include <unistd.h>

#include "DAT/DAT_ProtocolInputGroup.h"
#include "MIO/MIO_Log.h"

namespace {

// Keeps the input groups in memory and mirrors each one to its own JSON file. Requests are checked
// against the JSON templates first, then applied to the records, then saved; when a save fails,
// most changes are taken back so that memory and file agree. Creating and loading share one path,
// AddGroupLocked, which differs only in whether it saves. The public operations take the list's
// lock themselves, while Find, GroupJson, SaveLocked and AddGroupLocked expect the caller to hold
// it.
constexpr const char* kGroupTemplate = "./node/inputGroupList.json";
constexpr const char* kMemTemplate = "./node/inputGroupMem.json";
// Inclusive: a zorder of 65536 is still accepted.
constexpr int kZorderMax = 65536;
constexpr int kPathMax = 255;

// Builds an empty record from a template, or null when the template cannot be loaded. The record
// has no file of its own; SaveLocked writes its keys as part of the group's file.
std::unique_ptr<DAT_DataClass> Record(const char* tmpl) {
  auto r = DAT_DataClassCreate();
  snprintf(r->filename, sizeof r->filename, "%s", tmpl);
  if (!r->Init()) return nullptr;
  return r;
}

// Anything that neither fits nor is refused counts as mistyped, including a fit value added later.
int FitResult(DAT_JsonFit fit) {
  switch (fit) {
    case DAT_JSON_FITS: return 0;
    case DAT_JSON_REFUSED: return BUSL_InputGroupListManage::kRefused;
    default: return BUSL_InputGroupListManage::kMistyped;
  }
}

// An optional integer member: 0 absent, 1 present (v set), kMistyped when not a number.
int OptionalInt(const MIO_JSON* o, const char* key, int32_t& v) {
  const MIO_JSON* item = MIO_JSON_GetObjectItem(o, key);
  // v is left alone here, so the value the caller preset acts as the default.
  if (!item) return 0;
  if (!cJSON_IsNumber(item) || !MIO_JSON_TryGetObjectItemInt(o, key, v)) return BUSL_InputGroupListManage::kMistyped;
  return 1;
}

// The group keys of a request, checked against the group template (ids and members apart).
int CheckGroupKeys(const MIO_JSON* json) {
  // Works on a copy because keys are removed before the check and the request is const. A template
  // that cannot be read or a failed copy is reported as kSaveFailed, not as a bad request.
  auto check = Record(kGroupTemplate);
  MIO_JSONPtr copy(MIO_JSON_Copy(json));
  if (!check || !copy) return BUSL_InputGroupListManage::kSaveFailed;
  // The callers check inputGroupId, zorder and inputs by hand, since a negative id or zorder is
  // legal when creating. deviceId is dropped without a check.
  for (const char* key : {"inputGroupId", "zorder", "inputs", "deviceId"})
    MIO_JSON_DeleteItemFromObject(copy.get(), key);
  return FitResult(check->CheckJson(copy.get()));
}

}  // namespace

std::unique_ptr<BUSL_InputGroupListManage> BUSL_CreateInputGroupListManageStruct() {
  return std::make_unique<BUSL_InputGroupListManage>();
}

// Returns 0 even for a path that is too long; path then keeps its old value and the protocol setup
// is skipped. A path of exactly 255 characters is accepted.
int BUSL_InputGroupListManage::Init(const std::string& dataPath) {
  if (dataPath.size() > kPathMax) {
    LOG_ERROR("path is %s", dataPath.c_str());
    return 0;
  }
  path = dataPath;
  DAT_Protocol_InputGroup_Init();
  return 0;
}

// Joins without adding a separator, so path has to end in a slash: "data/" and 7 give
// "data/group7.json".
std::string BUSL_InputGroupListManage::FileName(int groupId) const {
  return path + "group" + std::to_string(groupId) + ".json";
}

// The pointer stays valid only while the caller holds the lock, because DeleteGroup destroys the
// group.
BUSL_InputGroupInfo* BUSL_InputGroupListManage::Find(int groupId) const {
  for (const auto& g : pGroupHead)
    if (g->Id() == groupId) return g.get();
  return nullptr;
}

// Builds the form used both for the file and for GetGroupListMem: the group's keys plus an
// "inputs" array in member order. Null when the group's own keys or the array cannot be built.
MIO_JSONPtr BUSL_InputGroupListManage::GroupJson(const BUSL_InputGroupInfo& g) const {
  MIO_JSONPtr o = g.GroupData->DataToJson();
  MIO_JSON* inputs = MIO_JSON_CreateArray();
  if (!o || !inputs) {
    MIO_JSON_Delete(inputs);
    return nullptr;
  }
  for (const auto& m : g.pMemHead)
    if (MIO_JSONPtr mj = m->MemData->DataToJson()) MIO_JSON_AddItemToArray(inputs, mj.release());
  // From here the group object owns the array, so the early cleanup above is needed only before
  // this point.
  MIO_JSON_AddItemToObject(o.get(), "inputs", inputs);
  return o;
}

// Needs the lock held, for reading at least. It writes what is in memory, so callers change the
// records first and undo them on failure. Both -1 (JSON not built) and kSaveFailed (not written)
// mean failure, so compare with 0.
int BUSL_InputGroupListManage::SaveLocked(const BUSL_InputGroupInfo& g) const {
  MIO_JSONPtr file(MIO_JSON_CreateArray());
  MIO_JSONPtr o = GroupJson(g);
  if (!file || !o) return -1;
  // The file is an array with one object, and Load reads element 0 back.
  MIO_JSON_AddItemToArray(file.get(), o.release());
  if (!MIO_JSON_ToFile(FileName(g.Id()).c_str(), file.get())) {
    LOG_ERROR("input group %d: %s not saved", g.Id(), FileName(g.Id()).c_str());
    return kSaveFailed;
  }
  return 0;
}

int BUSL_InputGroupListManage::Save(int groupId) {
  MIO_ReadGuard lock(rwlock_);
  const BUSL_InputGroupInfo* g = Find(groupId);
  return g ? SaveLocked(*g) : -1;
}

// Needs no list lock, as it reads only the request, the template and cropExists. A missing inputId
// is mistyped, while a missing cropId means 255, the whole input.
int BUSL_InputGroupListManage::CheckMember(const MIO_JSON* member) const {
  if (!cJSON_IsObject(member)) return kMistyped;
  int32_t input = 0, crop = 255;
  if (OptionalInt(member, "inputId", input) != 1) return kMistyped;
  if (OptionalInt(member, "cropId", crop) < 0) return kMistyped;
  auto check = Record(kMemTemplate);
  if (!check) return kSaveFailed;
  // Runs before cropExists is asked, so the callback sees only members that the template accepts.
  if (const int r = FitResult(check->CheckJson(member))) return r;
  if (crop != 255 && !(cropExists && cropExists(input, crop))) return kRefused;
  return 0;
}

// Negative ids and zorders pass, because AddGroupLocked takes them as a request to choose one.
// Whether an id is already taken is not checked here, since that depends on the list.
int BUSL_InputGroupListManage::CheckCreateGroup(const MIO_JSON* json) const {
  if (!cJSON_IsObject(json)) return kMistyped;
  int32_t id = -1, zorder = -1;
  if (OptionalInt(json, "inputGroupId", id) < 0 || OptionalInt(json, "zorder", zorder) < 0) return kMistyped;
  if (id >= BUSL_INPUT_GROUP_MAX || zorder > kZorderMax) return kRefused;
  if (const int r = CheckGroupKeys(json)) return r;
  const MIO_JSON* inputs = MIO_JSON_GetObjectItem(json, "inputs");
  if (!inputs) return 0;
  if (!cJSON_IsArray(inputs)) return kMistyped;
  std::set<int> seen;
  for (int i = 0; i < MIO_JSON_GetArraySize(inputs); ++i) {
    const MIO_JSON* m = MIO_JSON_GetArrayItem(inputs, i);
    if (const int r = CheckMember(m)) return r;
    // A group holds one member per input.
    if (!seen.insert(MIO_JSON_GetObjectItemInt(m, "inputId")).second) return kRefused;
  }
  return 0;
}

// Returns the new id (0 or more) or a negative result. The group is built completely before it
// joins the list, so any failure leaves the list unchanged.
int BUSL_InputGroupListManage::AddGroupLocked(const MIO_JSON* json, bool save) {
  // The write lock is already held here, so cropExists is called under it; the member operations
  // check before they lock.
  if (const int r = CheckCreateGroup(json)) return r;
  int32_t id = -1, zorder = -1;
  OptionalInt(json, "inputGroupId", id);
  OptionalInt(json, "zorder", zorder);
  if (id >= 0) {
    if (Find(id)) {
      LOG_ERROR("group_id %d is used!", id);
      return -4;
    }
  } else {
    id = -1;
    // Takes the lowest free id: with 0, 1 and 3 in use the new group gets 2.
    for (int k = 0; k < BUSL_INPUT_GROUP_MAX && id < 0; ++k)
      if (!Find(k)) id = k;
    if (id < 0) {
      LOG_ERROR("group is full");
      return -1;
    }
  }
  if (zorder < 0) {
    // The new group goes on top: the first group gets 1, and with a highest zorder of 7 it gets 8.
    // At 65536 the value stays there, so several groups may then share it.
    int highest = 0;
    for (const auto& g : pGroupHead) highest = std::max(highest, g->GroupData->GetInt("zorder", 0));
    zorder = highest >= kZorderMax ? kZorderMax : highest + 1;
    LOG_DEBUG("MAX zorder is %d", zorder);
  }
  auto group = std::make_unique<BUSL_InputGroupInfo>();
  group->GroupData = Record(kGroupTemplate);
  if (!group->GroupData) {
    LOG_ERROR("BUSL_CreateInputGroupManageStruct error");
    return -1;
  }
  group->GroupData->JsonToData(json);
  // Set after JsonToData so that the chosen id and zorder replace missing or negative ones from
  // the request.
  group->GroupData->SetInt("inputGroupId", id);
  group->GroupData->SetInt("zorder", zorder);
  const MIO_JSON* inputs = MIO_JSON_GetObjectItem(json, "inputs");
  for (int i = 0; i < MIO_JSON_GetArraySize(inputs); ++i) {
    auto m = std::make_unique<BUSL_InputMemManage>();
    m->MemData = Record(kMemTemplate);
    if (!m->MemData) return -3;
    m->MemData->JsonToData(MIO_JSON_GetArrayItem(inputs, i));
    group->pMemHead.push_back(std::move(m));
  }
  // Saved before it joins the list, so a failed save simply drops the group. Load passes false
  // because the data has just come from the file.
  if (save && SaveLocked(*group) != 0) return kSaveFailed;
  pGroupHead.push_back(std::move(group));
  return id;
}

// Each file passes the same checks as a create request, so cropExists has to be set and able to
// answer before this runs; otherwise groups with crop members are skipped.
int BUSL_InputGroupListManage::Load() {
  MIO_WriteGuard lock(rwlock_);
  for (int id = 0; id < BUSL_INPUT_GROUP_MAX; ++id) {
    MIO_JSONPtr file(MIO_JSON_FromFile(FileName(id).c_str()));
    if (!file) continue;
    const MIO_JSON* first = MIO_JSON_GetArrayItem(file.get(), 0);
    if (!cJSON_IsObject(first)) continue;
    MIO_JSONPtr copy(MIO_JSON_Copy(first));
    // The file's name is the group's id.
    MIO_JSON_DeleteItemFromObject(copy.get(), "inputGroupId");
    // Put back from the file name, so an id inside the file that disagrees has no effect.
    MIO_JSON_AddItemToObject(copy.get(), "inputGroupId", MIO_JSON_CreateNumber(id));
    const int r = AddGroupLocked(copy.get(), false);
    if (r < 0) LOG_ERROR("input group file %s not loaded (%d)", FileName(id).c_str(), r);
  }
  return 0;
}

int BUSL_InputGroupListManage::CreateGroup(const MIO_JSON* json) {
  if (!json) return -1;
  MIO_WriteGuard lock(rwlock_);
  return AddGroupLocked(json, true);
}

// Two passes under one write lock: the first checks every element, the second applies them, so the
// ids found in the first pass still exist in the second.
int BUSL_InputGroupListManage::UpdateGroup(const MIO_JSON* json) {
  if (!json) {
    LOG_ERROR("stu or pJson is NULL");
    return -1;
  }
  const MIO_JSON* groups = MIO_JSON_GetObjectItem(json, "groups");
  if (!cJSON_IsArray(groups)) return kMistyped;
  MIO_WriteGuard lock(rwlock_);
  const int n = MIO_JSON_GetArraySize(groups);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(groups, i);
    int32_t id = -1, zorder = 0;
    if (!cJSON_IsObject(e) || OptionalInt(e, "inputGroupId", id) != 1 || OptionalInt(e, "zorder", zorder) < 0)
      return kMistyped;
    // Unlike in CreateGroup, a negative zorder is refused; a missing one passes as 0 and the
    // stored value is not touched by this check.
    if (zorder < 0 || zorder > kZorderMax) return kRefused;
    if (!Find(id)) {
      LOG_ERROR("zNode is NULL");
      return -2;
    }
    if (const int r = CheckGroupKeys(e)) return r;
  }
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(groups, i);
    BUSL_InputGroupInfo* g = Find(MIO_JSON_GetObjectItemInt(e, "inputGroupId"));
    // Taken before the change so that a failed save can restore this group. Groups earlier in the
    // request are already saved and stay changed.
    MIO_JSONPtr before = g->GroupData->DataToJson();
    MIO_JSONPtr keys(MIO_JSON_Copy(e));
    // The id names the group and must not be rewritten; members change only through the member
    // operations.
    MIO_JSON_DeleteItemFromObject(keys.get(), "inputGroupId");
    MIO_JSON_DeleteItemFromObject(keys.get(), "inputs");
    g->GroupData->JsonToData(keys.get());
    if (SaveLocked(*g) != 0) {
      g->GroupData->JsonToData(before.get());
      return kSaveFailed;
    }
  }
  return 0;
}

int BUSL_InputGroupListManage::DeleteGroup(const MIO_JSON* json) {
  int32_t id = -1;
  if (!json || OptionalInt(json, "inputGroupId", id) != 1) {
    LOG_ERROR("no inputGroupId");
    return -1;
  }
  MIO_WriteGuard lock(rwlock_);
  auto it = std::find_if(pGroupHead.begin(), pGroupHead.end(), [id](const auto& g) { return g->Id() == id; });
  if (it == pGroupHead.end()) {
    LOG_ERROR("no search inputGroupId");
    return -2;
  }
  // The file goes first: a group whose file stayed would come back at the next start.
  if (DeleteFile(FileName(id).c_str()) != 0 && access(FileName(id).c_str(), F_OK) == 0) {
    // Reached only when the file still exists, and the group then stays in the list. A group whose
    // file is already missing is deleted normally.
    LOG_ERROR("input group %d: %s not deleted", id, FileName(id).c_str());
    return kSaveFailed;
  }
  pGroupHead.erase(it);
  return 0;
}

int BUSL_InputGroupListManage::CreateGroupMem(int groupId, const MIO_JSON* member) {
  if (!member) return -1;
  if (const int r = CheckMember(member)) return r;
  MIO_WriteGuard lock(rwlock_);
  BUSL_InputGroupInfo* g = Find(groupId);
  if (!g) {
    LOG_ERROR("zNode is NULL");
    return -2;
  }
  const int input = MIO_JSON_GetObjectItemInt(member, "inputId");
  for (const auto& m : g->pMemHead)
    if (m->InputId() == input) {
      LOG_ERROR("AddMemToGroup input is existed");
      return -3;
    }
  auto m = std::make_unique<BUSL_InputMemManage>();
  m->MemData = Record(kMemTemplate);
  if (!m->MemData) {
    LOG_ERROR("pMemInfo->MemData is NULL");
    return -3;
  }
  m->MemData->JsonToData(member);
  g->pMemHead.push_back(std::move(m));
  // The member has to be in the list before saving, since the file is written from memory. It was
  // appended last, so pop_back removes exactly this one.
  if (SaveLocked(*g) != 0) {
    g->pMemHead.pop_back();
    return kSaveFailed;
  }
  return 0;
}

int BUSL_InputGroupListManage::UpdateGroupMem(int groupId, const MIO_JSON* member) {
  if (!member) return -1;
  if (const int r = CheckMember(member)) return r;
  MIO_WriteGuard lock(rwlock_);
  BUSL_InputGroupInfo* g = Find(groupId);
  if (!g) return -2;
  const int input = MIO_JSON_GetObjectItemInt(member, "inputId");
  for (const auto& m : g->pMemHead) {
    if (m->InputId() != input) continue;
    // Snapshot for the restore below, so it must come before JsonToData.
    MIO_JSONPtr before = m->MemData->DataToJson();
    m->MemData->JsonToData(member);
    if (SaveLocked(*g) != 0) {
      m->MemData->JsonToData(before.get());
      return kSaveFailed;
    }
    return 0;
  }
  LOG_ERROR("search_node_by_MemId not find");
  return -3;
}

int BUSL_InputGroupListManage::DeleteGroupMem(int groupId, const MIO_JSON* member) {
  int32_t input = -1;
  if (!member) return -1;
  if (OptionalInt(member, "inputId", input) != 1) {
    LOG_ERROR("no inputGroupId");
    return kMistyped;
  }
  MIO_WriteGuard lock(rwlock_);
  BUSL_InputGroupInfo* g = Find(groupId);
  if (!g) {
    LOG_ERROR("zNode is NULL");
    return -2;
  }
  auto it = std::find_if(g->pMemHead.begin(), g->pMemHead.end(), [input](const auto& m) { return m->InputId() == input; });
  if (it == g->pMemHead.end()) return -3;
  auto removed = std::move(*it);
  // Erased at once, because the moved-from entry is null and saving would follow it. The returned
  // position is where the member stood: removing 7 from 3, 7, 9 leaves it at 9, and inserting
  // there restores the order.
  const auto pos = g->pMemHead.erase(it);
  if (SaveLocked(*g) != 0) {
    g->pMemHead.insert(pos, std::move(removed));
    return kSaveFailed;
  }
  return 0;
}

// Rewrites only groups whose member count changed. The save result is not used: the input stays
// removed from memory and the return is 0.
int BUSL_InputGroupListManage::DeleteMemFromAllGroup(int inputId) {
  MIO_WriteGuard lock(rwlock_);
  for (const auto& g : pGroupHead) {
    const auto before = g->pMemHead.size();
    std::erase_if(g->pMemHead, [inputId](const auto& m) { return m->InputId() == inputId; });
    if (g->pMemHead.size() != before) SaveLocked(*g);
  }
  return 0;
}

int BUSL_InputGroupListManage::GetGroupList(MIO_JSON* array) {
  if (!array) return -1;
  MIO_ReadGuard lock(rwlock_);
  for (const auto& g : pGroupHead)
    if (MIO_JSONPtr o = g->GroupData->DataToJson()) MIO_JSON_AddItemToArray(array, o.release());
  return 0;
}

int BUSL_InputGroupListManage::GetGroupListMem(int groupId, MIO_JSON* array) {
  if (!array) return -1;
  MIO_ReadGuard lock(rwlock_);
  const BUSL_InputGroupInfo* g = Find(groupId);
  if (!g) {
    LOG_ERROR("zNode is NULL");
    return -2;
  }
  MIO_JSONPtr o = GroupJson(*g);
  if (!o) return -1;
  MIO_JSON_AddItemToArray(array, o.release());
  return 0;
}

void BUSL_InputGroupListManage::PermitRead() { rwlock_.ReadLock(); }

// PermitRelease is due only after a result of 0.
int BUSL_InputGroupListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_InputGroupListManage::PermitWrite() { rwlock_.WriteLock(); }

// Ends either kind of hold, read or write.
void BUSL_InputGroupListManage::PermitRelease() { rwlock_.Unlock(); }
