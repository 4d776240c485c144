// What a take needs of the stored presets: the preset list's lock in its place of the lock
// order (screen list, preset list, screen, screen preset manager) and, under the screen's write
// lock, the recalled preset held with its manager's read lock while the take runs.
#pragma once

#include "MIO/MIO_JSON.h"

#include <memory>
#include <string>

class BUSL_ScreenManage;

// One preset a take recalls; destroying it releases its manager's lock.
class BUSL_TakePreset {
 public:
  virtual ~BUSL_TakePreset() = default;
  // Writes the preset's layer files into folder (made anew, ends with '/'): false on failure.
  virtual bool WriteLayers(const std::string& folder) = 0;
  // The preset's "Screen3D" settings (null: none stored).
  virtual MIO_JSONPtr Screen3D() { return nullptr; }
  // The background state the preset was stored with ("bkg"."bkgEn"): 0 or 1, -1 unknown.
  virtual int BkgEnable() { return -1; }
  // The screen OSD state it was stored with ("OSD"."wordEnable" for 0, "picEnable" for 1).
  virtual int OsdEnable(int /*which*/) { return -1; }
};

// The preset list read-locked; destroying it releases the lock.
class BUSL_TakePresetList {
 public:
  virtual ~BUSL_TakePresetList() = default;
  // Caller holds the screen's write lock: the screen's preset presetId with its manager
  // read-locked, or null when the screen has no such preset. Destroy it before this.
  virtual std::unique_ptr<BUSL_TakePreset> Open(BUSL_ScreenManage* screen, int presetId) = 0;
};

class BUSL_TakePresetSource {
 public:
  virtual ~BUSL_TakePresetSource() = default;
  // Takes the preset list's read lock (after the screen list's, before the screen's); called
  // from every screen's take thread.
  virtual std::unique_ptr<BUSL_TakePresetList> Lock() = 0;
};
