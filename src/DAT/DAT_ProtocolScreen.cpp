// Screen class commands (class 4).
#include "DAT/DAT_ProtocolScreen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "DAT/DAT_LayerSourceJson.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

constexpr uint8_t kScreenBase = 4;
constexpr int kListTextChars = 32;  // names and times in the lists
constexpr const char* kScreenTemplate = "./node/screen.json";
constexpr const char* kOutModeTemplate = "./node/screenOutMode.json";
constexpr const char* kInterfaceTemplate = "./node/screenOutInterface.json";
constexpr const char* kLayerTemplate = "./node/layer.json";
constexpr const char* kImageQualityTemplate = "./node/screenImageQuality.json";

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
BUSL_ScreenListManage* Screens() { return gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr; }
BUSL_PresetListManage* Presets() { return gpVexlarBox ? gpVexlarBox->PresetListManage.get() : nullptr; }

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// ---- request members ---------------------------------------------------------------------

enum class Got { Ok, Missing, Mistyped, OutOfRange };

// An integer member: whole numbers only; one beyond 32 bits is out of range, not mistyped.
Got IntMember(const MIO_JSON* o, const char* key, int32_t& v) {
  const MIO_JSON* item = MIO_JSON_GetObjectItem(o, key);
  if (!item) return Got::Missing;
  if (!cJSON_IsNumber(item)) return Got::Mistyped;
  const double d = item->valuedouble;
  if (!std::isfinite(d) || d != std::trunc(d)) return Got::Mistyped;
  if (!MIO_JSON_TryGetObjectItemInt(o, key, v)) return Got::OutOfRange;
  return Got::Ok;
}

// The code a bad member is answered with: missing keys with the code of the row, mistyped
// members 2, values outside their range 16.
uint8_t CodeOf(Got g, uint8_t missing) {
  switch (g) {
    case Got::Missing: return missing;
    case Got::Mistyped: return ERR_F_VERIFYREQERROR;
    default: return ERR_F_IDERROR;
  }
}

// An integer member within lo..hi; false with the code set otherwise.
bool NeedInt(DAT_ProtocolOrvo* p, const MIO_JSON* o, const char* key, int32_t& v, int32_t lo, int32_t hi,
             uint8_t missing = ERR_F_IDERROR) {
  Got g = IntMember(o, key, v);
  if (g == Got::Ok && (v < lo || v > hi)) g = Got::OutOfRange;
  if (g == Got::Ok) return true;
  Refuse(p, CodeOf(g, missing));
  return false;
}

bool NeedScreenId(DAT_ProtocolOrvo* p, const MIO_JSON* o, int32_t& id, uint8_t missing = ERR_F_IDERROR) {
  return NeedInt(p, o, "screenId", id, 0, kScreenIdMax, missing);
}

// Whether json fits a record of the template (types, ranges, text lengths); false with the
// code set: 2 for a member of the wrong type, 16 for a value the template refuses.
bool FitsTemplate(DAT_ProtocolOrvo* p, const char* node, const MIO_JSON* json) {
  auto check = DAT_DataClassCreate();
  snprintf(check->filename, sizeof check->filename, "%s", node);
  if (!check->Init()) return Refuse(p, ERR_F_INNERERROR) != 0;
  switch (check->CheckJson(json)) {
    case DAT_JSON_FITS: return true;
    case DAT_JSON_REFUSED: return Refuse(p, ERR_F_IDERROR) != 0;
    default: return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  }
}

// {key: value} fits the template.
bool MemberFits(DAT_ProtocolOrvo* p, const char* node, const char* key, const MIO_JSON* value) {
  MIO_JSONPtr wrap(MIO_JSON_CreateObject());
  MIO_JSON* copy = MIO_JSON_Copy(value);
  if (!wrap || !copy) {
    MIO_JSON_Delete(copy);
    return Refuse(p, ERR_F_INNERERROR) != 0;
  }
  MIO_JSON_AddItemToObject(wrap.get(), key, copy);
  return FitsTemplate(p, node, wrap.get());
}

// Every entry of "screenInterfaces" is an object that fits the interface template.
bool InterfacesFit(DAT_ProtocolOrvo* p, const MIO_JSON* arr) {
  if (!cJSON_IsArray(arr)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  const int n = MIO_JSON_GetArraySize(arr);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(arr, i);
    if (!cJSON_IsObject(e)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!FitsTemplate(p, kInterfaceTemplate, e)) return false;
  }
  return true;
}

// A text member, if present: a string (2) of well-formed UTF-8 (16).
bool TextOk(DAT_ProtocolOrvo* p, const MIO_JSON* o, const char* key) {
  const MIO_JSON* v = MIO_JSON_GetObjectItem(o, key);
  if (!v) return true;
  if (!cJSON_IsString(v)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  return IsUtf8Format(v->valuestring) || Refuse(p, ERR_F_IDERROR) != 0;
}

// A text cut to at most chars characters, never inside one.
std::string CutText(const char* text, int chars) {
  std::string out;
  for (const char* c = text; *c && chars > 0; --chars) {
    int n = GetUtf8charByteNum(static_cast<unsigned char>(*c));
    if (n <= 0) n = 1;
    for (int k = 0; k < n && c[k]; ++k) out += c[k];
    c += std::min<size_t>(static_cast<size_t>(n), std::strlen(c));
  }
  return out;
}

std::string RecordText(const DAT_DataClass* d, const char* key, const char* sub, int chars) {
  char buf[256] = "";
  if (!d || !d->GetObjectString(key, sub, buf, sizeof buf)) buf[0] = '\0';
  return CutText(buf, chars);
}

void SetNumber(MIO_JSON* o, const char* key, double v) {
  cJSON_DeleteItemFromObjectCaseSensitive(o, key);
  cJSON_AddNumberToObject(o, key, v);
}

// The write body: an array of objects, each applied in order; the first that fails ends the
// command with its code. A body that does not parse (or is not an array) gets badBody.
template <typename Apply>
int ForEachItem(DAT_ProtocolOrvo* p, uint8_t badBody, Apply apply) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    LOG_ERROR("screen command body is not an array");
    return Refuse(p, badBody);
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR);
    if (!apply(item)) return 0;
  }
  return 1;
}

