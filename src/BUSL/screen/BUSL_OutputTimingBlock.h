// The output timing block written to an output card's MCU (OUTPUTCARD_INTFRESCFG), in the two
// card protocol versions. Little-endian, packed; the two orders differ (version 1 sends the
// front porch before the sync).
//
// Version 2, output_timing_info_v2_t, 22 bytes:
//   @0 n_interface_id (the card channel)   @1 n_h_total   @3 n_h_active   @5 n_h_sync
//   @7 n_h_frontporch   @9 n_v_total   @11 n_v_active   @13 n_v_sync   @15 n_v_frontporch
//   @17 n_freqx100   @19 n_h_sync_polarity   @20 n_v_sync_polarity   @21 n_pre_de_num (0)
// Version 1, output_timing_info_t, 21 bytes:
//   @0 interface_id (always 0)   @1 hs_total   @3 hs_active   @5 hs_frontporch   @7 hs_sync
//   @9 hs_polarity   @10 vs_total   @12 vs_active   @14 vs_frontporch   @16 vs_sync
//   @18 vs_polarity   @19 freqx100
#pragma once

#include <cstddef>
#include <cstdint>

#include "BUSL/screen/BUSL_VideoTiming.h"
#include "MIO/MIO_Endian.h"

inline constexpr size_t kOutputTimingV1Len = 21;
inline constexpr size_t kOutputTimingV2Len = 22;

inline void EncodeOutputTimingV2(const vedio_timing_t& t, uint8_t channel,
                                 uint8_t out[kOutputTimingV2Len]) {
  out[0] = channel;
  MIO_PutLe16(out + 1, t.HTotal);
  MIO_PutLe16(out + 3, t.HActive);
  MIO_PutLe16(out + 5, t.HSync);
  MIO_PutLe16(out + 7, t.HFrontporch);
  MIO_PutLe16(out + 9, t.VTotal);
  MIO_PutLe16(out + 11, t.VActive);
  MIO_PutLe16(out + 13, t.VSync);
  MIO_PutLe16(out + 15, t.VFrontporch);
  MIO_PutLe16(out + 17, t.freq);
  out[19] = static_cast<uint8_t>(t.HPolarity);
  out[20] = static_cast<uint8_t>(t.VPolarity);
  out[21] = 0;
}

inline void EncodeOutputTimingV1(const vedio_timing_t& t, uint8_t out[kOutputTimingV1Len]) {
  out[0] = 0;
  MIO_PutLe16(out + 1, t.HTotal);
  MIO_PutLe16(out + 3, t.HActive);
  MIO_PutLe16(out + 5, t.HFrontporch);
  MIO_PutLe16(out + 7, t.HSync);
  out[9] = static_cast<uint8_t>(t.HPolarity);
  MIO_PutLe16(out + 10, t.VTotal);
  MIO_PutLe16(out + 12, t.VActive);
  MIO_PutLe16(out + 14, t.VFrontporch);
  MIO_PutLe16(out + 16, t.VSync);
  out[18] = static_cast<uint8_t>(t.VPolarity);
  MIO_PutLe16(out + 19, t.freq);
}
