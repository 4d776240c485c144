// The input OSD record: settings, drawing, storing the picture and sending (see BUSL_InputOSD.h).
#include "BUSL/input/BUSL_InputOSD.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "BUSL/background/BUSL_ImageTools.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/UploadArea.h"

namespace {

// Marks the pictures this code stored itself. StoreUpload adds it, IsStoredName tests for it, and
// RemoveStoredPictures deletes by it, so changing it would orphan pictures already on disk and
// make saved records fail the check.
constexpr char kStoredPrefix[] = "in_osd_";
// Card memory set aside per channel, split into two buffers of kBufferBytes so that a new bitmap
// can be written while the other one is on show.
constexpr uint32_t kRegionBytes = 0x40000;
// Holds one bitmap at four bytes per pixel: the default box of 512 x 64 takes 512 * 64 * 4 =
// 131072 bytes, exactly 0x20000.
constexpr uint32_t kBufferBytes = 0x20000;

// Turns a percentage into the card's alpha scale, where 128 is opaque: 50 gives 64, 100 gives 128.
// Values outside 0..100 are clamped first, so the cast cannot wrap.
uint8_t Alpha(int percent) { return static_cast<uint8_t>(std::clamp(percent, 0, 100) * 128 / 100); }

// A path ending in a slash yields an empty name, which DrawImageToBin relies on to reject a
// folder.
std::string BaseName(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Looks at the file name alone, not at the folder; Func_InputOSDHandle compares the folder
// separately.
bool IsStoredName(const std::string& p) { return BaseName(p).rfind(kStoredPrefix, 0) == 0; }

// Reads one colour from under "words", passing def's channels as the fallbacks. A is a percentage
// here and becomes card alpha only when the text is drawn.
Color ReadColor(const DAT_DataClass& r, const char* key, Color def) {
  Color c;
  c.A = static_cast<uint8_t>(r.GetObject3Int("words", key, "A", def.A));
  c.R = static_cast<uint8_t>(r.GetObject3Int("words", key, "R", def.R));
  c.G = static_cast<uint8_t>(r.GetObject3Int("words", key, "G", def.G));
  c.B = static_cast<uint8_t>(r.GetObject3Int("words", key, "B", def.B));
  return c;
}

bool SameColor(const Color& a, const Color& b) { return a.A == b.A && a.R == b.R && a.G == b.G && a.B == b.B; }

// A copy of the record's values in a record without a file, for settling a request first.
std::unique_ptr<DAT_DataClass> Scratch(const DAT_DataClass& from) {
  // The null file name keeps the copy detached from OSD.json. A null result means the values could
  // not be copied, and callers then refuse the request.
  auto s = DAT_DataClassCreateSimple(kInputOSDTemplate, nullptr);
  MIO_JSONPtr j = from.DataToJson();
  if (!s || !j || !s->JsonToData(j.get())) return nullptr;
  return s;
}

// Removes the stored pictures of folder except keep.
void RemoveStoredPictures(const std::string& folder, const std::string& keep) {
  // The folder must end in a slash, because names are appended directly. A folder that cannot be
  // opened counts as having nothing to remove.
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The prefix test spares OSD.json, which lives in the same folder. An empty keep matches no
    // entry, so it clears all stored pictures.
    if (name.rfind(kStoredPrefix, 0) == 0 && name != keep) MIO_DeleteFile((folder + name).c_str());
  }
  closedir(d);
}

}  // namespace

// Picks the buffer to draw into, given the one used last. Channel 0 has region 4 * 0x40000 =
// 0x100000: base 0x100000 gives 0x120000, and any other base, including 0 before the first
// drawing, gives 0x100000. Valid results are never 0, so 0 can serve as the error value.
uint32_t calc_osd_fpga_ram(int ch, uint32_t base) {
  if (ch < 0 || ch > 3) {
    LOG_ERROR("calc_osd_fpga_ram ch error");
    return 0;
  }
  const uint32_t region = static_cast<uint32_t>(ch + 4) * kRegionBytes;
  return base == region ? region + kBufferBytes : region;
}

