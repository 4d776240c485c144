// Preset play on a screen: the take request a recall hands the screen's take thread, whether a
// fade is allowed, and the screen's non-time layer set (nonTimePlay/, one preset held in the
// screen's p_PresetHead).
//
// Locks: the caller holds the screen's write lock (and, for a stored preset, the screen preset
// manager's read lock); the take request itself goes through the screen's take channel.
#pragma once

#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_JSON.h"

inline constexpr int kPresetTypeStored = 0;
inline constexpr int kPresetTypeNonTime = 1;
inline constexpr uint16_t kModelNoFade = 0x7B4A;  // output card that cannot fade

// Type 0: recall the stored preset presetId (cut, or fade when configured and allowed);
// type 1: play the screen's non-time set. 0; -1 for a missing argument, an unknown preset, a
// preset that does not fit the screen, or a screen whose take thread has ended. Other types: 0.
int Play(BUSL_ScreenPresetManage* manager, BUSL_ScreenManage* screen, int presetId, int presetType);
// 1 when a fade may run: no output of the screen on a 0x7B4A card and no IP-stream or montage
// layer in the preset (no preset: 1).
int is_support_switch_effect_fade(BUSL_ScreenManage* screen, const BUSL_PresetManage* preset);

// A non-time preset of the screen from {"layers": [...]} (null JSON: empty).
std::shared_ptr<BUSL_PresetManage> CreateNewPresetStruct(BUSL_ScreenManage* screen, const MIO_JSON* json);
// Makes preset the screen's non-time set (the previous one is released).
void AddNonTimePresetNode(BUSL_ScreenManage* screen, std::shared_ptr<BUSL_PresetManage> preset);
// The non-time set from nonTimePlay/ (screen start, after a clear).
void NonTimeInit(BUSL_ScreenManage* screen);
// The PGM layers become the non-time set, saved to nonTimePlay/: 0, -1.
int CreateNonTimePreset(BUSL_ScreenManage* screen);
// Loads the stored preset into the non-time set and saves it: 0; -1 when the preset or its
// list file is missing.
int NonTimePlay(BUSL_ScreenPresetManage* manager, BUSL_ScreenManage* screen, int presetId);
// "enNonTime" (0 or 1), "manualPlay": switches non-time mode: 0; -1 for a missing or bad
// "enNonTime" or when the snapshot or screen.json cannot be saved.
int Func_SetScreenNonTimePlay(BUSL_ScreenManage* screen, const MIO_JSON* json);
// Builds the non-time set from "layers" and plays it: 0; -1 without screen or layers, for an
// input id outside 0..159, or when the set cannot be saved.
int Func_LayersAutomaticPlay(BUSL_ScreenManage* screen, const MIO_JSON* json);