// The screen list's lock for one command.
class ListLock {
 public:
  explicit ListLock(bool write) : list_(Screens()) {
    if (!list_) return;
    if (write) list_->PermitWrite();
    else list_->PermitRead();
  }
  ~ListLock() { Release(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  BUSL_ScreenListManage* list() const { return list_; }
  void Release() {
    if (list_) list_->PermitRelease();
    list_ = nullptr;
  }

 private:
  BUSL_ScreenListManage* list_;
};

// One screen under its lock.
class ScreenLock {
 public:
  ScreenLock(BUSL_ScreenManage* s, bool write) : s_(s) {
    if (!s_) return;
    if (write) s_->PermitWrite();
    else s_->PermitRead();
  }
  ~ScreenLock() {
    if (s_) s_->PermitRelease();
  }
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;

 private:
  BUSL_ScreenManage* s_;
};

// The reply array with its one object, "deviceId" (and "screenId" when given) first.
MIO_JSON* ReplyObject(MIO_JSONPtr* array, int screenId = -1) {
  array->reset(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!*array || !o) {
    MIO_JSON_Delete(o);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(array->get(), o);
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  if (screenId >= 0) cJSON_AddNumberToObject(o, "screenId", screenId);
  return o;
}

// A record's own JSON as the reply object, with "deviceId" and "screenId" added after its keys.
int ReplyRecord(DAT_ProtocolOrvo* p, MIO_JSONPtr rec, int screenId) {
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply || !rec) return Refuse(p, ERR_F_INNERERROR);
  SetNumber(rec.get(), "deviceId", DeviceId());
  SetNumber(rec.get(), "screenId", screenId);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

// ---- pieces of the reads ------------------------------------------------------------------

// The output mode record with "screenInterfaces": each interface record, and with status also
// its card slot and whether its output exists.
MIO_JSONPtr OutputMode(BUSL_ScreenManage* s, bool status) {
  MIO_JSONPtr rec = s->OutModeData ? s->OutModeData->DataToJson() : nullptr;
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!rec || !arr) {
    MIO_JSON_Delete(arr);
    return nullptr;
  }
  MIO_JSON_AddItemToObject(rec.get(), "screenInterfaces", arr);
  BUSL_InterfaceListManage* list = s->InterfaceListManage.get();
  const int n = list ? list->Count() : 0;
  for (int i = 0; i < n; ++i) {
    BUSL_InterfaceManage* in = list->At(i);
    MIO_JSONPtr e = in && in->InterfaceData ? in->InterfaceData->DataToJson() : nullptr;
    if (!e) return nullptr;
    if (status) {
      const int o = in->InterfaceData->GetInt("outputId", kOutputNone);
      const bool bound = o >= 0 && o < kOutputCount;
      SetNumber(e.get(), "slotId", bound ? OutputSlot(o) : 255);
      const bool online = bound && s->peers.outputs && s->peers.outputs->GetOutputIsCreate(o) == 1;
      SetNumber(e.get(), "isCardOnline", bound ? (online ? 1 : 0) : 255);
    }
    MIO_JSON_AddItemToArray(arr, e.release());
  }
  return rec;
}

// {"enable", "presetGroupId"} of the screen's polling (0, 0 without a preset manager); the
// caller holds the preset list's lock and the screen's.
MIO_JSON* PresetPoll(BUSL_PresetListManage* presets, int screenId) {
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!o) return nullptr;
  int enable = 0, group = 0;
  if (BUSL_ScreenPresetManage* m = presets ? presets->SearchScreenPresetFromId(screenId) : nullptr) {
    m->PermitRead();
    enable = m->PresetPollManage.enable;
    group = m->PresetPollManage.group_id;
    m->PermitRelease();
  }
  cJSON_AddNumberToObject(o, "enable", enable);
  cJSON_AddNumberToObject(o, "presetGroupId", group);
  return o;
}

// The preset list's read lock between the screen list's and the screen's.
class PresetListLock {
 public:
  PresetListLock() : presets_(Presets()) {
    if (presets_) presets_->PermitRead();
  }
  ~PresetListLock() {
    if (presets_) presets_->PermitRelease();
  }
  PresetListLock(const PresetListLock&) = delete;
  PresetListLock& operator=(const PresetListLock&) = delete;
  BUSL_PresetListManage* presets() const { return presets_; }

 private:
  BUSL_PresetListManage* presets_;
};

BUSL_ScreenManage* ReadTarget(DAT_ProtocolOrvo* p, BUSL_ScreenListManage* list, bool logNull) {
  const int id = p->App4th.AproArg2;
  BUSL_ScreenManage* s = list ? list->SearchScreen(id) : nullptr;
  if (!s) {
    if (logNull) LOG_ERROR("Screen%d is null\n", id);
    Refuse(p, list ? ERR_F_IDERROR : ERR_F_INNERERROR);
  }
  return s;
}

// A read of one screen answered by one of its records, "deviceId" and "screenId" added after
// its keys; a screen without the record is answered with code missing.
template <typename Record>
int ScreenRecordReply(DAT_ProtocolOrvo* p, Record record, uint8_t missing = ERR_F_INNERERROR) {
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), false);
  if (!s) return 0;
  ScreenLock lock(s, false);
  MIO_JSONPtr rec = record(s);
  if (!rec) return Refuse(p, missing);
  return ReplyRecord(p, std::move(rec), s->screenId);
}

// ---- reads -----------------------------------------------------------------------------------