// Loads the record into *m and reports what the difference costs: 0 nothing changed, 1 the
// configuration alone must be resent, 2 the bitmap must be drawn and transferred again. *m must
// hold the previous settings on entry, since they are the basis of the comparison.
int SyncInputOSDData(const DAT_DataClass& r, InputOSDSettings* m) {
  InputOSDSettings n;
  n.enable = static_cast<uint8_t>(r.GetInt("enable", 0));
  n.type = static_cast<uint8_t>(r.GetInt("type", 0));
  n.x = r.GetInt("x", 0);
  n.y = r.GetInt("y", 0);
  n.width = static_cast<uint32_t>(r.GetInt("width", 512));
  n.height = static_cast<uint32_t>(r.GetInt("height", 64));
  n.image.opacity = static_cast<uint8_t>(r.GetObjectInt("image", "opacity", 100));
  char buf[kInputOSDMaxWidth] = {};
  if (r.GetObject3String("image", "file", "fileName", buf, sizeof buf)) n.image.name = buf;
  n.image.length = static_cast<uint32_t>(r.GetObject3Int("image", "file", "fileLength", 0));
  n.image.hashSum = static_cast<uint32_t>(r.GetObject3Int("image", "file", "hashSum", 0));
  n.image.width = static_cast<uint32_t>(r.GetObject3Int("image", "file", "width", 0));
  n.image.height = static_cast<uint32_t>(r.GetObject3Int("image", "file", "height", 0));
  // The buffer still holds the picture's file name; emptying it keeps that name out of the text.
  buf[0] = '\0';
  if (r.GetObjectString("words", "chars", buf, sizeof buf)) n.word.text = buf;
  n.word.fontSize = static_cast<uint8_t>(r.GetObjectInt("words", "fontSize", 0));
  n.word.backGroundEnable = static_cast<uint8_t>(r.GetObjectInt("words", "backgroundEnable", 0));
  n.word.fontColor = ReadColor(r, "fontColor", Color{100, 255, 0, 0});
  n.word.BackGroundColor = ReadColor(r, "backgroundColor", Color{100, 50, 50, 50});
  n.word.font_type = r.GetObjectInt("words", "font", 3);
  n.word.alig = r.GetObjectInt("words", "aligned", 0);
  n.word.space = r.GetObjectInt("words", "space", 100);

  const InputOSDSettings& o = *m;
  int change = 0;
  // Position and opacity travel in the configuration block, so the bitmap already on the card can
  // stay.
  if (n.x != o.x || n.y != o.y || n.image.opacity != o.image.opacity) change = 1;
  // Tested second so that a redraw outranks a mere resend when both kinds of value changed.
  if (n.enable != o.enable || n.type != o.type || n.width != o.width || n.height != o.height ||
      n.image.length != o.image.length || n.image.hashSum != o.image.hashSum || n.image.height != o.image.height ||
      n.image.width != o.image.width || n.image.name != o.image.name || n.word.text != o.word.text ||
      n.word.fontSize != o.word.fontSize || n.word.backGroundEnable != o.word.backGroundEnable ||
      !SameColor(n.word.fontColor, o.word.fontColor) || !SameColor(n.word.BackGroundColor, o.word.BackGroundColor) ||
      n.word.font_type != o.word.font_type || n.word.alig != o.word.alig || n.word.space != o.word.space)
    change = 2;
  *m = n;
  return change;
}

std::unique_ptr<BUSL_InputOSDData> BUSL_CreateInputOSDManageStruct() { return std::make_unique<BUSL_InputOSDData>(); }

