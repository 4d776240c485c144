// Preset class commands (class 6): list, read, create, overwrite, copy, rename, delete and
// recall presets; preset groups; preset polling; the global preset configuration.
#include "DAT/DAT_ProtocolPreset.h"

#include <cstring>
#include <functional>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_LayerSourceJson.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

// Turns preset requests into calls on the preset managers, and their records into JSON replies.
// Work on a screen's presets runs under nested locks taken in one order: screen list, preset list,
// screen, then the screen's preset manager; ListScope holds the first two and Target the last two.
// Multi-item writes go through ForEachItem, which applies one item before it looks at the next, so
// items ahead of a failing one stay applied. Failures return 0 with the code in p->Ack. The global
// configuration handlers need no screen and call the preset list manager without these locks.
constexpr uint8_t kPresetBase = 6;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
// This and the next getter give null while the box or the manager does not exist, which
// ListScope::ok() reports to the handlers.
BUSL_ScreenListManage* Screens() { return gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr; }
BUSL_PresetListManage* Presets() { return gpVexlarBox ? gpVexlarBox->PresetListManage.get() : nullptr; }

// Always 0, so "return Refuse(...)" ends a handler, and "Refuse(...) != 0" is the false of a bool
// helper or an item lambda.
int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

bool IntOf(const MIO_JSON* o, const char* key, int32_t& v) { return MIO_JSON_TryGetObjectItemInt(o, key, v); }

// The screen list's and the preset list's read locks for the whole command.
class ListScope {
 public:
  ListScope() : screens_(Screens()), presets_(Presets()) {
    // Either both locks are taken or neither. The rest of the file must ask ok() before building a
    // Target, which uses both managers without a test.
    if (!screens_ || !presets_) return;
    screens_->PermitRead();
    presets_->PermitRead();
  }
  ~ListScope() {
    // The pointers never change after construction, so this repeats the constructor's decision and
    // releases exactly what was taken.
    if (!screens_ || !presets_) return;
    screens_->PermitRelease();
    presets_->PermitRelease();
  }
  ListScope(const ListScope&) = delete;
  ListScope& operator=(const ListScope&) = delete;
  bool ok() const { return screens_ && presets_; }
  BUSL_ScreenListManage* screens() const { return screens_; }
  BUSL_PresetListManage* presets() const { return presets_; }

 private:
  BUSL_ScreenListManage* screens_;
  BUSL_PresetListManage* presets_;
};

enum class Lock { Read, Write };

// One item's screen and screen preset manager with their locks (screen first).
class Target {
 public:
  Target(const ListScope& lists, int screenId, Lock screenLock, Lock managerLock, bool create = false) {
    // The screen pointer stays good because the list lock of the ListScope is held. Declare the
    // Target after its ListScope, so that it is destroyed first.
    screen_ = lists.screens()->SearchScreen(screenId);
    // An unknown screen leaves both pointers null and takes no lock, so the destructor has nothing
    // to release.
    if (!screen_) return;
    if (screenLock == Lock::Write) screen_->PermitWrite();
    else screen_->PermitRead();
    // With create set, the manager is asked for through ScreenPresetFor, which takes the screen
    // itself; otherwise a screen without a manager is simply not given one.
    manager_ = create ? lists.presets()->ScreenPresetFor(screen_) : lists.presets()->SearchScreenPresetFromId(screenId);
    // The screen remains locked in this case. Callers can therefore meet a screen with a null
    // manager and must test the two separately.
    if (!manager_) return;
    if (managerLock == Lock::Write) manager_->PermitWrite();
    else manager_->PermitRead();
  }
  ~Target() {
    // Released in the reverse of the order they were taken, each only if it was found.
    if (manager_) manager_->PermitRelease();
    if (screen_) screen_->PermitRelease();
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  BUSL_ScreenManage* screen() const { return screen_; }
  BUSL_ScreenPresetManage* manager() const { return manager_; }

 private:
  BUSL_ScreenManage* screen_ = nullptr;
  BUSL_ScreenPresetManage* manager_ = nullptr;
};

// Walks the items of a write in order; stops at the first that fails (its code stays).
template <typename Apply>
int ForEachItem(DAT_ProtocolOrvo* p, Apply apply) {
  // The parsed body lives until the loop ends, so the item handed to apply is borrowed and must
  // not be kept or deleted.
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR);
    // apply has to set Ack before it returns false; a 0 with Ack still at ERR_F_ACKOK becomes
    // ERR_F_VERIFYREQERROR in BaseFunctionsParser.
    if (!apply(item)) return 0;
  }
  // Reached for an empty array too, without apply having run.
  return 1;
}

