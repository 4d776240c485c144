// Layer class commands (class 5): list, read and change layers of a screen, create, delete,
// order, freeze and lock them.
#include "DAT/DAT_ProtocolLayer.h"

#include <cstring>
#include <string>

#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kLayerBase = 5;

int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }

BUSL_ScreenListManage* Screens() {
  return gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr;
}

// A refusal with its acknowledge code; the handler returns 0.
int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

bool IntMember(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}

// The ids every write item carries: deviceId (any value), screenId and layerId.
bool ItemIds(const MIO_JSON* item, int32_t& screenId, int32_t& layerId, bool needLayer = true) {
  int32_t device = 0;
  if (!IntMember(item, "deviceId", device) || !IntMember(item, "screenId", screenId)) return false;
  return !needLayer || IntMember(item, "layerId", layerId);
}

bool IdsInRange(int32_t screenId, int32_t layerId) {
  return screenId >= 0 && screenId <= kScreenIdMax && layerId >= 0 && layerId <= kLayerMaxId;
}

// Values a client may give a window: whole numbers, a size of at least one pixel.
bool WindowValid(const MIO_JSON* w) {
  if (!cJSON_IsObject(w)) return false;
  for (const char* key : {"x", "y", "width", "height"}) {
    if (!MIO_JSON_HasKey(w, key)) continue;
    int32_t v = 0;
    if (!IntMember(w, key, v)) return false;
    const bool size = key[0] == 'w' || key[0] == 'h';
    if (size ? (v < 1 || v > 65535) : (v < -65535 || v > 65535)) return false;
  }
  return true;
}

// A source a layer can show: idle, an input 0..159 (with a crop 0..255), an IP stream or a
// montage (those are checked against the catalogue by the layer).
bool SourceValid(const MIO_JSON* s) {
  if (!cJSON_IsObject(s)) return false;
  int32_t type = 0, input = 0, crop = 255;
  if (!IntMember(s, "sourceType", type)) return false;
  if (type != SOURCE_IDLE && type != SOURCE_INPUT && type != SOURCE_IPC && type != SOURCE_MOSAIC)
    return false;
  if (MIO_JSON_HasKey(s, "inputId") && !IntMember(s, "inputId", input)) return false;
  if (type == SOURCE_INPUT && (!MIO_JSON_HasKey(s, "inputId") || input < 0 || input > 159))
    return false;
  if (MIO_JSON_HasKey(s, "cropId") && (!IntMember(s, "cropId", crop) || crop < 0 || crop > 255))
    return false;
  for (const char* key : {"streamId", "originalInputId", "originalCropId"}) {
    int32_t v = 0;
    if (MIO_JSON_HasKey(s, key) && (!IntMember(s, key, v) || v < 0 || v > 65535)) return false;
  }
  return true;
}

// General settings a client may change here; ids and z-order have their own commands.
bool GeneralValid(const MIO_JSON* g) {
  if (!cJSON_IsObject(g)) return false;
  if (MIO_JSON_HasKey(g, "name") && !cJSON_IsString(MIO_JSON_GetObjectItem(g, "name"))) return false;
  for (const char* key : {"isBackground", "isFreeze", "lock"}) {
    const MIO_JSON* v = MIO_JSON_GetObjectItem(g, key);
    int32_t n = 0;
    if (v && !cJSON_IsBool(v) && (!IntMember(g, key, n) || n < 0 || n > 1)) return false;
  }
  int32_t flip = 0;
  if (MIO_JSON_HasKey(g, "flipType") && (!IntMember(g, "flipType", flip) || flip < 0 || flip > 3))
    return false;
  return true;
}

// Screen list read lock, the screen, its lock and the addressed layer set for one command.
class LayerTarget {
 public:
  LayerTarget(int screenId, bool write) : list_(Screens()), write_(write) {
    if (!list_) return;
    list_->PermitRead();
    screen_ = list_->SearchScreen(screenId);
    if (!screen_) {
      LOG_ERROR("pScreenManage is NULL");
      return;
    }
    if (write_) screen_->PermitWrite();
    else screen_->PermitRead();
    set_ = BUSL_ScreenLayerSet(screen_);
  }
  ~LayerTarget() {
    if (screen_) screen_->PermitRelease();
    if (list_) list_->PermitRelease();
  }
  LayerTarget(const LayerTarget&) = delete;
  LayerTarget& operator=(const LayerTarget&) = delete;