// folder must end in a slash. parent is kept as a plain pointer for ActiveSize and has to outlive
// its use there.
void BUSL_InputOSDData::Init(const std::string& folder, BUSL_InputData* parent) {
  path = folder;
  pFather = parent;
  InputOSDData = DAT_DataClassCreateSimple(kInputOSDTemplate, (path + "OSD.json").c_str());
  if (!InputOSDData) LOG_ERROR("input OSD: no record from %s", kInputOSDTemplate);
}

int BUSL_InputOSDData::Load(int id) {
  if (!InputOSDData) return 0;
  InputOSDData->LoadDataFromJSON(InputOSDData->dataFileName.c_str());
  // The change level is ignored on purpose of loading: the card is sent the overlay even when the
  // record equals the members.
  SyncInputOSDData(*InputOSDData, this);
  return Func_InputOSDHandle(id, nullptr);
}

void BUSL_InputOSDData::Dispose() {
  if (InputOSDData) InputOSDData->Dispose();
  InputOSDData.reset();
  // Swapping with an empty vector gives the bitmap's memory back; clear() alone would keep the
  // capacity.
  std::vector<uint8_t>().swap(data);
  cfg.dma.dma_data.clear();
}

// Returns the overlay to the template values on disk and in the members. Nothing is sent to the
// card here.
void BUSL_InputOSDData::ResetInputOSD() {
  if (!InputOSDData) return;
  // Copied before the record is replaced, because the new one is created without a file name and
  // takes this one over.
  const std::string file = InputOSDData->dataFileName;
  MIO_DeleteFile(file.c_str());
  auto fresh = DAT_DataClassCreateSimple(kInputOSDTemplate, nullptr);
  if (!fresh) return;
  fresh->dataFileName = file;
  InputOSDData = std::move(fresh);
  MIO_CreateDirectory(path.c_str());
  if (!InputOSDData->Save()) LOG_ERROR("save %s failed", file.c_str());
  RemoveStoredPictures(path, "");
  SyncInputOSDData(*InputOSDData, this);
}

// Size of the input's current signal; false when there is none or no parent is set. Takes the
// parent's leaf mutex, so the caller must not already hold it.
bool BUSL_InputOSDData::ActiveSize(uint16_t* w, uint16_t* h) const {
  if (!pFather) return false;
  std::lock_guard<std::mutex> g(pFather->leaf);
  *w = pFather->input_source.HActive;
  *h = pFather->input_source.VActive;
  return *w != 0 && *h != 0;
}

// Four inputs share a card, so the channel is the id modulo 4: input 6 is channel 2 on slot 1. A
// negative return means the id has no slot, and the caller must stop.
int BUSL_InputOSDData::Address(int id) {
  cfg.slot_id = static_cast<uint8_t>(BUSL_InputSlotOf(id));
  cfg.channel = static_cast<uint8_t>(id % 4);
  return BUSL_InputSlotOf(id);
}

// Answers whether the overlay a request would lead to fits: 1 yes, 0 no. Only an enabled text
// overlay is measured; a picture or a disabled overlay passes. Neither the record nor the members
// change.
int BUSL_InputOSDData::InpuOSDIsJudge(const MIO_JSON* json) {
  if (!InputOSDData || !json) return 0;
  // The request is judged together with what is stored: a partial update keeps the stored
  // box and font size.
  auto merged = Scratch(*InputOSDData);
  if (!merged) return 0;
  merged->JsonToData(json);
  if (merged->GetInt("type", 0) == 1) return 1;
  if (merged->GetInt("enable", 0) == 0 || merged->GetInt("type", 0) != 0) return 1;
  const int width = merged->GetInt("width", 512), height = merged->GetInt("height", 64);
  const int isJudge = merged->GetInt("isJudge", 1);
  // A text box larger than one buffer would run into the other buffer or the next interface.
  if (width > kInputOSDMaxWidth || height > kInputOSDMaxHeight) {
    LOG_DEBUG("stu->width is %d,font_width is %d,isJudge is %d", width, 0, isJudge);
    return 0;
  }
  // A non-zero isJudge, also the default, skips the estimate of the text width; the box limits
  // above hold either way.
  if (isJudge != 0) return 1;
  char chars[kInputOSDMaxWidth] = {};
  merged->GetObjectString("words", "chars", chars, sizeof chars);
  std::wstring text;
  FUTF82WConvert(chars, &text);
  // Counts no more characters than DrawFontToBin would draw, so text that gets cut off does not
  // cause a refusal.
  const int count = std::min<int>(static_cast<int>(text.size()), kInputOSDMaxChars);
  // The font size is a percentage of the box height: size 50 in a box 64 high gives 32 pixels.
  // Each character is then counted as a square of that side, so ten characters need 320 pixels.
  const int font_height = merged->GetObjectInt("words", "fontSize", 0) * height / 100;
  const int font_width = count * font_height;
  if (font_width <= kInputOSDMaxWidth) return 1;
  LOG_DEBUG("stu->width is %d,font_width is %d,isJudge is %d", width, font_width, isJudge);
  return 0;
}

