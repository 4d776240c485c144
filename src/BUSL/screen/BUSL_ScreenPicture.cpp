// Screen picture settings: the screen OSD entry, the screen gamma and the image quality (eight
// stored picture presets and the colour block every output card of the screen receives).
#include "BUSL/screen/BUSL_ScreenPicture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenGeometry.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_Log.h"

namespace {

// Carries a picture request into the stored records and from there to the output cards of the
// screen. Gamma and colour take the same path: the request's member is wrapped as a patch,
// ForEachOutput merges and saves it per output, the first card's record fills a wire block, and
// the block goes once to each card before a single FpgaGlobalUpdate. Image quality first picks a
// stored preset by mode and eye care. The three Update entry points of the class hold rwlock
// throughout their work on the screen; UpdateScreenInterfaceImageQuality and ApplyUsedImageQuality
// take no lock themselves.
constexpr int kGammaFallback = 25;
// Upper bound of distinct cards per request. Outputs of a further card are passed over before
// their record is touched, while outputs of cards already listed still go on.
constexpr int kMaxCards = 20;
// Keys that make a request an edit of the preset. A request holding just imageQualityMode or
// eyeCare has none of them and selects a preset instead.
constexpr const char* kColourGroups[] = {"brightness", "contrast", "hue", "saturation", "colorTemperature"};

// Walks the valid outputs of the screen in interface order; each output's record is merged
// with patch (when given) and saved under the output's write lock, and read(record, firstCard)
// runs on it while only one card has been met. Returns the card slots, each once, in order of
// first appearance; *saved turns false when a record could not be saved.
std::vector<uint8_t> ForEachOutput(BUSL_ScreenManage& s, const char* what, const MIO_JSON* patch,
                                   const std::function<void(const DAT_DataClass&)>& read, bool* saved) {
  std::vector<uint8_t> slots;
  BUSL_InterfaceListManage* list = s.InterfaceListManage.get();
  BUSL_OutputManage* outputs = s.peers.outputs;
  if (!list || !outputs) return slots;
  BUSL_ScreenOutputPort& port = s.OutputPort();
  for (int i = 0; i < list->Count(); ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    if (!in) continue;
    const int o = in->outputId;
    // The range test comes first because o indexes OutputData below.
    if (o < 0 || o >= kOutputCount || !port.OutputValid(o)) continue;
    const uint8_t slot = OutputSlot(o);
    bool known = false;
    for (uint8_t k : slots) known = known || k == slot;
    if (!known) {
      if (static_cast<int>(slots.size()) >= kMaxCards) continue;
      slots.push_back(slot);
    }
    LOG_DEBUG("update output id[%d] %s", o, what);
    // From here to PermitRelease there must be no continue or return, or the output would stay
    // locked. The read callback also runs inside this lock.
    outputs->PermitWrite(static_cast<uint8_t>(o));
    if (DAT_DataClass* rec = outputs->OutputData[o].output.get()) {
      if (patch) {
        rec->JsonToData(patch);
        const std::string file = outputs->path + "output" + std::to_string(o) + ".json";
        if (!rec->SaveDataToJSON(file.c_str())) {
          LOG_ERROR("output record %s not saved", file.c_str());
          *saved = false;
        }
      }
      // The size is still 1 for further outputs of the first card, so the last of them wins. With
      // outputs on slots 4, 4, 7 read runs twice; with 4, 7, 4 it runs once. If no record is met,
      // the caller's starting values stay.
      if (slots.size() == 1) read(*rec);
    }
    outputs->PermitRelease(static_cast<uint8_t>(o));
  }
  return slots;
}

// Only the member the setting owns goes into the output records.
MIO_JSONPtr Patch(const char* key, const MIO_JSON* value) {
  MIO_JSONPtr patch(MIO_JSON_CreateObject());
  // A JSON node belongs to one parent, and the request keeps its own, so the patch needs a copy.
  MIO_JSON* copy = MIO_JSON_Copy(value);
  if (!patch || !copy) {
    // The copy has no owner until it is added to the patch, so it is freed by hand on this path.
    MIO_JSON_Delete(copy);
    return nullptr;
  }
  MIO_JSON_AddItemToObject(patch.get(), key, copy);
  return patch;
}

// Builds the request around the caller's buffer without copying it: data has to stay alive until
// WriteOutputCard has returned. Model id and protocol type are looked up per slot, as the cards of
// one screen may differ.
pro_subcard_t McuRequest(BUSL_ScreenOutputPort& port, FuncModel_t fn, uint8_t slot, void* data, uint32_t len) {
  pro_subcard_t pro{};
  pro.func_code = fn;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.model_id = port.ModelId(slot);
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = static_cast<uint8_t*>(data);
  pro.subcard_info.e_protocol_type = port.ProtocolType(slot);
  return pro;
}

// Keeps the low 8 bits and does not clamp: 300 gives 44.
uint8_t Byte(int v) { return static_cast<uint8_t>(v); }

// A number, or true/false as 1/0, as the records take them.
bool IntOrFlag(const MIO_JSON* o, const char* key, int32_t& v) {
  if (MIO_JSON_TryGetObjectItemInt(o, key, v)) return true;
  const MIO_JSON* m = MIO_JSON_GetObjectItem(o, key);
  // cJSON_IsBool is also false for a missing member, so an absent key ends here.
  if (!cJSON_IsBool(m)) return false;
  v = cJSON_IsTrue(m) ? 1 : 0;
  return true;
}

}  // namespace

