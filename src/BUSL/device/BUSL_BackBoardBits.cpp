// The slot layout table, built once from the back plane's wiring rule.
#include "BUSL/device/BUSL_BackBoardBits.h"

#include <array>
#include <cstddef>

namespace {

// Derives each slot's row from its number, at compile time, and publishes the rows as the table
// that link queries index by slot. Slots 0-19 map straight to input bits; above them even slots
// take output bits and odd ones input bits, so slot 58 gets output bit 19 and slot 59 input bit
// 39.
constexpr std::array<BackBoard_spec_t, kBackBoardSlots> BuildSpec() {
  std::array<BackBoard_spec_t, kBackBoardSlots> t{};
  for (int i = 0; i < kBackBoardSlots; ++i) {
    // Both link bits start as "none", so a one-way slot keeps 64 for the other direction and slot
    // 60 keeps it for both.
    BackBoard_spec_t r{static_cast<uint8_t>(i), kBackBoardBitNone, kBackBoardBitNone,
                       static_cast<uint8_t>(i)};
    if (i <= 19)
      r.input_phy_bit = static_cast<uint8_t>(i);
    else if (i <= 58 && i % 2 == 0)
      r.output_phy_bit = static_cast<uint8_t>((i - 20) / 2);
    else if (i <= 59)
      r.input_phy_bit = static_cast<uint8_t>(20 + (i - 21) / 2);
    t[static_cast<size_t>(i)] = r;
  }
  return t;
}

constexpr auto kSpec = BuildSpec();

}  // namespace

// Rows are listed by hand: a slot count raised without a new ROW would leave a zeroed row, which
// reads as bit 0.
const BackBoard_spec_t gBackBord_spec[kBackBoardSlots] = {
#define ROW(i) kSpec[i]
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),
    ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19),
    ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29),
    ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35), ROW(36), ROW(37), ROW(38), ROW(39),
    ROW(40), ROW(41), ROW(42), ROW(43), ROW(44), ROW(45), ROW(46), ROW(47), ROW(48), ROW(49),
    ROW(50), ROW(51), ROW(52), ROW(53), ROW(54), ROW(55), ROW(56), ROW(57), ROW(58), ROW(59),
    ROW(60),
#undef ROW
};