int ParserScreen_All_R(DAT_ProtocolOrvo* p) {
  ListLock lists(false);
  BUSL_ScreenListManage* list = lists.list();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply);
  MIO_JSON* arr = MIO_JSON_CreateArray();
  if (!o || !arr) {
    MIO_JSON_Delete(arr);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "screens", arr);
  for (int i = 0; i < list->Count(); ++i) {
    BUSL_ScreenManage* s = list->At(i);
    if (!s) return Refuse(p, ERR_F_INNERERROR);
    ScreenLock lock(s, false);
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e) return Refuse(p, ERR_F_INNERERROR);
    MIO_JSON_AddItemToArray(arr, e);
    const DAT_DataClass* d = s->ScreenData.get();
    cJSON_AddStringToObject(e, "name", RecordText(d, "general", "name", kListTextChars).c_str());
    cJSON_AddStringToObject(e, "createTime", RecordText(d, "general", "createTime", kListTextChars).c_str());
    cJSON_AddNumberToObject(e, "screenId", d ? d->GetInt("screenId", 0) : 0);
  }
  return DAT_PrintReply(p, reply.get());
}

int FullDetailFailed(DAT_ProtocolOrvo* p) {
  LOG_ERROR("screen full detail error\n");
  return Refuse(p, ERR_F_INNERERROR);
}

int ParserScreen_FullDetail_R(DAT_ProtocolOrvo* p) {
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), true);
  if (!s) return 0;
  PresetListLock presets;
  ScreenLock lock(s, false);
  MIO_JSONPtr rec = s->ScreenData ? s->ScreenData->DataToJson() : nullptr;
  MIO_JSON* quality = MIO_JSON_CreateArray();
  if (!rec || !quality) {
    MIO_JSON_Delete(quality);
    return FullDetailFailed(p);
  }
  MIO_JSON_AddItemToObject(rec.get(), "imageQuality", quality);
  for (const auto& q : s->imagequality) {
    if (!q) break;
    MIO_JSONPtr r = q->DataToJson();
    MIO_JSON* item = r ? MIO_JSON_DetachItemFromObject(r.get(), "imageQuality") : nullptr;
    if (!item) return FullDetailFailed(p);
    MIO_JSON_AddItemToArray(quality, item);
  }
  MIO_JSONPtr mode = OutputMode(s, true);
  if (!mode) return FullDetailFailed(p);
  MIO_JSON_AddItemToObject(rec.get(), "outputMode", mode.release());
  MIO_JSON* layers = MIO_JSON_CreateArray();
  if (!layers) return FullDetailFailed(p);
  MIO_JSON_AddItemToObject(rec.get(), "screenLayers", layers);
  BUSL_ScenePlayManage* set = BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get());
  const int n = set && set->p_LayerHead ? set->p_LayerHead->count.load() : 0;
  for (int i = 0; i < n; ++i) {
    BUSL_LayerManage* l = set->ForEachLayer(i);
    if (!l || !l->LayerData) continue;
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e) return FullDetailFailed(p);
    MIO_JSON_AddItemToArray(layers, e);
    cJSON_AddStringToObject(e, "name", RecordText(l->LayerData.get(), "general", "name", kListTextChars).c_str());
    cJSON_AddNumberToObject(e, "layerId", l->LayerData->GetObjectInt("general", "layerId", l->LayerID));
  }
  if (s->OSD && s->OSD->OSDData && s->OSD->OSDImageData) {
    MIO_JSONPtr osd = s->OSD->OSDData->DataToJson(), image = s->OSD->OSDImageData->DataToJson();
    if (!osd || !image) return FullDetailFailed(p);
    SetNumber(image.get(), "type", 1);
    MIO_JSON_AddItemToObject(rec.get(), "Osd", osd.release());
    MIO_JSON_AddItemToObject(rec.get(), "OsdImage", image.release());
  }
  MIO_JSON* poll = PresetPoll(presets.presets(), s->screenId);
  if (!poll) return FullDetailFailed(p);
  MIO_JSON_AddItemToObject(rec.get(), "presetPoll", poll);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply) return FullDetailFailed(p);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

int ParserScreen_General_R(DAT_ProtocolOrvo* p) {
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), false);
  if (!s) return 0;
  ScreenLock lock(s, false);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, s->screenId);
  if (!o) return Refuse(p, ERR_F_INNERERROR);
  cJSON_AddStringToObject(o, "name", s->name);
  return DAT_PrintReply(p, reply.get());
}

int ParserScreen_OutputMode_R(DAT_ProtocolOrvo* p) {
  LOG_DEBUG("Got command ParserScreen_OutputMode_R\n");
  return ScreenRecordReply(p, [](BUSL_ScreenManage* s) { return OutputMode(s, false); }, ERR_F_IDERROR);
}

int ParserScreen_GenlockPhase_R(DAT_ProtocolOrvo* p) {
  return ScreenRecordReply(p, [](BUSL_ScreenManage* s) {
    MIO_JSONPtr rec = s->ScreenData ? s->ScreenData->DataToJson() : nullptr;
    return MIO_JSONPtr(rec ? MIO_JSON_DetachItemFromObject(rec.get(), "genlockPhase") : nullptr);
  });
}

int ParserScreen_BriefList_R(DAT_ProtocolOrvo* p) {
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), true);
  if (!s) return 0;
  PresetListLock presets;
  ScreenLock lock(s, false);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, s->screenId);
  MIO_JSONPtr rec = s->ScreenData ? s->ScreenData->DataToJson() : nullptr;
  if (!o || !rec) return Refuse(p, ERR_F_INNERERROR);
  for (const char* key : {"general", "outputMode", "Freeze", "Ftb", "screen3D"})
    if (MIO_JSON* item = MIO_JSON_DetachItemFromObject(rec.get(), key)) MIO_JSON_AddItemToObject(o, key, item);
  MIO_JSON* poll = PresetPoll(presets.presets(), s->screenId);
  MIO_JSONPtr mode = OutputMode(s, true);
  if (!poll || !mode) {
    MIO_JSON_Delete(poll);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "presetPoll", poll);
  MIO_JSON_AddItemToObject(o, "outputMode", mode.release());
  return DAT_PrintReply(p, reply.get());
}

