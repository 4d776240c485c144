// Input-group list: up to 50 named groups of inputs (for the clients' source lists), each an
// ordered list of members (an input, optionally one of its crops), one file per group:
// <path>group<id>.json = [ {group keys..., "inputs": [ {member keys...}, ... ]} ].
//
// Locks: one writer-preferring reader-writer lock for the list and every group. The
// operations take it themselves (read for the reads, write for the changes and their saves);
// PermitRead/PermitWrite/PermitRelease are for callers that read several things at once.
// Threads: protocol threads (the input commands) and the device threads (a deleted input).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

constexpr int BUSL_INPUT_GROUP_MAX = 50;

// One member of a group; MemData holds the keys of ./node/inputGroupMem.json.
struct BUSL_InputMemManage {
  std::unique_ptr<DAT_DataClass> MemData;
  int InputId() const { return MemData ? MemData->GetInt("inputId", -1) : -1; }
};

// One group; GroupData holds the keys of ./node/inputGroupList.json (no file of its own).
struct BUSL_InputGroupInfo {
  std::unique_ptr<DAT_DataClass> GroupData;
  std::vector<std::unique_ptr<BUSL_InputMemManage>> pMemHead;  // append order
  int Id() const { return GroupData ? GroupData->GetInt("inputGroupId", -1) : -1; }
};

class BUSL_InputGroupListManage {
 public:
  // Results besides the ones each operation names: a request whose keys are missing or of the
  // wrong JSON type, one whose values (ids, members) are out of range or name nothing that
  // exists, and a file that could not be written. Nothing is changed by a refused request.
  static constexpr int kMistyped = -5;
  static constexpr int kRefused = -6;
  static constexpr int kSaveFailed = -7;

  std::string path;
  // Whether an input has a crop of that id (255, the whole input, always exists). Set by the
  // owner; empty: only whole inputs can be members.
  std::function<bool(int inputId, int cropId)> cropExists;

  // 0; a path of more than 255 characters is logged and not kept.
  int Init(const std::string& dataPath);
  // Reads group<id>.json for ids 0..49 (a file that does not hold a valid group is skipped).
  int Load();
  // Writes the group's file: 0, -1 no such group, kSaveFailed.
  int Save(int groupId);

  // A group from {"inputGroupId"?, "name"?, "zorder"?, "inputs"?: [members]}: its id; -1 full
  // ("group is full"), -4 id taken, kMistyped, kRefused (id above 49, bad member, an input
  // twice), kSaveFailed (the group is not kept).
  int CreateGroup(const MIO_JSON* json);
  // {"groups": [{"inputGroupId", keys...}]}: 0; -2 a group does not exist; kMistyped;
  // kRefused; kSaveFailed. Every element is checked before any is applied.
  int UpdateGroup(const MIO_JSON* json);
  // {"inputGroupId"}: 0; -1 missing; -2 unknown group; kSaveFailed (file left, group gone).
  int DeleteGroup(const MIO_JSON* json);
  // Checks a request for CreateGroup without changing anything (same results, 0 when fine).
  int CheckCreateGroup(const MIO_JSON* json) const;
  // Member {"inputId", "cropId"?} of group groupId: 0; -2 unknown group; -3 the input is
  // already a member (CreateGroupMem) or is not one (UpdateGroupMem, DeleteGroupMem);
  // kMistyped; kRefused; kSaveFailed (memory restored).
  int CreateGroupMem(int groupId, const MIO_JSON* member);
  int UpdateGroupMem(int groupId, const MIO_JSON* member);
  int DeleteGroupMem(int groupId, const MIO_JSON* member);
  // Removes the input from every group and rewrites the files of the groups that held it.
  int DeleteMemFromAllGroup(int inputId);
  // Appends each group's keys (without members), in creation order: 0.
  int GetGroupList(MIO_JSON* array);
  // Appends the group's keys with "inputs": 0; -2 unknown group ("zNode is NULL").
  int GetGroupListMem(int groupId, MIO_JSON* array);

  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

 private:
  BUSL_InputGroupInfo* Find(int groupId) const;
  std::string FileName(int groupId) const;
  MIO_JSONPtr GroupJson(const BUSL_InputGroupInfo& g) const;
  int SaveLocked(const BUSL_InputGroupInfo& g) const;
  int CheckMember(const MIO_JSON* member) const;
  int AddGroupLocked(const MIO_JSON* json, bool save);

  std::vector<std::unique_ptr<BUSL_InputGroupInfo>> pGroupHead;  // creation order
  mutable MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_InputGroupListManage> BUSL_CreateInputGroupListManageStruct();