int BUSL_ScreenManage::UpdateScreenOSD(const MIO_JSON* json) {
  if (!json) return -1;
  MIO_WriteGuard lock(rwlock);
  // A screen without an OSD manager has nothing to hand the request to.
  return OSD ? OSD->UpdateScreenOSD(json) : 0;
}

// Expects {"gamma":{"gamma":22}}. The value is merged into the output records, read back from the
// first card's record and sent as the screen id followed by the bytes 16 00. False means a refused
// request, a record that was not saved or a card that did not acknowledge.
bool BUSL_ScreenManage::UpdataScreenGamma(const MIO_JSON* json) {
  const MIO_JSON* g = json ? MIO_JSON_GetObjectItem(json, "gamma") : nullptr;
  int32_t value = -1;
  // The upper bound is what the u16 field of the block can hold; a larger number would be cut when
  // it is cast below.
  if (!cJSON_IsObject(g) || !MIO_JSON_TryGetObjectItemInt(g, "gamma", value) || value < 0 || value > 0xFFFF) {
    LOG_ERROR("screen %d gamma request refused", screenId);
    return false;
  }
  MIO_JSONPtr patch = Patch("gamma", g);
  if (!patch) return false;
  MIO_WriteGuard lock(rwlock);
  BUSL_ScreenOutputPort& port = OutputPort();
  int gamma = kGammaFallback;
  bool ok = true;
  const std::vector<uint8_t> slots = ForEachOutput(
      *this, "gamma", patch.get(), [&](const DAT_DataClass& rec) { gamma = rec.GetObjectInt("gamma", "gamma", kGammaFallback); },
      &ok);
  // No valid output is bound, so there is nothing to send or latch. This counts as success: a save
  // is attempted only after a slot has been collected, so ok is still true.
  if (slots.empty()) return ok;
  // Every card is written even when one refuses; any refusal fails the request.
  for (uint8_t slot : slots) {
    output_gamma_info_t block{Byte(screenId), static_cast<uint16_t>(gamma)};
    pro_subcard_t pro = McuRequest(port, SUBCARD_SLOT_SCREEN_GAMMA, slot, &block, sizeof block);
    const int ack = port.WriteOutputCard(&pro);
    LOG_INFO("set output %d gamma is %d ack %x", slot, gamma, ack);
    if (ack != 0) ok = false;
  }
  port.FpgaGlobalUpdate();
  return ok;
}

