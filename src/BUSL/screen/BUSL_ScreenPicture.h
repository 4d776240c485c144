// Wire blocks of the screen picture settings sent to the MCU of every output card of a screen
// (channel 0). Multi-byte fields little-endian, no padding.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// SUBCARD_SLOT_SCREEN_GAMMA (90), 3 bytes: @0 screen id, @1 gamma u16.
struct output_gamma_info_t {
  uint8_t screen_id;
  uint16_t gamma;
};

// SUBCARD_SLOT_SCREEN_CSC (91) for cards of protocol version 1, 15 bytes.
struct output_csc_info_t {
  uint8_t interface_no;  // the screen id
  uint8_t brightness, brightness_r, brightness_g, brightness_b;
  uint16_t color_temperature;
  uint8_t contrast, contrast_r, contrast_g, contrast_b;
  uint8_t sharpness;  // always 0
  uint8_t saturation;
  int16_t hue;
};

// SUBCARD_SLOT_SCREEN_CSC (91) for cards of protocol version 2, 19 bytes.
struct output_csc_info_v2_t {
  uint8_t n_interface_id;  // the screen id
  uint8_t n_input_color, n_output_color;  // 0
  uint8_t n_brightness, n_brightness_r, n_brightness_g, n_brightness_b;
  uint8_t n_contrast, n_contrast_r, n_contrast_g, n_contrast_b;
  uint8_t n_saturation;
  uint16_t n_hue;
  uint16_t n_color_temp;
  uint8_t n_red_gain, n_green_gain, n_blue_gain;  // 0
};
#pragma pack(pop)
static_assert(sizeof(output_gamma_info_t) == 3, "the gamma block is 3 bytes");
static_assert(sizeof(output_csc_info_t) == 15, "the v1 colour block is 15 bytes");
static_assert(sizeof(output_csc_info_v2_t) == 19, "the v2 colour block is 19 bytes");

// A colour group the request leaves out is sent as all ones: the card keeps its own value.
inline constexpr uint8_t kCscKeep8 = 0xFF;
inline constexpr uint16_t kCscKeep16 = 0xFFFF;
