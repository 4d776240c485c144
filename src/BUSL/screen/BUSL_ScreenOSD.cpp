// The screen OSD record: text and picture settings, drawing and sending (see BUSL_ScreenOSD.h).
#include "BUSL/screen/BUSL_ScreenOSD.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "BUSL/background/BUSL_ImageTools.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/UploadArea.h"

namespace {

// Text and picture records both start from this one template; the words object matters to the
// first and the image object to the second.
constexpr const char* kTemplate = "./node/screenOSD.json";
constexpr const char* kImageFolder = "./data/OSDImage/";
// Each output channel's text bitmap has 2 MiB of card memory before the next channel's.
constexpr uint32_t kTextBufferBytes = 1u << 21;

// Shared by the text and the picture record, which keep their window under the same top-level
// keys; an absent key reads as 0.
void ReadWindow(const DAT_DataClass& d, uint8_t* enable, _osd_size_pos_t* w) {
  *enable = static_cast<uint8_t>(d.GetInt("enable", 0));
  w->h_start = d.GetInt("x", 0);
  w->v_start = d.GetInt("y", 0);
  w->h_width = d.GetInt("width", 0);
  w->v_width = d.GetInt("height", 0);
}

// The text bitmap of a record: its rounded width and its bytes.
struct TextBitmap {
  int total_width = 0;
  std::vector<uint8_t> image;
};

// Draws d's text. 0, -10 text off, -11 no memory, -12 the bitmap exceeds the card's text
// memory, -13 text not UTF-8 or no font size, else DrawFont's result.
int DrawText(const DAT_DataClass& d, const font_manage_t* fonts, TextBitmap* out) {
  if (d.GetInt("enable", 0) == 0) return -10;
  char chars[kOSDMaxTextBytes + 1] = {};
  d.GetObjectString("words", "chars", chars, sizeof chars);
  std::wstring text;
  if (!FUTF82WConvert(chars, &text)) return -13;
  const int width = d.GetInt("width", 0), height = d.GetInt("height", 0);
  // The font height is a percentage of the window height: 80 percent of a 200-line window gives
  // 160. Integer division can bring it to 0 for a very low window, which is refused below.
  const int font_height = d.GetObjectInt("words", "fontPercent", 80) * height / 100;
  const int space = d.GetObjectInt("words", "space", 100);
  const int speed = d.GetObjectInt("words", "speed", 0);
  if (font_height < 1 || width < 1) return -13;
  // Estimated width of the whole text at one font height per character, scaled by the spacing: 40
  // characters at height 80 and space 100 give 3200 pixels. 64-bit arithmetic keeps a long text
  // from overflowing before the cap.
  const int64_t text_width = static_cast<int64_t>(text.size()) * font_height * space / 100;
  // Moving text needs a bitmap that holds all of it, so the wider of window and text counts;
  // standing text gets just the window width.
  int64_t bw = speed != 0 ? std::max<int64_t>(width, text_width) : width;
  bw = std::min<int64_t>(bw, kOSDMaxBitmapWidth);
  // The width is rounded up to whole 512-pixel steps and stored at one bit per pixel. A 1920-pixel
  // window becomes 2048 wide, 256 bytes a line, so 1080 lines take 276480 bytes.
  const int total = static_cast<int>((bw + 511) / 512 * 512);
  const uint64_t len = static_cast<uint64_t>(total) / 8 * static_cast<uint64_t>(height);
  // Checked before allocating: a larger bitmap would run into the memory of the next output
  // channel.
  if (len > kTextBufferBytes) return -12;
  try {
    out->image.assign(len, 0);
  } catch (const std::bad_alloc&) {
    return -11;
  }
  out->total_width = total;
  // Moving text ignores the stored alignment and uses 0.
  const auto alig = static_cast<En_Alignment>(speed != 0 ? 0 : d.GetObjectInt("words", "aligned", 0));
  // The last size argument is the padding the rounding added, 2048 - 1920 = 128 in the example
  // above.
  return DrawFont(total, height, font_height, text.c_str(), out->image.data(), static_cast<uint32_t>(len),
                  d.GetObjectInt("words", "font", 0), space, alig, total - static_cast<int>(bw), fonts);
}

// Copies the geometry into a plain view for the split, leaving out null interfaces; later changes
// to the screen do not reach the view.
BUSL_BKGScreenView ViewOfScreen(const BUSL_ScreenManage& s) {
  BUSL_BKGScreenView v;
  v.screenId = s.screenId;
  v.width = s.width;
  v.height = s.height;
  if (BUSL_InterfaceListManage* list = s.InterfaceListManage.get())
    for (int i = 0; i < list->Count(); ++i)
      if (const BUSL_InterfaceManage* in = list->At(i))
        v.interfaces.push_back({in->outputId, in->x, in->y, in->width, in->height, in->cropx, in->cropy});
  return v;
}

// Stored pictures are removed only from their own folder.
void RemoveStoredImage(const std::string& file) {
  if (file.empty()) return;
  // realpath resolves links and ".." and gives null for a missing file, so the comparison is made
  // on real locations and a file already gone is simply passed over.
  char* real = realpath(file.c_str(), nullptr);
  char* folder = realpath(kImageFolder, nullptr);
  // The character after the prefix must be a slash; otherwise a sibling folder whose name merely
  // begins with this folder's name would match.
  if (real && folder && std::strncmp(real, folder, std::strlen(folder)) == 0 && real[std::strlen(folder)] == '/')
    MIO_DeleteFile(real);
  free(real);
  free(folder);
}

}  // namespace

