// Preset groups of one screen: named, ordered sets of the screen's presets with a dwell time,
// one file <folder>/GroupList<id>.json each ({"screenId", "presetGroupId", "name", "time",
// "presets": [{"presetId", "zorder", "name"}]}).
//
// Ownership: the screen preset manager owns its group list, the list its groups, a group its
// members. Locks: none of their own; callers hold the screen preset manager's lock (write for
// every change, read for reads and the poll thread). Files are written atomically, each change
// to memory only after its file was written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MIO/MIO_JSON.h"

class BUSL_ScreenPresetManage;
class BUSL_GroupManage;

inline constexpr int kPresetGroupMaxId = 49;        // group ids 0..49
inline constexpr int kPresetGroupNameMax = 99;      // bytes of a group or member name
inline constexpr int kPresetGroupTimeMax = 86400;   // dwell time in seconds
inline constexpr int kPresetGroupZorderMax = 127;   // the poll asks for zorders 0..127

struct BUSL_GroupNodeManage {
  char name[kPresetGroupNameMax + 1] = {};
  int preset_id = 0;
  int zorder = -1;
  BUSL_GroupManage* pFather = nullptr;
};

class BUSL_GroupManage {
 public:
  std::string path;  // the group's file
  char name[kPresetGroupNameMax + 1] = {};
  int group_id = -1;
  int time = 0;
  std::vector<BUSL_GroupNodeManage> p_GroupNodeHead;

  void Init(const std::string& file);
  // Reads the file: 0, also when it does not exist; -1 when it exists but cannot be read.
  int Load();
  void Dispose();
  const BUSL_GroupNodeManage* SearchGroupNodeManageById(int presetId) const;
  const BUSL_GroupNodeManage* SearchGroupNodeManageByZorder(int zorder) const;
  // A member from {"presetId", "zorder", "name"} appended; null for an empty argument.
  BUSL_GroupNodeManage* AddGroupNodeStruct(const MIO_JSON* json);
  // Adds {"presetId"} (16 bits) with z-order one above the group's highest and the given name:
  // 0; -1 when the preset is a member already, the file is missing or cannot be written.
  int AddGroupNodeManage(const MIO_JSON* json, const char* presetName);
  // 0; -1 when the file is missing or cannot be written (then nothing changes).
  int DeleteGroupNodeManage(int presetId);
  // Renames the member in memory and file: 0; -1 for an empty name or a failed write.
  int UpdateGroupNodeGeneral(int presetId, const char* newName);

  // The group as its file holds it.
  MIO_JSONPtr ToJson(int screenId) const;
};

std::unique_ptr<BUSL_GroupManage> BUSL_CreateGroupManageStruct();

class BUSL_PresetGroupListManage {
 public:
  std::string path;  // the group folder, no trailing '/'
  BUSL_ScreenPresetManage* pFather = nullptr;
  std::vector<std::unique_ptr<BUSL_GroupManage>> p_GroupHead;

  void Init(const std::string& folder);
  // One group per readable file GroupList<n>.json (n 0..49) of the folder, in name order.
  int Load();
  void Dispose();
  BUSL_GroupManage* SearchGroupManageFromId(int groupId) const;
  int AddPresetGroup(std::unique_ptr<BUSL_GroupManage> group);
  // json: "screenId", "presetGroupId", "name", "time", "presets" [{"presetId", "zorder"}],
  // already checked by the caller (CheckGroupRequest). Members naming presets the screen does
  // not have are dropped; the others take the preset's name. 0; -1 without parent, for an id
  // whose file exists already, or when the file cannot be written (nothing is then made).
  int CreateGroup(const MIO_JSON* json);
  // Replaces the group's file and record from the request (same keys): 0 or -1.
  int UpdateGroup(const MIO_JSON* json);
  // Removes the group and its file: 0; -1 when the file exists and cannot be removed.
  int DeleteGroup(int groupId);
  // Removes the preset from every group holding it: 0, -1 when a file could not be written.
  int DeletePresetNode(int presetId);
  // The lowest id 0..49 without a file; -1 when none is free.
  int UnusedGroupId() const;
  std::string FileOf(int groupId) const;

 private:
  std::unique_ptr<BUSL_GroupManage> Build(const MIO_JSON* json, MIO_JSONPtr* file) const;
};

std::unique_ptr<BUSL_PresetGroupListManage> BUSL_PresetGroupListStruct();

// Checks a group request before anything is made: ERR-style codes 0 (fits), 2 (a member or
// key mistyped or missing) or 16 (a value out of range: name not UTF-8 or longer than 99
// bytes, time outside 0..86400, a member's presetId outside 0..127 or zorder outside 0..127).
int CheckGroupRequest(const MIO_JSON* json);
