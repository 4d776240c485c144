// The screen's background image window: which background the screen shows and the scaled
// picture while it is being shown.
//
// Guarded by the owning screen's lock.
#pragma once

#include <cstdint>

class BUSL_ScreenManage;

struct BUSL_ImageWindowManage {
  uint16_t bkg_id = 0;  // the background shown (or last shown); ids run to 1024
  uint8_t bkg_en = 0;   // 1 while shown
  // 1 while the screen counts as a user of bkg_id and holds its card memory; stays set when
  // the picture is only switched off on the outputs, so closing it later still gives both back.
  uint8_t bkg_held = 0;
  uint32_t width = 0;   // the size the picture was scaled to
  uint32_t height = 0;
  uint8_t cross_card_num = 0;
  // The scaled picture (32-bit pixels); valid only while the picture is being shown.
  const uint8_t* image = nullptr;
  uint32_t image_len = 0;
  BUSL_ScreenManage* pFather = nullptr;
};
