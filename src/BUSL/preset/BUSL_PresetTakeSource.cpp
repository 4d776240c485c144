// The stored presets as the take engine reaches them.
#include "BUSL/preset/BUSL_PresetTakeSource.h"

#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"

namespace {

class HeldPreset final : public BUSL_TakePreset {
 public:
  HeldPreset(std::shared_ptr<BUSL_ScreenPresetManage> manager, BUSL_PresetManage* preset)
      : manager_(std::move(manager)), preset_(preset) {}
  ~HeldPreset() override { manager_->PermitRelease(); }
  bool WriteLayers(const std::string& folder) override {
    return BUSL_WritePresetLayers(preset_->scenePlayManage.get(), folder);
  }
  MIO_JSONPtr Screen3D() override {
    return preset_->data ? preset_->data->GetObject("Screen3D") : nullptr;
  }
  int BkgEnable() override { return preset_->data ? preset_->data->GetObjectInt("bkg", "bkgEn", -1) : -1; }
  int OsdEnable(int which) override {
    return preset_->data ? preset_->data->GetObjectInt("OSD", which == 0 ? "wordEnable" : "picEnable", -1) : -1;
  }

 private:
  std::shared_ptr<BUSL_ScreenPresetManage> manager_;  // kept alive while its lock is held
  BUSL_PresetManage* preset_;
};

class LockedList final : public BUSL_TakePresetList {
 public:
  explicit LockedList(BUSL_PresetListManage* list) : list_(list) {
    if (list_) list_->PermitRead();
  }
  ~LockedList() override {
    if (list_) list_->PermitRelease();
  }
  std::unique_ptr<BUSL_TakePreset> Open(BUSL_ScreenManage* screen, int presetId) override {
    std::shared_ptr<BUSL_ScreenPresetManage> m = list_ && screen ? list_->SharedScreenPreset(screen->screenId) : nullptr;
    if (!m) return nullptr;
    m->PermitRead();
    BUSL_PresetManage* preset = m->SearchPresetManageById(presetId);
    if (!preset) {
      m->PermitRelease();
      return nullptr;
    }
    return std::make_unique<HeldPreset>(std::move(m), preset);
  }

 private:
  BUSL_PresetListManage* list_;
};

class PresetTakeSource final : public BUSL_TakePresetSource {
 public:
  explicit PresetTakeSource(std::function<BUSL_PresetListManage*()> list) : list_(std::move(list)) {}
  std::unique_ptr<BUSL_TakePresetList> Lock() override {
    return std::make_unique<LockedList>(list_ ? list_() : nullptr);
  }

 private:
  std::function<BUSL_PresetListManage*()> list_;
};

}  // namespace

std::unique_ptr<BUSL_TakePresetSource> BUSL_CreatePresetTakeSource(std::function<BUSL_PresetListManage*()> list) {
  return std::make_unique<PresetTakeSource>(std::move(list));
}
