// Stored presets as plain folders of layer files (<prefix><id>/layer<n>.json), for the take
// tests: a preset exists while its folder does.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BUSL/screen/BUSL_ScreenTake.h"

namespace fake {

class FolderPresets final : public BUSL_TakePresetSource {
 public:
  explicit FolderPresets(std::string prefix) : prefix_(std::move(prefix)) {}
  std::unique_ptr<BUSL_TakePresetList> Lock() override { return std::make_unique<List>(prefix_); }

 private:
  class Preset final : public BUSL_TakePreset {
   public:
    explicit Preset(std::string folder) : folder_(std::move(folder)) {}
    bool WriteLayers(const std::string& folder) override { return BUSL_FolderLayers(folder_)(folder); }
    // A file "bkg" in the folder holds the stored background state.
    int BkgEnable() override {
      std::ifstream in(folder_ + "bkg");
      int v = -1;
      return in >> v ? v : -1;
    }

   private:
    std::string folder_;
  };
  class List final : public BUSL_TakePresetList {
   public:
    explicit List(std::string prefix) : prefix_(std::move(prefix)) {}
    std::unique_ptr<BUSL_TakePreset> Open(BUSL_ScreenManage*, int presetId) override {
      const std::string f = prefix_ + std::to_string(presetId) + "/";
      if (!std::filesystem::is_directory(f)) return nullptr;
      return std::make_unique<Preset>(f);
    }

   private:
    std::string prefix_;
  };
  std::string prefix_;
};

}  // namespace fake
