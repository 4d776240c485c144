// Multiviewer IP windows: windows showing the decoder output of IP streams, kept in step with
// the IP source catalogue and the decoders of the decoding cards.
//
// A window lists up to four streams in "sources" (a four-way stream shows the four streams of
// its decoder group). Each listed stream counts the window in its windowCount, so that a
// decoder a layer and a window share is given back only by the last of them.
#include <algorithm>
#include <cstdio>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr int kNoStream = 0xFFFF;
constexpr int kSlotMax = 60;
constexpr int kGroupStreams = 4;
const char* const kStreamKeys[kGroupStreams] = {"ipcId0", "ipcId1", "ipcId2", "ipcId3"};

// Decoder lanes a stream takes: the four of a group for a four-way stream, else one.
int Lanes(const codeStream_t* s) { return s->streamData->GetInt("videoMode", kIPCNone) == 2 ? 4 : 1; }

bool Lists(const int ids[kGroupStreams], int id) { return std::find(ids, ids + kGroupStreams, id) != ids + kGroupStreams; }

int IntOf(const MIO_JSON* json, const char* key, int32_t* out) {
  if (!MIO_JSON_HasKey(json, key)) return 0;
  return MIO_JSON_TryGetObjectItemInt(json, key, *out) ? 1 : -1;
}

// IP windows take the size of an input window.
constexpr int kWindowWidth = 240;
constexpr int kWindowHeight = 135;

thread_local bool tRefreshQueued = false;

}  // namespace

int BUSL_MVR_Manage::ReuseWindow(BUSL_MVRWindowManage* existing, const MIO_JSON* json, const int32_t* srcId,
                                 int* overwriteFlag) {
  MIO_JSONPtr update(MIO_JSON_CreateObject());
  const MIO_JSON* win = MIO_JSON_GetObjectItem(json, "window");
  if (!update) return -1;
  if (win) MIO_JSON_AddItemToObject(update.get(), "window", cJSON_Duplicate(win, 1));
  if (srcId) MIO_JSON_AddItemToObject(update.get(), "srcId", MIO_JSON_CreateNumber(*srcId));
  MIO_JSON_AddItemToObject(update.get(), "windowId", MIO_JSON_CreateNumber(existing->window_id));
  const int r = UpdateWindowGeneral(0, existing->window_id, update.get());
  if (r < 0) return r;
  if (overwriteFlag) *overwriteFlag = 1;
  return existing->window_id;
}

void BUSL_MVR_Manage::IPWindowStreams(const BUSL_MVRWindowManage* w, int ids[4]) const {
  for (int i = 0; i < kGroupStreams; ++i)
    ids[i] = w && w->WindowData ? w->WindowData->GetObjectInt("sources", kStreamKeys[i], kNoStream) : kNoStream;
}

bool BUSL_MVR_Manage::SetIPWindowStreams(BUSL_MVRWindowManage* w, const int ids[4], bool giveBack) {
  int old[kGroupStreams];
  IPWindowStreams(w, old);
  bool ok = true;
  for (int i = 0; i < kGroupStreams && ok; ++i) ok = w->WindowData->SetObjectInt("sources", kStreamKeys[i], ids[i]);
  if (!ok) {
    for (int i = 0; i < kGroupStreams; ++i) w->WindowData->SetObjectInt("sources", kStreamKeys[i], old[i]);
    return false;
  }
  if (!ipcList) return true;
  for (int i = 0; i < kGroupStreams; ++i) {
    const int id = ids[i];
    if (id == kNoStream || Lists(old, id) || std::find(ids, ids + i, id) != ids + i) continue;
    if (codeStream_t* s = ipcList->FindStream(id)) ++s->windowCount;
  }
  for (int i = 0; i < kGroupStreams; ++i) {
    const int id = old[i];
    if (id == kNoStream || Lists(ids, id) || std::find(old, old + i, id) != old + i) continue;
    codeStream_t* s = ipcList->FindStream(id);
    if (!s) continue;
    LOG_INFO(" sourceId:%d, decodeDisplay:%p", id, static_cast<void*>(s->decodeDisplay));
    if (giveBack)
      ipcList->MvrReleaseSourceResources(s);
    else if (s->windowCount > 0)
      --s->windowCount;
  }
  return true;
}

