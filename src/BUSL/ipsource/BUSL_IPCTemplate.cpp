// Montage templates of the IP source catalogue: streams placed on a montage output of a
// decoding card in montage mode, their files, their crops and their decoders.
#include <algorithm>
#include <cstdio>

#include "BUSL/ipsource/BUSL_IPCCropManage.h"
#include "BUSL/ipsource/BUSL_IPCFiles.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {
bool Int(const MIO_JSON* o, const char* key, int32_t& out) {
  return MIO_JSON_TryGetObjectItemInt(o, key, out);
}
void SetNumber(MIO_JSON* obj, const char* key, double v) {
  MIO_JSON* n = MIO_JSON_CreateNumber(v);
  if (!MIO_JSON_ReplaceItemInObjectCaseSensitive(obj, key, n) && !MIO_JSON_AddItemToObject(obj, key, n))
    MIO_JSON_Delete(n);
}
void SetText(MIO_JSON* obj, const char* key, const std::string& v) {
  MIO_JSON_DeleteItemFromObjectCaseSensitive(obj, key);
  MIO_JSON_AddItemToObject(obj, key, MIO_JSON_CreateString(v.c_str()));
}
std::string Str(const DAT_DataClass* d, const char* key) {
  char buf[257] = {};
  d->GetString(key, buf, sizeof(buf));
  return buf;
}

// A template request's stream list: objects with an integer stream id 0..65534, a decoder
// index 0..63 and a rectangle of whole numbers.
int CheckTemplateStreams(const MIO_JSON* list) {
  if (!list) return 0;
  if (!cJSON_IsArray(list)) return -1;
  for (const MIO_JSON* e = list->child; e; e = e->next) {
    int32_t v = 0;
    if (!cJSON_IsObject(e) || !Int(e, "streamId", v)) return -1;
    if (v < 0 || v > kIPCMaxId) return ret_value_refused;
    if (MIO_JSON_HasKey(e, "index")) {
      if (!Int(e, "index", v)) return -1;
      if (v < 0 || v >= kIPCDecoderCount) return ret_value_refused;
    }
    for (const char* key : {"x", "y", "width", "height"}) {
      if (!MIO_JSON_HasKey(e, key)) continue;
      if (!Int(e, key, v)) return -1;
      if (v < 0 || v > 65535) return ret_value_refused;
    }
  }
  return 0;
}
}  // namespace

IPCTemplateSource_t::IPCTemplateSource_t() = default;
IPCTemplateSource_t::~IPCTemplateSource_t() = default;

templateNode_t* IPCTemplateSource_t::searchNodeById(int streamId) {
  if (streamId < 0 || streamId > 65535) return nullptr;
  for (auto& n : p_StreamLinkHead)
    if (n->p_codeStream && n->p_codeStream->streamId == streamId) return n.get();
  return nullptr;
}

int IPCTemplateSource_t::UpdateUsedStatus(int used) {
  MIO_JSONPtr file(MIO_JSON_FromFile(fileName.c_str()));
  if (!file) {
    LOG_ERROR(">>IPC-- p_templateJson isn`t exist");
    return -1;
  }
  isUsed = used ? 1 : 0;
  SetText(file.get(), "name", name);
  SetNumber(file.get(), "isUsed", isUsed);
  return BUSL_IPCWriteJson(fileName, file.get()) ? 0 : -1;
}

int BUSL_IPCListManage_t::UpdateUsedStatus(IPCTemplateSource_t* t, int used) {
  if (!t || t->UpdateUsedStatus(used) != 0) return -1;
  for (auto& n : t->p_StreamLinkHead) {
    codeStream_t* s = n->p_codeStream;
    s->streamData->SetInt("slotId", t->slot_id);
    s->streamData->SetInt("videoMode", 0);
    SaveStream(s);
  }
  return 0;
}

