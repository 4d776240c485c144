// Text rendering: the bitmap layout, alignment, spacing and the fit check, compared pixel for
// pixel with a small reference renderer of its own.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "platform/CommandRunner.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A table with DejaVu Sans as font 0, DejaVu Sans Mono as font 3 and a broken entry 5.
std::unique_ptr<font_manage_t> Table() {
  auto t = busl_create_font_manage_struct();
  auto set = [&](int n, const char* path) {
    t->arr_font_info[n].n_id = static_cast<uint8_t>(n);
    std::snprintf(t->arr_font_info[n].arr_path, 256, "%s", path);
  };
  set(0, kSans);
  set(3, kMono);
  set(5, "/nonexistent/font.ttf");
  return t;
}

// The reference: FreeType's own "render while loading" road with the pen as a translation,
// written from the bitmap rules alone (top row first, bit 0 leftmost, any coverage is ink).
std::vector<uint8_t> Reference(const char* fontFile, int width, int height, int fontHeight,
                               const std::u32string& text, int space, int alig, int invalid) {
  std::vector<uint8_t> out(static_cast<size_t>((width + 7) / 8) * height, 0);
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, fontFile, 0, &face)) return {};
  FT_Set_Pixel_Sizes(face, fontHeight, fontHeight);
  // First pass: the line width.
  long penX = 0;
  for (char32_t c : text) {
    FT_Load_Char(face, c, FT_LOAD_DEFAULT);
    long adv = face->glyph->advance.x;
    penX += adv + (space > 100 ? (space - 100) * adv / 100 : 0);
  }
  const long box = static_cast<long>(width - invalid) * 64;
  long x = alig == 1 ? (box - penX) / 2 : alig == 2 ? box - penX : 0;
  const long y = ((height - fontHeight) / 2 + fontHeight / 8) * 64;
  for (char32_t c : text) {
    FT_Vector pen{x, y};
    FT_Set_Transform(face, nullptr, &pen);
    FT_Load_Char(face, c, FT_LOAD_RENDER);
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int X = g->bitmap_left + static_cast<int>(col), Y = height - g->bitmap_top + static_cast<int>(r);
        if (X < 0 || X >= width || Y < 0 || Y >= height) continue;
        if (g->bitmap.buffer[r * g->bitmap.pitch + col]) out[Y * ((width + 7) / 8) + X / 8] |= 1u << (X % 8);
      }
    long adv = g->advance.x;
    x += adv + (space > 100 ? (space - 100) * adv / 100 : 0);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

std::wstring W(const std::u32string& s) { return std::wstring(s.begin(), s.end()); }

bool Ink(const std::vector<uint8_t>& img, int width, int x, int y) {
  return img[y * ((width + 7) / 8) + x / 8] & (1u << (x % 8));
}