  BUSL_ScreenManage* screen() const { return screen_; }
  BUSL_ScenePlayManage* set() const { return set_; }
  BUSL_LayerManage* layer(int id) const {
    BUSL_LayerManage* l = set_ ? set_->SearchLayer(id) : nullptr;
    if (!l) LOG_ERROR("pLayerManage is NULL");
    return l;
  }
  bool listPresent() const { return list_ != nullptr; }

 private:
  BUSL_ScreenListManage* list_;
  BUSL_ScreenManage* screen_ = nullptr;
  BUSL_ScenePlayManage* set_ = nullptr;
  bool write_;
};

MIO_JSONPtr ReplyObject(MIO_JSON** o, int screenId) {
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  MIO_JSON* obj = MIO_JSON_CreateObject();
  if (!array || !obj) {
    MIO_JSON_Delete(obj);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(array.get(), obj);
  cJSON_AddNumberToObject(obj, "deviceId", DeviceId());
  cJSON_AddNumberToObject(obj, "screenId", screenId);
  *o = obj;
  return array;
}

// Read handlers: screen AproArg2, layer AproArg3; screen list and screen read-locked.
template <typename Fill>
int ReadLayer(DAT_ProtocolOrvo* p, bool needLayer, Fill fill) {
  const int screenId = p->App4th.AproArg2;
  const int layerId = p->App4th.AproArg3;
  LayerTarget t(screenId, false);
  if (!t.listPresent()) return Refuse(p, ERR_F_INNERERROR);
  if (!t.screen()) return Refuse(p, ERR_F_IDERROR);
  BUSL_LayerManage* layer = nullptr;
  if (needLayer) {
    layer = t.layer(layerId);
    if (!layer) return Refuse(p, ERR_F_IDERROR);
  }
  MIO_JSON* o = nullptr;
  MIO_JSONPtr reply = ReplyObject(&o, screenId);
  if (!reply) return Refuse(p, ERR_F_INNERERROR);
  if (needLayer) cJSON_AddNumberToObject(o, "layerId", layerId);
  if (!fill(t, layer, o)) return Refuse(p, ERR_F_INNERERROR);
  return DAT_PrintReply(p, reply.get());
}

bool AddRecordObject(BUSL_LayerManage* layer, MIO_JSON* o, const char* key) {
  MIO_JSONPtr record = layer->LayerData->DataToJson();
  MIO_JSON* part = record ? MIO_JSON_DetachItemFromObject(record.get(), key) : nullptr;
  if (!part) return false;
  MIO_JSON_AddItemToObject(o, key, part);
  return true;
}

// Walks the items of a write, each taken from the head of the array.
template <typename Apply>
int ForEachItem(DAT_ProtocolOrvo* p, Apply apply) {
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  while (MIO_JSON* raw = MIO_JSON_TakeItemFromArrayHead(body.get())) {
    MIO_JSONPtr item(raw);
    if (!cJSON_IsObject(item.get())) return Refuse(p, ERR_F_VERIFYREQERROR);
    if (!apply(item.get())) return 0;
  }
  return 1;
}

// General, window and source writes share one road.
int WriteLayerPart(DAT_ProtocolOrvo* p, const char* part) {
  return ForEachItem(p, [&](MIO_JSON* item) {
    int32_t screenId = 0, layerId = 0;
    if (!ItemIds(item, screenId, layerId)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!IdsInRange(screenId, layerId)) return Refuse(p, ERR_F_IDERROR) != 0;
    MIO_JSON_DeleteItemFromObject(item, "deviceId");
    MIO_JSON_DeleteItemFromObject(item, "screenId");
    MIO_JSON_DeleteItemFromObject(item, "layerId");
    const bool isGeneral = strcmp(part, "general") == 0;
    if (isGeneral) {
      // The z-order list keeps z-orders and ids; they change through their own commands.
      MIO_JSON_DeleteItemFromObject(item, "zorder");
      MIO_JSON_DeleteItemFromObject(item, "layerId");
    }
    const bool valid = isGeneral                    ? GeneralValid(item)
                       : strcmp(part, "window") == 0 ? WindowValid(item)
                                                     : SourceValid(item);
    if (!valid) return Refuse(p, cJSON_IsObject(item) ? ERR_F_IDERROR : ERR_F_VERIFYREQERROR) != 0;

    LayerTarget t(screenId, true);
    if (!t.listPresent()) return Refuse(p, ERR_F_INNERERROR) != 0;
    if (!t.screen()) return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_LayerManage* layer = t.layer(layerId);
    if (!layer) return Refuse(p, ERR_F_IDERROR) != 0;
    MIO_JSONPtr wrapped(MIO_JSON_CreateObject());
    if (!wrapped) return Refuse(p, ERR_F_INNERERROR) != 0;
    MIO_JSON_AddItemToObject(wrapped.get(), part, MIO_JSON_Copy(item));
    if (t.screen()->en_non_time == 1) {
      layer->setNonTimeLayer(wrapped.get(), layerId);
      return true;
    }
    const bool isSource = strcmp(part, "source") == 0;
    const int r = isSource ? layer->LayerSourceChg(wrapped.get(), layerId)
                           : layer->UpdateLayer(wrapped.get(), layerId);
    if (isSource && r == -1) return Refuse(p, ERR_F_IDERROR) != 0;
    // A layer the split could not place shows nothing: the write failed.
    if (r != kCalcPlaced && r != kCalcCrossChanged) return Refuse(p, ERR_F_INNERERROR) != 0;
    return true;
  });
}

// ---- Handlers ------------------------------------------------------------------------------

int ParserLayer_Layers_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, false, [](LayerTarget& t, BUSL_LayerManage*, MIO_JSON* o) {
    MIO_JSON* arr = MIO_JSON_CreateArray();
    if (!arr) return false;
    MIO_JSON_AddItemToObject(o, "screenLayers", arr);
    BUSL_ScenePlayManage* set =
        BUSL_LayerSetOf(t.screen()->ScenePlayManage[t.screen()->PlayPGMIndex ? 1 : 0].get());
    const int count = set && set->p_LayerHead ? set->p_LayerHead->count.load() : 0;
    for (int i = 0; i < count; ++i) {
      BUSL_LayerManage* l = set->ForEachLayer(i);
      if (!l || !l->LayerData) continue;
      char name[34] = "";
      if (!l->LayerData->GetObjectString("general", "name", name, sizeof name)) name[0] = '\0';
      MIO_JSON* e = MIO_JSON_CreateObject();
      if (!e) return false;
      cJSON_AddStringToObject(e, "name", name);
      cJSON_AddNumberToObject(e, "layerId", l->LayerID);
      MIO_JSON_AddItemToArray(arr, e);
    }
    return true;
  });
}

