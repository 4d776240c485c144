// Multiviewer window commands (class 8): the command table and its handlers.
#include "DAT/DAT_ProtocolMVRWindow.h"

#include <vector>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint8_t kWindowBase = 8;

int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

BUSL_MVR_Manage* Manager() {
  BUSL_MVR_Manage* m = BUSL_GetMVRManageInstance();
  return m && m->Exists() ? m : nullptr;
}

int Reply(DAT_ProtocolOrvo* p, MIO_JSON* object) {
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  if (!reply || !object) {
    MIO_JSON_Delete(object);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToArray(reply.get(), object);
  return DAT_PrintReply(p, reply.get());
}

// ---- reads -------------------------------------------------------------------------------

int MVRWindow_8_0_1(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = Manager();
  if (!m) {
    LOG_ERROR("MVR manage isn't exist\n");
    return Refuse(p, ERR_F_INNERERROR);
  }
  if (p->App4th.AproArg2 != 0) {
    LOG_ERROR("mvrId not exist\n");
    return Refuse(p, ERR_F_INNERERROR);
  }
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  MIO_JSON* o = MIO_JSON_CreateObject();
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!o || !list) {
    MIO_JSON_Delete(list);
    MIO_JSON_Delete(o);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(o, "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
  MIO_JSON_AddItemToObject(o, "MVRId", MIO_JSON_CreateNumber(p->App4th.AproArg2));
  MIO_JSON_AddItemToObject(o, "MVRWindows", list);
  for (const auto& w : m->MVRData[0].pMVRWindowList) {
    MIO_JSON* e = MIO_JSON_CreateObject();
    if (!e || !w->WindowData) {
      MIO_JSON_Delete(e);
      MIO_JSON_Delete(o);
      LOG_ERROR("get window id form  window data ERROR!!!");
      return Refuse(p, ERR_F_INNERERROR);
    }
    MIO_JSON_AddItemToObject(e, "windowId", MIO_JSON_CreateNumber(w->window_id));
    MIO_JSON_AddItemToArray(list, e);
  }
  return Reply(p, o);
}

// The window a read names, with the lock the caller holds; null after setting the code.
BUSL_MVRWindowManage* ReadWindow(DAT_ProtocolOrvo* p, BUSL_MVR_Manage* m, uint8_t missingAck,
                                 const char* missing) {
  BUSL_MVRWindowManage* w = m->SearchWindowByWindowId(0, p->App4th.AproArg3);
  if (!w || !w->WindowData) {
    LOG_ERROR("%s", missing);
    Refuse(p, missingAck);
    return nullptr;
  }
  return w;
}

int MVRWindow_8_1_1(DAT_ProtocolOrvo* p) {
  BUSL_MVR_Manage* m = Manager();
  if (!m) {
    LOG_ERROR("manager isn't exist");
    return Refuse(p, ERR_F_INNERERROR);
  }
  if (p->App4th.AproArg2 != 0) {
    LOG_ERROR("mvrId not exist\n");
    return Refuse(p, ERR_F_INNERERROR);
  }
  DAT_PermitRead<BUSL_MVR_Manage> lock(*m);
  BUSL_MVRWindowManage* w = ReadWindow(p, m, ERR_F_INNERERROR, "pMVRWindow isn't exist");
  if (!w) return 0;
  MIO_JSONPtr rec = w->WindowData->DataToJson();
  return Reply(p, rec.release());
}

// The reads 04 to 08: the ids of the header, then what fill adds from the window record.
template <typename Fill>
int ReadWindowPart(DAT_ProtocolOrvo* p, uint8_t badAck, bool writeLock, Fill fill) {
  BUSL_MVR_Manage* m = Manager();
  if (!m) {
    LOG_ERROR("manager isn't exist\n");
    return Refuse(p, ERR_F_INNERERROR);
  }
  if (p->App4th.AproArg2 != 0) {
    LOG_ERROR("mvrId not exist\n");
    return Refuse(p, badAck);
  }
  if (writeLock)
    m->PermitWrite();
  else
    m->PermitRead();
  int r = 0;
  if (BUSL_MVRWindowManage* w = ReadWindow(p, m, badAck, "pMVRWindow isn't exist\n")) {
    MIO_JSON* o = MIO_JSON_CreateObject();
    if (o) {
      MIO_JSON_AddItemToObject(o, "deviceId", MIO_JSON_CreateNumber(p->App4th.AproArg1));
      MIO_JSON_AddItemToObject(o, "MVRId", MIO_JSON_CreateNumber(p->App4th.AproArg2));
      MIO_JSON_AddItemToObject(o, "windowId", MIO_JSON_CreateNumber(p->App4th.AproArg3));
      fill(*w->WindowData, o);
    }
    r = Reply(p, o);
  }
  m->PermitRelease();
  return r;
}

void AddInt(MIO_JSON* o, const char* key, int v) { MIO_JSON_AddItemToObject(o, key, MIO_JSON_CreateNumber(v)); }

void AddRgb(const DAT_DataClass& d, MIO_JSON* o, const char* key, const char* sub, int def) {
  AddInt(o, "R", d.GetObject3Int(key, sub, "R", def));
  AddInt(o, "G", d.GetObject3Int(key, sub, "G", def));
  AddInt(o, "B", d.GetObject3Int(key, sub, "B", def));
}

int MVRWindow_8_4_1(DAT_ProtocolOrvo* p) {
  return ReadWindowPart(p, ERR_F_IDERROR, true, [](const DAT_DataClass& d, MIO_JSON* o) {
    AddInt(o, "srcId", d.GetInt("srcId", 0));
    AddInt(o, "windowType", d.GetInt("windowType", 0));
    MIO_JSON* win = MIO_JSON_CreateObject();
    if (!win) return;
    for (const char* k : {"x", "y", "width", "height"}) AddInt(win, k, d.GetObjectInt("window", k, 0));
    MIO_JSON_AddItemToObject(o, "window", win);
  });
}

int MVRWindow_8_5_1(DAT_ProtocolOrvo* p) {
  return ReadWindowPart(p, ERR_F_INNERERROR, false, [](const DAT_DataClass& d, MIO_JSON* o) {
    AddInt(o, "borderWidth", d.GetObjectInt("border", "borderWidth", 0));
  });
}

int MVRWindow_8_6_1(DAT_ProtocolOrvo* p) {
  return ReadWindowPart(p, ERR_F_INNERERROR, false,
                        [](const DAT_DataClass& d, MIO_JSON* o) { AddRgb(d, o, "border", "color", 0); });
}

int MVRWindow_8_7_1(DAT_ProtocolOrvo* p) {
  return ReadWindowPart(p, ERR_F_INNERERROR, false, [](const DAT_DataClass& d, MIO_JSON* o) {
    AddInt(o, "umdEnable", d.GetObjectInt("umd", "umdEnable", 100));
  });
}

int MVRWindow_8_8_1(DAT_ProtocolOrvo* p) {
  return ReadWindowPart(p, ERR_F_INNERERROR, false,
                        [](const DAT_DataClass& d, MIO_JSON* o) { AddRgb(d, o, "umd", "fontColor", 100); });
}

// ---- writes ------------------------------------------------------------------------------

// IP windows take and give back decoders: the catalogue's write lock is held around the
// multiviewer lock of the commands that create, delete or re-source windows.
class CatalogueLock {
 public:
  explicit CatalogueLock(BUSL_MVR_Manage& m) : list_(m.ipcList) {
    if (list_) list_->PermitWrite();
  }
  ~CatalogueLock() {
    if (list_) list_->PermitRelease();
  }
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;

 private:
  BUSL_IPCListManage_t* list_;
};

// A manager result as a write's code: 0 success, else the code.
uint8_t ResultAck(int r) {
  if (r >= 0) return ERR_F_ACKOK;
  if (r == kMVRMistyped) return ERR_F_VERIFYREQERROR;
  if (r == kMVRRefused) return ERR_F_IDERROR;
  return ERR_F_INNERERROR;
}

// The elements of a write's body, each an object with "MVRId" 0 (and "windowId" when needIds);
// all are checked before any is applied, so that a bad element changes nothing.
bool Elements(DAT_ProtocolOrvo* p, const MIO_JSON* body, bool needWindow, std::vector<MIO_JSON*>* out) {
  const int n = MIO_JSON_GetArraySize(body);
  if (n <= 0) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  for (int i = 0; i < n; ++i) {
    MIO_JSON* e = MIO_JSON_GetArrayItem(body, i);
    int32_t v = -1;
    if (!cJSON_IsObject(e)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    if (!MIO_JSON_TryGetObjectItemInt(e, "MVRId", v)) {
      LOG_ERROR("command dont have key MVRId");
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    }
    if (v != 0) {
      LOG_ERROR("mvrId is illegal %d", v);
      return Refuse(p, ERR_F_IDERROR) != 0;
    }
    if (needWindow) {
      if (!MIO_JSON_TryGetObjectItemInt(e, "windowId", v)) {
        LOG_ERROR("command dont have key windowId");
        return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
      }
      if (v < 0 || v >= kMvrWindowIdLimit) return Refuse(p, ERR_F_IDERROR) != 0;
    }
    out->push_back(e);
  }
  return true;
}

// The source of a create or source change, read before the multiviewer lock.
BUSL_MVRSource SourceOf(const BUSL_MVR_Manage& m, const MIO_JSON* e) {
  int32_t type = -1, src = -1;
  if (!MIO_JSON_TryGetObjectItemInt(e, "windowType", type) || !MIO_JSON_TryGetObjectItemInt(e, "srcId", src))
    return {};
  return m.ReadSource(type, src);
}

// A write's body, its checked elements and the manager; null (code set) when one is missing.
BUSL_MVR_Manage* WriteSetup(DAT_ProtocolOrvo* p, DAT_RequestJson* body, bool needWindow,
                            std::vector<MIO_JSON*>* items, const char* noManager) {
  *body = DAT_ParseRequestArray(p);
  if (!*body) return nullptr;
  BUSL_MVR_Manage* m = Manager();
  if (!m) {
    LOG_ERROR("%s", noManager);
    Refuse(p, ERR_F_INNERERROR);
    return nullptr;
  }
  return Elements(p, body->get(), needWindow, items) ? m : nullptr;
}

std::vector<BUSL_MVRSource> SourcesOf(const BUSL_MVR_Manage& m, const std::vector<MIO_JSON*>& items) {
  std::vector<BUSL_MVRSource> sources;
  for (const MIO_JSON* e : items) sources.push_back(SourceOf(m, e));
  return sources;
}

int MVRWindow_8_2_2(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body;
  std::vector<MIO_JSON*> items;
  BUSL_MVR_Manage* m = WriteSetup(p, &body, false, &items, "manager isn't exist");
  if (!m) return 0;
  const std::vector<BUSL_MVRSource> sources = SourcesOf(*m, items);
  int last = -1;
  bool overwritten = false;
  {
    CatalogueLock catalogue(*m);
    DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
    for (size_t i = 0; i < items.size(); ++i) {
      int overwrite = 0;
      const int id = m->CreateWindow(0, items[i], &overwrite, sources[i]);
      if (id < 0) {
        LOG_ERROR("create mvr Window is failure");
        return Refuse(p, id == -2 ? static_cast<uint8_t>(ERR_F_VERIFYREQERROR) : ResultAck(id));
      }
      overwritten = overwritten || overwrite;
      last = id;
    }
  }
  const int r = DAT_AckIdJsonData(p, last);
  if (r && overwritten) p->Ack = ERR_F_OVERWRITE;
  return r;
}

int MVRWindow_8_3_2(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  if (!body || !cJSON_IsArray(body.get())) return Refuse(p, ERR_F_VERIFYREQERROR);
  BUSL_MVR_Manage* m = Manager();
  if (!m) return Refuse(p, ERR_F_INNERERROR);
  std::vector<MIO_JSON*> items;
  if (!Elements(p, body.get(), true, &items)) return 0;
  CatalogueLock catalogue(*m);
  DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
  for (const MIO_JSON* e : items) {
    const int r = m->DeleteWindow(0, MIO_JSON_GetObjectItemInt(e, "windowId"));
    if (r == -2) return Refuse(p, ERR_F_IDERROR);
    if (r < 0) return Refuse(p, ERR_F_INNERERROR);
  }
  return 1;
}

// The updates 04 to 08: each element applied to its own window in order.
template <int (BUSL_MVR_Manage::*Op)(int, int, const MIO_JSON*)>
int UpdateWindows(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body;
  std::vector<MIO_JSON*> items;
  BUSL_MVR_Manage* m = WriteSetup(p, &body, true, &items, "manager isn't exist\n");
  if (!m) return 0;
  DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
  for (const MIO_JSON* e : items) {
    const int id = MIO_JSON_GetObjectItemInt(e, "windowId");
    if (!m->SearchWindowByWindowId(0, id)) return Refuse(p, ERR_F_IDERROR);
    const int r = (m->*Op)(0, id, e);
    if (r < 0) return Refuse(p, ResultAck(r));
  }
  return 1;
}

int MVRWindow_8_9_2(DAT_ProtocolOrvo* p) {
  DAT_RequestJson body;
  std::vector<MIO_JSON*> items;
  BUSL_MVR_Manage* m = WriteSetup(p, &body, true, &items, "manager isn't exist\n");
  if (!m) return 0;
  const std::vector<BUSL_MVRSource> sources = SourcesOf(*m, items);
  CatalogueLock catalogue(*m);
  DAT_PermitWrite<BUSL_MVR_Manage> lock(*m);
  for (size_t i = 0; i < items.size(); ++i) {
    const int id = MIO_JSON_GetObjectItemInt(items[i], "windowId");
    if (!m->SearchWindowByWindowId(0, id)) return Refuse(p, ERR_F_IDERROR);
    const int r = m->UpdateMVRWindowSource(0, id, items[i], sources[i]);
    if (r < 0) return Refuse(p, ResultAck(r));
  }
  return 1;
}

const DAT_ProcessorStru processorStru[] = {
    {0x00, MVRWindow_8_0_1, nullptr, nullptr, nullptr},
    {0x01, MVRWindow_8_1_1, nullptr, nullptr, nullptr},
    {0x02, nullptr, MVRWindow_8_2_2, nullptr, nullptr},
    {0x03, nullptr, MVRWindow_8_3_2, nullptr, nullptr},
    {0x04, MVRWindow_8_4_1, UpdateWindows<&BUSL_MVR_Manage::UpdateWindowGeneral>, nullptr, nullptr},
    {0x05, MVRWindow_8_5_1, UpdateWindows<&BUSL_MVR_Manage::UpdateWindowBoderWidth>, nullptr, nullptr},
    {0x06, MVRWindow_8_6_1, UpdateWindows<&BUSL_MVR_Manage::UpdateWindowBoderColor>, nullptr, nullptr},
    {0x07, MVRWindow_8_7_1, UpdateWindows<&BUSL_MVR_Manage::UpdateWindowUMDGenral>, nullptr, nullptr},
    {0x08, MVRWindow_8_8_1, UpdateWindows<&BUSL_MVR_Manage::UpdateWindowUMDColor>, nullptr, nullptr},
    {0x09, nullptr, MVRWindow_8_9_2, nullptr, nullptr},
};

}  // namespace

int DAT_MVRWindow_Init() { return DAT_RegisterProcessor(kWindowBase, processorStru); }
