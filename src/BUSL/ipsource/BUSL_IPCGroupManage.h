// IP source groups: a tree of named groups (a group has a parent or is a root) holding
// references to sources of the catalogue, one file per group "<dir>/GroupList<id>.json".
//
// Locks: none of their own; every caller holds the IP source catalogue's lock (write for
// changes, read for the tree read). A member points at a source the catalogue owns; the
// catalogue removes it from every group before it frees the source.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "MIO/MIO_JSON.h"

class BUSL_IPCListManage_t;
class BUSL_GroupManage_t;

inline constexpr int kIPCGroupMaxId = 254;  // 255 is the parent id of a root
inline constexpr int kIPCGroupRoot = 255;

struct GroupNodeManage_t {
  ipcSource_t* source = nullptr;
  int zorder = -1;
  BUSL_GroupManage_t* pFather = nullptr;
};

class BUSL_GroupManage_t {
 public:
  std::string path;  // the group's file
  std::string name;
  int group_id = 0;
  int level = 0;
  int parentId = kIPCGroupRoot;
  int zorder = 0;
  std::vector<GroupNodeManage_t> p_GroupMembersHead;

  void Init(const std::string& file);
  // Removes every member naming the source and rewrites the file; -1 when none did.
  int DeleteGroupMember(int sourceId);
  bool Save() const;
};

class BUSL_GroupListManage_t {
 public:
  std::string path;
  BUSL_IPCListManage_t* pFather = nullptr;
  std::list<std::unique_ptr<BUSL_GroupManage_t>> p_GroupHead;

  void Init(const std::string& dir);
  void Load();
  void Dispose();
  BUSL_GroupManage_t* SearchGroupByGroupId(int id);
  // 0; -1 malformed, -3 no free id, -4 a value refused. The id goes to group_id.
  int CreateGroup(MIO_JSON* json, int* group_id);
  int DeleteIpcGroup(const MIO_JSON* json);
  int RemoveIpcGroupMembers(const MIO_JSON* json);
  int AddIpcGroupMembers(const MIO_JSON* json);
  int ClearIpcGroupMembers(const MIO_JSON* json);

 private:
  bool MemberRequest(const MIO_JSON* json, const char* noRequest, BUSL_GroupManage_t** group,
                     const MIO_JSON** list);
  void LoadGroupFromFile(const std::string& file);
};

std::unique_ptr<BUSL_GroupListManage_t> BUSL_IPCGroupListStruct();
