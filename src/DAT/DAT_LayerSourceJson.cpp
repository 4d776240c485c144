// Source names of layers for the layer reads (see DAT_LayerSourceJson.h).
#include "DAT/DAT_LayerSourceJson.h"

#include <string>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"

namespace {

std::string Text(const DAT_DataClass* d, const char* key) {
  char buf[256] = "";
  if (!d || !d->GetString(key, buf, sizeof buf)) return "";
  return buf;
}

void AddStreamName(BUSL_LayerManage* l, MIO_JSON* source) {
  BUSL_IPCListManage_t* ipc = l->Chassis().IPCList();
  const int id = l->LayerData->GetObjectInt("source", "streamId", 255);
  codeStream_t* s = ipc && id >= 0 && id <= kIPCMaxId ? ipc->FindStream(id) : nullptr;
  if (!s || !s->streamData || s->streamData->GetInt("videoMode", 255) == 0) return;
  const std::string src = s->p_source ? Text(s->p_source->sourceData.get(), "sourceName") : "";
  const std::string channel = s->p_channel ? Text(s->p_channel->channelData.get(), "channelName") : "";
  const int index = s->streamData->GetInt("streamIndex", 0);
  const std::string name = src + "_" + channel + "_" + (index ? "sub" + std::to_string(index) : "main");
  cJSON_AddStringToObject(source, "name", name.c_str());
}

void AddMontageName(BUSL_LayerManage* l, MIO_JSON* source) {
  BUSL_IPCListManage_t* ipc = l->Chassis().IPCList();
  BUSL_IPCManage_t* cards = l->Chassis().IPCCards();
  const int input = l->LayerData->GetObjectInt("source", "inputId", 255);
  auto* t = ipc ? static_cast<IPCTemplateSource_t*>(ipc->SearchSourceById(EN_IPCTEMPLATE, EN_INPUTID, input)) : nullptr;
  if (!t) return;
  BUSL_IPCData_t* card = cards ? cards->GetSubcardIPCData(l->LayerData->GetObjectInt("source", "slotId", 255)) : nullptr;
  char name[256] = "";
  const std::string key = "montageId" + std::to_string(t->montageId);
  if (card && card->cardData && card->cardData->GetObjectString(key.c_str(), "name", name, sizeof name))
    cJSON_AddStringToObject(source, "name", name);
}

}  // namespace

void DAT_CompleteLayerSource(BUSL_LayerManage* l, MIO_JSON* source) {
  if (!l || !l->LayerData || !source) return;
  switch (l->LayerData->GetObjectInt("source", "sourceType", 0)) {
    case SOURCE_INPUT:
      cJSON_AddNumberToObject(source, "connectCapacity", l->Chassis().InputCapacity(l->LayerAttr.src_id));
      break;
    case SOURCE_IPC:
      AddStreamName(l, source);
      cJSON_AddNumberToObject(source, "connectCapacity", 0);
      break;
    case SOURCE_MOSAIC:
      AddMontageName(l, source);
      cJSON_AddNumberToObject(source, "connectCapacity", 1);
      break;
    default:
      cJSON_AddNumberToObject(source, "connectCapacity", 0);
      break;
  }
}
