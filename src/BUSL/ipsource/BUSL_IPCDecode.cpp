// Decoders of the IP streams: allocation for layers and the multiviewer, play and delete
// messages, release, card events and the decode status of a stream.
#include <cstring>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {
constexpr int kRead = 0;
constexpr int kWrite = 1;
constexpr int kEventBytes = 16;
constexpr int kStatusBytes = 252;

const char* ProtocolName(int type) {
  return type == 0 ? "gb28181" : type == 1 ? "rtsp" : "onvif";
}

// Parses a card's text within the bytes read: up to its first NUL, never past n.
MIO_JSONPtr ParseCardText(const uint8_t* buf, size_t n) {
  const void* nul = memchr(buf, 0, n);
  const size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - buf) : n;
  return MIO_JSONPtr(cJSON_ParseWithLength(reinterpret_cast<const char*>(buf), len));
}
}  // namespace

// ---- messages -------------------------------------------------------------------------------

int BUSL_IPCListManage_t::SendConfigureEvent(codeStream_t* s, int montageId, int type,
                                             int release_level) {
  if (!s || (type != IPCCONFIGURE_PLAY && type != IPCCONFIGURE_DELETE)) return -1;
  if (montageId < 0 || montageId > 1) return -1;
  const DAT_DataClass* td = s->streamData.get();
  const int mode = td->GetInt("videoMode", kIPCNone);
  const decodeDisplay_t* d = mode != 0 ? s->decodeDisplay
                             : s->montage[montageId] ? &s->montage[montageId]->decodeDisplay
                                                     : nullptr;
  if (!d) return -1;
  const int slot = td->GetInt("slotId", kIPCNone);
  if (!cards || slot < 0 || slot >= kIPCSlotCount) return -1;
  const bool play = type == IPCCONFIGURE_PLAY;
  if (play && !MIO_FileExist(s->fileName.c_str())) return -1;
  MIO_JSONPtr msg(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(msg.get(), "cmd", MIO_JSON_CreateString(play ? "play" : "delete"));
  MIO_JSON* list = MIO_JSON_CreateArray();
  MIO_JSON* e = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(e, "streamId", MIO_JSON_CreateNumber(s->streamId));
  MIO_JSON_AddItemToObject(e, "streamIndex", MIO_JSON_CreateNumber(td->GetInt("streamIndex", 0)));
  if (play) {
    const int ptype = td->GetObjectInt("protocol", "type", 1);
    MIO_JSONPtr proto = td->GetObject("protocol");
    MIO_JSON* sub = proto ? MIO_JSON_DetachItemFromObject(proto.get(), ProtocolName(ptype)) : nullptr;
    MIO_JSON_AddItemToObject(e, ProtocolName(ptype), sub ? sub : MIO_JSON_CreateObject());
  }
  MIO_JSON_AddItemToObject(e, "channelId", MIO_JSON_CreateNumber(d->index));
  if (play) {
    MIO_JSON* sp = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(sp, "x", MIO_JSON_CreateNumber(d->size_pos.h_start));
    MIO_JSON_AddItemToObject(sp, "y", MIO_JSON_CreateNumber(d->size_pos.v_start));
    MIO_JSON_AddItemToObject(sp, "width", MIO_JSON_CreateNumber(d->size_pos.h_width));
    MIO_JSON_AddItemToObject(sp, "height", MIO_JSON_CreateNumber(d->size_pos.v_width));
    MIO_JSON_AddItemToObject(e, "sizepos", sp);
  } else {
    MIO_JSON_AddItemToObject(e, "release_level", MIO_JSON_CreateNumber(release_level));
  }
  MIO_JSON_AddItemToArray(list, e);
  MIO_JSON_AddItemToObject(msg.get(), "sourceList", list);
  MIO_JSON_AddItemToObject(msg.get(), "montageId", MIO_JSON_CreateNumber(montageId));
  char text[kIPCMessageMax + 1];
  if (!MIO_JSON_PrintPreallocated(msg.get(), text, sizeof(text))) {
    // The body carries the camera login: only the stream is named.
    LOG_ERROR(">>IPC-- stream(%d) %s message longer than %d, not sent", s->streamId,
              play ? "play" : "delete", kIPCMessageMax);
    return -2;
  }
  const int ack = cards->ReadWriteIPCCardData(IPC_VIDEOCONFIGURE, slot, kWrite, 0,
                                              reinterpret_cast<uint8_t*>(text),
                                              static_cast<int>(strlen(text)));
  LOG_INFO(">>IPC--  MessageType :%s", play ? "play" : "delete");
  if (ack != 0) {
    LOG_ERROR(">>IPC-- stream(%d) %s message refused, ack:%d", s->streamId, play ? "play" : "delete", ack);
    return -1;
  }
  return 0;
}

// ---- allocation -----------------------------------------------------------------------------

int BUSL_IPCListManage_t::AddLayerGetSourceDecodeInfo(codeStream_t* s) {
  if (!s) return -1;
  if (!s->decodeDisplay) {
    if (!cards) return ret_resources_over;
    const int rc = cards->ApplyDecodeResourcesForSubCard(s);
    if (rc != ret_ok) return rc;
    if (SendConfigureEvent(s, 0, IPCCONFIGURE_PLAY, 0) == -2) {
      // The card would never play it: the decoder goes back and the stream says why.
      ReleaseStreamDecode(s, 0, 0);
      UpdateDecodeStatus(s, EN_OTHER_ERROR, true);
      return -1;
    }
  }
  if (cards && s->decodeDisplay) {
    cards->PermitWrite();
    s->decodeDisplay->applyType = EN_IPC_LAYER;
    cards->PermitRelease();
  }
  return 0;
}

int BUSL_IPCListManage_t::MvrGetSourceDecodeInfo(codeStream_t* s) {
  if (!s) return -1;
  if (s->decodeDisplay) return 0;
  if (!cards) return ret_resources_over;
  const int rc = cards->ApplyPreviewDecodeResources(s);
  if (rc != ret_ok) return rc;
  if (SendConfigureEvent(s, 0, IPCCONFIGURE_PLAY, 0) == -2) {
    ReleaseStreamDecode(s, 0, 0);
    UpdateDecodeStatus(s, EN_OTHER_ERROR, true);
    return -1;
  }
  cards->PermitWrite();
  if (s->decodeDisplay) s->decodeDisplay->applyType = EN_IPC_PREVIEW;
  cards->PermitRelease();
  return 0;
}

void BUSL_IPCListManage_t::ReleaseStreamDecode(codeStream_t* s, int montageId, int release_level) {
  if (!s || montageId < 0 || montageId > 1) return;
  SendConfigureEvent(s, montageId, IPCCONFIGURE_DELETE, release_level);
  if (cards) cards->ClearDecoderParam(s, montageId);
  UpdateDecodeStatus(s, EN_FREE, true);
  s->montage[montageId] = nullptr;
  s->decodeDisplay = nullptr;
  s->streamData->SetInt("videoMode", kIPCNone);
  s->streamData->SetInt("slotId", kIPCNone);
  SaveStream(s);
}

int BUSL_IPCListManage_t::ReleaseSourceResources(int sourceType, codeStream_t* s,
                                                 IPCTemplateSource_t* tmpl, int release_level) {
  if (sourceType == kIPCSourceStream && s) {
    const int before = s->layerCount;
    if (s->layerCount > 0) --s->layerCount;
    LOG_DEBUG(">>IPC-- streamId:%d, layerCount:%d, after release layerCount:%d", s->streamId,
              before, s->layerCount);
    // A stream a multiviewer window still shows keeps its decoder, now held for the preview.
    if (s->layerCount == 0 && s->windowCount == 0 && s->decodeDisplay) {
      ReleaseStreamDecode(s, 0, release_level);
    } else if (s->layerCount == 0 && s->decodeDisplay && cards) {
      cards->PermitWrite();
      s->decodeDisplay->applyType = EN_IPC_PREVIEW;
      cards->PermitRelease();
    }
  } else if (sourceType == kIPCSourceMontage && tmpl) {
    ReleaseTemplateStreams(tmpl);
  }
  return 0;
}

int BUSL_IPCListManage_t::MvrReleaseSourceResources(codeStream_t* s) {
  if (!s) return -1;
  if (s->windowCount > 0) --s->windowCount;
  LOG_DEBUG(">>IPC-- streamId:%d, windowCount after release:%d, layerCount:%d", s->streamId, s->windowCount,
            s->layerCount);
  if (s->layerCount == 0 && s->windowCount == 0 && s->decodeDisplay) ReleaseStreamDecode(s, 0, 0);
  return 0;
}

void BUSL_IPCListManage_t::ReleaseCardDecoders(int slot, int oldMode) {
  if (oldMode == 0) {
    delete_templates_by_slot(slot);
    return;
  }
  for (auto& sp : p_StreamHead) {
    codeStream_t* s = sp.get();
    if (s->streamData->GetInt("slotId", kIPCNone) != slot || !s->decodeDisplay) continue;
    SendConfigureEvent(s, 0, IPCCONFIGURE_DELETE, 0);
    cards->ClearDecoderParam(s, 0);
    s->decodeDisplay = nullptr;
    s->streamData->SetInt("videoMode", kIPCNone);
    s->streamData->SetInt("slotId", kIPCNone);
    SaveStream(s);
    // Another card of the same capacity may take it over; the card being released is out of
    // the running (offline, or already in its new mode).
    AddLayerGetSourceDecodeInfo(s);
    if (peers.screens) peers.screens->set_allscreens_ipclayer_decodeparam(s->streamId);
    if (!s->decodeDisplay) UpdateDecodeStatus(s, EN_FREE, true);
  }
}

void BUSL_IPCListManage_t::RestoreStreamDecode(codeStream_t* s) {
  UpdateDecodeStatus(s, EN_NODECODE, false);
}

// ---- status ---------------------------------------------------------------------------------

void BUSL_IPCListManage_t::UpdateDecodeStatus(codeStream_t* s, int status, bool report) {
  if (!s) return;
  s->streamData->SetObjectInt("decodeStatus", "decoding", status);
  SaveStream(s);
  if (status != EN_NO_ERROR) s->sourceRes = {};
  if (report && peers.reports)
    peers.reports->SendReportIPC(s->p_source->sourceId, s->p_channel->channelId);
}

MIO_JSONPtr BUSL_IPCListManage_t::GetStreamDecodeStatus(codeStream_t* s, bool report) {
  if (!s || !cards) return nullptr;
  const int mode = s->streamData->GetInt("videoMode", kIPCNone);
  const int slot = s->streamData->GetInt("slotId", kIPCNone);
  if (mode == kIPCNone || slot < 0 || slot >= kIPCSlotCount) return nullptr;
  std::vector<std::pair<int, int>> asks;  // decoder index, montage
  if (mode != 0) {
    if (s->decodeDisplay) asks.emplace_back(s->decodeDisplay->index, 0);
  } else {
    for (int m = 0; m < 2; ++m)
      if (s->montage[m]) asks.emplace_back(s->montage[m]->decodeDisplay.index, m);
  }
  MIO_JSONPtr last;
  for (auto [index, montage] : asks) {
    uint8_t ask[4] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8),
                      static_cast<uint8_t>(montage), 0};
    int ack = cards->ReadWriteIPCCardData(IPC_STREAMDECODESTATUS_W, slot, kWrite, 0, ask, 4);
    if (ack != 0) {
      LOG_ERROR("write is err!,ack:%d", ack);
      continue;
    }
    uint8_t buf[kStatusBytes] = {};
    ack = cards->ReadWriteIPCCardData(IPC_STREAMDECODESTATUS_R, slot, kRead, 0, buf, kStatusBytes);
    if (ack != 0) {
      LOG_ERROR("read ipc stream status is failure!,ack:%d", ack);
      continue;
    }
    MIO_JSONPtr j = ParseCardText(buf, sizeof(buf));
    if (!j || !cJSON_IsObject(j.get())) {
      LOG_ERROR(">>IPC-- stream(%d) status text of the card does not parse", s->streamId);
      continue;
    }
    int32_t v = 0;
    if (MIO_JSON_TryGetObjectItemInt(j.get(), "width", v)) s->sourceRes.width = v;
    if (MIO_JSON_TryGetObjectItemInt(j.get(), "height", v)) s->sourceRes.height = v;
    if (MIO_JSON_TryGetObjectItemInt(j.get(), "framerate", v)) s->sourceRes.refresh = v;
    if (MIO_JSON_TryGetObjectItemInt(j.get(), "decoding", v) && v >= 0 && v <= 255)
      UpdateDecodeStatus(s, v, report);
    last = std::move(j);
  }
  return last;
}