// Merges the colour groups of json into the output records and sends them to the cards. Both block
// layouts are filled in one pass, since cards of either protocol may serve the same screen. It
// takes no lock; UpdateScreenImageQuality calls it with rwlock held.
bool UpdateScreenInterfaceImageQuality(BUSL_ScreenManage& s, const MIO_JSON* json) {
  const MIO_JSON* q = json ? MIO_JSON_GetObjectItem(json, "imageQuality") : nullptr;
  if (!cJSON_IsObject(q)) return false;
  MIO_JSONPtr patch = Patch("imageQuality", q);
  if (!patch) return false;
  BUSL_ScreenOutputPort& port = s.OutputPort();
  output_csc_info_t v1{};
  output_csc_info_v2_t v2{};
  bool ok = true;
  const std::vector<uint8_t> slots = ForEachOutput(
      s, "CSC", patch.get(),
      [&](const DAT_DataClass& rec) {
        // Components the record does not hold count as 50.
        auto part = [&](const char* group, const char* c) { return Byte(rec.GetObject3Int("imageQuality", group, c, 50)); };
        v1.interface_no = v2.n_interface_id = Byte(s.screenId);
        v1.brightness = v2.n_brightness = part("brightness", "all");
        v1.brightness_r = v2.n_brightness_r = part("brightness", "R");
        v1.brightness_g = v2.n_brightness_g = part("brightness", "G");
        v1.brightness_b = v2.n_brightness_b = part("brightness", "B");
        v1.contrast = v2.n_contrast = part("contrast", "all");
        v1.contrast_r = v2.n_contrast_r = part("contrast", "R");
        v1.contrast_g = v2.n_contrast_g = part("contrast", "G");
        v1.contrast_b = v2.n_contrast_b = part("contrast", "B");
        v1.saturation = v2.n_saturation = Byte(rec.GetObjectInt("imageQuality", "saturation", 50));
        // Hue may be negative. The signed and the unsigned field carry the same 16 bits: -30 goes
        // out as 0xFFE2 in both.
        const int hue = rec.GetObjectInt("imageQuality", "hue", 0);
        v1.hue = static_cast<int16_t>(hue);
        v2.n_hue = static_cast<uint16_t>(hue);
        v1.color_temperature = v2.n_color_temp =
            static_cast<uint16_t>(rec.GetObjectInt("imageQuality", "colorTemperature", 0));
      },
      &ok);
  // The test looks at the request, not the record, because the record yields a value for each
  // group. A request with just brightness R = 60 sends all four brightness values from the merged
  // record and marks contrast, hue, saturation and colour temperature as keep.
  if (!MIO_JSON_HasKey(q, "brightness")) {
    v1.brightness = v1.brightness_r = v1.brightness_g = v1.brightness_b = kCscKeep8;
    v2.n_brightness = v2.n_brightness_r = v2.n_brightness_g = v2.n_brightness_b = kCscKeep8;
  }
  if (!MIO_JSON_HasKey(q, "contrast")) {
    v1.contrast = v1.contrast_r = v1.contrast_g = v1.contrast_b = kCscKeep8;
    v2.n_contrast = v2.n_contrast_r = v2.n_contrast_g = v2.n_contrast_b = kCscKeep8;
  }
  if (!MIO_JSON_HasKey(q, "hue")) {
    v1.hue = static_cast<int16_t>(kCscKeep16);
    v2.n_hue = kCscKeep16;
  }
  if (!MIO_JSON_HasKey(q, "saturation")) v1.saturation = v2.n_saturation = kCscKeep8;
  if (!MIO_JSON_HasKey(q, "colorTemperature")) v1.color_temperature = v2.n_color_temp = kCscKeep16;
  if (slots.empty()) return ok;
  for (uint8_t slot : slots) {
    // Any protocol other than version 2 gets the 15-byte block.
    const bool ver2 = port.ProtocolType(slot) == PROTOCOL_TYPE_VER2;
    pro_subcard_t pro = ver2 ? McuRequest(port, SUBCARD_SLOT_SCREEN_CSC, slot, &v2, sizeof v2)
                             : McuRequest(port, SUBCARD_SLOT_SCREEN_CSC, slot, &v1, sizeof v1);
    const int ack = port.WriteOutputCard(&pro);
    LOG_DEBUG("set output%d CSC ack %x", slot, ack);
    if (ack != 0) ok = false;
  }
  port.FpgaGlobalUpdate();
  return ok;
}