// The configuration and DMA set-up of a bitmap of w x h drawn for buffer. Without an active
// size the card is not asked to apply it.
void BUSL_InputOSDData::Place(int w, int h, uint8_t alpha, uint32_t buffer, std::vector<uint8_t> bitmap) {
  // Only prepares cfg and data; OSD_Input_Send2Subcard does the sending. The same buffer address
  // goes into the display and the DMA set-up, so the card shows the memory that was just filled.
  uint16_t aw = 0, ah = 0;
  const bool active = ActiveSize(&aw, &ah);
  InputOSDCFG c{};
  c.x = static_cast<uint16_t>(x);
  c.y = static_cast<uint16_t>(y);
  c.heigth = static_cast<uint16_t>(h);
  c.weight = static_cast<uint16_t>(w);
  c.alpha = alpha;
  c.base_addr = buffer;
  c.en = 1;
  c.blender_weight = active ? aw : kInputOSDIdleBlenderWidth;
  c.blender_heigth = active ? ah : kInputOSDIdleBlenderHeight;
  c.update = active ? 1 : 0;
  cfg.osd_cfg = c;
  cfg.dma.dma_cfg = InputDMACfg{static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint16_t>(w), buffer, 1};
  data = std::move(bitmap);
}

// Renders the text as a one-bit mask, colours it into four-byte pixels and hands the result to
// Place. Returns 0 when ready to send, -1 when the overlay is not an enabled text, -2 when the
// text, box, memory or font drawing fails; cfg and data are untouched on failure.
int BUSL_InputOSDData::DrawFontToBin() {
  if (!enable || type != 0) {
    LOG_ERROR("OSD ERROR");
    return -1;
  }
  std::wstring text;
  if (!FUTF82WConvert(word.text.c_str(), &text) || text.empty()) {
    LOG_ERROR("input OSD text is empty or not UTF-8");
    return -2;
  }
  if (text.size() > static_cast<size_t>(kInputOSDMaxChars)) text.resize(kInputOSDMaxChars);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int font_height = word.fontSize * h / 100;
  LOG_DEBUG("font_height:%d,width:%d,heigth:%d", font_height, w, h);
  // Checked before allocating, because the sizes below are computed from these values. A small
  // font size can round down to height 0: 1 percent of 64 is 0.
  if (w < 1 || h < 1 || w > kInputOSDMaxWidth || h > kInputOSDMaxHeight || font_height < 1) {
    LOG_ERROR("input OSD box %dx%d or font height %d out of range", w, h, font_height);
    return -2;
  }
  // Mask rows occupy whole bytes, so the width is rounded up to a multiple of 8: 510 becomes 512,
  // or 64 bytes a row. DrawFont also receives the 2 surplus columns.
  const int rw = (w + 7) / 8 * 8;
  const uint32_t len1 = static_cast<uint32_t>(rw / 8 * h);
  std::vector<uint8_t> bits, out;
  try {
    bits.assign(len1, 0);
    out.assign(static_cast<size_t>(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    LOG_ERROR("malloc error");
    return -2;
  }
  const int ack = DrawFont(rw, h, font_height, text.c_str(), bits.data(), len1, word.font_type, word.space,
                           static_cast<En_Alignment>(word.alig), rw - w, fonts);
  if (ack != 0) {
    LOG_ERROR("DrawFont ack is %d", ack);
    return -2;
  }
  const Color& f = word.fontColor;
  const Color& b = word.BackGroundColor;
  // Bytes are in the order B, G, R, A. With the background switched off its alpha is 0, which
  // leaves only the letters visible.
  const uint8_t ink[4] = {f.B, f.G, f.R, Alpha(f.A)};
  const uint8_t paper[4] = {b.B, b.G, b.R, static_cast<uint8_t>(word.backGroundEnable ? Alpha(b.A) : 0)};
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      // The lowest bit of a mask byte is the leftmost pixel: column 10 is bit 2 of byte 1. Since
      // col stops at w, the padding columns never reach the bitmap.
      const bool set = bits[static_cast<size_t>(row) * (rw / 8) + col / 8] >> (col % 8) & 1;
      std::memcpy(&out[(static_cast<size_t>(row) * w + col) * 4], set ? ink : paper, 4);
    }
  // Chosen from the address of the last DMA set-up, so successive drawings alternate between the
  // channel's two buffers.
  const uint32_t buffer = calc_osd_fpga_ram(cfg.channel, cfg.dma.dma_cfg.base_addr);
  if (buffer == 0) return -2;
  // The overall alpha stays at 128, fully opaque, because the text and background colours already
  // carry their own alpha.
  Place(w, h, 128, buffer, std::move(out));
  return 0;
}

// Scales a picture file into the bitmap. 0 ready to send, -1 the overlay is not an enabled
// picture, -2 no file name or channel, -3 no usable size, memory or conversion. image.width and
// image.height must already describe the file.
int BUSL_InputOSDData::DrawImageToBin(const std::string& file) {
  if (!enable || type != 1) {
    LOG_DEBUG("OSD ERROR");
    return -1;
  }
  if (BaseName(file).empty()) return -2;
  const uint32_t buffer = calc_osd_fpga_ram(cfg.channel, cfg.dma.dma_cfg.base_addr);
  if (buffer == 0) return -2;
  // Each side is capped on its own, which bounds the bitmap whatever size the picture has.
  const int w = static_cast<int>(std::min<uint32_t>(image.width, kInputOSDMaxWidth));
  const int h = static_cast<int>(std::min<uint32_t>(image.height, kInputOSDMaxHeight));
  if (w < 1 || h < 1) {
    LOG_ERROR("ImageResizeToStream error");
    return -3;
  }
  std::vector<uint8_t> out;
  try {
    out.assign(static_cast<size_t>(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    LOG_ERROR("malloc error");
    return -3;
  }
  if (ImageResizeToStream(file.c_str(), w, h, out.data()) != 0) {
    LOG_ERROR("ImageResizeToStream error");
    return -3;
  }
  // The card's pixel alpha runs 0..128; the converted picture's runs 0..255.
  for (size_t p = 3; p < out.size(); p += 4) out[p] = static_cast<uint8_t>(out[p] * 128 / 255);
  // Here the opacity setting becomes the overall alpha, on top of the picture's per-pixel alpha.
  // That is why ReUpdateInputOSD can change it without drawing again.
  Place(w, h, Alpha(image.opacity), buffer, std::move(out));
  return 0;
}

// Writes the configuration twice, first with update as prepared and then with update 0, so the
// request to apply is not left standing. Returns 0, the card's refusal code, or -1 when no write
// function is set.
int BUSL_InputOSDData::SendConfig(const char* what) {
  if (!write) return -1;
  InputOSDCFG c = cfg.osd_cfg;
  int ack = write(INPUTCARD_OSD, cfg.channel, reinterpret_cast<const uint8_t*>(&c), sizeof c);
  if (ack != 0) {
    LOG_ERROR("%s", what);
    return ack;
  }
  c.update = 0;
  // Cleared in the kept configuration too, so it matches what the card was last sent.
  cfg.osd_cfg.update = 0;
  ack = write(INPUTCARD_OSD, cfg.channel, reinterpret_cast<const uint8_t*>(&c), sizeof c);
  if (ack != 0) LOG_ERROR("%s", what);
  return ack;
}

// Order matters: DMA set-up, then the pixels, then the configuration that points the display at
// them. If a transfer fails, the configuration is not sent and the card stays on its previous
// buffer.
int BUSL_InputOSDData::OSD_Input_Send2Subcard() {
  if (!write) return -1;
  if (cfg.osd_cfg.en == 1) {
    InputDMACfg d = cfg.dma.dma_cfg;
    bool sent = write(INPUTCARD_DMACFG, 0, reinterpret_cast<const uint8_t*>(&d), sizeof d) == 0;
    // Sends fixed-size packets, the last one carrying the remainder. The loop ends at the first
    // packet refused twice.
    for (size_t at = 0; sent && at < data.size(); at += kInputOSDPacket) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kInputOSDPacket, data.size() - at));
      // A refused packet is sent once more before the transfer is given up.
      sent = write(INPUTCARD_DMADATA, 0, data.data() + at, n) == 0 ||
             write(INPUTCARD_DMADATA, 0, data.data() + at, n) == 0;
    }
    if (!sent) {
      LOG_ERROR("OSD send data error!\n");
      return -1;
    }
  }
  return SendConfig("send_data_to_subcard");
}