int ParserScreen_CellList_R(DAT_ProtocolOrvo* p) {
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply) return Refuse(p, ERR_F_INNERERROR);
  if (MIO_JSONPtr cells = read_screens_layer_celllist()) MIO_JSON_AddItemToArray(reply.get(), cells.release());
  return DAT_PrintReply(p, reply.get());
}

// ---- the non-time read ---------------------------------------------------------------------

int ParserScreen_NonTimeFullDetail_R(DAT_ProtocolOrvo* p) {
  // The catalogue's lock comes before the screen list's.
  DAT_IPCReadLock catalogue;
  BUSL_IPCListManage_t* ipc = catalogue.ipc();
  // The names of the inputs shown are read under the inputs' locks, which come before the
  // screen list's: a first look at the layers, then the reply.
  DAT_InputNames names;
  {
    ListLock lists(false);
    BUSL_ScreenManage* s = lists.list() ? lists.list()->SearchScreen(p->App4th.AproArg2) : nullptr;
    if (s) {
      ScreenLock lock(s, false);
      if (s->p_PresetHead) DAT_CollectLayerInputs(s->p_PresetHead->scenePlayManage.get(), &names);
    }
  }
  DAT_ReadInputNames(&names);
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), true);
  if (!s) return 0;
  ScreenLock lock(s, false);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, s->screenId);
  MIO_JSON* layers = MIO_JSON_CreateArray();
  if (!o || !layers) {
    MIO_JSON_Delete(layers);
    return FullDetailFailed(p);
  }
  cJSON_AddNumberToObject(o, "en_non_time", s->en_non_time);
  MIO_JSON_AddItemToObject(o, "layers", layers);
  BUSL_ScenePlayManage* set = s->p_PresetHead ? s->p_PresetHead->scenePlayManage.get() : nullptr;
  const int n = set && set->p_LayerHead ? set->p_LayerHead->count.load() : 0;
  for (int i = 0; i < n; ++i) {
    BUSL_LayerManage* l = set->ForEachLayer(i);
    if (!l || !l->LayerData) continue;
    MIO_JSONPtr rec = l->LayerData->DataToJson();
    if (!rec) return FullDetailFailed(p);
    SetNumber(rec.get(), "layerId", l->LayerData->GetObjectInt("general", "layerId", l->LayerID));
    if (MIO_JSON* source = MIO_JSON_DetachItemFromObject(rec.get(), "source")) {
      DAT_CompleteLayerSource(l, source, ipc, names);
      MIO_JSON_AddItemToObject(rec.get(), "source", source);
    }
    MIO_JSON_AddItemToArray(layers, rec.release());
  }
  return DAT_PrintReply(p, reply.get());
}

// ---- writes ----------------------------------------------------------------------------------

// Moves member key of item into a new object {wrapKey: member}.
MIO_JSONPtr Detach(MIO_JSON* item, const char* key, const char* wrapKey) {
  MIO_JSONPtr wrap(MIO_JSON_CreateObject());
  MIO_JSON* member = MIO_JSON_DetachItemFromObject(item, key);
  if (!wrap || !member) {
    MIO_JSON_Delete(member);
    return nullptr;
  }
  MIO_JSON_AddItemToObject(wrap.get(), wrapKey, member);
  return wrap;
}

int ParserScreen_Create_W(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    LOG_ERROR("Screen_Create_W command is null");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  BUSL_ScreenListManage* list = Screens();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  // A new screen is cleared before its outputs are set; what that leaves for the multiviewer
  // runs once the list is released, on every way out.
  struct RunMVR {
    ~RunMVR() { BUSL_ScreenRunMVRActions(); }
  } runMVR;
  int lastId = -1;
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(item)) {
      LOG_ERROR("screen == null\n");
      return Refuse(p, ERR_F_VERIFYREQERROR);
    }
    // -1 (or no id) lets the list pick the lowest free one.
    int32_t id = -1;
    if (MIO_JSON_HasKey(item, "screenId") && !NeedInt(p, item, "screenId", id, -1, kScreenIdMax)) return 0;
    for (const char* key : {"mosaic", "screenInterfaces"})
      if (!MIO_JSON_HasKey(item, key)) return Refuse(p, ERR_F_VERIFYREQERROR);
    if (!TextOk(p, item, "name") || !TextOk(p, item, "createTime")) return 0;
    if (!InterfacesFit(p, MIO_JSON_GetObjectItem(item, "screenInterfaces"))) return 0;
    if (!MemberFits(p, kOutModeTemplate, "mosaic", MIO_JSON_GetObjectItem(item, "mosaic"))) return 0;
    MIO_JSONPtr general(MIO_JSON_CreateObject());
    if (!general) return Refuse(p, ERR_F_INNERERROR);
    for (const char* key : {"name", "createTime"})
      if (MIO_JSON* v = MIO_JSON_DetachItemFromObject(item, key)) MIO_JSON_AddItemToObject(general.get(), key, v);
    MIO_JSON_DeleteItemFromObject(item, "general");
    MIO_JSON_AddItemToObject(item, "general", general.release());
    MIO_JSONPtr mosaic = Detach(item, "mosaic", "mosaic");
    MIO_JSONPtr interfaces = Detach(item, "screenInterfaces", "screenInterfaces");
    if (!mosaic || !interfaces) return Refuse(p, ERR_F_INNERERROR);
    // The settings a screen record keeps (ids are checked above).
    MIO_JSONPtr check(MIO_JSON_Copy(item));
    if (!check) return Refuse(p, ERR_F_INNERERROR);
    MIO_JSON_DeleteItemFromObject(check.get(), "screenId");
    MIO_JSON_DeleteItemFromObject(check.get(), "deviceId");
    if (!FitsTemplate(p, kScreenTemplate, check.get())) return 0;
    // Outputs out of range, named twice or shown by another screen are a refused value; the
    // list checks them again under its own lock.
    {
      ListLock lists(false);
      if (list->OutputIsUsed(id, interfaces.get()) != 0) return Refuse(p, ERR_F_IDERROR);
    }
    if (id >= 0) {
      MIO_JSON_DeleteItemFromObject(item, "screenId");
      MIO_JSON_AddItemToObject(item, "screenId", MIO_JSON_CreateNumber(id));
    }
    int made = -1;
    if (!list->CreateScreen(item, mosaic.get(), interfaces.get(), &made)) {
      LOG_ERROR("create screen failed");
      return Refuse(p, ERR_F_INNERERROR);
    }
    lastId = made;
  }
  if (lastId < 0) return Refuse(p, ERR_F_VERIFYREQERROR);
  return DAT_AckIdJsonData(p, lastId);
}