int ParserLayer_FullDetail_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, true, [](LayerTarget&, BUSL_LayerManage* l, MIO_JSON* o) {
    MIO_JSONPtr record = l->LayerData->DataToJson();
    if (!record) return false;
    MIO_JSON* source = MIO_JSON_GetObjectItem(record.get(), "source");
    if (source) {
      const int cap = l->LayerAttr.src_type == SOURCE_INPUT
                          ? l->Chassis().InputCapacity(l->LayerAttr.src_id)
                          : 0;
      cJSON_AddNumberToObject(source, "connectCapacity", cap);
    }
    while (MIO_JSON* child = record->child) {
      MIO_JSON* moved = MIO_JSON_DetachItemViaPointer(record.get(), child);
      MIO_JSON_AddItemToObject(o, moved->string, moved);
    }
    return true;
  });
}

int ParserLayer_General_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, true, [](LayerTarget&, BUSL_LayerManage* l, MIO_JSON* o) {
    return AddRecordObject(l, o, "general");
  });
}

int ParserLayer_LayoutWindow_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, true, [](LayerTarget&, BUSL_LayerManage* l, MIO_JSON* o) {
    return AddRecordObject(l, o, "window");
  });
}

int ParserLayer_Source_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, true, [](LayerTarget&, BUSL_LayerManage* l, MIO_JSON* o) {
    const DAT_DataClass& d = *l->LayerData;
    cJSON_AddNumberToObject(o, "sourceType", d.GetObjectInt("source", "sourceType", 0));
    cJSON_AddNumberToObject(o, "sourceId", d.GetObjectInt("source", "inputId", 0));
    cJSON_AddNumberToObject(o, "cropId", d.GetObjectInt("source", "cropId", 0));
    return true;
  });
}

