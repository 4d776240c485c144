// Source names of layers for the layer reads (see DAT_LayerSourceJson.h).
#include "DAT/DAT_LayerSourceJson.h"

#include <algorithm>
#include <cstring>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/input/BUSL_InputCrop.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "MIO/MIO_Util.h"

namespace {

// Counts characters, not bytes: 127 characters of three bytes each come to 381 bytes.
constexpr int kNameChars = 127;
// The crop id of a layer that shows the uncropped input. It is also the fallback for a layer
// without a cropId, and collecting and completing must use the same fallback or their map keys
// would no longer match.
constexpr int kWholeInput = 255;

// A text cut to at most chars characters, never inside one.
std::string Cut(const char* text, int chars) {
  std::string out;
  for (const char* c = text; *c && chars > 0; --chars) {
    // The lead byte gives the length of the character. A byte that yields no length counts as one
    // so that the loop still advances, and the strlen bound stops a sequence broken off at the end
    // of the text from stepping over the NUL: with a three-byte lead and two bytes left, take is
    // 2.
    int n = GetUtf8charByteNum(static_cast<unsigned char>(*c));
    if (n <= 0) n = 1;
    const size_t take = std::min<size_t>(static_cast<size_t>(n), std::strlen(c));
    out.append(c, take);
    c += take;
  }
  return out;
}

// An absent record, an unknown key and a text that does not fit the 256 bytes all come back as an
// empty string, so callers cannot tell them apart.
std::string Text(const DAT_DataClass* d, const char* key) {
  char buf[256] = "";
  if (!d || !d->GetString(key, buf, sizeof buf)) return "";
  return buf;
}

void AddStreamName(MIO_JSON* source, BUSL_IPCListManage_t* ipc) {
  int32_t id = 255;
  MIO_JSON_TryGetObjectItemInt(source, "streamId", id);
  auto* s = ipc ? static_cast<codeStream_t*>(ipc->SearchSourceById(EN_IPCSTREAM, EN_IPCSTREAM, id)) : nullptr;
  // A stream without a videoMode reads as 255 and is therefore still named; only an explicit 0
  // suppresses the name.
  if (!s || !s->streamData || s->streamData->GetInt("videoMode", 255) == 0) return;
  const std::string src = s->p_source ? Text(s->p_source->sourceData.get(), "sourceName") : "";
  const std::string channel = s->p_channel ? Text(s->p_channel->channelData.get(), "channelName") : "";
  const int index = s->streamData->GetInt("streamIndex", 0);
  // Source "Cam" with channel "A" gives "Cam_A_main" for index 0 and "Cam_A_sub2" for index 2. An
  // unknown source or channel leaves its part empty but keeps the underscores.
  const std::string name = src + "_" + channel + "_" + (index ? "sub" + std::to_string(index) : "main");
  cJSON_AddStringToObject(source, "name", name.c_str());
}

void AddMontageName(MIO_JSON* source, BUSL_IPCListManage_t* ipc) {
  int32_t input = 255, slot = 255;
  MIO_JSON_TryGetObjectItemInt(source, "inputId", input);
  MIO_JSON_TryGetObjectItemInt(source, "slotId", slot);
  auto* t = ipc ? static_cast<IPCTemplateSource_t*>(ipc->SearchSourceById(EN_IPCTEMPLATE, EN_INPUTID, input)) : nullptr;
  BUSL_IPCManage_t* cards = ipc ? ipc->cards : nullptr;
  if (!t || !cards) return;
  char name[256] = "";
  // The card record keeps one object per montage, so montage 3 is looked up as "montageId3" and
  // its "name" is read.
  const std::string key = "montageId" + std::to_string(t->montageId);
  // The decoding card's lock comes last in the order.
  cards->PermitRead();
  // The card is used only between PermitRead and PermitRelease; the name is copied into the local
  // buffer so that nothing of the card is needed after the release. Without a card the buffer
  // stays empty and an empty name is added.
  BUSL_IPCData_t* card = cards->GetSubcardIPCData(slot);
  if (card && card->cardData) card->cardData->GetObjectString(key.c_str(), "name", name, sizeof name);
  cards->PermitRelease();
  cJSON_AddStringToObject(source, "name", Cut(name, kNameChars).c_str());
}

}  // namespace