// The leftmost and rightmost inked columns.
std::pair<int, int> InkColumns(const std::vector<uint8_t>& img, int width, int height) {
  int lo = width, hi = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (Ink(img, width, x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

// Saves the bitmap as a PNG (through a plain PBM and the image tools) for a look by eye.
void SavePng(const std::vector<uint8_t>& img, int width, int height, const fs::path& png) {
  const fs::path pbm = fs::path(png).replace_extension(".pbm");
  std::ofstream f(pbm, std::ios::binary);
  f << "P1\n" << width << " " << height << "\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) f << (Ink(img, width, x, y) ? "1 " : "0 ");
    f << "\n";
  }
  f.close();
  platform::RunCommand({"/usr/bin/convert", pbm.string(), png.string()});
  fs::remove(pbm);
}

struct RenderCase {
  const char* what;
  int font;
  int width, height, fontHeight;
  std::u32string text;
  int space;
  En_Alignment alig;
  int invalid;
};

class DrawFontMatches : public ::testing::TestWithParam<RenderCase> {};

TEST_P(DrawFontMatches, SameBitmapAsTheReferenceEveryTime) {
  const RenderCase& c = GetParam();
  auto table = Table();
  std::vector<uint8_t> img(static_cast<size_t>((c.width + 7) / 8) * c.height, 0xEE);
  const std::wstring text = W(c.text);
  ASSERT_EQ(DrawFont(c.width, c.height, c.fontHeight, text.c_str(), img.data(), img.size(), c.font, c.space,
                     c.alig, c.invalid, table.get()),
            0);
  const auto ref = Reference(table->arr_font_info[c.font].arr_path, c.width, c.height, c.fontHeight, c.text,
                             c.space, c.alig, c.invalid);
  ASSERT_EQ(img.size(), ref.size());
  EXPECT_TRUE(img == ref) << c.what;
  EXPECT_GT(InkColumns(img, c.width, c.height).second, 0) << "nothing drawn";
  std::vector<uint8_t> again(img.size(), 0x11);
  ASSERT_EQ(DrawFont(c.width, c.height, c.fontHeight, text.c_str(), again.data(), again.size(), c.font, c.space,
                     c.alig, c.invalid, table.get()),
            0);
  EXPECT_TRUE(img == again) << "second run differs";
  if (std::string(c.what) == "caption") {
    const fs::path png = fs::temp_directory_path() / "drawfont-caption.png";
    SavePng(img, c.width, c.height, png);
    EXPECT_TRUE(fs::exists(png)) << png;
    std::printf("bitmap saved as %s\n", png.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DrawFontMatches,
    ::testing::Values(
        RenderCase{"caption", 0, 512, 64, 32, U"Hall A – Bühne 3 ÄÖÜ", 100, En_LeftAlignment, 0},
        RenderCase{"centre with padding", 0, 1024, 64, 40, U"Centre", 100, En_CenterAlignment, 24},
        RenderCase{"right, wider than the box", 3, 64, 32, 24, U"overhanging text", 100, En_RightAlignment, 0},
        RenderCase{"wide spacing, odd width", 3, 100, 20, 16, U"a b", 150, En_LeftAlignment, 4},
        RenderCase{"missing glyph", 0, 128, 32, 20, U"x\U0001F600y", 100, En_LeftAlignment, 0}),
    [](const ::testing::TestParamInfo<RenderCase>& i) { return "case" + std::to_string(i.index); });

TEST(DrawFont, BitmapSizeAndRefusals) {
  auto table = Table();
  test_support::LogCapture log;
  const std::wstring text = L"Hi";
  // 20 x 10 needs rows of 3 bytes; one byte short is refused and the buffer stays.
  std::vector<uint8_t> small(29, 0xAB);
  EXPECT_EQ(DrawFont(20, 10, 8, text.c_str(), small.data(), small.size(), 0, 100, En_LeftAlignment, 0, table.get()),
            -2);
  EXPECT_EQ(small, std::vector<uint8_t>(29, 0xAB));
  EXPECT_TRUE(log.Has(MIO_LOG_ERROR, "buf_len is 30,image_len is 29\n"));
  std::vector<uint8_t> fits(30, 0xAB);
  EXPECT_EQ(DrawFont(20, 10, 8, text.c_str(), fits.data(), fits.size(), 0, 100, En_LeftAlignment, 0, table.get()), 0);

  std::vector<uint8_t> img(8192, 0xFF);
  EXPECT_EQ(DrawFont(1024, 64, 32, nullptr, img.data(), img.size(), 0, 100, En_LeftAlignment, 0, table.get()), -1);
  EXPECT_EQ(img[0], 0xFF);
  EXPECT_EQ(DrawFont(1024, 64, 32, L"", img.data(), img.size(), 0, 100, En_LeftAlignment, 0, table.get()), 0);
  EXPECT_EQ(img, std::vector<uint8_t>(8192, 0));  // empty text: cleared, nothing drawn

  struct Bad {
    int font;
    int rc;
    const char* logged;
  };
  for (const Bad& b : {Bad{30, -4, "font name is null\n"}, Bad{-1, -4, "font name is null\n"},
                       Bad{7, -4, "font 7 is invalid\n"}, Bad{5, -3, "FT_New_Face is error\n"}}) {
    SCOPED_TRACE(b.font);
    std::fill(img.begin(), img.end(), 0xFF);
    EXPECT_EQ(DrawFont(1024, 64, 32, text.c_str(), img.data(), img.size(), b.font, 100, En_LeftAlignment, 0,
                       table.get()),
              b.rc);
    EXPECT_EQ(img, std::vector<uint8_t>(8192, 0));  // left cleared
    EXPECT_TRUE(log.Has(MIO_LOG_ERROR, b.logged));
    EXPECT_EQ(JudgeStr(1024, 64, 32, text.c_str(), b.font, 100, 0, table.get()), b.rc);
  }
}

TEST(DrawFont, BitLayoutAndBaseline) {
  auto table = Table();
  // A full block (U+2588) fills its cell from the top row down: pixel (0, 0) is bit 0 of byte 0,
  // and column 9 of row 1 in a 16-wide bitmap is bit 1 of byte 3.
  std::vector<uint8_t> img(2 * 16, 0);
  ASSERT_EQ(DrawFont(16, 16, 16, L"\u2588\u2588", img.data(), img.size(), 3, 100, En_LeftAlignment, 0, table.get()),
            0);
  EXPECT_TRUE(img[0] & 0x01);
  EXPECT_TRUE(img[3] & 0x02);
  // Height 64, font height 32: the baseline is row 44, so "_" inks nothing above row 44 ... and
  // a flat-bottomed letter ends on row 43.
  std::vector<uint8_t> line(8 * 64, 0);
  ASSERT_EQ(DrawFont(64, 64, 32, L"H", line.data(), line.size(), 0, 100, En_LeftAlignment, 0, table.get()), 0);
  int bottom = -1;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (Ink(line, 64, x, y)) bottom = y;
  EXPECT_EQ(bottom, 43);
}

TEST(DrawFont, CentreKeepsToTheCountedColumns) {
  auto table = Table();
  const int w = 1024, h = 64;
  std::vector<uint8_t> img(w / 8 * h, 0);
  ASSERT_EQ(DrawFont(w, h, 40, L"Mitte", img.data(), img.size(), 0, 100, En_CenterAlignment, 24, table.get()), 0);
  auto [lo, hi] = InkColumns(img, w, h);
  // Centred within columns 0..999, not 0..1023.
  EXPECT_LE(std::abs((lo + hi) - 999), 6) << lo << ".." << hi;
}

TEST(JudgeStr, FitsExactlyAtTheBoxEdge) {
  auto table = Table();
  // DejaVu Sans Mono at 20 px advances 12 px a character (the font's 1233/2048 em, hinted).
  std::vector<uint8_t> probe(64, 0);
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, kMono, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 20, 0);
  FT_Load_Char(face, 'm', FT_LOAD_DEFAULT);
  const long adv = face->glyph->advance.x;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  ASSERT_EQ(adv % 64, 0);
  const int px = static_cast<int>(adv / 64);
  const std::wstring five = L"mmmmm";
  EXPECT_EQ(JudgeStr(5 * px, 32, 20, five.c_str(), 3, 100, 0, table.get()), 0);
  EXPECT_EQ(JudgeStr(5 * px - 1, 32, 20, five.c_str(), 3, 100, 0, table.get()), -1);
  EXPECT_EQ(JudgeStr(5 * px + 10, 32, 20, five.c_str(), 3, 100, 11, table.get()), -1);
  // Spacing 150 widens each advance by half, the last character included; 50 changes nothing.
  EXPECT_EQ(JudgeStr(5 * px * 3 / 2, 32, 20, five.c_str(), 3, 150, 0, table.get()), 0);
  EXPECT_EQ(JudgeStr(5 * px * 3 / 2 - 1, 32, 20, five.c_str(), 3, 150, 0, table.get()), -1);
  EXPECT_EQ(JudgeStr(5 * px, 32, 20, five.c_str(), 3, 50, 0, table.get()), 0);
  EXPECT_EQ(JudgeStr(100, 32, 20, nullptr, 3, 100, 0, table.get()), -1);
}

}  // namespace
