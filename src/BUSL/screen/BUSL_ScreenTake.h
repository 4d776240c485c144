// Take engine: cut and fade between a screen's programme (PGM) and a preset, fade to black and
// PGM freeze, run on the screen's take thread.
//
// A take command reaches the thread through the screen's take channel (BUSL_TakeChannel); a
// command that arrives during a take is kept whole and runs after it. The runner takes the
// screen list's read lock, then checks that its screen was not deleted meanwhile (the channel's
// closed flag, set under the list's write lock) before it touches the record, then the screen's
// write lock; it holds both for the whole take.
//
// Fade: the effect block (aux_pvw2pgm_t, BUSL_ScreenManage.h) goes to every valid output of the
// screen every 10 ms or more, its transparency running 0 -> 128 (PlayPGMIndex 0) or 128 -> 0
// (PlayPGMIndex 1) over switch_time tenths of a second on the monotonic clock; then the two
// scene slots swap roles. Cut: the preset's set is made beside the PGM scene and takes its
// place; a cut that cannot be made keeps the PGM scene. A fade of the non-time set on a screen
// or with layers that cannot fade becomes a cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/screen/BUSL_TakePresetSource.h"

class BUSL_ScreenListManage;

// Fade-to-black modes (ftb_type of the effect block, OUTPUTCARD_SCREENFTB).
enum en_ftb_mode : uint8_t { IT_LIGHT = 0, IT_BLACK = 1, FT_LIGHT = 2, FT_BLACK = 3 };

// Transparency of a fade step elapsed_cs centiseconds into a fade of duration_cs: the integer
// part of elapsed / duration x 128 (single precision), 0 for a negative or undefined quotient,
// at most 128; mirrored (128 - t) when scene slot 1 is PGM.
uint8_t TakeFadeTransparency(int64_t elapsed_cs, int duration_cs, bool pgm_index);

// Writes the layer files of what a take recalls into a folder (made anew, ends with '/'):
// false when they cannot all be written.
using BUSL_TakeLayers = std::function<bool(const std::string& folder)>;

struct BUSL_TakeOptions {
  // The stored presets (shared by every screen's take thread); empty: none can be found and
  // such takes are abandoned. The non-time preset is the screen's nonTimePlay/ folder.
  std::shared_ptr<BUSL_TakePresetSource> presets;
  int cutPauseMs = 70;  // between the frozen frame and the rebuild
  // Sent after each completed take (the owner's active report of the preset); empty: none.
  std::function<void(int screenId, int presetId)> report;
  // Sent when a take switched the screen's background or OSD on or off; empty: none.
  std::function<void(int screenId, int presetId)> shownReport;
};

// The runner the screen list gives its screens' take threads.
BUSL_TakeRunner BUSL_MakeTakeRunner(BUSL_ScreenListManage* list, BUSL_TakeOptions options = {});

// Cut take from the preset's layers (caller holds the screen's write lock): 0, also when the
// screen has no PGM scene; -1 when the layers cannot be written (a preset folder missing) or
// the new scene cannot be made (the folder not swapped): the PGM scene then stays as it was and
// the outputs are unmasked. The folder forms read the layers from a preset folder.
int ScreenEffectCutMode(BUSL_ScreenManage* screen, const BUSL_TakeLayers& layers, int cutPauseMs);
int ScreenEffectCutMode(BUSL_ScreenManage* screen, const std::string& presetFolder, int cutPauseMs);
// Builds the preset as the PVW scene in the spare slot: 1; 0 when the scalers do not suffice;
// -1 when it cannot be made (a layer file not written). On 0 and -1 the slot is left empty.
int GetPresetSwitchEffectMode(BUSL_ScreenManage* screen, const BUSL_TakeLayers& layers);
int GetPresetSwitchEffectMode(BUSL_ScreenManage* screen, const std::string& presetFolder);
// Puts a screen's scene folders back in order after a cut was interrupted while it swapped
// them (power cut, crash): a set moved aside comes back, the leftovers go. Before the sets load.
void RecoverSceneFolders(BUSL_ScreenManage* screen);
// The layer files of a folder, each under the id its record holds.
BUSL_TakeLayers BUSL_FolderLayers(const std::string& presetFolder);
