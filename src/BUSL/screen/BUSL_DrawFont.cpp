// Text rendering with FreeType (see BUSL_DrawFont.h).
#include "BUSL/screen/BUSL_DrawFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "MIO/MIO_Log.h"

// The layout steps are shared, but each message is logged under the operation that asked.
#define MIO_LOG_AT_NAMED(level, op, ...) \
  MIO_Log(MIO_LogWanted(level) ? MIO_GetLogCat() : nullptr, __FILE__, (op), __LINE__, (level), __VA_ARGS__)

namespace {

// Lays out one line of text with FreeType and either paints it into a 1-bit bitmap or only
// measures it. Layout resolves the font entry, opens the face and fills a Line with glyph copies,
// their pen origins and the final pen position. DrawFont shifts those origins for the alignment,
// renders each glyph and lets draw_bitmap set the ink bits; JudgeStr compares just the pen's end
// with the usable width. Positions stay in FreeType's 1/64 pixel units until rendering.
struct LibraryCloser {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceCloser {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
struct GlyphCloser {
  void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;
using GlyphPtr = std::unique_ptr<std::remove_pointer_t<FT_Glyph>, GlyphCloser>;

// Null until the box and its device manager exist; Layout then answers -4 unless the caller passed
// a table.
const font_manage_t* DeviceFonts() {
  if (!gpVexlarBox || !gpVexlarBox->DeviceManage) return nullptr;
  return gpVexlarBox->DeviceManage->p_font_manage.get();
}

// The laid-out line: the glyph copies with their pen origins and the pen's end.
struct Line {
  // Members are destroyed in reverse order, so glyphs and face go before the library they were
  // created from. Keep library first: FT_Done_FreeType would otherwise leave the later releases
  // working on freed memory.
  LibraryPtr library;
  FacePtr face;
  std::vector<GlyphPtr> glyphs;
  std::vector<FT_Vector> origins;
  FT_Pos penX = 0;
};

// Steps shared by both operations: font lookup, face, pixel size and the layout. 0 or -3/-4.
int Layout(const char* op, int32_t height, int32_t font_height, const wchar_t* word, int font, int space,
           const font_manage_t* fonts, Line* line) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    MIO_LOG_AT_NAMED(MIO_LOG_ERROR, op, "FT_Init_FreeType is error\n");
    return -3;
  }
  line->library.reset(lib);
  font_info_t entry;
  if (!fonts) fonts = DeviceFonts();
  // GetEntry hands out a copy, so the table lock is not held while the font file is opened and
  // laid out.
  if (font < 0 || font >= kFontCount || !fonts || !fonts->GetEntry(font, &entry)) {
    MIO_LOG_AT_NAMED(MIO_LOG_ERROR, op, "font name is null\n");
    return -4;
  }
  if (entry.n_id == kFontFree) {
    MIO_LOG_AT_NAMED(MIO_LOG_ERROR, op, "font %d is invalid\n", font);
    return -4;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(lib, entry.arr_path, 0, &face) != 0) {
    MIO_LOG_AT_NAMED(MIO_LOG_ERROR, op, "FT_New_Face is error\n");
    return -3;
  }
  line->face.reset(face);
  // A zero height means "same as the width" to FreeType, so font_height sets both.
  FT_Set_Pixel_Sizes(face, font_height, 0);

  // The baseline's height above the bitmap's bottom edge, y pointing up. With height 64 and
  // font_height 40 it is (12 + 5) * 64 = 1088, that is 17 pixels.
  FT_Vector pen{0, ((height - font_height) / 2 + font_height / 8) * 64};
  size_t n = 0;
  while (word[n]) ++n;
  line->glyphs.reserve(n);
  line->origins.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(word[i]));
    // Stored before the load can fail, so origins[i] belongs to glyphs[i] even for a null glyph,
    // which does not advance the pen.
    line->origins.push_back(pen);
    FT_Glyph glyph = nullptr;
    // A glyph that cannot be loaded leaves no ink; the line goes on.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face->glyph, &glyph) != 0) {
      line->glyphs.emplace_back(nullptr);
      continue;
    }
    line->glyphs.emplace_back(glyph);
    const FT_Pos adv = face->glyph->advance.x;
    // space is a percentage of the normal advance, and 100 or less adds nothing. At 150, an
    // advance of 1280 (20 pixels) gains 640.
    const FT_Pos extra = space > 100 ? static_cast<FT_Pos>(space - 100) * adv / 100 : 0;
    pen.x += adv + extra;
    pen.y += face->glyph->advance.y;
  }
  line->penX = pen.x;
  return 0;
}