// "screenId" of a write item: false with the code set when it is missing, mistyped or out of
// range.
bool ItemScreen(DAT_ProtocolOrvo* p, const MIO_JSON* item, int32_t& screenId) {
  if (!IntOf(item, "screenId", screenId)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  // Checked before any lookup, so an impossible id gets ERR_F_IDERROR without a screen being
  // searched or locked.
  if (screenId < 0 || screenId > kScreenIdMax) return Refuse(p, ERR_F_IDERROR) != 0;
  return true;
}

bool ItemInt(DAT_ProtocolOrvo* p, const MIO_JSON* item, const char* key, int32_t& v, int lo, int hi) {
  if (!IntOf(item, key, v)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  // lo and hi are allowed values themselves. v has been written by now, even when the result is
  // false.
  if (v < lo || v > hi) return Refuse(p, ERR_F_IDERROR) != 0;
  return true;
}

// The preset settings of a request, checked against the preset template: names and times must
// be UTF-8 text that fits, other template keys of the right type and range.
bool PresetSettingsValid(DAT_ProtocolOrvo* p, const MIO_JSON* item) {
  for (const char* key : {"name", "createTime"}) {
    const MIO_JSON* v = MIO_JSON_GetObjectItem(item, key);
    // Both texts are optional; the check is about what the request does carry.
    if (!v) continue;
    if (!cJSON_IsString(v)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    // The first letter tells the two keys apart. The 31 for createTime leaves room for the
    // terminator in the 32-byte buffer of PRESET_6_4_1.
    if (!PresetNameValid(v->valuestring, key[0] == 'n' ? kPresetNameMax : 31)) return Refuse(p, ERR_F_IDERROR) != 0;
  }
  // A throwaway record built from the template supplies the types and ranges; no stored preset is
  // touched by this check.
  auto check = DAT_DataClassCreate();
  // The file name has to be in place before Init is called.
  snprintf(check->filename, sizeof check->filename, "%s", kPresetTemplate);
  if (!check->Init()) return Refuse(p, ERR_F_INNERERROR) != 0;
  // Work on a copy, because the handlers still read the ids from the item after this check.
  MIO_JSONPtr copy(MIO_JSON_Copy(item));
  if (!copy) return Refuse(p, ERR_F_INNERERROR) != 0;
  // The ids are checked by the handlers, each with its own range.
  for (const char* key : {"presetId", "screenId"}) MIO_JSON_DeleteItemFromObject(copy.get(), key);
  switch (check->CheckJson(copy.get())) {
    case DAT_JSON_FITS: return true;
    case DAT_JSON_REFUSED: return Refuse(p, ERR_F_IDERROR) != 0;
    default: return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  }
}

MIO_JSON* ReplyObject(MIO_JSONPtr* array, int deviceId, int screenId, const char* deviceKey = "deviceId") {
  array->reset(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!*array || !o) {
    // The object has no owner until it is in the array, so it is freed here; afterwards the array
    // owns it and the returned pointer is only borrowed.
    MIO_JSON_Delete(o);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(array->get(), o);
  cJSON_AddNumberToObject(o, deviceKey, deviceId);
  cJSON_AddNumberToObject(o, "screenId", screenId);
  return o;
}

// Edit results to acknowledge codes: -2 no free id, -3 id taken, else failed.
int EditFailure(DAT_ProtocolOrvo* p, int r) {
  if (r == kPresetFull) {
    LOG_ERROR("CreatePreset over");
    return Refuse(p, ERR_F_OVERRUN);
  }
  if (r == kPresetIdTaken) {
    LOG_ERROR("CreatePreset id is repeat");
    return Refuse(p, ERR_F_REPEATERROR);
  }
  LOG_ERROR("CreatePreset or overWrite failure");
  // Any other negative result ends up here, including kPresetFailed, which the copy command passes
  // on purpose.
  return Refuse(p, ERR_F_INNERERROR);
}

// ---- reads -----------------------------------------------------------------------------------

int PRESET_6_0_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  Target t(lists, screenId, Lock::Read, Lock::Read);
  if (!t.screen()) {
    LOG_ERROR("Screen == NULL ERROR!!!");
    return Refuse(p, ERR_F_IDERROR);
  }
  MIO_JSONPtr reply;
  // The device id in the reply is the one the request carried, echoed without a comparison.
  MIO_JSON* o = ReplyObject(&reply, p->App4th.AproArg1, screenId);
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!o || !arr) {
    MIO_JSON_Delete(arr);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "presets", arr);
  // A screen without a preset manager is not an error: the reply then has an empty "presets".
  // Presets that have no record, or whose JSON cannot be made, are left out.
  if (BUSL_ScreenPresetManage* m = t.manager())
    for (const auto& preset : m->p_PresetHead)
      if (preset->data)
        if (MIO_JSONPtr rec = preset->data->DataToJson()) MIO_JSON_AddItemToArray(arr, rec.release());
  return DAT_PrintReply(p, reply.get());
}

// A preset layer as the detail read shows it: "lock" 0, "source" last with what the client
// shows of the source.
MIO_JSON* LayerDetail(BUSL_LayerManage* l, BUSL_IPCListManage_t* ipc, const DAT_InputNames& names) {
  if (!l->LayerData) return nullptr;
  MIO_JSONPtr rec = l->LayerData->DataToJson();
  if (!rec) return nullptr;
  if (MIO_JSON* general = MIO_JSON_GetObjectItem(rec.get(), "general")) {
    // Removed and added again, so the key exists exactly once with the value 0, whatever the
    // record held.
    cJSON_DeleteItemFromObjectCaseSensitive(general, "lock");
    cJSON_AddNumberToObject(general, "lock", 0);
  }
  // Detached rather than edited in place, so that adding it again puts it behind the other keys. A
  // layer without a source stays without one.
  MIO_JSON* source = MIO_JSON_DetachItemFromObject(rec.get(), "source");
  if (source) {
    DAT_CompleteLayerSource(l, source, ipc, names);
    MIO_JSON_AddItemToObject(rec.get(), "source", source);
  }
  // The caller becomes the owner. Null means the layer has no record or it could not be converted,
  // and the caller then skips it.
  return rec.release();
}

int PRESET_6_1_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  // The catalogue's lock and the inputs' come before the screen list's: the IP names are read
  // under the first, the input names gathered before the lists are locked for the reply.
  DAT_IPCReadLock catalogue;
  BUSL_IPCListManage_t* ipc = catalogue.ipc();
  DAT_InputNames names;
  {
    // First of two passes: it only collects which inputs the layers use. Nothing is refused here,
    // since the second pass repeats the lookups and reports what is missing.
    ListScope first;
    if (first.ok()) {
      Target t(first, screenId, Lock::Read, Lock::Read);
      if (BUSL_ScreenPresetManage* m = t.manager())
        if (BUSL_PresetManage* preset = m->SearchPresetManageById(p->App4th.AproArg3))
          DAT_CollectLayerInputs(preset->scenePlayManage.get(), &names);
    }
  }
  // Runs with the list, screen and preset locks released again; reading the input names under them
  // would break the lock order described above.
  DAT_ReadInputNames(&names);
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  // The preset may have changed or vanished between the passes, so no pointer from the first one
  // is reused. The names cover just the inputs seen there.
  Target t(lists, screenId, Lock::Read, Lock::Read);
  if (!t.screen() || !t.manager()) {
    LOG_ERROR("Screen == NULL ERROR!!!");
    return Refuse(p, ERR_F_IDERROR);
  }
  BUSL_PresetManage* preset = t.manager()->SearchPresetManageById(p->App4th.AproArg3);
  if (!preset || !preset->data) {
    LOG_ERROR("pPreset == NULL ERROR!!!");
    return Refuse(p, ERR_F_IDERROR);
  }
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSONPtr rec = preset->data->DataToJson();
  MIO_JSON* layers = MIO_JSON_CreateArray();
  if (!reply || !rec || !layers) {
    // Not yet part of the record, so it needs its own delete; reply and rec free themselves.
    MIO_JSON_Delete(layers);
    return Refuse(p, ERR_F_INNERERROR);
  }
  // The ids follow the record's own keys.
  cJSON_DeleteItemFromObjectCaseSensitive(rec.get(), "screenId");
  cJSON_AddNumberToObject(rec.get(), "deviceId", p->App4th.AproArg1);
  cJSON_AddNumberToObject(rec.get(), "screenId", screenId);
  MIO_JSON_AddItemToObject(rec.get(), "layers", layers);
  BUSL_ScenePlayManage* set = preset->scenePlayManage.get();
  // A preset without a layer set, or with no layer list, counts as 0 and gives an empty "layers".
  const int n = set && set->p_LayerHead ? set->p_LayerHead->count.load() : 0;
  for (int i = 0; i < n; ++i)
    if (BUSL_LayerManage* l = set->ForEachLayer(i))
      if (MIO_JSON* e = LayerDetail(l, ipc, names)) MIO_JSON_AddItemToArray(layers, e);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

int PRESET_6_4_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  Target t(lists, screenId, Lock::Read, Lock::Read);
  BUSL_PresetManage* preset = t.manager() ? t.manager()->SearchPresetManageById(p->App4th.AproArg3) : nullptr;
  // An unknown screen or preset gets ERR_F_INNERERROR in this read, where the detail read above
  // answers ERR_F_IDERROR.
  if (!t.screen() || !preset || !preset->data) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, p->App4th.AproArg1, screenId);
  if (!o) return Refuse(p, ERR_F_INNERERROR);
  char createTime[32] = "";
  // The time is optional; without one the reply carries an empty string, so the key is still
  // there.
  if (!preset->data->GetString("createTime", createTime, sizeof createTime)) createTime[0] = '\0';
  cJSON_AddNumberToObject(o, "presetId", p->App4th.AproArg3);
  cJSON_AddStringToObject(o, "name", preset->name);
  cJSON_AddStringToObject(o, "createTime", createTime);
  return DAT_PrintReply(p, reply.get());
}