int ParserScreen_Delete_W(DAT_ProtocolOrvo* p) {
  LOG_INFO("Handle command Screen_Delete_W");
  BUSL_ScreenListManage* list = Screens();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) {
    LOG_ERROR("NULL == JsonRootArray");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!cJSON_IsObject(item)) {
      LOG_ERROR("NULL == pNode");
      return Refuse(p, ERR_F_VERIFYREQERROR);
    }
    int32_t device = 0, id = 0;
    if (IntMember(item, "deviceId", device) != Got::Ok) {
      LOG_ERROR("NULL == ptemp1");
      return Refuse(p, ERR_F_VERIFYREQERROR);
    }
    if (!NeedScreenId(p, item, id, ERR_F_VERIFYREQERROR)) {
      if (!MIO_JSON_HasKey(item, "screenId")) LOG_ERROR("NULL == ptemp2");
      return 0;
    }
    if (list->DeleteScreen(id) == 0) return Refuse(p, ERR_F_IDERROR);
  }
  return 1;
}

// Changes one screen under the list's read lock and the screen's write lock.
template <typename Apply>
int ScreenWrite(DAT_ProtocolOrvo* p, Apply apply, bool screenWriteLock = true) {
  return ForEachItem(p, ERR_F_VERIFYREQERROR, [&](MIO_JSON* item) {
    int32_t id = 0;
    if (!NeedScreenId(p, item, id)) return false;
    ListLock lists(false);
    BUSL_ScreenManage* s = lists.list() ? lists.list()->SearchScreen(id) : nullptr;
    if (!s) return Refuse(p, ERR_F_IDERROR) != 0;
    if (!screenWriteLock) return apply(item, s);
    ScreenLock lock(s, true);
    return apply(item, s);
  });
}

int ParserScreen_General_W(DAT_ProtocolOrvo* p) {
  const int r = ForEachItem(p, ERR_F_VERIFYREQERROR, [p](MIO_JSON* item) {
    int32_t device = 0, id = 0;
    if (IntMember(item, "deviceId", device) != Got::Ok || !MIO_JSON_HasKey(item, "name"))
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!NeedScreenId(p, item, id, ERR_F_VERIFYREQERROR)) return false;
    if (!TextOk(p, item, "name")) return false;
    const MIO_JSON* name = MIO_JSON_GetObjectItem(item, "name");
    ListLock lists(true);
    BUSL_ScreenManage* s = lists.list() ? lists.list()->SearchScreen(id) : nullptr;
    if (!s) return Refuse(p, ERR_F_IDERROR) != 0;
    ScreenLock lock(s, true);
    if (!s->ScreenData) return Refuse(p, ERR_F_INNERERROR) != 0;
    // A name the record cannot hold is refused, never cut; one that cannot be saved is not
    // taken.
    if (!s->ScreenData->SetObjectString("general", "name", name->valuestring)) return Refuse(p, ERR_F_IDERROR) != 0;
    if (!s->ScreenData->Save()) {
      LOG_ERROR("screen.json of screen %d not saved", id);
      s->ScreenData->SetObjectString("general", "name", s->name);
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    snprintf(s->name, sizeof s->name, "%s", name->valuestring);
    s->UpdateScreenGeneral();
    return true;
  });
  BUSL_ScreenRunMVRActions();
  return r;
}

int ParserScreen_OutputMode_W(DAT_ProtocolOrvo* p) {
  ListLock lists(false);
  BUSL_ScreenListManage* list = lists.list();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  const int r = ForEachItem(p, ERR_F_IDERROR, [p, list](MIO_JSON* item) {
    int32_t id = 0;
    if (!NeedScreenId(p, item, id)) return false;
    for (const char* key : {"mosaic", "screenInterfaces"})
      if (!MIO_JSON_HasKey(item, key)) return Refuse(p, ERR_F_IDERROR) != 0;
    if (!InterfacesFit(p, MIO_JSON_GetObjectItem(item, "screenInterfaces"))) return false;
    if (!MemberFits(p, kOutModeTemplate, "mosaic", MIO_JSON_GetObjectItem(item, "mosaic"))) return false;
    MIO_JSONPtr mosaic = Detach(item, "mosaic", "mosaic");
    MIO_JSONPtr interfaces = Detach(item, "screenInterfaces", "screenInterfaces");
    if (!mosaic || !interfaces) return Refuse(p, ERR_F_INNERERROR) != 0;
    BUSL_ScreenManage* s = list->SearchScreen(id);
    if (!s) return Refuse(p, ERR_F_INNERERROR) != 0;
    if (list->OutputIsUsed(id, interfaces.get()) != 0) return Refuse(p, ERR_F_IDERROR) != 0;
    s->UpdateScreenOutMode(mosaic.get(), interfaces.get());
    return true;
  });
  lists.Release();
  BUSL_ScreenRunMVRActions();
  if (r) {
    LOG_INFO("COMMAND [Screen_OutputMode_W] Parser Ok\n");
    p->Ack = ERR_F_ACKOK;
  } else {
    LOG_ERROR("COMMAND [Screen_OutputMode_W] Parser ERROR!!!\n");
  }
  return r;
}