// Finds the first preset whose mode and eye care equal the pair stored in the screen data; -1 when
// there is no screen data or no match.
int BUSL_ScreenManage::UsedImageQualityIndex() const {
  if (!ScreenData) return -1;
  const int mode = ScreenData->GetInt("usedImageQualityMode", 0);
  const int eye = ScreenData->GetInt("usedEyeCare", 0);
  for (int k = 0; k < kImageQualityCount; ++k) {
    const DAT_DataClass* r = imagequality[k].get();
    if (!r) continue;
    // The mode is compared by its low byte, the eye care flag in full.
    if (static_cast<uint8_t>(r->GetObjectInt("imageQuality", "imageQualityMode", 0)) == static_cast<uint8_t>(mode) &&
        r->GetObjectInt("imageQuality", "eyeCare", 0) == eye)
      return k;
  }
  return -1;
}

// Sends the selected preset again, which also merges it into the output records. Without a
// matching preset nothing is done.
void BUSL_ScreenManage::ApplyUsedImageQuality() {
  const int k = UsedImageQualityIndex();
  if (k < 0) return;
  MIO_JSONPtr record = imagequality[k]->DataToJson();
  if (!record) {
    LOG_ERROR("screen_imagequlaty == NULL");
    return;
  }
  UpdateScreenInterfaceImageQuality(*this, record.get());
}

// Handles two kinds of request: edits of colour groups, and a plain change of mode or eye care.
// With imageQualityMode 2 and a brightness group, mode 2 is stored first, the preset for mode 2
// and the current eye care is looked up, brightness is merged into it, and the cards receive
// brightness alone.
bool BUSL_ScreenManage::UpdateScreenImageQuality(const MIO_JSON* json) {
  const MIO_JSON* q = json ? MIO_JSON_GetObjectItem(json, "imageQuality") : nullptr;
  if (!cJSON_IsObject(q)) {
    LOG_ERROR("data is nothing");
    return false;
  }
  MIO_JSONPtr patch = Patch("imageQuality", q);
  if (!patch) return false;
  MIO_WriteGuard lock(rwlock);
  // Preset 0 must exist because it serves as the pattern the request is checked against.
  if (!ScreenData || !imagequality[0]) return false;
  // The whole request is checked before anything is stored: a value a preset cannot hold
  // refuses it instead of being dropped on the way.
  if (imagequality[0]->CheckJson(patch.get()) != DAT_JSON_FITS) {
    LOG_ERROR("screen %d image quality request refused", screenId);
    return false;
  }
  int32_t mode = 0, eye = 0;
  const bool hasMode = IntOrFlag(q, "imageQualityMode", mode);
  const bool hasEye = IntOrFlag(q, "eyeCare", eye);
  // A member that is left out keeps its stored value, and the preset is found by the resulting
  // pair.
  if (hasMode) ScreenData->SetInt("usedImageQualityMode", mode);
  if (hasEye) ScreenData->SetInt("usedEyeCare", eye);
  if ((hasMode || hasEye) && !ScreenData->SaveDataToJSON((path + "screen.json").c_str())) {
    LOG_ERROR("screen.json of screen %d not saved", screenId);
    return false;
  }
  // Looked up after the new mode and eye care are stored, so that edits land in the newly selected
  // preset.
  const int k = UsedImageQualityIndex();
  if (k < 0) {
    LOG_ERROR("data is NULL");
    return false;
  }
  bool edits = false;
  for (const char* key : kColourGroups) edits = edits || MIO_JSON_HasKey(q, key);
  if (edits) {
    imagequality[k]->JsonToData(patch.get());
    const std::string file = path + "ImageQuality/imagequality" + std::to_string(k) + ".json";
    if (!imagequality[k]->SaveDataToJSON(file.c_str())) {
      LOG_ERROR("image quality record %s not saved", file.c_str());
      return false;
    }
    // The patch is sent rather than the whole preset, so groups missing from the request go out as
    // keep.
    return UpdateScreenInterfaceImageQuality(*this, patch.get());
  }
  if (!hasMode && !hasEye) {
    LOG_ERROR("data is nothing");
    return false;
  }
  // Only the mode or the eye care changed: the stored preset goes to the cards.
  MIO_JSONPtr record = imagequality[k]->DataToJson();
  if (!record) {
    LOG_ERROR("pJson_imagequality is null");
    return false;
  }
  return UpdateScreenInterfaceImageQuality(*this, record.get());
}