IPCTemplateSource_t* BUSL_IPCListManage_t::LoadTemplate(const std::string& dir, int id) {
  const std::string file = dir + "/source.json";
  MIO_JSONPtr j(MIO_JSON_FromFile(file.c_str()));
  int32_t slot = -1, montage = -1, used = 0;
  if (!j || !Int(j.get(), "slotId", slot) || !Int(j.get(), "montageId", montage) || slot < 0 ||
      slot >= kIPCSlotCount || montage < 0 || montage > 1 ||
      CheckTemplateStreams(MIO_JSON_GetObjectItem(j.get(), "streamList")) != 0) {
    LOG_ERROR(">>IPC-- template file %s refused", file.c_str());
    return nullptr;
  }
  Int(j.get(), "isUsed", used);
  auto t = std::make_unique<IPCTemplateSource_t>();
  t->path = dir;
  t->fileName = file;
  t->templateId = id;
  t->slot_id = static_cast<uint8_t>(slot);
  t->montageId = static_cast<uint8_t>(montage);
  t->inputId = static_cast<uint8_t>(IPCInputBase(slot) + 2 * montage + 1);
  t->isUsed = used ? 1 : 0;
  if (const char* n = BUSL_IPCStr(j.get(), "name"); n && *n) t->name = std::string(n).substr(0, 255);
  const MIO_JSON* list = MIO_JSON_GetObjectItem(j.get(), "streamList");
  for (const MIO_JSON* e = list ? list->child : nullptr; e; e = e->next) {
    int32_t sid = -1, index = 0, v = 0;
    Int(e, "streamId", sid);
    codeStream_t* s = FindStream(sid);
    if (!s) {
      LOG_ERROR("sourceId:%d isn`t find", sid);
      continue;
    }
    if (s->layerCount != 0 || t->searchNodeById(sid)) continue;
    auto n = std::make_unique<templateNode_t>();
    n->p_templateSource = t.get();
    n->p_codeStream = s;
    decodeDisplay_t& d = n->decodeDisplay;
    d.source_id = sid;
    d.slot_id = t->slot_id;
    d.template_id = static_cast<uint16_t>(id);
    d.montageId = montage;
    d.input_id = t->inputId;
    Int(e, "index", index);
    d.index = static_cast<uint8_t>(index);
    if (Int(e, "x", v)) d.size_pos.h_start = v;
    if (Int(e, "y", v)) d.size_pos.v_start = v;
    if (Int(e, "width", v)) d.size_pos.h_width = static_cast<uint32_t>(v);
    if (Int(e, "height", v)) d.size_pos.v_width = static_cast<uint32_t>(v);
    s->streamData->SetInt("videoMode", 0);
    s->streamData->SetInt("slotId", t->slot_id);
    SaveStream(s);
    if (t->isUsed) s->montage[montage] = n.get();
    t->p_StreamLinkHead.push_back(std::move(n));
  }
  t->cropList = BUSL_CreateCropManageStruct();
  t->cropList->Init(dir + "/Crop", t.get());
  t->cropList->screens = peers.screens;
  t->cropList->Load();
  IPCTemplateSource_t* raw = t.get();
  p_TemplateHead.push_back(std::move(t));
  return raw;
}

void BUSL_IPCListManage_t::LoadTemplates() {
  const std::string root = path + "montage";
  std::vector<std::pair<int, std::string>> dirs;
  for (const std::string& name : BUSL_IPCListDir(root, true)) {
    const int id = BUSL_IPCNameId(name, "template", "", kIPCMaxId);
    if (id >= 0) dirs.emplace_back(id, name);
  }
  std::sort(dirs.begin(), dirs.end());
  for (const auto& [id, name] : dirs) LoadTemplate(root + "/" + name, id);
}

IPCTemplateSource_t* BUSL_IPCListManage_t::TemplateInUseOnInput(int inputId) {
  for (auto& t : p_TemplateHead)
    if (t->isUsed && t->inputId == inputId) return t.get();
  return nullptr;
}