int BUSL_IPCListManage_t::ipcEventProcess(int slot) {
  if (slot < 0 || slot >= kIPCSlotCount || !cards) return -1;
  MIO_WriteGuard guard(rwlock_);
  uint8_t ev[kEventBytes];
  memset(ev, 0, sizeof(ev));
  ev[0] = 255;
  const int ack = cards->ReadWriteIPCCardData(IPC_EVENTTYPE, slot, kRead, 0, ev, kEventBytes);
  if (ack != 0) {
    LOG_ERROR(">>IPC-- read ipc event of slot %d failed, ack:%d", slot, ack);
    return -1;
  }
  const int type = ev[0];
  // len counts bytes of buf; only those read are used.
  const int len = std::min<int>(ev[1], kEventBytes - 2);
  LOG_DEBUG("read ipc code:%d, len:%d", type, ev[1]);
  if (type == 0) {
    uint8_t hpd[4] = {};
    if (cards->ReadWriteIPCCardData(INPUTCARD_HPD_STATUS, slot, kRead, 0, hpd, 4) != 0) {
      LOG_ERROR("read ipc hpd is failure");
      return 0;
    }
    if (peers.cards)
      for (uint8_t i = 0; i < 4; ++i) peers.cards->SetInterfaceSignal(static_cast<uint8_t>(slot), i, hpd[i]);
    if (peers.reports) peers.reports->SendReportSlot(static_cast<uint8_t>(slot), 1);
    return 0;
  }
  if (type == 10) {
    if (len < 2) return 0;
    const int streamId = ev[2] | (ev[3] << 8);
    LOG_DEBUG(">>-- get streamId:%d decodeStatus", streamId);
    if (codeStream_t* s = FindStream(streamId)) GetStreamDecodeStatus(s, true);
    return 0;
  }
  return -1;
}