// Strict decoding, one wchar_t per code point. On false, out may hold the characters decoded
// before the bad one, so callers must not use it.
bool FUTF82WConvert(const char* utf8, std::wstring* out) {
  out->clear();
  if (!utf8) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s) {
    // The lead byte gives the number of continuation bytes and its own payload bits: C3 A9 starts
    // as 3 with n = 1 and ends as 3 << 6 | 0x29 = 0xE9.
    uint32_t c = *s;
    int n = 0;
    if (c < 0x80) n = 0;
    else if ((c & 0xE0) == 0xC0) n = 1, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, c &= 0x07;
    else return false;
    ++s;
    for (int i = 0; i < n; ++i, ++s) {
      // The terminating zero fails this test too, so a sequence cut off at the end of the string
      // is refused without reading past it.
      if ((*s & 0xC0) != 0x80) return false;
      c = c << 6 | (*s & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values above
    // the Unicode range and surrogate halves.
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out->push_back(static_cast<wchar_t>(c));
  }
  return true;
}

std::unique_ptr<BUSL_ScreenOSDManage> BUSL_CreateScreenOSDManageStruct() {
  return std::make_unique<BUSL_ScreenOSDManage>();
}

// Makes template-filled records without reading files or touching the cards; Load does both and
// must come after. The folder must end with '/', as the file names are appended directly.
void BUSL_ScreenOSDManage::Init(const std::string& folder, BUSL_ScreenManage* screen) {
  path = folder;
  pFather = screen;
  word_blender_head.clear();
  OSDData = DAT_DataClassCreateSimple(kTemplate, nullptr);
  OSDImageData = DAT_DataClassCreateSimple(kTemplate, nullptr);
  image_path.clear();
  word_enable = pic_enable = 0;
}

void BUSL_ScreenOSDManage::Load() {
  if (!OSDData || !OSDImageData) return;
  OSDData->dataFileName = path + "ScreenOSD.json";
  OSDData->LoadDataFromJSON(OSDData->dataFileName.c_str());
  OSDImageData->dataFileName = path + "ScreenOSDImage.json";
  OSDImageData->LoadDataFromJSON(OSDImageData->dataFileName.c_str());
  Func_ScreenOSDHandle(0);
  Func_ScreenOSDHandle(1);
}

void BUSL_ScreenOSDManage::Dispose() {
  word_blender_head.clear();
  word_image.clear();
  pic_image.clear();
  OSDData.reset();
  OSDImageData.reset();
}

// Refreshes the working copies from the records and sends nothing. Code that changes a record must
// call this before it relies on word, pic, the enable flags or image_path.
void BUSL_ScreenOSDManage::Sync() {
  if (OSDData) ReadWindow(*OSDData, &word_enable, &word);
  if (!OSDImageData) return;
  ReadWindow(*OSDImageData, &pic_enable, &pic);
  char file[256] = {};
  OSDImageData->GetObject3String("image", "file", "fileName", file, sizeof file);
  image_path = file;
}

void BUSL_ScreenOSDManage::Latch() {
  if (pFather && pFather->chassis.bus) pFather->chassis.bus->FpgaGlobalUpdate();
}

// Zeroes the text block on the screen's outputs and forgets the blocks kept for
// SendScreenHotPlugBlender. The caller latches.
void BUSL_ScreenOSDManage::DisableText() {
  word_blender_head.clear();
  uint8_t zero[sizeof(OSDWordReg_t)] = {};
  if (pFather) pFather->WriteParam(OUTPUTCARD_OSDWORD, sizeof zero, zero);
}

void BUSL_ScreenOSDManage::CloseImage() {
  uint8_t zero[sizeof(OSDImageScalerReg_t)] = {};
  if (pFather) pFather->WriteParam(OUTPUTCARD_OSDIMAGE, sizeof zero, zero);
}

void BUSL_ScreenOSDManage::SendOpacity() {
  if (!pic_enable || !pFather) return;
  // Percent to a 0..64 scale, rounded down: 100 gives 64, 50 gives 32.
  uint8_t value = static_cast<uint8_t>(OSDImageData->GetObjectInt("image", "opacity", 100) * 64 / 100);
  pFather->WriteParam(SCREEN_OSD_IMAGE_OPCITY, 1, &value);
  Latch();
}

int BUSL_ScreenOSDManage::DrawOSDFont() {
  // Type must already be 0, which is why the callers set it before drawing.
  if (!OSDData || !word_enable || type != 0) return -10;
  TextBitmap bmp;
  // Drawn into a local bitmap first, so a failed drawing leaves the previous word_image and its
  // sizes in place.
  const int rc = DrawText(*OSDData, fonts, &bmp);
  if (rc != 0) return rc;
  font_total_width = bmp.total_width;
  word_image = std::move(bmp.image);
  word_image_len = static_cast<uint32_t>(word_image.size());
  return 0;
}

int BUSL_ScreenOSDManage::Split(uint8_t hotplug, uint8_t kind) {
  if (!pFather) return kOSDSplitNoScreen;
  // Declared at function scope because the environment built below holds a raw pointer to it,
  // which has to stay valid until CalcOSDPara returns.
  std::unique_ptr<BUSL_LayerChassis> chassisView;
  BUSL_BKGSplitEnv own{};
  // This object's own environment wins, then the screen's background one; only without both is one
  // built from the peers.
  const BUSL_BKGSplitEnv* e = env ? env : pFather->bkgEnv;
  if (!e) {
    if (!pFather->peers.bkgPort) {
      LOG_ERROR("screen %d has no card port for the OSD", pFather->screenId);
      return kOSDSplitNotSent;
    }
    chassisView = pFather->peers.layerChassis ? pFather->peers.layerChassis(pFather->chassis)
                                              : BUSL_CreateLayerChassis(pFather->chassis);
    own = {chassisView.get(), pFather->peers.bkgPort, pFather->peers.bkgDDR};
    e = &own;
  }
  BUSL_BKGScreenView view = ViewOfScreen(*pFather);
  return CalcOSDPara(this, &view, hotplug, kind, *e);
}

// Applies one record to the cards: 0 for the text, anything else for the picture. Returns 1 when
// done, including when the item is switched off, and 0 when the records are missing or drawing or
// splitting failed.
int BUSL_ScreenOSDManage::Func_ScreenOSDHandle(int which) {
  if (!OSDData || !OSDImageData) return 0;
  Sync();
  LOG_DEBUG("type is %d", which);
  int ret = 1;
  if (which != 0) {
    if (pic_enable) {
      ret = AddImageOSD(0);
    } else {
      CloseImage();
      Latch();
    }
  } else {
    // Old text is taken off and latched before anything new is drawn, so a failed drawing leaves
    // the screen without text rather than with outdated text.
    DisableText();
    Latch();
    type = 0;
    if (word_enable) {
      const int drawn = DrawOSDFont();
      if (drawn != 0) {
        LOG_ERROR("screen OSD text not drawn (%d)", drawn);
        ret = 0;
      } else if (Split(0, 0) != kOSDSplitDone) {
        ret = 0;
      }
    }
  }
  LOG_DEBUG("ret is %d", ret);
  return ret;
}

// Shows the stored picture: reads its recorded size, shrinks it to the window, uploads it through
// Split and latches. Returns 1 or 0; a recorded size of 0 is refused before the cards are touched.
int BUSL_ScreenOSDManage::AddImageOSD(uint8_t hotplug) {
  int w = OSDImageData->GetObject3Int("image", "file", "width", 0);
  int h = OSDImageData->GetObject3Int("image", "file", "height", 0);
  if (w == 0 || h == 0) {
    LOG_ERROR("image size error");
    return 0;
  }
  const int win_w = OSDImageData->GetInt("width", 0), win_h = OSDImageData->GetInt("height", 0);
  CloseImage();
  int max_w = 4096, max_h = 2048;
  if (pFather && pFather->InterfaceListManage) {
    BUSL_InterfaceListManage* list = pFather->InterfaceListManage.get();
    for (int i = 0; i < list->Count(); ++i) {
      const BUSL_InterfaceManage* in = list->At(i);
      if (!in || in->outputId < 0 || in->outputId > 79) continue;
      // Four outputs share a slot and the slots are two apart, starting at 20: output 9 gives 20 +
      // 2 * 2 = 24.
      const auto slot = static_cast<uint8_t>(20 + 2 * (in->outputId / 4));
      if (pFather->chassis.slots && pFather->chassis.slots->ModelId(slot) == kModelSenderInOutputSlot)
        max_w = 1920, max_h = 1080;
      // The first interface with an output in 0..79 decides the limit for the whole screen.
      break;
    }
  }
  int lim_w = win_w, lim_h = win_h;
  // The card limit counts by pixel number: 3840x2160 is 8294400 pixels, below 4096 * 2048 =
  // 8388608, so just the window limits it. Under the 1920x1080 limit the same picture is held to
  // that size as well.
  if (static_cast<int64_t>(max_w) * max_h < static_cast<int64_t>(w) * h)
    lim_w = std::min(win_w, max_w), lim_h = std::min(win_h, max_h);
  if (w > lim_w || h > lim_h) {
    LOG_DEBUG("osd image > win size %d > %d || %d > %d", w, lim_w, h, lim_h);
    // Each side is cut down by itself and never enlarged: 1000x500 in an 800x600 window becomes
    // 800x500.
    w = std::min(w, lim_w);
    h = std::min(h, lim_h);
    LOG_DEBUG("osd image need resize to  %d x %d", w, h);
  }
  try {
    // Four bytes per pixel.
    pic_image.assign(static_cast<size_t>(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    LOG_ERROR("Image_toStream error");
    return 0;
  }
  pic_image_len = static_cast<uint32_t>(pic_image.size());
  if (ImageResizeToStream(image_path.c_str(), w, h, pic_image.data()) != 0) {
    LOG_ERROR("Image_toStream error");
    pic_image.clear();
    return 0;
  }
  pic_act_width = w;
  pic_act_height = h;
  const int rc = Split(hotplug, 1);
  if (rc != kOSDSplitDone) LOG_ERROR("Calc OSD Para failed");
  // The pixels are needed only for the split; a later showing decodes the stored file again,
  // whereas the text bitmap is kept.
  pic_image.clear();
  pic_image_len = 0;
  Latch();
  return rc == kOSDSplitDone ? 1 : 0;
}

// Switches both items off on the cards and in the stored records. Text, window and picture
// settings stay in the records for a later enable.
void BUSL_ScreenOSDManage::ResetOSDDisplay() {
  if (!OSDData || !OSDImageData) return;
  Sync();
  if (word_enable) DisableText();
  if (pic_enable) CloseImage();
  Latch();
  OSDData->SetInt("enable", 0);
  OSDImageData->SetInt("enable", 0);
  if (!OSDData->Save() || !OSDImageData->Save()) LOG_ERROR("screen OSD records not saved");
  word_enable = pic_enable = 0;
}

// Redraws whatever is enabled with the hot-plug flag set. The result 1 says that the records
// exist, not that drawing succeeded.
int BUSL_ScreenOSDManage::Func_ScreenHotPlugOSDHandle() {
  if (!OSDData || !OSDImageData) return 0;
  Sync();
  if (word_enable) {
    DisableText();
    type = 0;
    if (DrawOSDFont() == 0) Split(1, 0);
  }
  if (pic_enable) AddImageOSD(1);
  return 1;
}

void BUSL_ScreenOSDManage::AddOsdUsedBlenderNode(const osd_blender_t& blender) { word_blender_head.push_back(blender); }

// Sends the kept text blocks again without drawing or splitting; it does not latch.
void BUSL_ScreenOSDManage::SendScreenHotPlugBlender() {
  if (!word_enable || !pFather) return;
  if (word_blender_head.empty()) {
    LOG_DEBUG("stu->user_blender_head is NULL");
    return;
  }
  // Same order of preference as in Split, so the blocks go out through the port the split used.
  BUSL_BKGCardPort* port = env ? env->port : pFather->bkgEnv ? pFather->bkgEnv->port : pFather->peers.bkgPort;
  if (!port) return;
  for (osd_blender_t& e : word_blender_head) {
    // The enable is kept beside the register block and has to be copied in before the block is
    // sent.
    e.blender.enable = e.enable;
    pro_subcard_t pro{};
    pro.func_code = OUTPUTCARD_OSDWORD;
    pro.subcard_info.slot_id = e.out_slot_id;
    pro.subcard_info.model_id = port->ModelId(e.out_slot_id);
    pro.subcard_info.channel = e.out_channel;
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&e.blender);
    pro.subcard_info.data_len = sizeof(OSDWordReg_t);
    pro.subcard_info.e_protocol_type = port->ProtocolType(e.out_slot_id);
    port->WriteOutputCard(&pro);
  }
}

void BUSL_ScreenOSDManage::SetShown(int which, int enable) {
  DAT_DataClass* rec = which == 0 ? OSDData.get() : OSDImageData.get();
  const uint8_t shown = which == 0 ? word_enable : pic_enable;
  // Values other than 0 and 1 are ignored, and so is a state already in force, which avoids a
  // needless redraw.
  if (!rec || (enable != 0 && enable != 1) || enable == shown) return;
  // The record is changed first because the handler reads its enable flag back from there.
  rec->SetInt("enable", enable);
  if (!rec->Save()) LOG_ERROR("screen OSD record not saved");
  Func_ScreenOSDHandle(which);
}

void BUSL_ScreenOSDManage::UpdateScreenOSDByGenlock() {
  Func_ScreenOSDHandle(0);
  Latch();
}

// Handles a text request (type 0 or absent) or a picture request (any other type). Returns 0 or
// one of the kOSD codes; a request is checked completely before the stored record changes.
int BUSL_ScreenOSDManage::UpdateScreenOSD(const MIO_JSON* json) {
  if (!json || !cJSON_IsObject(json) || !OSDData || !OSDImageData) return kOSDBadRequest;
  int32_t kind = 0;
  if (MIO_JSON_HasKey(json, "type") && !MIO_JSON_TryGetObjectItemInt(json, "type", kind)) return kOSDBadRequest;

  if (kind == 0) {
    const MIO_JSON* words = MIO_JSON_GetObjectItem(json, "words");
    const MIO_JSON* chars = words ? MIO_JSON_GetObjectItem(words, "chars") : nullptr;
    if (!cJSON_IsString(chars)) return kOSDBadRequest;
    // The limit counts UTF-8 bytes, not characters, and matches DrawText's buffer.
    if (std::strlen(chars->valuestring) > kOSDMaxTextBytes) {
      LOG_ERROR("IsCommandStrExceed error");
      return kOSDFailed;
    }
    std::wstring text;
    if (!FUTF82WConvert(chars->valuestring, &text)) {
      LOG_ERROR("screen OSD text is not UTF-8");
      return kOSDBadRequest;
    }
    // Everything is settled on a scratch record first: a refused text leaves the stored record
    // and the cards as they were.
    auto scratch = DAT_DataClassCreateSimple(kTemplate, nullptr);
    // The request is laid over a copy of the current record, so a partial one is judged together
    // with the stored values: new characters alone are tested at the stored font size and window.
    MIO_JSONPtr current = OSDData->DataToJson();
    if (!scratch || !current || !scratch->JsonToData(current.get())) return kOSDFailed;
    if (scratch->JsonToDataChecked(json) != DAT_JSON_FITS) {
      LOG_ERROR("screen OSD text settings out of range");
      return kOSDBadRequest;
    }
    // Text that is switched off skips the fit and drawing tests.
    const bool on = scratch->GetInt("enable", 0) != 0;
    if (on && scratch->GetInt("isJudge", 0) != 0) {
      const int h = scratch->GetInt("height", 0);
      if (JudgeStr(kOSDMaxBitmapWidth, h, scratch->GetObjectInt("words", "fontPercent", 80) * h / 100, text.c_str(),
                   scratch->GetObjectInt("words", "font", 0), scratch->GetObjectInt("words", "space", 100), 0,
                   fonts) != 0) {
        LOG_ERROR("screen OSD text does not fit");
        return kOSDTextRefused;
      }
    }
    if (on) {
      // A trial drawing whose bitmap is thrown away; the handler draws again from the saved
      // record.
      TextBitmap probe;
      const int drawn = DrawText(*scratch, fonts, &probe);
      if (drawn != 0) {
        LOG_ERROR("screen OSD text refused (%d)", drawn);
        // Too large a bitmap, or an unusable text or font size, is the request's fault; lack of
        // memory and font errors count as failures.
        return drawn == -12 || drawn == -13 ? kOSDBadRequest : kOSDFailed;
      }
    }
    OSDData->JsonToData(json);
    // A failed save is only logged, and the cards still get the new settings.
    if (!OSDData->Save()) LOG_ERROR("ScreenOSD.json not saved");
    if (!Func_ScreenOSDHandle(0)) {
      LOG_ERROR("Func_ScreenOSDHandle error");
      return kOSDFailed;
    }
    Latch();
    return 0;
  }

  // A copy, because members are removed from it below and the caller's JSON is const.
  MIO_JSONPtr req(MIO_JSON_Copy(json));
  if (!req) return kOSDFailed;
  char name[256] = {};
  const MIO_JSON* image = MIO_JSON_GetObjectItem(req.get(), "image");
  MIO_JSON* file = image ? MIO_JSON_GetObjectItem(image, "file") : nullptr;
  const MIO_JSON* fn = file ? MIO_JSON_GetObjectItem(file, "fileName") : nullptr;
  if (fn && !cJSON_IsString(fn)) return kOSDBadRequest;
  // An absent or empty file name keeps the stored picture and changes just its settings.
  const bool newFile = fn && fn->valuestring[0] != '\0';
  if (newFile) {
    std::snprintf(name, sizeof name, "%s", fn->valuestring);
    std::string canonical, why;
    const int fd = platform::OpenUploadFile(name, &canonical, &why);
    uint32_t w = 0, h = 0;
    // The descriptor serves only to check that the upload can be opened; it is closed before the
    // image size is read by path.
    if (fd >= 0) close(fd);
    if (fd < 0 || GetImageSize(canonical, &w, &h) != ImageResult::Ok) {
      LOG_ERROR("osd image file is error");
      return kOSDBadRequest;
    }
  }
  if (file) {
    // The stored picture's name and size are the system's, never the client's.
    MIO_JSON_DeleteItemFromObject(file, "fileName");
    MIO_JSON_DeleteItemFromObject(file, "width");
    MIO_JSON_DeleteItemFromObject(file, "height");
  }
  const int old_enable = OSDImageData->GetInt("enable", 0);
  // Kept before Sync overwrites pic, for the comparison that decides between a full redraw and an
  // opacity change.
  const _osd_size_pos_t old = pic;
  auto scratch = DAT_DataClassCreateSimple(kTemplate, nullptr);
  MIO_JSONPtr current = OSDImageData->DataToJson();
  if (!scratch || !current || !scratch->JsonToData(current.get())) return kOSDFailed;
  if (scratch->JsonToDataChecked(req.get()) != DAT_JSON_FITS) {
    LOG_ERROR("screen OSD image settings out of range");
    return kOSDBadRequest;
  }
  std::string stored;
  uint32_t w = 0, h = 0;
  // The upload is stored only after the settings have passed, so a refused request adds no file to
  // the picture folder.
  if (newFile) {
    const char* why = nullptr;
    if (StoreUploadedImage(name, kImageFolder, &stored, &w, &h, &why) != ImageResult::Ok) {
      LOG_ERROR("osd image move file to local error");
      return kOSDFailed;
    }
  }
  OSDImageData->JsonToData(req.get());
  if (newFile) {
    // image_path still names the previous picture here, since Sync has not run yet; after Sync the
    // old file could no longer be found.
    RemoveStoredImage(image_path);
    OSDImageData->SetObject3String("image", "file", "fileName", stored.c_str());
    OSDImageData->SetObject3Int("image", "file", "width", static_cast<int32_t>(w));
    OSDImageData->SetObject3Int("image", "file", "height", static_cast<int32_t>(h));
  }
  if (!OSDImageData->Save()) LOG_ERROR("ScreenOSDImage.json not saved");
  Sync();
  // With the same file, window and enable, the picture on the cards is still right, so decoding
  // and splitting are skipped and just the opacity is sent. For a hidden picture SendOpacity sends
  // nothing.
  if (!newFile && old_enable == pic_enable && old.h_start == pic.h_start && old.v_start == pic.v_start &&
      old.h_width == pic.h_width && old.v_width == pic.v_width) {
    LOG_DEBUG("OSD image only update opcity");
    SendOpacity();
    return 0;
  }
  if (!Func_ScreenOSDHandle(1)) {
    LOG_ERROR("osd image calc handle error");
    return kOSDFailed;
  }
  SendOpacity();
  Latch();
  return 0;
}