void BUSL_IPCListManage_t::ReleaseTemplateStreams(IPCTemplateSource_t* t) {
  if (!t) return;
  for (auto& n : t->p_StreamLinkHead) {
    codeStream_t* s = n->p_codeStream;
    if (s->streamData->GetInt("videoMode", kIPCNone) != 0) continue;
    if (t->isUsed && s->montage[t->montageId] == n.get()) {
      ReleaseStreamDecode(s, t->montageId, 0);
    } else {
      s->streamData->SetInt("videoMode", kIPCNone);
      s->streamData->SetInt("slotId", kIPCNone);
      SaveStream(s);
    }
  }
}

int BUSL_IPCListManage_t::ApplyTemplateSourceDecodeInfo(IPCTemplateSource_t* t) {
  if (!t || !t->isUsed) return -1;
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(t->slot_id) : nullptr;
  for (auto& n : t->p_StreamLinkHead) {
    codeStream_t* s = n->p_codeStream;
    if (card) {
      cards->PermitWrite();
      cards->SaveIPCDecodeParamToFile(card->decode_path, n->decodeDisplay);
      cards->PermitRelease();
    }
    s->montage[t->montageId] = n.get();
    SendConfigureEvent(s, t->montageId, IPCCONFIGURE_PLAY, 0);
  }
  return 0;
}

void BUSL_IPCListManage_t::RemoveTemplateRecord(IPCTemplateSource_t* t) {
  for (auto& n : t->p_StreamLinkHead)
    for (auto& link : n->p_codeStream->montage)
      if (link == n.get()) link = nullptr;
  p_TemplateHead.remove_if([&](const std::unique_ptr<IPCTemplateSource_t>& p) { return p.get() == t; });
}

int BUSL_IPCListManage_t::DeletetemplateSource(int templateId, int l_level) {
  IPCTemplateSource_t* t = FindTemplate(templateId);
  if (!t) return -1;
  ReleaseTemplateStreams(t);
  // Layers showing the montage input of a template in use lose their source with it.
  if (t->isUsed && l_level == 0 && peers.screens)
    peers.screens->SetAllScreenLayerSrcTypeToIDLE(kIPCSourceMontage, t->inputId, 255);
  if (t->cropList) t->cropList->ClearSourceCropList();
  BUSL_IPCRemoveTree(t->path);
  RemoveTemplateRecord(t);
  return 0;
}

int BUSL_IPCListManage_t::delete_templates_by_slot(int slot) {
  std::vector<int> ids;
  for (auto& t : p_TemplateHead)
    if (t->slot_id == slot) ids.push_back(t->templateId);
  for (int id : ids) DeletetemplateSource(id, 0);
  return 0;
}

