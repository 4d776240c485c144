// The multiviewer card's blocks (slot 60) and the PGM tile block of the output cards: packed,
// little-endian byte layouts with their offsets, and the colour word both use.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

inline constexpr uint8_t kMvrSlot = 60;
inline constexpr int kMvrCanvasWidth = 1920;
inline constexpr int kMvrCanvasHeight = 1080;
// Only windows below this id are addressable on the card (border, caption, input window).
inline constexpr int kMvrWindowIdLimit = 40;
inline constexpr int kMvrInputSources = 8;
inline constexpr size_t kMvrUmdDataMax = 900;

inline void MvrPut16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void MvrPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 10-bit fields with each 8-bit value in their top bits.
inline constexpr uint32_t MvrColorWord(int r, int g, int b) {
  return static_cast<uint32_t>(r & 0xFF) << 22 | static_cast<uint32_t>(g & 0xFF) << 12 |
         static_cast<uint32_t>(b & 0xFF) << 2;
}

// MvrScreen_t: 0 mvr_h u16, 2 mvr_v u16.
using MvrScreen_t = std::array<uint8_t, 4>;
inline MvrScreen_t MvrScreenBlock() {
  MvrScreen_t b{};
  MvrPut16(&b[0], kMvrCanvasWidth);
  MvrPut16(&b[2], kMvrCanvasHeight);
  return b;
}

// MvrBoarder_t: 0 bd_x, 2 bd_y, 4 bd_h, 6 bd_v (u16, both the border width), 8 bd_color u32,
// 12 bd_h_all, 14 bd_v_all (u16, window size), 16 bd_en u8 (0x0F on). All zero: off.
using MvrBoarder_t = std::array<uint8_t, 17>;
inline MvrBoarder_t MvrBorderBlock(int x, int y, int border, uint32_t color, int w, int h) {
  MvrBoarder_t b{};
  MvrPut16(&b[0], x);
  MvrPut16(&b[2], y);
  MvrPut16(&b[4], border);
  MvrPut16(&b[6], border);
  MvrPut32(&b[8], color);
  MvrPut16(&b[12], w);
  MvrPut16(&b[14], h);
  b[16] = 0x0F;
  return b;
}

// MvrOSD_t: 0 osd_x, 2 osd_y, 4 osd_h, 6 osd_v (u16), 8 osd_color u32, 12 osd_en u8 (1 on).
using MvrOSD_t = std::array<uint8_t, 13>;
inline MvrOSD_t MvrOsdBlock(int x, int y, int h, int v, uint32_t color) {
  MvrOSD_t b{};
  MvrPut16(&b[0], x);
  MvrPut16(&b[2], y);
  MvrPut16(&b[4], h);
  MvrPut16(&b[6], v);
  MvrPut32(&b[8], color);
  b[12] = 1;
  return b;
}

// InputMvrWindow_t: 0 enable u8, 1 input_id u8, 2 win_x u16, 4 win_y u16. All zero: off.
using InputMvrWindow_t = std::array<uint8_t, 6>;
inline InputMvrWindow_t MvrInputWindowBlock(int inputId, int x, int y) {
  InputMvrWindow_t b{};
  b[0] = 1;
  b[1] = static_cast<uint8_t>(inputId);
  MvrPut16(&b[2], x);
  MvrPut16(&b[4], y);
  return b;
}

// mvr_interface_param_t, 48 bytes, sent with OUTPUTCARD_MVRINFO to an output card.
inline constexpr size_t kMvrTileBlockSize = 48;
using mvr_interface_param_t = std::array<uint8_t, kMvrTileBlockSize>;