bool BUSL_MVR_Manage::IPWindowStreamsKept(const BUSL_MVRWindowManage* w, const MIO_JSON* json) const {
  const MIO_JSON* sources = MIO_JSON_GetObjectItem(json, "sources");
  if (!sources) return true;
  if (!cJSON_IsObject(sources)) return false;
  int ids[kGroupStreams];
  IPWindowStreams(w, ids);
  for (int i = 0; i < kGroupStreams; ++i) {
    int32_t v = 0;
    const int got = IntOf(sources, kStreamKeys[i], &v);
    if (got < 0 || (got == 1 && v != ids[i])) return false;
  }
  return true;
}

void BUSL_MVR_Manage::CountIPWindowStreams(BUSL_MVRWindowManage* w) {
  int ids[kGroupStreams];
  IPWindowStreams(w, ids);
  if (!ipcList) return;
  for (int i = 0; i < kGroupStreams; ++i) {
    if (ids[i] == kNoStream || std::find(ids, ids + i, ids[i]) != ids + i) continue;
    if (codeStream_t* s = ipcList->FindStream(ids[i])) ++s->windowCount;
  }
}

void BUSL_MVR_Manage::ReleaseIPWindowStreams(BUSL_MVRWindowManage* w) {
  const int none[kGroupStreams] = {kNoStream, kNoStream, kNoStream, kNoStream};
  SetIPWindowStreams(w, none, true);
}

void BUSL_MVR_Manage::updateMvrWindow_ipcSourceArryInfo(BUSL_MVRWindowManage* w, codeStream_t* s) {
  if (!w || !w->WindowData || !s) return;
  int ids[kGroupStreams] = {kNoStream, kNoStream, kNoStream, kNoStream};
  int srcId = w->SrcId();
  if (const decodeDisplay_t* d = s->decodeDisplay) {
    const int lanes = Lanes(s);
    BUSL_IPCManage_t* cards = ipcList ? ipcList->cards : nullptr;
    if (BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(s->streamData->GetInt("slotId", kIPCNone)) : nullptr) {
      cards->PermitRead();
      const int first = d->serdes_id * lanes;
      for (int k = first, n = 0; k < first + lanes && k < card->decode_max_qty && n < kGroupStreams; ++k, ++n)
        ids[n] = card->decodeDisplay[static_cast<size_t>(k)].source_id;
      cards->PermitRelease();
    }
    srcId = d->input_id;
  } else {
    IPWindowStreams(w, ids);
    for (int i = 0; i < std::min(Lanes(s), kGroupStreams); ++i) {
      if (ids[i] != s->streamId) continue;
      ids[i] = kNoStream;
      srcId = kMVRNoSource;
    }
  }
  SetIPWindowStreams(w, ids, true);
  w->WindowData->SetInt("srcId", srcId);
  if (!w->WindowData->Save()) LOG_ERROR("%s not saved", w->filename.c_str());
  LOG_INFO("mvr-- sources[0]=%d, sources[1]=%d, sources[2]=%d, sources[3]=%d", ids[0], ids[1], ids[2], ids[3]);
}

