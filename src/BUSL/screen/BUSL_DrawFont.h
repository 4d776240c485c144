// Text rendering: one line of text into a 1-bit bitmap with FreeType, and the fit check.
//
// Bitmap: rows top to bottom, ceil(width / 8) bytes a row, bit 0 of a byte is its leftmost
// pixel; a pixel is ink where the anti-aliased coverage is non-zero. Every call opens and
// releases its own FreeType library and face, so calls may run on any threads at once; the
// font table is read through font_manage_t::GetEntry.
#pragma once

#include <cstdint>

class font_manage_t;

enum En_Alignment : int {
  En_LeftAlignment = 0,
  En_CenterAlignment = 1,
  En_RightAlignment = 2,
};

// The system fonts by number.
enum En_Font_t : int {
  EN_FONT_YSHST = 0,
  EN_FONT_YSBTH = 1,
  EN_FONT_PMZDBTT = 2,
  EN_FONT_SourceHanSans_CN = 3,
  EN_FONT_SourceHanSerif_CN = 4,
  EN_FONT_ZKWYT = 5,
  EN_FONT_ZKKH = 6,
  EN_FONT_ZKGDH = 7,
  EN_FONT_BUTTER_SANS = 8,
  EN_FONT_CHIVO_BOLD = 9,
  EN_FONT_CHIVO_REGULAR = 10,
  EN_FONT_LIBRE_BASKERVILLE_BOLD = 11,
  EN_FONT_LIBRE_BASKERVILLE_REGULAR = 12,
  EN_FONT_PORTO_400 = 13,
  EN_FONT_RANY_BOLD = 14,
  EN_FONT_RANY = 15,
};

// Draws the zero-terminated text `word` into `image` (image_len bytes). 0 drawn; -1 no text or
// no buffer; -2 buffer shorter than the bitmap (buffer untouched); -3 the font file cannot be
// opened; -4 font number outside 0..29 or a free entry. The table is the device manager's
// unless one is given.
int DrawFont(int32_t width, int32_t height, int32_t font_height, const wchar_t* word, uint8_t* image,
             uint32_t image_len, int font, int space, En_Alignment alig, int32_t invalid_width,
             const font_manage_t* fonts = nullptr);

// 0 when the text fits into width - invalid_width pixels; -1 wider or no text; -3, -4 as above.
int JudgeStr(int32_t width, int32_t height, int32_t font_height, const wchar_t* word, int font, int space,
             int32_t invalid_width, const font_manage_t* fonts = nullptr);

// Debugging aid: the bitmap on standard output, "*" for ink.
void show_image(const uint8_t* image, int32_t width, int32_t height);