int ParserScreen_AddOuput_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t o = 0;
    if (MIO_JSON_HasKey(item, "outputId")) {
      if (!NeedInt(p, item, "outputId", o, 0, kOutputNone)) return false;
      if (o >= kOutputCount && o != kOutputNone) return Refuse(p, ERR_F_IDERROR) != 0;
    }
    return s->AddOutput(item) != 0 || Refuse(p, ERR_F_INNERERROR) != 0;
  });
}

int ParserScreen_RemoveOuput_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t o = 0;
    if (!NeedInt(p, item, "outputId", o, 0, kOutputCount - 1)) return false;
    return s->RemoveOutput(static_cast<uint8_t>(o)) != 0 || Refuse(p, ERR_F_INNERERROR) != 0;
  });
}

int ParserScreen_FTB_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t type = 0;
    if (!NeedInt(p, item, "type", type, 0, 1)) return false;
    return s->SetFTB(type != 0) == 0 || Refuse(p, ERR_F_INNERERROR) != 0;
  });
}

int ParserScreen_Freeze_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t enable = 0;
    if (!NeedInt(p, item, "enable", enable, 0, 1)) return false;
    s->pgm_freeze = static_cast<uint8_t>(enable);
    return s->PGMFreeze() == 0 || Refuse(p, ERR_F_INNERERROR) != 0;
  });
}

int ParserScreen_BKG_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t bkg = 0, enable = 0;
    if (!NeedInt(p, item, "bkgId", bkg, 0, kBKGMaxId) || !NeedInt(p, item, "enable", enable, 0, 1)) {
      LOG_ERROR("ParserScreen_BKG_W");
      return false;
    }
    const int r = enable ? s->AddImage(static_cast<uint16_t>(bkg), static_cast<uint8_t>(enable), 0)
                         : s->diable_image_bkg_output_only();
    return r != 0 || Refuse(p, ERR_F_INNERERROR) != 0;
  });
}

int ParserScreen_ClearAllLayers(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return Refuse(p, ERR_F_IDERROR);
  return ScreenWrite(
      p, [](MIO_JSON*, BUSL_ScreenManage* s) { return s->ClearScreenAllLayers() == 0; }, false);
}

// The non-time rows: the list's read lock for the whole command; a missing "screenId" names no
// screen.
template <typename Apply>
int NonTimeWrite(DAT_ProtocolOrvo* p, Apply apply) {
  ListLock lists(false);
  BUSL_ScreenListManage* list = lists.list();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  return ForEachItem(p, ERR_F_INNERERROR, [&](MIO_JSON* item) {
    int32_t id = 255;
    const Got g = IntMember(item, "screenId", id);
    if (g != Got::Ok && g != Got::Missing) return Refuse(p, CodeOf(g, ERR_F_IDERROR)) != 0;
    BUSL_ScreenManage* s = id >= 0 && id <= kScreenIdMax ? list->SearchScreen(id) : nullptr;
    if (!s) {
      LOG_ERROR("pScreen == NULL");
      return Refuse(p, ERR_F_IDERROR) != 0;
    }
    ScreenLock lock(s, true);
    if (apply(item, s) == 0) return true;
    // A refusal of the request keeps its own code; the operation's failure is 7.
    if (p->Ack == ERR_F_ACKOK) Refuse(p, ERR_F_INNERERROR);
    return false;
  });
}

int ParserScreen_NonTimePlay(DAT_ProtocolOrvo* p) {
  return NonTimeWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    int32_t en = 0, manual = 0;
    if (!NeedInt(p, item, "enNonTime", en, 0, 1, ERR_F_VERIFYREQERROR)) return 1;
    if (MIO_JSON_HasKey(item, "manualPlay") && !NeedInt(p, item, "manualPlay", manual, 0, 1)) return 1;
    return Func_SetScreenNonTimePlay(s, item);
  });
}

int ParserScreen_AutomaticPlay_W(DAT_ProtocolOrvo* p) {
  return NonTimeWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    const MIO_JSON* layers = MIO_JSON_GetObjectItem(item, "layers");
    if (!cJSON_IsArray(layers)) {
      Refuse(p, ERR_F_VERIFYREQERROR);
      return 1;
    }
    const int n = MIO_JSON_GetArraySize(layers);
    for (int i = 0; i < n; ++i) {
      const MIO_JSON* l = MIO_JSON_GetArrayItem(layers, i);
      const MIO_JSON* source = MIO_JSON_GetObjectItem(l, "source");
      if (!cJSON_IsObject(l) || !cJSON_IsObject(source)) {
        Refuse(p, ERR_F_VERIFYREQERROR);
        return 1;
      }
      int32_t type = 0, input = 0;
      if (!NeedInt(p, source, "sourceType", type, SOURCE_IDLE, SOURCE_MOSAIC, ERR_F_VERIFYREQERROR)) return 1;
      if (type < SOURCE_IPC && !NeedInt(p, source, "inputId", input, 0, 159, ERR_F_VERIFYREQERROR)) return 1;
      if (!FitsTemplate(p, kLayerTemplate, l)) return 1;
    }
    return Func_LayersAutomaticPlay(s, item);
  });
}

// A setting written to each screen named, under the list's lock for the whole command (its
// write lock with listWrite): apply checks an item and sets last to what the screen's
// operation returns. The last operation answers: 7 where it failed.
template <typename Apply>
int LastSetWrite(DAT_ProtocolOrvo* p, bool listWrite, Apply apply) {
  ListLock lists(listWrite);
  BUSL_ScreenListManage* list = lists.list();
  if (!list) return Refuse(p, ERR_F_INNERERROR);
  int last = 0;
  const int r = ForEachItem(p, ERR_F_VERIFYREQERROR, [&](MIO_JSON* item) {
    int32_t id = 0;
    if (!NeedScreenId(p, item, id)) return false;
    BUSL_ScreenManage* s = list->SearchScreen(id);
    if (!s) return Refuse(p, ERR_F_IDERROR) != 0;
    return apply(item, s, last);
  });
  if (!r) return 0;
  return last == 0 || Refuse(p, ERR_F_INNERERROR) != 0;
}

