// Slot layout of the back plane: which hot-plug bit and which PHY link bits belong to a slot.
//
// Constant; any thread.
#pragma once

#include <cstdint>

struct BackBoard_spec_t {
  uint8_t hpd_bit;         // bit of the 64-bit hot-plug map
  uint8_t input_phy_bit;   // bit of the 64-bit input link map (InputPHY low, InputPHY_Ex high)
  uint8_t output_phy_bit;  // bit of the 32-bit OutputPHY map
  uint8_t slot_id;
};

inline constexpr uint8_t kBackBoardBitNone = 64;
inline constexpr int kBackBoardSlots = 61;

// Row i describes slot i: input slots 0-19 and odd 21-59, output slots even 20-58, slot 60
// the multiviewer card (its link is bit 0 of MvrPHY).
extern const BackBoard_spec_t gBackBord_spec[kBackBoardSlots];
