// Layers showing an IP stream or a montage: the stream or template behind the layer, its
// decoder on a decoding card and the release of the stream when the layer lets go of it.
//
// A layer keeps only the ids (stream id, template id): the records are looked up in the IP
// source catalogue each time, so a stream or template deleted meanwhile is never reached
// through a stale pointer. ipcUse says whether the layer counts in the stream's layerCount.
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "MIO/MIO_Log.h"

// Null when there is no catalogue, when the id is outside 0..kIPCMaxId, or when the catalogue no
// longer finds the stream. Callers have to test the result on each call.
codeStream_t* BUSL_LayerManage::LayerStream() const {
  BUSL_IPCListManage_t* list = Chassis().IPCList();
  return list && LayerAttr.stream_id >= 0 && LayerAttr.stream_id <= kIPCMaxId
             ? list->FindStream(LayerAttr.stream_id)
             : nullptr;
}

// The lookup goes by the layer's input id; the templateId stored in the record takes no part in
// it.
IPCTemplateSource_t* BUSL_LayerManage::LayerTemplate() const {
  BUSL_IPCListManage_t* list = Chassis().IPCList();
  return list ? list->TemplateInUseOnInput(LayerAttr.src_id) : nullptr;
}

void BUSL_LayerManage::ReleaseIPCSource() {
  // ipcUse makes the release happen once per use, however often this is called. Call it while
  // LayerAttr.stream_id still names the old stream, because LayerStream looks the stream up by
  // that id.
  if (!ipcUse) return;
  ipcUse = false;
  BUSL_IPCListManage_t* list = Chassis().IPCList();
  if (codeStream_t* s = LayerStream(); s && list) list->ReleaseSourceResources(SOURCE_IPC, s, nullptr, 0);
  Chassis().RefreshMVRIPWindows();
}

// Returns 0 for every source that is not an IP stream, so callers go on to place the layer. It
// returns -1 when the stream or its decoder is absent, and callers then skip the placement.
int BUSL_LayerManage::_ApplyLayerDecoder() {
  if (!LayerData) return -1;
  DAT_DataClass& d = *LayerData;
  const int type = d.GetObjectInt("source", "sourceType", 0);
  BUSL_IPCManage_t* cards = Chassis().IPCCards();
  if (type != SOURCE_IPC) {
    LOG_INFO("layer is not ipc layer");
    if (type == SOURCE_MOSAIC) {
      const int slot = BUSL_InputSlot(LayerAttr.src_id);
      IPCTemplateSource_t* t = LayerTemplate();
      BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
      d.SetObjectInt("source", "slotId", slot);
      d.SetObjectInt("source", "templateId", t ? t->templateId : 0xFFFF);
      d.SetObjectInt("source", "hardwareType", card ? card->hardware_type : 0);
      d.SetObjectInt("source", "videoMode", 0);
      SyncLayerData();
    }
    return 0;
  }
  BUSL_IPCListManage_t* list = Chassis().IPCList();
  codeStream_t* s = LayerStream();
  if (!list || !s) return -1;
  // A layer counts once in the stream's layerCount even when this runs again for the same stream.
  if (!ipcUse) {
    ++s->layerCount;
    ipcUse = true;
  }
  list->AddLayerGetSourceDecodeInfo(s);
  Chassis().RefreshMVRIPWindows();
  // Read after AddLayerGetSourceDecodeInfo, so that a decoder bound by that call is picked up.
  decodeDisplay_t* dec = s->decodeDisplay;
  if (!dec) {
    // 255 marks "no decoder" in the record. The layer stays counted in layerCount, with ipcUse
    // set, until ReleaseIPCSource runs.
    d.SetObjectInt("source", "decodeId", 255);
    d.SetObjectInt("source", "inputId", 0);
    d.SetObjectInt("source", "slotId", 255);
    d.SetObjectInt("source", "videoMode", 255);
    list->UpdateDecodeStatus(s, 30, true);  // EN_EXCEEDS_MODE_CHANNEL
    SyncLayerData();
    return -1;
  }
  const int slot = s->streamData->GetInt("slotId", 255);
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(slot) : nullptr;
  const int hw = card ? card->hardware_type : 0;
  int input = dec->input_id;
  // For a slot outside the range the decoder's own input_id stands.
  if (slot >= 0 && slot < kIPCSlotCount) {
    const int base = IPCInputBase(slot);
    // On EN_RK cards the outputs of one cut group share an input: index 5 with cut_num 4 gives 5 /
    // 4 = 1, so base + 3. The lower bound of 1 keeps a cut_num of 0 from dividing by zero.
    input = hw == EN_RK ? base + (dec->index / std::max<int>(1, dec->cut_num)) * 2 + 1 : base + dec->serdes_id;
  }
  d.SetObjectInt("source", "decodeId", dec->index);
  d.SetObjectInt("source", "inputId", input);
  d.SetObjectInt("source", "videoMode", s->streamData->GetInt("videoMode", 255));
  d.SetObjectInt("source", "slotId", dec->slot_id);
  d.SetObjectInt("source", "templateId", 0xFFFF);
  d.SetObjectInt("source", "hardwareType", hw);
  SyncLayerData();
  // Only a stream still marked EN_FREE changes its status; a stream with another status keeps it.
  if (s->streamData->GetObjectInt("decodeStatus", "decoding", 0) == EN_FREE)
    list->UpdateDecodeStatus(s, EN_NODECODE, false);
  return 0;
}

int foreach_ipclayer_update_decodeparam(ZListClass*, ZNodeClass* node, int, void* owner, void* param) {
  BUSL_LayerManage* l = ZNodeContent<BUSL_LayerManage>(node);
  if (!l || !l->LayerData || !param) return 1;
  (void)owner;
  const int streamId = *static_cast<int*>(param);
  if (l->LayerAttr.src_type != SOURCE_IPC || l->LayerAttr.stream_id != streamId) return 1;
  codeStream_t* s = l->LayerStream();
  const int mode = l->LayerData->GetObjectInt("source", "videoMode", 255);
  // Layers whose stored mode is 0 or 255 are passed over. The branch without a decoder below
  // stores 255, so later walks skip such a layer until another mode is stored.
  if (!s || mode == 0 || mode == 255) return 1;
  DAT_DataClass& d = *l->LayerData;
  BUSL_IPCManage_t* cards = l->Chassis().IPCCards();
  if (decodeDisplay_t* dec = s->decodeDisplay) {
    BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(dec->slot_id) : nullptr;
    d.SetObjectInt("source", "decodeId", dec->index);
    d.SetObjectInt("source", "inputId", dec->input_id);
    d.SetObjectInt("source", "slotId", dec->slot_id);
    d.SetObjectInt("source", "hardwareType", card ? card->hardware_type : 0);
    d.SetObjectInt("source", "videoMode", cards ? cards->get_slot_videomode(dec->slot_id) : 255);
  } else {
    d.SetObjectInt("source", "decodeId", 255);
    d.SetObjectInt("source", "inputId", 0);
    d.SetObjectInt("source", "videoMode", 255);
    d.SetObjectInt("source", "slotId", 255);
  }
  l->SyncLayerData();
  // On a non-time screen only the record changes. Otherwise the layer is placed first, the pause
  // lets the new route settle, and the blend enables and the latch follow.
  if (!l->layer_is_none_time_check()) {
    l->func_SetLayerParam(1, 0, LAYER_IN_PGM);
    l->Chassis().Sleep(70000);
    l->FuncSetLayerUsedBlender();
    l->Chassis().FpgaGlobalUpdate();
  }
  l->Save();
  return 1;
}