int ParserScreen_GenlockPhase_W(DAT_ProtocolOrvo* p) {
  return LastSetWrite(p, false, [p](MIO_JSON* item, BUSL_ScreenManage* s, int& last) {
    MIO_JSON_DeleteItemFromObject(item, "screenId");
    MIO_JSON_DeleteItemFromObject(item, "deviceId");
    // An offset beyond 32 bits would be stored clamped: refused here.
    int32_t v = 0;
    if (MIO_JSON_HasKey(item, "phaseOffset") && !NeedInt(p, item, "phaseOffset", v, INT32_MIN, INT32_MAX)) return false;
    if (!MemberFits(p, kScreenTemplate, "genlockPhase", item)) return false;
    ScreenLock lock(s, true);
    last = s->SetScreenGenlockPhase(item);
    return true;
  });
}

int ParserScreen_Gamma_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(
      p,
      [p](MIO_JSON* item, BUSL_ScreenManage* s) {
        int32_t gamma = 0;
        if (!NeedInt(p, item, "gamma", gamma, 0, 65535)) return false;
        {
          // The screen's own value; the picture operation takes the screen's lock itself.
          ScreenLock lock(s, true);
          if (!s->ScreenData || !s->ScreenData->SetInt("gamma", gamma)) return Refuse(p, ERR_F_IDERROR) != 0;
          if (!s->ScreenData->SaveDataToJSON((s->path + "screen.json").c_str()))
            return Refuse(p, ERR_F_INNERERROR) != 0;
        }
        MIO_JSONPtr wrap(MIO_JSON_Parse(("{\"gamma\":{\"gamma\":" + std::to_string(gamma) + "}}").c_str()));
        if (!wrap) return Refuse(p, ERR_F_INNERERROR) != 0;
        return s->UpdataScreenGamma(wrap.get()) || Refuse(p, ERR_F_INNERERROR) != 0;
      },
      false);
}

int ParserScreen_ImageQuality_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(
      p,
      [p](MIO_JSON* item, BUSL_ScreenManage* s) {
        MIO_JSON_DeleteItemFromObject(item, "deviceId");
        MIO_JSON_DeleteItemFromObject(item, "screenId");
        if (!MemberFits(p, kImageQualityTemplate, "imageQuality", item)) return false;
        MIO_JSONPtr wrap(MIO_JSON_CreateObject());
        MIO_JSON* copy = MIO_JSON_Copy(item);
        if (!wrap || !copy) {
          MIO_JSON_Delete(copy);
          return Refuse(p, ERR_F_INNERERROR) != 0;
        }
        MIO_JSON_AddItemToObject(wrap.get(), "imageQuality", copy);
        return s->UpdateScreenImageQuality(wrap.get()) || Refuse(p, ERR_F_INNERERROR) != 0;
      },
      false);
}

template <typename Apply>
int CellWrite(DAT_ProtocolOrvo* p, Apply apply) {
  ListLock lists(false);
  return ForEachItem(p, ERR_F_INNERERROR, apply);
}

int ParserScreen_CellListUpdate_W(DAT_ProtocolOrvo* p) {
  int id = 255;
  const int r = CellWrite(p, [&](MIO_JSON* item) {
    id = update_screens_layer_cell_template(item);
    return id >= 0 || Refuse(p, ERR_F_IDERROR) != 0;
  });
  return r ? DAT_AckIdJsonData(p, id) : 0;
}

int ParserScreen_CellListDelete_W(DAT_ProtocolOrvo* p) {
  return CellWrite(p, [p](MIO_JSON* item) {
    return delete_screens_layer_cell(item) == 0 || Refuse(p, ERR_F_IDERROR) != 0;
  });
}

int ParserScreen_OSD_R(DAT_ProtocolOrvo* p) {
  return ScreenRecordReply(p, [](BUSL_ScreenManage* s) {
    return s->OSD && s->OSD->OSDData ? s->OSD->OSDData->DataToJson() : nullptr;
  });
}

// The OSD operation takes the screen's write lock itself.
int ParserScreen_OSD_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(
      p,
      [p](MIO_JSON* item, BUSL_ScreenManage* s) {
        switch (s->UpdateScreenOSD(item)) {
          case 0: return true;
          case kOSDBadRequest: return Refuse(p, ERR_F_IDERROR) != 0;
          case kOSDTextRefused: return Refuse(p, ERR_F_OVERBUFFER) != 0;
          case kOSDFailed: return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
          default: return Refuse(p, ERR_F_INNERERROR) != 0;
        }
      },
      false);
}

// ---- sending cards: brightness, HDR and 3D -------------------------------------------------

// A member within lo..hi: missing (when required) answers 16, mistyped or out of range 2.
bool SenderValue(DAT_ProtocolOrvo* p, const MIO_JSON* o, const char* key, int32_t lo, int32_t hi, bool required) {
  int32_t v = 0;
  const Got g = IntMember(o, key, v);
  if (g == Got::Missing) return !required || Refuse(p, ERR_F_IDERROR) != 0;
  if (g == Got::Ok && v >= lo && v <= hi) return true;
  Refuse(p, ERR_F_VERIFYREQERROR);
  return false;
}

// A read of one screen answered by one object: "deviceId", "screenId", then what fill adds.
template <typename Fill>
int ScreenReply(DAT_ProtocolOrvo* p, Fill fill) {
  ListLock lists(false);
  BUSL_ScreenManage* s = ReadTarget(p, lists.list(), false);
  if (!s) return 0;
  ScreenLock lock(s, false);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply, s->screenId);
  if (!o || !fill(o, s)) return Refuse(p, ERR_F_INNERERROR);
  return DAT_PrintReply(p, reply.get());
}

int ParserScreen_Brightness_R(DAT_ProtocolOrvo* p) {
  return ScreenReply(p, [](MIO_JSON* o, BUSL_ScreenManage* s) {
    cJSON_AddNumberToObject(o, "brightness", s->brightness);
    return true;
  });
}