// Moves a checked upload into the OSD folder under the prefixed name and returns its full path, or
// an empty string on failure.
std::string BUSL_InputOSDData::StoreUpload(const std::string& upload) {
  std::string stored;
  uint32_t w = 0, h = 0;
  const char* why = nullptr;
  MIO_CreateDirectory(path.c_str());
  if (StoreUploadedImage(upload, path, &stored, &w, &h, &why) != ImageResult::Ok) {
    LOG_ERROR("save error!");
    return {};
  }
  const std::string name = kStoredPrefix + BaseName(stored);
  const std::string target = path + name;
  if (std::rename(stored.c_str(), target.c_str()) != 0) {
    MIO_DeleteFile(stored.c_str());
    LOG_ERROR("save error!");
    return {};
  }
  // Done only after the rename succeeded, so a failed store leaves the previous picture in place.
  RemoveStoredPictures(path, name);
  return target;
}

// Draws what the members say and sends it. upload: a checked upload to be stored as the
// picture once it has been drawn. 1 sent; 0 text not drawn; -1 picture not stored or drawn;
// -2 type unknown; kInputOSDCardRefused the card refused (it shows what it showed before).
int BUSL_InputOSDData::Func_InputOSDHandle(int id, const std::string* upload) {
  if (Address(id) < 0) return 0;
  // Taken after Address, so restoring it keeps the right slot and channel. It also restores the
  // DMA address from which the next buffer is chosen.
  const InputOSDToFPGA before = cfg;
  std::vector<uint8_t> kept;
  // A picture sent along with a text or a disabled overlay is kept for later; it is stored
  // only once the text is drawn, so a refused request loses nothing.
  auto keepUpload = [&] {
    if (!upload) return true;
    const std::string stored = StoreUpload(*upload);
    if (stored.empty()) return false;
    image.name = stored;
    // Keeps the record in step with image.name, since the upload's own path is no longer the one
    // to load from.
    InputOSDData->SetObject3String("image", "file", "fileName", stored.c_str());
    return true;
  };
  if (!enable) {
    if (!keepUpload()) return -1;
    cfg.osd_cfg.en = 0;
    cfg.osd_cfg.update = 1;
    // Address 0 records that no bitmap is on show; ReUpdateInputOSD then keeps the overlay off
    // until something is drawn again.
    cfg.osd_cfg.base_addr = 0;
    if (SendConfig("send_data_to_subcard") != 0) {
      cfg = before;
      return kInputOSDCardRefused;
    }
    return 1;
  }
  // Sets the current bitmap aside so that a failed drawing can put it back.
  kept.swap(data);
  int ok = 1;
  if (type == 0) {
    if (DrawFontToBin() != 0) {
      LOG_ERROR("DrawFontToBin is error");
      ok = 0;
    } else if (!keepUpload()) {
      ok = -1;
    }
  } else if (type == 1) {
    // An upload is drawn from where it was uploaded and stored afterwards, so a picture that
    // cannot be converted does not replace the stored one.
    const std::string source = upload ? *upload : image.name;
    // Without an upload only the picture stored in the OSD folder is shown.
    if (!upload && (!IsStoredName(image.name) || image.name != path + BaseName(image.name))) {
      LOG_ERROR("save error!");
      ok = -1;
    } else if (DrawImageToBin(source) != 0) {
      LOG_ERROR("DrawImageToBin error");
      ok = -1;
    } else if (!keepUpload()) {
      ok = -1;
    }
  } else {
    LOG_ERROR("Input OSD type %d error", type);
    ok = -2;
  }
  // Also reached when the drawing worked but the picture could not be stored, so cfg and data
  // return to the earlier state together.
  if (ok != 1) {
    data.swap(kept);
    cfg = before;
    return ok;
  }
  if (OSD_Input_Send2Subcard() != 0) {
    // The card keeps showing the buffer it had; the next bitmap may go where this one failed.
    cfg = before;
    return kInputOSDCardRefused;
  }
  return 1;
}