int BUSL_IPCListManage_t::CreateTemplateSource(MIO_JSON* json, int* templateId) {
  if (!json || !cJSON_IsObject(json) || !templateId) return -1;
  int32_t id = -1, slot = -1, montage = 0, used = 0;
  const bool hasId = MIO_JSON_HasKey(json, "templateId");
  if (hasId && !Int(json, "templateId", id)) return -1;
  if (hasId && (id < 0 || id > kIPCMaxId)) return ret_value_refused;
  MIO_JSON* list = MIO_JSON_GetObjectItem(json, "streamList");
  const MIO_JSON* nameItem = MIO_JSON_GetObjectItem(json, "name");
  if (nameItem && !cJSON_IsString(nameItem)) return -1;
  IPCTemplateSource_t* old = hasId ? FindTemplate(id) : nullptr;
  if (old && !list) {
    if (nameItem && *nameItem->valuestring) {
      old->name = std::string(nameItem->valuestring).substr(0, 255);
      old->UpdateUsedStatus(old->isUsed);
    }
    *templateId = id;
    return 0;
  }
  // The slot names a card record and folder: checked before anything is touched.
  if (!Int(json, "slotId", slot)) return -1;
  if (slot < 0 || slot >= kIPCSlotCount) return ret_value_refused;
  if (MIO_JSON_HasKey(json, "montageId") && !Int(json, "montageId", montage)) return -1;
  if (montage < 0 || montage > 1) return ret_value_refused;
  // A HiSi card has one montage output.
  if (BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
      montage == 1 && card && card->online && card->hardware_type == EN_HISI)
    return ret_value_refused;
  if (MIO_JSON_HasKey(json, "isUsed") && (!Int(json, "isUsed", used) || used < 0 || used > 1))
    return ret_value_refused;
  const int rc = CheckTemplateStreams(list);
  if (rc) return rc;
  if (!hasId) {
    std::vector<uint8_t> taken(kIPCIdCount, 0);
    for (auto& t : p_TemplateHead) taken[static_cast<size_t>(t->templateId)] = 1;
    auto hole = std::find(taken.begin(), taken.end(), 0);
    if (hole == taken.end()) {
      LOG_ERROR("get unused templateId failed");
      return ret_resources_over;
    }
    id = static_cast<int>(hole - taken.begin());
  }
  // A stream already shown by a layer cannot join a template.
  for (const MIO_JSON* e = list ? list->child : nullptr; e; e = e->next) {
    int32_t sid = -1;
    Int(e, "streamId", sid);
    if (codeStream_t* s = FindStream(sid); s && s->layerCount > 0)
      LOG_ERROR(">>IPC-- stream(%d) is shown by a layer, left out of template %d", sid, id);
  }
  SetNumber(json, "templateId", id);
  SetNumber(json, "inputId", IPCInputBase(slot) + 2 * montage + 1);
  if (old && !MIO_JSON_HasKey(json, "isUsed")) SetNumber(json, "isUsed", old->isUsed);
  const std::string dir = path + "montage/template" + std::to_string(id);
  MIO_JSONPtr file(MIO_JSON_Copy(json));
  MIO_JSON_DeleteItemFromObject(file.get(), "deviceId");
  if (old) {
    // Recreated in place: layers showing the template keep a live record, and its crops stay.
    ReleaseTemplateStreams(old);
    for (auto& n : old->p_StreamLinkHead)
      for (auto& link : n->p_codeStream->montage)
        if (link == n.get()) link = nullptr;
    std::unique_ptr<BUSL_IPCCropListManage_t> crops = std::move(old->cropList);
    if (!BUSL_IPCWriteJson(dir + "/source.json", file.get())) return -1;
    auto pos = std::find_if(p_TemplateHead.begin(), p_TemplateHead.end(),
                            [&](const auto& p) { return p.get() == old; });
    std::unique_ptr<IPCTemplateSource_t> keep = std::move(*pos);
    p_TemplateHead.erase(pos);
    IPCTemplateSource_t* fresh = LoadTemplate(dir, id);
    if (!fresh) return -1;
    // Move the new contents into the old record so that its address stays valid.
    auto last = std::prev(p_TemplateHead.end());
    keep->name = fresh->name;
    keep->montageId = fresh->montageId;
    keep->isUsed = fresh->isUsed;
    keep->slot_id = fresh->slot_id;
    keep->inputId = fresh->inputId;
    keep->p_StreamLinkHead = std::move(fresh->p_StreamLinkHead);
    for (auto& n : keep->p_StreamLinkHead) {
      n->p_templateSource = keep.get();
      for (auto& link : n->p_codeStream->montage)
        if (link == n.get()) link = n.get();
    }
    keep->cropList = std::move(crops);
    if (keep->cropList) keep->cropList->p_source = keep.get();
    *last = std::move(keep);
    *templateId = id;
    IPCTemplateSource_t* t = last->get();
    if (t->isUsed) ApplyTemplateSourceDecodeInfo(t);
    return 0;
  }
  if (!BUSL_IPCWriteJson(dir + "/source.json", file.get())) return -1;
  IPCTemplateSource_t* t = LoadTemplate(dir, id);
  if (!t) return -1;
  *templateId = id;
  if (t->isUsed) ApplyTemplateSourceDecodeInfo(t);
  return 0;
}

