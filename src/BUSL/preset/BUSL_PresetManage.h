// One preset: a stored snapshot of a screen (its record settings from ./node/preset.json and
// its layers), held in memory as a data record and a layer set whose layers have no files.
//
// Ownership: the screen preset manager's list (or a screen, for its non-time set) owns the
// preset; the preset owns its record and layer set. Locks: none; the owner's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

class BUSL_ScreenPresetManage;

inline constexpr const char* kPresetTemplate = "./node/preset.json";
inline constexpr int kPresetMaxCount = 128;  // presets per screen, ids 0..127
inline constexpr int kPresetMaxId = 127;
inline constexpr int kPresetNameMax = 32;  // bytes

class BUSL_PresetManage {
 public:
  BUSL_PresetManage() = default;
  ~BUSL_PresetManage() { Dispose(); }
  BUSL_PresetManage(const BUSL_PresetManage&) = delete;
  BUSL_PresetManage& operator=(const BUSL_PresetManage&) = delete;

  char name[kPresetNameMax + 1] = {};
  int32_t presetId = 255;
  std::unique_ptr<DAT_DataClass> data;
  std::unique_ptr<BUSL_ScenePlayManage> scenePlayManage;
  BUSL_ScreenPresetManage* pFather = nullptr;

  // Releases the record and the layer set: 0.
  int Dispose();
  // presetId and name from the record (the name cut at 32 bytes, on a character boundary).
  void SyncPresetData();
  int LayerCount() const;
};

std::unique_ptr<BUSL_PresetManage> BUSL_CreatePresetManageStruct();

// A preset from one entry of PresetList.json (template keys only; a key given twice takes its
// later value) with its layers; folder: the layer set's folder, nothing is written there.
// Null (logged) without an entry or when the record cannot be made.
std::unique_ptr<BUSL_PresetManage> BUSL_PresetFromEntry(BUSL_ScreenPresetManage* father,
                                                        const std::string& folder,
                                                        const MIO_JSON* entry);
// Fills a layer set from the entry's "layers"; nothing reaches the cards. Number of layers.
int PresetLoad(BUSL_ScenePlayManage* scene, const MIO_JSON* entry);
// The preset's layers as an array of their records, in list order.
MIO_JSONPtr PresetLayersJson(const BUSL_ScenePlayManage* scene);
// Writes the layer set's layers as folder/layer<id>.json (folder emptied first, ends with
// '/'): true when every file was written.
bool BUSL_WritePresetLayers(const BUSL_ScenePlayManage* scene, const std::string& folder);
// True for text that is well-formed UTF-8 of at most maxBytes bytes.
bool PresetNameValid(const char* text, size_t maxBytes);