int BUSL_MVR_Manage::UpdateIPCMvrWindow_SourceArry(int mvr_id) {
  if (mvr_id != 0 || !ipcList) return 0;
  for (auto& w : MVRData[0].pMVRWindowList) {
    if (w->Type() != kMVRWinIP) continue;
    int ids[kGroupStreams];
    IPWindowStreams(w.get(), ids);
    codeStream_t* streams[kGroupStreams] = {};
    bool gone = false;
    for (int i = 0; i < kGroupStreams; ++i) {
      if (ids[i] == kNoStream) continue;
      streams[i] = static_cast<codeStream_t*>(ipcList->SearchSourceById(EN_IPCSTREAM, EN_IPCSTREAM, ids[i]));
      if (streams[i]) continue;
      // A deleted stream leaves the window, so that a new stream given its id is not taken
      // for one the window shows.
      ids[i] = kNoStream;
      gone = true;
    }
    if (gone) {
      SetIPWindowStreams(w.get(), ids, true);
      if (std::count(ids, ids + kGroupStreams, kNoStream) == kGroupStreams) w->WindowData->SetInt("srcId", kMVRNoSource);
      if (!w->WindowData->Save()) LOG_ERROR("%s not saved", w->filename.c_str());
    }
    for (codeStream_t* s : streams)
      if (s) updateMvrWindow_ipcSourceArryInfo(w.get(), s);
  }
  return 0;
}

int BUSL_MVR_Manage::CreateIPWindow(const MIO_JSON* json, int* overwriteFlag) {
  int32_t streamId = -1;
  if (IntOf(json, "ipcSourceId", &streamId) != 1) return kMVRMistyped;
  if (streamId < 0 || streamId > kIPCMaxId) return kMVRRefused;
  codeStream_t* s = ipcList ? ipcList->FindStream(streamId) : nullptr;
  if (!s) {
    LOG_ERROR("mvr-- streamId:%d isn`t exist", streamId);
    return -1;
  }
  if (BUSL_MVRWindowManage* existing = SearchMVRWin_TypeID(kMVRWinIP, streamId))
    return ReuseWindow(existing, json, nullptr, overwriteFlag);

  // The request must fit the record whole before a number, a source or a decoder is taken.
  MIO_JSONPtr request(cJSON_Duplicate(json, 1));
  if (!request) return -1;
  // The streams shown are the window's to keep in step with their decoders, never the client's.
  MIO_JSON_DeleteItemFromObject(request.get(), "sources");
  MIO_JSON_DeleteItemFromObject(request.get(), "slotId");
  MIO_JSON_AddItemToObject(request.get(), "slotId", MIO_JSON_CreateNumber(s->streamData->GetInt("slotId", kIPCNone)));
  std::string name;
  const int id = TakeWindowNumber(request.get(), &name);
  if (id < 0) return id;

  const bool hadDecoder = s->decodeDisplay != nullptr;
  ipcList->MvrGetSourceDecodeInfo(s);
  auto w = std::make_unique<BUSL_MVRWindowManage>();
  w->filename = name;
  w->window_id = id;
  int srcId = kMVRNoSource;
  if (const decodeDisplay_t* d = s->decodeDisplay) {
    ipcList->UpdateDecodeStatus(s, EN_FREE, false);
    if (s->streamData->GetInt("videoMode", kIPCNone) == 2) {
      BUSL_IPCManage_t* cards = ipcList->cards;
      BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(s->streamData->GetInt("slotId", kIPCNone)) : nullptr;
      int lanes[kGroupStreams] = {kNoStream, kNoStream, kNoStream, kNoStream};
      if (card) {
        cards->PermitRead();
        for (int k = d->serdes_id * 4, n = 0; k < d->serdes_id * 4 + 4 && k < card->decode_max_qty; ++k, ++n)
          lanes[n] = card->decodeDisplay[static_cast<size_t>(k)].source_id;
        cards->PermitRelease();
      }
      for (int n = 0; n < kGroupStreams; ++n) {
        const int shown = lanes[n];
        LOG_INFO("mvr-- i:%d, serdes_id:%d, source_id:%d", d->serdes_id * 4 + n, d->serdes_id, shown);
        if (shown == kIPCFreeSource) continue;
        if (BUSL_MVRWindowManage* group = SearchMVRWin_TypeID(kMVRWinIP, shown)) {
          updateMvrWindow_ipcSourceArryInfo(group, s);
          LOG_INFO("create windowId:%d, window.fileName:%s", group->window_id, group->filename.c_str());
          UpdateWindowBoaderDisplay(group, 1);
          UpdateWindowUMDDisplay(group, 1);
          return group->window_id;
        }
      }
    }
    LOG_INFO("mvr-- Judge IPCSource MVRwindow isn`t exist");
    srcId = d->input_id;
  }
  if (ApplyInputMvrSource(&w->source_id) != 0) {
    // A decoder taken for this window alone goes back with it.
    if (!hadDecoder) ipcList->MvrReleaseSourceResources(s);
    LOG_ERROR("No valid input mvr source");
    return -1;
  }
  if (!s->decodeDisplay) ipcList->UpdateDecodeStatus(s, EN_NODECODE, false);

  const int streams[kGroupStreams] = {streamId, kNoStream, kNoStream, kNoStream};
  w->WindowData = WindowRecord(w->filename);
  bool ok = w->WindowData && w->WindowData->JsonToData(request.get()) && w->WindowData->SetInt("windowId", id) &&
            w->WindowData->SetInt("srcId", srcId) && w->WindowData->SetObjectInt("window", "width", kWindowWidth) &&
            w->WindowData->SetObjectInt("window", "height", kWindowHeight) &&
            SetIPWindowStreams(w.get(), streams, false);
  if (!ok || !w->WindowData->Save()) {
    if (w->WindowData) ReleaseIPWindowStreams(w.get());
    if (!hadDecoder && s->decodeDisplay && s->windowCount == 0) ipcList->MvrReleaseSourceResources(s);
    DisposeInputMvrSource(w.get());
    std::remove(w->filename.c_str());
    return -1;
  }
  BUSL_MVRWindowManage* made = w.get();
  MVRData[0].pMVRWindowList.push_back(std::move(w));
  if (UpdateInputMVRWindowDisplay(made, 1) != 0) {
    LOG_ERROR("mvr-- input window %d not sent", id);
    std::remove(made->filename.c_str());
    ReleaseIPWindowStreams(made);
    SwitchOff(made);
    RemoveFromList(made);
    return -1;
  }
  updateMvrWindow_ipcSourceArryInfo(made, s);
  UpdateWindowBoaderDisplay(made, 1);
  UpdateWindowUMDDisplay(made, 1);
  if (overwriteFlag) *overwriteFlag = 0;
  return id;
}