int ParserLayer_Zorder_R(DAT_ProtocolOrvo* p) {
  return ReadLayer(p, false, [](LayerTarget& t, BUSL_LayerManage*, MIO_JSON* o) {
    MIO_JSON* arr = MIO_JSON_CreateArray();
    if (!arr) return false;
    MIO_JSON_AddItemToObject(o, "layersZOrder", arr);
    BUSL_ScenePlayManage* set = t.set();
    const int count = set && set->p_LayerHead ? set->p_LayerHead->count.load() : 0;
    for (int i = 0; i < count; ++i) {
      BUSL_LayerManage* l = set->ForEachLayer(i);
      if (!l || !l->LayerData) continue;
      MIO_JSON* e = MIO_JSON_CreateObject();
      if (!e) return false;
      cJSON_AddNumberToObject(e, "layerId", l->LayerData->GetObjectInt("general", "layerId", l->LayerID));
      cJSON_AddNumberToObject(e, "zOrder", l->LayerData->GetObjectInt("general", "zorder", 0));
      MIO_JSON_AddItemToArray(arr, e);
    }
    return true;
  });
}

int ParserLayer_General_W(DAT_ProtocolOrvo* p) { return WriteLayerPart(p, "general"); }
int ParserLayer_LayoutWindow_W(DAT_ProtocolOrvo* p) { return WriteLayerPart(p, "window"); }
int ParserLayer_Source_W(DAT_ProtocolOrvo* p) { return WriteLayerPart(p, "source"); }