// Only sets bits, so overlapping glyphs merge and the caller must clear the image first. Pixels
// outside the bitmap are dropped. X = 10 lands in byte 1, bit 2 of its row.
void draw_bitmap(const FT_Bitmap& bitmap, int x, int y, uint8_t* image, int32_t width, int32_t height) {
  const int32_t row = (width + 7) / 8;
  for (unsigned j = 0; j < bitmap.rows; ++j) {
    const int Y = y + static_cast<int>(j);
    if (Y < 0 || Y >= height) continue;
    const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(j) * bitmap.pitch;
    for (unsigned i = 0; i < bitmap.width; ++i) {
      const int X = x + static_cast<int>(i);
      if (X < 0 || X >= width || src[i] == 0) continue;
      image[static_cast<size_t>(Y) * row + X / 8] |= static_cast<uint8_t>(1u << (X % 8));
    }
  }
}

}  // namespace

int DrawFont(int32_t width, int32_t height, int32_t font_height, const wchar_t* word, uint8_t* image,
             uint32_t image_len, int font, int space, En_Alignment alig, int32_t invalid_width,
             const font_manage_t* fonts) {
  LOG_DEBUG("width:%d,invalid_width:%d", width, invalid_width);
  if (!word || !image) {
    LOG_ERROR("word is null\n");
    return -1;
  }
  const int64_t buf_len = static_cast<int64_t>((width + 7) / 8) * height;
  if (width < 0 || height < 0 || buf_len > image_len) {
    LOG_ERROR("buf_len is %lld,image_len is %u\n", static_cast<long long>(buf_len), image_len);
    return -2;
  }
  // Cleared before the layout, so a font failure (-3 or -4) leaves a blank bitmap.
  std::memset(image, 0, static_cast<size_t>(buf_len));
  Line line;
  const int rc = Layout("DrawFont", height, font_height, word, font, space, fonts, &line);
  if (rc != 0) return rc;

  const FT_Pos box = static_cast<FT_Pos>(width - invalid_width) * 64;
  FT_Pos start = 0;
  // With width 200, invalid_width 20 and a 100 pixel text, (11520 - 6400) / 2 = 2560 starts it at
  // pixel 40. Text wider than the box gets a negative start and loses ink at the left edge.
  if (alig == En_CenterAlignment) start = (box - line.penX) / 2;
  else if (alig == En_RightAlignment) start = box - line.penX;

  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    if (!line.glyphs[i]) continue;
    FT_Glyph rendered = line.glyphs[i].get();
    FT_Vector origin{line.origins[i].x + start, line.origins[i].y};
    // With destroy 0 the copy stays and `rendered` becomes a new bitmap glyph.
    if (FT_Glyph_To_Bitmap(&rendered, FT_RENDER_MODE_NORMAL, &origin, 0) != 0) continue;
    GlyphPtr owner(rendered);
    const FT_BitmapGlyph bmp = reinterpret_cast<FT_BitmapGlyph>(rendered);
    // top counts upwards from the bitmap's bottom edge, rows count downwards: height 64 and top 50
    // give first row 14.
    draw_bitmap(bmp->bitmap, bmp->left, height - bmp->top, image, width, height);
  }
  return 0;
}

int JudgeStr(int32_t width, int32_t height, int32_t font_height, const wchar_t* word, int font, int space,
             int32_t invalid_width, const font_manage_t* fonts) {
  if (!word) {
    MIO_LOG_AT_NAMED(MIO_LOG_ERROR, "JudgeStr", "word is null\n");
    return -1;
  }
  Line line;
  const int rc = Layout("JudgeStr", height, font_height, word, font, space, fonts, &line);
  if (rc != 0) return rc;
  // Compares the pen's advance, not the ink, so the spacing added after the last glyph counts too.
  // An exact fit passes.
  return line.penX <= static_cast<FT_Pos>(width - invalid_width) * 64 ? 0 : -1;
}

void show_image(const uint8_t* image, int32_t width, int32_t height) {
  const int32_t row = (width + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) std::putchar(image[y * row + x / 8] & (1u << (x % 8)) ? '*' : ' ');
    std::putchar('\n');
  }
}