void DAT_CollectLayerInputs(const BUSL_ScenePlayManage* set, DAT_InputNames* names) {
  if (!set || !set->p_LayerHead || !names) return;
  auto* s = const_cast<BUSL_ScenePlayManage*>(set);
  const int n = s->p_LayerHead->count.load();
  for (int i = 0; i < n; ++i) {
    BUSL_LayerManage* l = s->ForEachLayer(i);
    if (!l || !l->LayerData || l->LayerData->GetObjectInt("source", "sourceType", 0) != SOURCE_INPUT) continue;
    // emplace keeps an existing entry, so several layers showing the same crop share one name to
    // look up.
    names->emplace(std::make_pair(l->LayerData->GetObjectInt("source", "inputId", 255),
                                  l->LayerData->GetObjectInt("source", "cropId", kWholeInput)),
                   std::string());
  }
}

void DAT_ReadInputNames(DAT_InputNames* names) {
  BUSL_InputManage* inputs = gpVexlarBox ? gpVexlarBox->InputManage.get() : nullptr;
  if (!inputs || !names) return;
  for (auto& [key, name] : *names) {
    const int input = key.first, crop = key.second;
    // An id out of range keeps its empty name, which DAT_CompleteLayerSource treats as unknown.
    if (input < 0 || input >= BUSL_INPUT_COUNT) continue;
    if (crop == kWholeInput) {
      char buf[256] = "";
      if (inputs->InputName(input, buf, sizeof buf)) name = buf;
      continue;
    }
    BUSL_InputCropManage found;
    // Crops are fetched by position, not by id, so the walk goes on until the id matches or a
    // non-zero result ends the list. A crop that no longer exists leaves the name empty.
    for (int pos = 0; inputs->CropSearchOrder(input, pos, &found) == 0; ++pos)
      if (found.cropId == crop) {
        name = found.name;
        break;
      }
  }
}

// Last of three steps: DAT_CollectLayerInputs gathers the pairs under the set's lock,
// DAT_ReadInputNames fills them in with that lock released, and this call only looks them up,
// taking no input lock itself.
void DAT_CompleteLayerSource(BUSL_LayerManage* l, MIO_JSON* source, BUSL_IPCListManage_t* ipc,
                             const DAT_InputNames& names) {
  if (!l || !source) return;
  int32_t type = 0;
  MIO_JSON_TryGetObjectItemInt(source, "sourceType", type);
  switch (type) {
    case SOURCE_INPUT: {
      int32_t input = 255, crop = kWholeInput;
      MIO_JSON_TryGetObjectItemInt(source, "inputId", input);
      MIO_JSON_TryGetObjectItemInt(source, "cropId", crop);
      cJSON_AddNumberToObject(source, "connectCapacity", l->Chassis().InputCapacity(input));
      // A layer switched to another input or crop after the pairs were collected is not found here
      // and simply gets no name.
      const auto it = names.find({input, crop});
      if (it != names.end() && !it->second.empty())
        cJSON_AddStringToObject(source, "name", Cut(it->second.c_str(), kNameChars).c_str());
      break;
    }
    case SOURCE_IPC:
      AddStreamName(source, ipc);
      cJSON_AddNumberToObject(source, "connectCapacity", 0);
      break;
    case SOURCE_MOSAIC:
      AddMontageName(source, ipc);
      cJSON_AddNumberToObject(source, "connectCapacity", 1);
      break;
    default:
      cJSON_AddNumberToObject(source, "connectCapacity", 0);
      break;
  }
}

// The pointer is kept so that the destructor releases the very object locked here, without reading
// the global again.
DAT_IPCReadLock::DAT_IPCReadLock() : ipc_(gpVexlarBox ? gpVexlarBox->IPCListManage.get() : nullptr) {
  if (ipc_) ipc_->PermitRead();
}

DAT_IPCReadLock::~DAT_IPCReadLock() {
  if (ipc_) ipc_->PermitRelease();
}