int PRESET_6_6_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  Target t(lists, screenId, Lock::Read, Lock::Read);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, p->App4th.AproArg1, screenId);
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!o || !arr) {
    MIO_JSON_Delete(arr);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "presetGroups", arr);
  // An unknown screen, or one without a preset manager or group list, is answered with an empty
  // "presetGroups" and no error code.
  if (t.screen() && t.manager() && t.manager()->GroupListManage)
    for (const auto& g : t.manager()->GroupListManage->p_GroupHead) {
      MIO_JSON* e = MIO_JSON_CreateObject();
      // The reply pointer owns everything added so far, so leaving in the middle of the loop frees
      // it all.
      if (!e) return Refuse(p, ERR_F_INNERERROR);
      cJSON_AddStringToObject(e, "name", g->name);
      cJSON_AddNumberToObject(e, "presetGroupId", g->group_id);
      MIO_JSON_AddItemToArray(arr, e);
    }
  return DAT_PrintReply(p, reply.get());
}

int PRESET_6_9_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  const int groupId = p->App4th.AproArg3;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  Target t(lists, screenId, Lock::Read, Lock::Read);
  MIO_JSONPtr reply;
  // Uses this device's own id, not the one in the request as the other screen reads do.
  MIO_JSON* o = ReplyObject(&reply, DeviceId(), screenId);
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!o || !arr) {
    MIO_JSON_Delete(arr);
    return Refuse(p, ERR_F_INNERERROR);
  }
  cJSON_AddNumberToObject(o, "presetGroupId", groupId);
  MIO_JSON_AddItemToObject(o, "presets", arr);
  const BUSL_GroupManage* g = t.screen() && t.manager() && t.manager()->GroupListManage
                                  ? t.manager()->GroupListManage->SearchGroupManageFromId(groupId)
                                  : nullptr;
  // An unknown screen or group still gets a reply with an empty "presets". "time" is then missing
  // altogether, so a client can tell this from a group without members.
  if (g) {
    for (const auto& m : g->p_GroupNodeHead) {
      MIO_JSON* e = MIO_JSON_CreateObject();
      if (!e) return Refuse(p, ERR_F_INNERERROR);
      cJSON_AddNumberToObject(e, "presetId", m.preset_id);
      cJSON_AddNumberToObject(e, "zorder", m.zorder);
      cJSON_AddStringToObject(e, "name", m.name);
      MIO_JSON_AddItemToArray(arr, e);
    }
    cJSON_AddNumberToObject(o, "time", g->time);
  }
  return DAT_PrintReply(p, reply.get());
}