int ParserLayer_LayerCreat_W(DAT_ProtocolOrvo* p) {
  int newId = -1;
  const int done = ForEachItem(p, [&](MIO_JSON* item) {
    int32_t screenId = 0, unused = 0, layerId = 0;
    if (!ItemIds(item, screenId, unused, false)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    const MIO_JSON* general = MIO_JSON_GetObjectItem(item, "general");
    if (!cJSON_IsObject(general) || !IntMember(general, "layerId", layerId))
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    int32_t zorder = -1;
    if (MIO_JSON_HasKey(general, "zorder") && !IntMember(general, "zorder", zorder))
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    const MIO_JSON* window = MIO_JSON_GetObjectItem(item, "window");
    const MIO_JSON* source = MIO_JSON_GetObjectItem(item, "source");
    if (screenId < 0 || screenId > kScreenIdMax || layerId < -1 || layerId > kLayerMaxId ||
        zorder < -1 || zorder > 255 || !GeneralValid(general) || (window && !WindowValid(window)) ||
        (source && !SourceValid(source)))
      return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_ScreenListManage* list = Screens();
    if (!list) return Refuse(p, ERR_F_INNERERROR) != 0;
    DAT_PermitRead<BUSL_ScreenListManage> guard(*list);
    BUSL_ScreenManage* screen = list->SearchScreen(screenId);
    if (!screen) return Refuse(p, ERR_F_IDERROR) != 0;
    uint32_t id = 0;
    if (!BUSL_ScreenAddLayer(screen, item, &id)) return Refuse(p, ERR_F_INNERERROR) != 0;
    newId = static_cast<int>(id);
    return true;
  });
  if (!done) return 0;
  return DAT_AckIdJsonData(p, newId);
}

int ParserLayer_LayerDelete_W(DAT_ProtocolOrvo* p) {
  LOG_INFO("Handle command LayerDelete");
  return ForEachItem(p, [&](MIO_JSON* item) {
    int32_t screenId = 0, layerId = 0;
    if (!ItemIds(item, screenId, layerId)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!IdsInRange(screenId, layerId)) return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_ScreenListManage* list = Screens();
    if (!list) return Refuse(p, ERR_F_INNERERROR) != 0;
    DAT_PermitRead<BUSL_ScreenListManage> guard(*list);
    BUSL_ScreenManage* screen = list->SearchScreen(screenId);
    if (!screen) return Refuse(p, ERR_F_IDERROR) != 0;
    if (BUSL_ScreenRemoveLayer(screen, layerId, LAYER_IN_PGM) != 1)
      return Refuse(p, ERR_F_INNERERROR) != 0;
    return true;
  });
}

// Z-order, freeze and lock: one value per item on one layer.
template <typename Apply>
int WriteLayerValue(DAT_ProtocolOrvo* p, const char* key, Apply apply) {
  return ForEachItem(p, [&](MIO_JSON* item) {
    int32_t screenId = 0, layerId = 0, value = 0;
    if (!ItemIds(item, screenId, layerId)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    const MIO_JSON* v = MIO_JSON_GetObjectItem(item, key);
    if (cJSON_IsBool(v)) value = cJSON_IsTrue(v) ? 1 : 0;
    else if (!IntMember(item, key, value)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!IdsInRange(screenId, layerId)) return Refuse(p, ERR_F_IDERROR) != 0;
    LayerTarget t(screenId, true);
    if (!t.listPresent()) return Refuse(p, ERR_F_INNERERROR) != 0;
    if (!t.screen()) return Refuse(p, ERR_F_IDERROR) != 0;
    BUSL_LayerManage* layer = t.layer(layerId);
    if (!layer) return Refuse(p, ERR_F_IDERROR) != 0;
    return apply(p, t, layer, value);
  });
}

int ParserLayer_Zorder_W(DAT_ProtocolOrvo* p) {
  return WriteLayerValue(p, "layersZOrderAct",
                         [](DAT_ProtocolOrvo*, LayerTarget& t, BUSL_LayerManage* l, int act) {
                           t.set()->AdjLayerZorder(l, act);
                           return true;
                         });
}

int ParserLayer_Freeze_W(DAT_ProtocolOrvo* p) {
  return WriteLayerValue(p, "enable", [](DAT_ProtocolOrvo* pr, LayerTarget& t, BUSL_LayerManage* l, int en) {
    if (en < 0 || en > 1) return Refuse(pr, ERR_F_IDERROR) != 0;
    if (t.screen()->en_non_time == 1) {
      LOG_DEBUG("----NONTIME Freeze layerID =%d\n", l->LayerID);
      l->SetNonTimeLayerFreeze(en != 0);
    } else {
      l->SetLayerFreeze(en != 0);
    }
    l->Chassis().FpgaGlobalUpdate();
    return true;
  });
}

int ParserLayer_Lock_W(DAT_ProtocolOrvo* p) {
  return WriteLayerValue(p, "lock", [](DAT_ProtocolOrvo* pr, LayerTarget&, BUSL_LayerManage* l, int lock) {
    if (lock < 0 || lock > 1) return Refuse(pr, ERR_F_IDERROR) != 0;
    l->LayerData->SetObjectInt("general", "lock", lock);
    if (!l->Save()) return Refuse(pr, ERR_F_INNERERROR) != 0;
    return true;
  });
}

const DAT_ProcessorStru processorStru[] = {
    {0x00, ParserLayer_Layers_R, nullptr, nullptr, nullptr},
    {0x01, ParserLayer_FullDetail_R, nullptr, nullptr, nullptr},
    {0x02, nullptr, ParserLayer_LayerCreat_W, nullptr, nullptr},
    {0x03, nullptr, ParserLayer_LayerDelete_W, nullptr, nullptr},
    {0x04, ParserLayer_General_R, ParserLayer_General_W, nullptr, nullptr},
    {0x05, ParserLayer_LayoutWindow_R, ParserLayer_LayoutWindow_W, nullptr, nullptr},
    {0x06, ParserLayer_Source_R, ParserLayer_Source_W, nullptr, nullptr},
    {0x07, ParserLayer_Zorder_R, nullptr, nullptr, nullptr},
    {0x09, nullptr, ParserLayer_Freeze_W, nullptr, nullptr},
    {0x08, nullptr, ParserLayer_Zorder_W, nullptr, nullptr},
    {0x0a, nullptr, ParserLayer_Lock_W, nullptr, nullptr},
};

}  // namespace

int DAT_Protocol_Layer_Init() { return DAT_RegisterProcessor(kLayerBase, processorStru); }