int BUSL_MVR_Manage::UpdateIPWindowSource(BUSL_MVRWindowManage* w, const MIO_JSON* json) {
  int32_t streamId = -1, srcId = kMVRNoSource;
  if (IntOf(json, "ipcSourceId", &streamId) != 1 || IntOf(json, "srcId", &srcId) < 0) return kMVRMistyped;
  if (streamId < 0 || streamId > kIPCMaxId || srcId < 0 || srcId > kMVRNoSource) return kMVRRefused;
  codeStream_t* fresh = ipcList ? ipcList->FindStream(streamId) : nullptr;
  if (!fresh || fresh->streamData->GetInt("videoMode", kIPCNone) == 0) {
    LOG_ERROR(" ipcSourceId:%d isn`t exist", streamId);
    return -1;
  }
  int ids[kGroupStreams];
  IPWindowStreams(w, ids);
  for (int id : ids) {
    codeStream_t* s = id == kNoStream ? nullptr : ipcList->FindStream(id);
    if (!s) continue;
    if ((s->decodeDisplay && s->decodeDisplay->applyType == EN_IPC_LAYER) || s->streamData->GetInt("videoMode", kIPCNone) == 2) {
      LOG_INFO("ipcSourceId:%d applyType is EN_IPC_LAYER or videoMode is error", id);
      return -1;
    }
  }
  if (ids[0] == streamId) return 0;
  // The old streams go first, so that a decoder they free can serve the new one.
  ReleaseIPWindowStreams(w);
  if (!fresh->decodeDisplay) ipcList->MvrGetSourceDecodeInfo(fresh);
  if (fresh->decodeDisplay) srcId = fresh->decodeDisplay->input_id;
  const int streams[kGroupStreams] = {streamId, kNoStream, kNoStream, kNoStream};
  if (!SetIPWindowStreams(w, streams, true) || !w->WindowData->SetInt("srcId", srcId) || !w->WindowData->Save()) {
    // The old streams are given back already: the window is left showing none.
    ReleaseIPWindowStreams(w);
    w->WindowData->SetInt("srcId", kMVRNoSource);
    return -1;
  }
  UpdateInputMVRWindowDisplay(w, 1);
  UpdateWindowBoaderDisplay(w, 1);
  UpdateWindowUMDDisplay(w, 1);
  FpgaGlobalUpdate();
  return 0;
}