int PRESET_6_0x0C_1(DAT_ProtocolOrvo* p) {
  const int screenId = p->App4th.AproArg2;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  Target t(lists, screenId, Lock::Read, Lock::Read);
  MIO_JSONPtr reply;
  // This reply spells its device key "devicedId", which is why ReplyObject takes the key as a
  // parameter.
  MIO_JSON* o = ReplyObject(&reply, p->App4th.AproArg1, screenId, "devicedId");
  if (!o) return Refuse(p, ERR_F_INNERERROR);
  // Without a screen or manager the polling state is reported as 0 and 0 instead of an error.
  const bool have = t.screen() && t.manager();
  cJSON_AddNumberToObject(o, "enable", have ? t.manager()->PresetPollManage.enable : 0);
  cJSON_AddNumberToObject(o, "presetGroupId", have ? t.manager()->PresetPollManage.group_id : 0);
  return DAT_PrintReply(p, reply.get());
}

int PRESET_6_0x10_1(DAT_ProtocolOrvo* p) {
  BUSL_PresetListManage* presets = Presets();
  // Null both when there is no preset manager and when the configuration gives no JSON; the two
  // cases get the same answer.
  MIO_JSONPtr rec = presets ? presets->ConfigJson() : nullptr;
  if (!rec) {
    LOG_ERROR("gpVexlarBox->PresetListManage->PresetConfig is NULL");
    return Refuse(p, ERR_F_INNERERROR);
  }
  cJSON_AddNumberToObject(rec.get(), "deviceId", DeviceId());
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

// ---- writes ----------------------------------------------------------------------------------

// Create (overWrite 0), overwrite (1) or either (-1: as the id is used) one preset per item.
int CreateOrOverwrite(DAT_ProtocolOrvo* p, bool explicitMode) {
  // The reply can name one preset only, so with several items it is the id of the last one.
  int lastId = -1;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  const int done = ForEachItem(p, [&](MIO_JSON* item) {
    // overWrite starts at -1 so that a missing key can be told from a 0.
    int32_t screenId = 0, presetId = -1, overWrite = -1;
    if (!ItemScreen(p, item, screenId)) return false;
    // -1 is let through as an id that names no existing preset; anything below it is refused.
    if (!ItemInt(p, item, "presetId", presetId, -1, kPresetMaxId)) return false;
    if (explicitMode && MIO_JSON_HasKey(item, "overWrite") && !IntOf(item, "overWrite", overWrite))
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!PresetSettingsValid(p, item)) return false;
    // Made anew for each item and released at the end of it, so two items for the same screen do
    // not lock it twice. The screen is only read, while its preset manager is changed.
    Target t(lists, screenId, Lock::Read, Lock::Write, true);
    if (!t.screen()) {
      LOG_ERROR("pScreen == NULL");
      return Refuse(p, ERR_F_IDERROR) != 0;
    }
    BUSL_ScreenPresetManage* m = t.manager();
    if (!m) {
      LOG_ERROR("ScreenPreset create failure ERROR!!!");
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    bool over = false;
    // In this mode the request decides: 1 with id 7 overwrites preset 7 and 0 creates. The rest is
    // refused, such as 1 with id -1, or a request without overWrite, which is still -1 here.
    if (explicitMode) {
      if (overWrite == 1 && presetId >= 0) {
        LOG_INFO("over write preset id is %d\n", presetId);
        over = true;
      } else if (overWrite != 0) {
        return Refuse(p, ERR_F_INNERERROR) != 0;
      }
    } else if (m->GetPresetIdIsUsed(presetId)) {
      // Without the explicit mode the id decides: one in use is overwritten, a free one goes to
      // CreatePreset.
      LOG_INFO("command nontime preset has preset id  overwrite %d\n", presetId);
      over = true;
    }
    // Either call returns the id of the preset, or a negative result that EditFailure translates
    // into a code.
    const int r = over ? m->OverWritePreset(t.screen(), item) : m->CreatePreset(t.screen(), item);
    if (r < 0) return EditFailure(p, r) != 0;
    LOG_DEBUG("CreatePreset or overWrite is ok");
    lastId = r;
    return true;
  });
  if (!done) return 0;
  return DAT_AckIdJsonData(p, lastId);
}

// This command obeys the item's "overWrite"; its sibling below ignores that key and goes by
// whether the id is taken.
int PRESET_6_2_2(DAT_ProtocolOrvo* p) { return CreateOrOverwrite(p, true); }
int PRESET_6_0x0F_2(DAT_ProtocolOrvo* p) { return CreateOrOverwrite(p, false); }

// One change per item on the screen's preset manager (which must exist).
template <typename Apply>
int ManagerItems(DAT_ProtocolOrvo* p, Lock screenLock, Lock managerLock, Apply apply) {
  // The list locks span all items, so no screen or preset manager is looked up in a list that
  // changes between two items.
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  return ForEachItem(p, [&](MIO_JSON* item) {
    int32_t screenId = 0;
    if (!ItemScreen(p, item, screenId)) return false;
    // Lives until apply has returned, so whatever apply finds through t is valid only during that
    // call.
    Target t(lists, screenId, screenLock, managerLock);
    if (!t.screen() || !t.manager()) {
      LOG_ERROR("pScreenPreset = NULL ERROR!!!");
      return Refuse(p, ERR_F_IDERROR) != 0;
    }
    return apply(item, t);
  });
}

int PRESET_6_3_2(DAT_ProtocolOrvo* p) {
  // Item lambdas return bool for ForEachItem: true moves on to the next item, false ends the
  // command with the code already set.
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    int32_t presetId = 0;
    // The bound only limits the number. Whether such a preset exists is left to DeletePreset, and
    // its negative result is answered with ERR_F_INNERERROR.
    if (!ItemInt(p, item, "presetId", presetId, 0, 0xFFFF)) return false;
    if (t.manager()->DeletePreset(presetId) < 0) {
      LOG_ERROR("DeletePreset is failure");
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_4_2(DAT_ProtocolOrvo* p) {
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    int32_t presetId = 0;
    // The settings are checked before UpdateGeneral sees the item, so a bad name or time changes
    // nothing in the preset.
    if (!ItemInt(p, item, "presetId", presetId, 0, 0xFFFF) || !PresetSettingsValid(p, item)) return false;
    if (t.manager()->UpdateGeneral(item) < 0) {
      LOG_ERROR("UpdateGeneral is failure");
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_5_2(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  // A recall handles the first element only; further elements are ignored.
  const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), 0);
  // An empty array returns without a code of its own, which BaseFunctionsParser turns into
  // ERR_F_VERIFYREQERROR.
  if (!item) return 0;
  if (!cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR);
  int32_t screenId = 0, presetId = 0;
  if (!ItemScreen(p, item, screenId) || !ItemInt(p, item, "presetId", presetId, 0, 0xFFFF)) return 0;
  ListScope lists;
  if (!lists.ok()) return Refuse(p, ERR_F_INNERERROR);
  // The other way round from the edits: a recall writes to the screen and only reads the presets.
  Target t(lists, screenId, Lock::Write, Lock::Read);
  if (!t.screen() || !t.manager()) return Refuse(p, ERR_F_IDERROR);
  // The screen's own mode chooses the way of playing; the request has no say in it.
  const int r = t.screen()->en_non_time == 1 ? NonTimePlay(t.manager(), t.screen(), presetId)
                                             : Play(t.manager(), t.screen(), presetId, kPresetTypeStored);
  if (r < 0) return Refuse(p, ERR_F_INNERERROR);
  return 1;
}

int PRESET_6_7_2(DAT_ProtocolOrvo* p) {
  int lastId = -1;
  const int done = ManagerItems(p, Lock::Read, Lock::Write, [&](MIO_JSON* item, Target& t) {
    int32_t groupId = 0;
    if (!IntOf(item, "presetGroupId", groupId)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    // Only -1 is accepted because the server hands out the id; a client that names one gets
    // ERR_F_IDERROR.
    if (groupId != -1) {
      LOG_ERROR("create group_id=%d is failure", groupId);
      return Refuse(p, ERR_F_IDERROR) != 0;
    }
    // The result is itself an acknowledge code, with 0 meaning that the request is fine.
    if (const int code = CheckGroupRequest(item)) return Refuse(p, static_cast<uint8_t>(code)) != 0;
    BUSL_PresetGroupListManage* groups = t.manager()->GroupListManage.get();
    // A missing group list also gives -1 and is reported as ERR_F_OVERRUN, so groups is not null
    // once the id test below has passed.
    const int id = groups ? groups->UnusedGroupId() : -1;
    if (id < 0) {
      LOG_ERROR("group_id over run");
      return Refuse(p, ERR_F_OVERRUN) != 0;
    }
    MIO_JSONPtr req(MIO_JSON_Copy(item));
    if (!req) return Refuse(p, ERR_F_INNERERROR) != 0;
    // The copy gets the id that was found: with 3 free, "presetGroupId" changes from -1 to 3, and
    // CreateGroup sees a request that names its group.
    cJSON_ReplaceItemInObjectCaseSensitive(req.get(), "presetGroupId", MIO_JSON_CreateNumber(id));
    if (groups->CreateGroup(req.get()) < 0) {
      LOG_ERROR("create group_id=%d is failure", id);
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    lastId = id;
    return true;
  });
  if (!done) return 0;
  return DAT_AckIdJsonData(p, lastId);
}

// The group an item addresses, or null with the code set.
BUSL_GroupManage* ItemGroup(DAT_ProtocolOrvo* p, const MIO_JSON* item, Target& t) {
  int32_t groupId = 0;
  if (!ItemInt(p, item, "presetGroupId", groupId, 0, kPresetGroupMaxId)) return nullptr;
  // The group belongs to the manager, so the pointer is to be used only while the Target keeps its
  // lock. A missing group list counts as an unknown group.
  BUSL_GroupManage* g = t.manager()->GroupListManage ? t.manager()->GroupListManage->SearchGroupManageFromId(groupId) : nullptr;
  if (!g) {
    LOG_ERROR("pGroup = NULL");
    Refuse(p, ERR_F_IDERROR);
  }
  return g;
}

int PRESET_6_8_2(DAT_ProtocolOrvo* p) {
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    BUSL_GroupManage* g = ItemGroup(p, item, t);
    if (!g) return false;
    // The group list cannot be null here, because ItemGroup found g in it. g is not used again
    // after this call.
    if (t.manager()->GroupListManage->DeleteGroup(g->group_id) < 0) {
      LOG_ERROR("delete group is failure");
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_0x0A_2(DAT_ProtocolOrvo* p) {
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    int32_t presetId = 0;
    if (!ItemInt(p, item, "presetId", presetId, 0, 0xFFFF)) return false;
    // The preset has to exist first because its current name is handed to the group together with
    // the item.
    const BUSL_PresetManage* preset = t.manager()->SearchPresetManageById(presetId);
    if (!preset) return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_GroupManage* g = ItemGroup(p, item, t);
    if (!g) return false;
    if (g->AddGroupNodeManage(item, preset->name) < 0) {
      LOG_ERROR("AddGroupNode is failure group_id=%d", g->group_id);
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_0x0B_2(DAT_ProtocolOrvo* p) {
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    int32_t presetId = 0;
    if (!ItemInt(p, item, "presetId", presetId, 0, 0xFFFF)) return false;
    // The preset itself must still exist. An unknown one is ERR_F_IDERROR, while a known preset
    // that is not in the group is ERR_F_INNERERROR below.
    if (!t.manager()->SearchPresetManageById(presetId)) return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_GroupManage* g = ItemGroup(p, item, t);
    if (!g) return false;
    // Membership is looked up first, so DeleteGroupNodeManage runs only for a preset the group
    // really holds.
    if (!g->SearchGroupNodeManageById(presetId) || g->DeleteGroupNodeManage(presetId) < 0) {
      LOG_ERROR("DeleteGroupNode is failure group_id=%d,preset_id=%d", g->group_id, presetId);
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_0x0C_2(DAT_ProtocolOrvo* p) {
  // The screen needs the write lock because its non-time mode may be switched off here; the
  // manager is taken for reading only.
  return ManagerItems(p, Lock::Write, Lock::Read, [p](MIO_JSON* item, Target& t) {
    int32_t enable = 0, groupId = 0;
    if (!ItemInt(p, item, "enable", enable, 0, 1) || !ItemInt(p, item, "presetGroupId", groupId, 0, kPresetGroupMaxId))
      return false;
    BUSL_ScreenManage* s = t.screen();
    // Non-time mode ends with any valid poll request, also one with enable 0, and stays off even
    // if PresetPoll then fails.
    if (s->en_non_time == 1) {
      s->en_non_time = 0;
      if (s->ScreenData) {
        s->ScreenData->SetInt("nonTime", 0);
        // A failed save is only logged: the mode is already off in memory and the command goes on.
        if (!s->ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", s->screenId);
      }
    }
    if (t.manager()->PresetPoll(item) < 0) {
      LOG_ERROR("PresetPoll is failure");
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    return true;
  });
}

int PRESET_6_0x0D_2(DAT_ProtocolOrvo* p) {
  int lastId = -1;
  const int done = ManagerItems(p, Lock::Read, Lock::Write, [&](MIO_JSON* item, Target& t) {
    int32_t presetId = 0;
    if (!ItemInt(p, item, "presetId", presetId, 0, 0xFFFF) || !PresetSettingsValid(p, item)) return false;
    const int r = t.manager()->PresetCopy(t.screen(), item);
    // Only a full list keeps its own code, ERR_F_OVERRUN. Every other failure, a taken id
    // included, is folded into kPresetFailed and so into ERR_F_INNERERROR.
    if (r < 0) return EditFailure(p, r == kPresetFull ? kPresetFull : kPresetFailed) != 0;
    // The id of the new copy; as with create, only the last item's id reaches the reply.
    lastId = r;
    return true;
  });
  if (!done) return 0;
  return DAT_AckIdJsonData(p, lastId);
}

int PRESET_6_0x0E_2(DAT_ProtocolOrvo* p) {
  return ManagerItems(p, Lock::Read, Lock::Write, [p](MIO_JSON* item, Target& t) {
    // Called for its check: it proves that the group and the group list exist, so the list can be
    // used below without another test.
    if (!ItemGroup(p, item, t)) return false;
    if (const int code = CheckGroupRequest(item)) return Refuse(p, static_cast<uint8_t>(code)) != 0;
    if (t.manager()->GroupListManage->UpdateGroup(item) < 0) return Refuse(p, ERR_F_INNERERROR) != 0;
    return true;
  });
}

int PRESET_6_0x10_2(DAT_ProtocolOrvo* p) {
  BUSL_PresetListManage* presets = Presets();
  if (!presets) return Refuse(p, ERR_F_INNERERROR);
  return ForEachItem(p, [&](MIO_JSON* item) {
    // Each result has its own answer: -2 becomes ERR_F_IDERROR and -3 ERR_F_VERIFYREQERROR.
    // Earlier items stay written when a later one fails.
    switch (presets->WriteConfig(item)) {
      case 0: return true;
      case -2: return Refuse(p, ERR_F_IDERROR) != 0;
      case -3: return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
      default: return Refuse(p, ERR_F_INNERERROR) != 0;
    }
  });
}

// Sub-code, read handler, write handler. The handler names carry the sub-code and end in 1 for
// reads and 2 for writes, so a row can be checked against them: {0x04, PRESET_6_4_1,
// PRESET_6_4_2}.
const DAT_ProcessorStru processorStru[] = {
    {0x00, PRESET_6_0_1, nullptr, nullptr, nullptr},
    {0x01, PRESET_6_1_1, nullptr, nullptr, nullptr},
    {0x02, nullptr, PRESET_6_2_2, nullptr, nullptr},
    {0x03, nullptr, PRESET_6_3_2, nullptr, nullptr},
    {0x04, PRESET_6_4_1, PRESET_6_4_2, nullptr, nullptr},
    {0x05, nullptr, PRESET_6_5_2, nullptr, nullptr},
    {0x06, PRESET_6_6_1, nullptr, nullptr, nullptr},
    {0x07, nullptr, PRESET_6_7_2, nullptr, nullptr},
    {0x08, nullptr, PRESET_6_8_2, nullptr, nullptr},
    {0x09, PRESET_6_9_1, nullptr, nullptr, nullptr},
    {0x0a, nullptr, PRESET_6_0x0A_2, nullptr, nullptr},
    {0x0b, nullptr, PRESET_6_0x0B_2, nullptr, nullptr},
    {0x0c, PRESET_6_0x0C_1, PRESET_6_0x0C_2, nullptr, nullptr},
    {0x0d, nullptr, PRESET_6_0x0D_2, nullptr, nullptr},
    {0x0e, nullptr, PRESET_6_0x0E_2, nullptr, nullptr},
    {0x0f, nullptr, PRESET_6_0x0F_2, nullptr, nullptr},
    {0x10, PRESET_6_0x10_1, PRESET_6_0x10_2, nullptr, nullptr},
};

}  // namespace

int DAT_Preset_Init() { return DAT_RegisterProcessor(kPresetBase, processorStru); }
