// Use analysis of the card interfaces: for every slot and interface, how many things use it.
// An output interface is used by each screen holding it; an input by each programme layer
// showing it, by a multiviewer input window, and by each layer of a stored preset showing it.
//
// The pass only try-locks (screen list, screen; multiviewer; preset list, screen preset), so
// it never waits for an editing client: when a screen or a layer cannot be read, the caller
// gets the last complete table instead (all zero before the first). Any thread.
#pragma once

#include <cstdint>
#include <functional>

class BUSL_ScreenListManage;
class BUSL_PresetListManage;
class BUSL_MVR_Manage;

// 61 slots x 4 interfaces, index = slot * 4 + interface.
inline constexpr int kInterfaceUseCount = 244;

// Table index of input id 0..159 (inputs sit in slots 0..19 and the odd slots 21..59), of
// output id 0..79 (slots 20, 22, ..., 58); -1 outside the range.
int InputUseIndex(int inputId);
int OutputUseIndex(int outputId);

// What the pass reads; an empty member reads as absent.
struct BUSL_InterfaceUseSources {
  BUSL_ScreenListManage* screens = nullptr;
  BUSL_PresetListManage* presets = nullptr;
  BUSL_MVR_Manage* mvr = nullptr;
  std::function<bool(int inputId)> inputOnline;  // the input's card is there and working
  std::function<bool()> mvrCardPresent;          // slot 60 holds a multiviewer card
};

// Fills table[kInterfaceUseCount] from sources.
void BUSL_InterfaceUsedAnalysis(const BUSL_InterfaceUseSources& sources, int32_t* table);

// The same over the root's managers.
void BUSL_InterfaceUsedAnalysis(int32_t* table);