// Applies a client's partial settings in stages: check and merge on a copy, draw and send, then
// commit to the record and save. Returns 1 when done and 0 when refused, including a card refusal
// after which the settings are nevertheless kept.
int BUSL_InputOSDData::UpdateInputOSD(const MIO_JSON* json, int id) {
  if (!json || !InputOSDData) {
    LOG_ERROR("pJson or stu is NULL!");
    return 0;
  }
  if (!cJSON_IsObject(json)) return 0;
  // Settled on a copy first: a refused request leaves the record, the file and the card.
  auto scratch = Scratch(*InputOSDData);
  // A private copy, because members are removed from the request below and the caller's JSON must
  // stay as it is.
  MIO_JSONPtr req(MIO_JSON_Copy(json));
  if (!scratch || !req) return 0;
  std::string upload;
  uint32_t iw = 0, ih = 0;
  const MIO_JSON* img = MIO_JSON_GetObjectItem(req.get(), "image");
  MIO_JSON* file = img ? MIO_JSON_GetObjectItem(img, "file") : nullptr;
  const MIO_JSON* fn = file ? MIO_JSON_GetObjectItem(file, "fileName") : nullptr;
  if (fn && !cJSON_IsString(fn)) {
    LOG_ERROR("input OSD picture name is not a text");
    return 0;
  }
  // An empty name, or the name of the picture already in use, is not a new upload; clients can
  // send back the settings they read.
  if (fn && fn->valuestring[0] != '\0' && fn->valuestring != image.name) {
    std::string canonical, why;
    const int fd = platform::OpenUploadFile(fn->valuestring, &canonical, &why);
    // The descriptor served only to check the file and obtain its canonical path, which the later
    // steps open by name.
    if (fd >= 0) close(fd);
    if (fd < 0 || GetImageSize(canonical, &iw, &ih) != ImageResult::Ok) {
      LOG_ERROR("input OSD picture %s refused: %s", fn->valuestring, fd < 0 ? why.c_str() : "not a picture");
      return 0;
    }
    upload = canonical;
  }
  if (file) {
    // The stored picture's name and size are the system's, never the client's.
    MIO_JSON_DeleteItemFromObject(file, "fileName");
    MIO_JSON_DeleteItemFromObject(file, "width");
    MIO_JSON_DeleteItemFromObject(file, "height");
  }
  // One member that does not fit refuses the whole request, before anything has changed.
  if (scratch->JsonToDataChecked(req.get()) != DAT_JSON_FITS) {
    LOG_ERROR("input OSD settings refused");
    return 0;
  }
  if (!upload.empty()) {
    // Written after the merge, with the size measured from the file. The upload's path stands in
    // until StoreUpload supplies the final one.
    scratch->SetObject3String("image", "file", "fileName", upload.c_str());
    scratch->SetObject3Int("image", "file", "width", static_cast<int32_t>(iw));
    scratch->SetObject3Int("image", "file", "height", static_cast<int32_t>(ih));
  }
  const int on = scratch->GetInt("enable", 0), kind = scratch->GetInt("type", 0);
  // Showing a picture without sending one works only if an earlier upload is still on disk.
  if (on && kind == 1 && upload.empty()) {
    char stored[kInputOSDMaxWidth] = {};
    scratch->GetObject3String("image", "file", "fileName", stored, sizeof stored);
    if (stored[0] == '\0' || !IsStoredName(stored) || !MIO_FileExist(stored)) {
      LOG_ERROR("input OSD has no picture");
      return 0;
    }
  }

  // Copies just the settings part of this object; the record, bitmap and card configuration are
  // not included.
  InputOSDSettings next = *this;
  const int change = SyncInputOSDData(*scratch, &next);
  const InputOSDSettings previous = *this;
  // The drawing code reads the members, so the new settings must be in place before it runs;
  // previous allows them to be taken back.
  static_cast<InputOSDSettings&>(*this) = next;
  int result = 1;
  if (change == 1) {
    result = ReUpdateInputOSD();
  } else if (change == 2) {
    const int r = Func_InputOSDHandle(id, upload.empty() ? nullptr : &upload);
    if (r != 1 && r != kInputOSDCardRefused) {
      // Not drawn: nothing reached the card, so nothing of the request is kept.
      static_cast<InputOSDSettings&>(*this) = previous;
      return 0;
    }
    // A card refusal keeps the request: the next Load tries again.
    result = r == 1 ? 1 : 0;
  }
  // The picture's stored name replaced the upload's while it was stored.
  if (!upload.empty() && change == 2) scratch->SetObject3String("image", "file", "fileName", image.name.c_str());
  // Runs for change level 0 as well, so values that need no sending are still stored.
  InputOSDData->JsonToData(scratch->DataToJson().get());
  MIO_CreateDirectory(path.c_str());
  if (!InputOSDData->Save()) LOG_ERROR("save %s failed", InputOSDData->dataFileName.c_str());
  return result;
}

// Resends the configuration around the bitmap already on the card, without drawing or DMA. Serves
// position and opacity changes and a new input resolution. Returns 1 when the card accepted, else
// 0.
int BUSL_InputOSDData::ReUpdateInputOSD() {
  // Pictures only: text keeps the overall alpha of 128 it was placed with.
  if (type == 1) cfg.osd_cfg.alpha = Alpha(image.opacity);
  cfg.osd_cfg.x = static_cast<uint16_t>(x);
  cfg.osd_cfg.y = static_cast<uint16_t>(y);
  uint16_t aw = 0, ah = 0;
  const bool active = ActiveSize(&aw, &ah);
  // Without a signal both sizes are 0, and the overlay is switched off below rather than blended
  // at size 0.
  cfg.osd_cfg.blender_weight = aw;
  cfg.osd_cfg.blender_heigth = ah;
  // Only a bitmap that reached the card can be shown: a record never drawn stays off.
  cfg.osd_cfg.en = enable && active && cfg.osd_cfg.base_addr != 0 ? 1 : 0;
  cfg.osd_cfg.update = 1;
  return SendConfig("OSD_cfg_Send2Subcard write error") == 0 ? 1 : 0;
}