int BUSL_IPCListManage_t::ApplyTemplateSource(int slotId, int montageId, int templateId) {
  IPCTemplateSource_t* t = FindTemplate(templateId);
  if (!t || slotId < 0 || slotId >= kIPCSlotCount || montageId < 0 || montageId > 1) return -1;
  // A template decodes on its own card and montage output only.
  if (t->slot_id != slotId || t->montageId != montageId) {
    LOG_ERROR(">>IPC-- template %d belongs to slot %d montage %d", templateId, t->slot_id,
              t->montageId);
    return -1;
  }
  IPCTemplateSource_t* old = TemplateInUseOnInput(IPCInputBase(slotId) + 2 * montageId + 1);
  if (old == t) return 0;
  if (old) {
    ReleaseTemplateStreams(old);
    UpdateUsedStatus(old, 0);
  }
  UpdateUsedStatus(t, 1);
  ApplyTemplateSourceDecodeInfo(t);
  if (old && peers.screens) peers.screens->SetAllScreenLayersTemplateId(old->templateId, templateId);
  if (peers.reports) peers.reports->SendReportIPCMontage(static_cast<uint8_t>(slotId), montageId);
  return 0;
}

void BUSL_IPCListManage_t::RemoveStreamFromTemplates(codeStream_t* s) {
  for (auto& t : p_TemplateHead) {
    templateNode_t* n = t->searchNodeById(s->streamId);
    if (!n) continue;
    if (s->montage[t->montageId] == n) ReleaseStreamDecode(s, t->montageId, 0);
    t->p_StreamLinkHead.erase(
        std::find_if(t->p_StreamLinkHead.begin(), t->p_StreamLinkHead.end(),
                     [&](const auto& p) { return p.get() == n; }));
    MIO_JSONPtr file(MIO_JSON_FromFile(t->fileName.c_str()));
    MIO_JSON* list = file ? MIO_JSON_GetObjectItem(file.get(), "streamList") : nullptr;
    if (!list) continue;
    for (MIO_JSON* e = list->child; e;) {
      MIO_JSON* next = e->next;
      int32_t sid = -1;
      if (Int(e, "streamId", sid) && sid == s->streamId)
        MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(list, e));
      e = next;
    }
    BUSL_IPCWriteJson(t->fileName, file.get());
  }
}

