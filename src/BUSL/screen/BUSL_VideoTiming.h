// The video timing record of inputs and outputs (vedio_timing_t) and the outputs' defaults.
#pragma once

#include <cstdint>

enum en_sync_polarity : uint32_t { POSITIVE = 0, NEGATIVE = 1 };

#pragma pack(push, 1)
// 29 bytes: id @0; HTotal @1, HSync @3, HActive @5, HFrontporch @7; HPolarity @9 (4 bytes);
// VTotal @13, VSync @15, VActive @17, VFrontporch @19; VPolarity @21 (4 bytes); freq @25
// (refresh rate x 100); templateOperationType @27.
struct vedio_timing_t {
  uint8_t id;
  uint16_t HTotal, HSync, HActive, HFrontporch;
  en_sync_polarity HPolarity;
  uint16_t VTotal, VSync, VActive, VFrontporch;
  en_sync_polarity VPolarity;
  uint16_t freq;
  uint16_t templateOperationType;
};
#pragma pack(pop)
static_assert(sizeof(vedio_timing_t) == 29, "vedio_timing_t is 29 bytes");

// Default output timings.
inline constexpr vedio_timing_t _gDefault_Output_Timing{
    0, 2200, 44, 1920, 88, POSITIVE, 1125, 5, 1080, 4, POSITIVE, 6000, 0};
inline constexpr vedio_timing_t _gDefault_Output_Timing_sender{
    0, 1120, 32, 960, 48, NEGATIVE, 2222, 10, 2160, 23, NEGATIVE, 6000, 0};
inline constexpr vedio_timing_t g_output_timing_4xfiber_independent_mode{
    0, 2200, 44, 1920, 88, POSITIVE, 2250, 10, 2160, 20, NEGATIVE, 6000, 0};
inline constexpr vedio_timing_t g_output_timing_4xfiber_other_mode{
    0, 1120, 32, 960, 48, NEGATIVE, 2222, 10, 2160, 23, NEGATIVE, 6000, 0};