int ParserScreen_Brightness_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    if (!SenderValue(p, item, "brightness", 0, 100, true)) return false;
    s->brightness = static_cast<uint8_t>(MIO_JSON_GetObjectItem(item, "brightness")->valueint);
    s->SetScreenBrightness();
    return true;
  });
}

int ParserScreen_BrightnessSave_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(p, [p](MIO_JSON* item, BUSL_ScreenManage* s) {
    if (!SenderValue(p, item, "brightness", 0, 100, true)) return false;
    s->SetScreenBrightnessSave();
    return true;
  });
}

int ParserScreen_HDR_R(DAT_ProtocolOrvo* p) {
  return ScreenReply(p, [](MIO_JSON* o, BUSL_ScreenManage* s) {
    if (!s->ScreenData) return false;
    for (const char* key : {"hdrEn", "hdrMode", "peakLight", "ambientLight", "lowGray", "modeFlag"})
      cJSON_AddNumberToObject(o, key, s->ScreenData->GetObjectInt("screenHDR", key, 0));
    return true;
  });
}

int ParserScreen_HDR_W(DAT_ProtocolOrvo* p) {
  return ScreenWrite(
      p,
      [p](MIO_JSON* item, BUSL_ScreenManage* s) {
        const struct { const char* key; int32_t lo, hi; } ranges[] = {
            {"hdrEn", 0, 1}, {"hdrMode", 1, 2}, {"peakLight", 100, 10000},
            {"ambientLight", 0, 200}, {"lowGray", 0, 50}, {"modeFlag", 0, 6}};
        for (const auto& r : ranges)
          if (!SenderValue(p, item, r.key, r.lo, r.hi, false)) return false;
        MIO_JSON_DeleteItemFromObject(item, "screenId");
        MIO_JSON_DeleteItemFromObject(item, "deviceId");
        ScreenLock lock(s, true);
        return s->SetScreenHDRMode(item) == 0 || Refuse(p, ERR_F_INNERERROR) != 0;
      },
      false);
}

int ParseScreen_3D_config_R(DAT_ProtocolOrvo* p) {
  return ScreenRecordReply(p, [](BUSL_ScreenManage* s) {
    return s->ScreenData ? s->ScreenData->GetObject("screen3D") : nullptr;
  });
}

int ParserScreen_3D_config_W(DAT_ProtocolOrvo* p) {
  return LastSetWrite(p, true, [p](MIO_JSON* item, BUSL_ScreenManage* s, int& last) {
    MIO_JSONPtr arg(MIO_JSON_CreateObject());
    MIO_JSON* copy = MIO_JSON_Copy(item);
    if (!arg || !copy) {
      MIO_JSON_Delete(copy);
      return Refuse(p, ERR_F_INNERERROR) != 0;
    }
    MIO_JSON_AddItemToObject(arg.get(), "screen3D", copy);
    ScreenLock lock(s, true);
    last = s->SetScreen3DMode(arg.get());
    return true;
  });
}

const DAT_ProcessorStru processorStru[] = {
    {0x00, ParserScreen_All_R, nullptr, nullptr, nullptr},
    {0x01, ParserScreen_FullDetail_R, nullptr, nullptr, nullptr},
    {0x02, nullptr, ParserScreen_Create_W, nullptr, nullptr},
    {0x03, nullptr, ParserScreen_Delete_W, nullptr, nullptr},
    {0x04, ParserScreen_General_R, ParserScreen_General_W, nullptr, nullptr},
    {0x05, ParserScreen_OutputMode_R, ParserScreen_OutputMode_W, nullptr, nullptr},
    {0x06, nullptr, nullptr, nullptr, nullptr},
    {0x07, nullptr, ParserScreen_AddOuput_W, nullptr, nullptr},
    {0x08, nullptr, ParserScreen_RemoveOuput_W, nullptr, nullptr},
    {0x09, nullptr, ParserScreen_FTB_W, nullptr, nullptr},
    {0x0a, nullptr, ParserScreen_Freeze_W, nullptr, nullptr},
    {0x0b, nullptr, ParserScreen_BKG_W, nullptr, nullptr},
    {0x0c, ParserScreen_OSD_R, ParserScreen_OSD_W, nullptr, nullptr},
    {0x0d, nullptr, ParserScreen_Gamma_W, nullptr, nullptr},
    {0x0e, nullptr, ParserScreen_ImageQuality_W, nullptr, nullptr},
    {0x0f, nullptr, nullptr, nullptr, nullptr},
    {0x10, ParserScreen_Brightness_R, ParserScreen_Brightness_W, nullptr, nullptr},
    {0x11, nullptr, ParserScreen_ClearAllLayers, nullptr, nullptr},
    {0x12, nullptr, ParserScreen_NonTimePlay, nullptr, nullptr},
    {0x13, ParserScreen_NonTimeFullDetail_R, nullptr, nullptr, nullptr},
    {0x14, ParserScreen_HDR_R, ParserScreen_HDR_W, nullptr, nullptr},
    {0x15, ParseScreen_3D_config_R, ParserScreen_3D_config_W, nullptr, nullptr},
    {0x17, nullptr, ParserScreen_BrightnessSave_W, nullptr, nullptr},
    {0x18, ParserScreen_GenlockPhase_R, ParserScreen_GenlockPhase_W, nullptr, nullptr},
    {0x19, nullptr, ParserScreen_AutomaticPlay_W, nullptr, nullptr},
    {0x20, ParserScreen_BriefList_R, nullptr, nullptr, nullptr},
    {0x27, ParserScreen_CellList_R, nullptr, nullptr, nullptr},
    {0x28, nullptr, ParserScreen_CellListUpdate_W, nullptr, nullptr},
    {0x29, nullptr, ParserScreen_CellListDelete_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_Screen_Init() { return DAT_RegisterProcessor(kScreenBase, processorStru); }