MIO_JSONPtr BUSL_IPCListManage_t::GetSlotMontageSource(int slot, int montage) {
  if (slot < 0 || slot >= kIPCSlotCount || montage < 0 || montage > 1 || !cards ||
      cards->get_slot_videomode(slot) != 0)
    return nullptr;
  BUSL_IPCData_t* card = cards->GetSubcardIPCData(slot);
  MIO_JSONPtr o(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(o.get(), "montageId", MIO_JSON_CreateNumber(montage));
  MIO_JSON_AddItemToObject(o.get(), "inputId", MIO_JSON_CreateNumber(IPCInputBase(slot) + 2 * montage + 1));
  char name[256] = {};
  const std::string key = "montageId" + std::to_string(montage);
  if (card && card->cardData) card->cardData->GetObjectString(key.c_str(), "name", name, sizeof(name));
  MIO_JSON_AddItemToObject(o.get(), "name", MIO_JSON_CreateString(name));
  MIO_JSON* list = MIO_JSON_CreateArray();
  for (auto& t : p_TemplateHead) {
    if (t->slot_id != slot || t->montageId != montage) continue;
    MIO_JSON* file = MIO_JSON_FromFile(t->fileName.c_str());
    if (!file) continue;
    MIO_JSON_DeleteItemFromObject(file, "deviceId");
    MIO_JSON* streams = MIO_JSON_GetObjectItem(file, "streamList");
    for (MIO_JSON* e = streams ? streams->child : nullptr; e; e = e->next) {
      int32_t sid = -1;
      codeStream_t* s = Int(e, "streamId", sid) ? FindStream(sid) : nullptr;
      if (!s) continue;
      SetNumber(e, "streamIndex", s->streamData->GetInt("streamIndex", 0));
      SetNumber(e, "channelId", s->p_channel->channelId);
      SetText(e, "channelName", Str(s->p_channel->channelData.get(), "channelName"));
      SetText(e, "sourceName", Str(s->p_source->sourceData.get(), "sourceName"));
    }
    MIO_JSON_AddItemToArray(list, file);
  }
  MIO_JSON_AddItemToObject(o.get(), "templateList", list);
  return o;
}

MIO_JSONPtr BUSL_IPCListManage_t::GetTemplateDetail(int templateId) {
  if (templateId < 0 || templateId > 65535) return nullptr;
  IPCTemplateSource_t* t = FindTemplate(templateId);
  if (!t) return nullptr;
  MIO_JSONPtr file(MIO_JSON_FromFile(t->fileName.c_str()));
  if (!file) return nullptr;
  MIO_JSON_DeleteItemFromObject(file.get(), "deviceId");
  MIO_JSON* streams = MIO_JSON_GetObjectItem(file.get(), "streamList");
  for (MIO_JSON* e = streams ? streams->child : nullptr; e; e = e->next) {
    int32_t sid = -1;
    codeStream_t* s = Int(e, "streamId", sid) ? FindStream(sid) : nullptr;
    if (!s) continue;
    SetNumber(e, "channelId", s->p_channel->channelId);
    SetText(e, "channelName", Str(s->p_channel->channelData.get(), "channelName"));
    SetText(e, "sourceName", Str(s->p_source->sourceData.get(), "sourceName"));
    MIO_JSONPtr proto = s->streamData->GetObject("protocol");
    if (proto) MIO_JSON_AddItemToObject(e, "protocol", proto.release());
  }
  return file;
}

// ---- crops ----------------------------------------------------------------------------------

namespace {
int CropTarget(const MIO_JSON* json, int32_t& type, int32_t& sid) {
  if (!Int(json, "sourceType", type) || !Int(json, "sourceId", sid)) return -1;
  return type == kIPCSourceMontage ? 0 : -1;
}
}  // namespace

int BUSL_IPCListManage_t::CreateCropSource(MIO_JSON* json) {
  int32_t type = 0, sid = -1;
  if (CropTarget(json, type, sid)) return -1;
  IPCTemplateSource_t* t = FindTemplate(sid);
  if (!t || !t->cropList) {
    LOG_ERROR(">>IPC-- sourceType:%d, sourceId:%d isn`t find!", type, sid);
    return -1;
  }
  return t->cropList->AddCropSource(json);
}

int BUSL_IPCListManage_t::UpdateCropSourceGeneral(MIO_JSON* json) {
  int32_t type = 0, sid = -1;
  if (CropTarget(json, type, sid)) return -1;
  IPCTemplateSource_t* t = FindTemplate(sid);
  if (!t || !t->cropList) {
    LOG_ERROR(">>IPC-- sourceType:%d, sourceId:%d isn`t find!", type, sid);
    return -1;
  }
  return t->cropList->UpdateCropSource(json);
}

int BUSL_IPCListManage_t::RemoveCropSource(int sourceType, int sourceId, int cropId) {
  if (sourceType != kIPCSourceMontage) return -1;
  IPCTemplateSource_t* t = FindTemplate(sourceId);
  if (!t || !t->cropList) {
    LOG_ERROR(">>IPC-- sourceType:%d, sourceId:%d isn`t find!", sourceType, sourceId);
    return -1;
  }
  return t->cropList->deleteCropSource(sourceType, cropId);
}

int BUSL_IPCListManage_t::GetSourceCropDisplaySize(int sourceType, int sourceId, int cropId,
                                                   size_pos_info_t* out) {
  if (sourceType == kIPCSourceIdle || cropId < 0 || cropId >= 255 || !out) return -1;
  if (sourceType != kIPCSourceMontage) return 0;
  IPCTemplateSource_t* t = FindTemplate(sourceId);
  BUSL_IPCCropManage_t* c = t && t->cropList ? t->cropList->SearchCropSourceById(cropId) : nullptr;
  if (!c) return -1;
  *out = c->crop;
  return 0;
}