void BUSL_MVR_Manage::DeleteIPWindow(BUSL_MVRWindowManage* w) {
  LOG_INFO("mvr-- - DeleteIPCWindow:%d", w->window_id);
  std::remove(w->filename.c_str());
  SwitchOff(w);
  RemoveFromList(w);
}

int BUSL_MVR_Manage::DeleteWindowIPCSource(int mvr_id, int src_id) {
  if (mvr_id != 0 || src_id < 0 || src_id > kIPCMaxId) return -1;
  BUSL_MVRWindowManage* w = SearchMVRWin_TypeID(kMVRWinIP, src_id);
  if (!w) return -1;
  int ids[kGroupStreams];
  IPWindowStreams(w, ids);
  std::replace(ids, ids + kGroupStreams, src_id, kNoStream);
  SetIPWindowStreams(w, ids, true);
  w->WindowData->Save();
  LOG_INFO("mvr-- - sourceId[0]:%d,sourceId[1]:%d,sourceId[2]:%d,sourceId[3]:%d", ids[0], ids[1], ids[2], ids[3]);
  if (std::count(ids, ids + kGroupStreams, kNoStream) == kGroupStreams) {
    DeleteIPWindow(w);
    FpgaGlobalUpdate();
  }
  UpdateIPCMvrWindow_SourceArry(0);
  return 0;
}

int BUSL_MVR_Manage::DeleteMvrWindowByslotId(int mvr_id, int slot_id) {
  if (mvr_id != 0 || slot_id < 0 || slot_id > kSlotMax) {
    LOG_ERROR("mvr-- - stu is null or mvr_id >=1 or slot_id:%d >= %d", slot_id, kSlotMax + 1);
    return -1;
  }
  // The decoder outputs of a card are the chassis inputs of its slot.
  const int base = IPCInputBase(slot_id);
  for (int input = base; input < base + 4; ++input) {
    LOG_INFO("mvr-- - input_id:%d", input);
    while (BUSL_MVRWindowManage* w = SearchMVRWinByInputId(kMVRWinIP, input)) {
      // The card's decoders go with the card: only the windows' uses are dropped.
      const int none[kGroupStreams] = {kNoStream, kNoStream, kNoStream, kNoStream};
      SetIPWindowStreams(w, none, false);
      DeleteIPWindow(w);
    }
  }
  FpgaGlobalUpdate();
  return 0;
}

void BUSL_MVRRefreshIPWindows(BUSL_MVR_Manage& mvr) {
  if (!mvr.Exists() || !mvr.ipcList) return;
  mvr.ipcList->PermitWrite();
  mvr.PermitWrite();
  mvr.UpdateIPCMvrWindow_SourceArry(0);
  mvr.PermitRelease();
  mvr.ipcList->PermitRelease();
}

void BUSL_MVRQueueIPWindowRefresh() {
  if (tRefreshQueued) return;
  tRefreshQueued = true;
  BUSL_ScreenQueueMVRAction([](BUSL_MVR_Manage& mvr) {
    tRefreshQueued = false;
    BUSL_MVRRefreshIPWindows(mvr);
  });
}
