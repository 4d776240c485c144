// Records the input manager shares with the device manager, the layers and the hot backup.
#pragma once

#include <cstdint>

// The hot-backup binding of an input or a crop.
struct hot_backup_t {
  uint8_t src_id = 255;   // partner input
  uint8_t crop_id = 255;  // partner crop, 255 = the whole input
  uint8_t res_chg = 0;
  uint8_t en = 0;    // 1 = bound
  uint8_t type = 0;  // 1 = this side is the main source, 0 = the backup
};

// What the card measured on the input's interface (BUSL_CardInfoFormat.h has the wire form).
struct input_source_info_t {
  uint8_t source_code = 0;
  uint8_t isInterlace = 0;
  uint8_t timing_state = 0;  // 1 when a valid signal is measured
  uint16_t HActive = 0;
  uint16_t VActive = 0;
  uint16_t framerate = 0;  // 0.01 Hz
  uint16_t Htotal = 0, Vtotal = 0, HSync = 0, VSync = 0, H_BackPorch = 0, V_BackPorch = 0;
  uint8_t color_space = 0;
  uint8_t sampleRate = 0;
  uint8_t bit_Depth = 0;
  uint8_t conncetCapacity = 0;
  uint8_t HDCPEncryted = 0;
};
