// Screen background image: show a stored background scaled to the screen, close it again,
// or switch it off on the outputs only.
#include <new>
#include <vector>

#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/background/BUSL_BKGSplit.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"

#define BKG_LOG(...) LOG_DEBUG("SCR BKG " __VA_ARGS__)
#define BKG_ERR(...) LOG_ERROR("ERROR SCR BKG " __VA_ARGS__)

namespace {

BUSL_BKGScreenView ViewOf(const BUSL_ScreenManage& s) {
  BUSL_BKGScreenView v;
  v.screenId = s.screenId;
  v.x = s.x;
  v.y = s.y;
  v.width = s.width;
  v.height = s.height;
  if (BUSL_InterfaceListManage* list = s.InterfaceListManage.get()) {
    for (int i = 0; i < list->Count(); ++i) {
      const BUSL_InterfaceManage* in = list->At(i);
      if (!in) break;
      v.interfaces.push_back({in->outputId, in->x, in->y, in->width, in->height, in->cropx, in->cropy});
    }
  }
  return v;
}

void Latch(BUSL_ScreenManage& s) {
  if (s.chassis.bus) s.chassis.bus->FpgaGlobalUpdate();
}

void SaveBkg(BUSL_ScreenManage& s) {
  if (!s.ScreenData) return;
  s.ScreenData->SetObjectInt("Bkg", "enable", s.BKG.bkg_en);
  s.ScreenData->SetObjectInt("Bkg", "bkgId", s.BKG.bkg_id);
  if (!s.ScreenData->Save()) BKG_ERR("screen.json of screen %d not saved", s.screenId);
}

}  // namespace

int BUSL_ScreenManage::CalcBKGPara(uint8_t hotplug_flag) {
  std::unique_ptr<BUSL_LayerChassis> chassisView;
  BUSL_BKGSplitEnv daemon{};
  const BUSL_BKGSplitEnv* env = bkgEnv;
  if (!env) {
    if (!peers.bkgPort || !peers.bkgDDR) {
      BKG_ERR("screen %d has no background card port", screenId);
      return kBKGSplitFailed;
    }
    chassisView = peers.layerChassis ? peers.layerChassis(chassis) : BUSL_CreateLayerChassis(chassis);
    daemon = {chassisView.get(), peers.bkgPort, peers.bkgDDR};
    env = &daemon;
  }
  BUSL_BKGScreenView view = ViewOf(*this);
  return ::CalcBKGPara(&view, &BKG, hotplug_flag, *env);
}

int BUSL_ScreenManage::AddImage(uint16_t bkg_id, uint8_t enable, uint8_t hotplug_flag) {
  if (enable == 0) {
    CloseImage();
    Latch(*this);
    SaveBkg(*this);
    return 1;
  }
  // A card coming back must not lose what the screen shows; a client's request is undone.
  return ShowImage(bkg_id, hotplug_flag, hotplug_flag == 1);
}

int BUSL_ScreenManage::ShowImage(uint16_t bkg_id, uint8_t hotplug_flag, bool keepOnSplitFailure) {
  BUSL_BKGListManage* list = peers.backgrounds;
  if (!list) {
    BKG_ERR("AddImage no background list");
    return 0;
  }
  // Everything that can refuse the new background (unknown id, size, allocation, scaling) is
  // settled before the shown one is touched: a refusal leaves the screen and screen.json as
  // they were.
  list->PermitRead();
  BUSL_BKGManage* bkg = list->SearchBKG(bkg_id);
  if (!bkg) {
    list->PermitRelease();
    BKG_ERR("AddImage bkg %d not found", bkg_id);
    return 0;
  }
  uint32_t w = bkg->width, h = bkg->height;
  if (width > 0 && static_cast<uint32_t>(width) < w) w = static_cast<uint32_t>(width);
  if (height > 0 && static_cast<uint32_t>(height) < h) h = static_cast<uint32_t>(height);
  BKG_LOG("AddImage bkg %d %ux%u scaled to %ux%u", bkg_id, bkg->width, bkg->height, w, h);
  // No card window holds more than this; refuse before allocating the picture.
  if (w == 0 || h == 0 || BKGDDRNeed(static_cast<int>(w), static_cast<int>(h)) >= kBKGDDREnd - kBKGDDRBase) {
    list->PermitRelease();
    BKG_ERR("AddImage bkg %d size %ux%u refused", bkg_id, w, h);
    return 0;
  }
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(w) * h * 4 + 1);
  } catch (const std::bad_alloc&) {
    list->PermitRelease();
    BKG_ERR("AddImage malloc %zu bytes failed", static_cast<size_t>(w) * h * 4 + 1);
    return 0;
  }
  if (bkg->BKG_Resize(static_cast<int>(w), static_cast<int>(h), buffer.data()) != 0) {
    list->PermitRelease();
    BKG_ERR("AddImage resize of bkg %d failed", bkg_id);
    return 0;
  }
  // Counted as used from here on, so nobody removes it while the list is released for the
  // close below (closing takes the list's write lock).
  bkg->BKG_UsedCnt(1);
  list->PermitRelease();

  if (BKG.bkg_en || BKG.bkg_held) {
    CloseImage();
    Latch(*this);
  }

  list->PermitRead();
  bkg = list->SearchBKG(bkg_id);
  if (!bkg) {
    // Cannot happen while it is counted; keep the file true to the screen.
    list->PermitRelease();
    BKG_ERR("AddImage bkg %d went away", bkg_id);
    SaveBkg(*this);
    return 0;
  }
  BKG.bkg_id = bkg_id;
  BKG.width = w;
  BKG.height = h;
  BKG.image = buffer.data();
  BKG.image_len = w * h * 4;
  BKG.bkg_en = 1;
  BKG.bkg_held = 1;
  const int split = CalcBKGPara(hotplug_flag);
  BKG.image = nullptr;
  BKG.image_len = 0;
  int result = 1;
  if (split != 0) {
    BKG_LOG("CalcBKGPara result %d", split);
    if (!keepOnSplitFailure) {
      // A client asked for it: report the failure and leave nothing counted or shown.
      BKG_ERR("AddImage bkg %d not shown (split %d)", bkg_id, split);
      BKG.bkg_en = 0;
      BKG.bkg_held = 0;
      bkg->BKG_UsedCnt(0);
      result = 0;
    }
  }
  Latch(*this);
  list->PermitRelease();
  SaveBkg(*this);
  return result;
}

int BUSL_ScreenManage::CloseImage() {
  if (!BKG.bkg_en && !BKG.bkg_held) {
    BKG_ERR("bkg already closed");
    return 0;
  }
  uint8_t zero[sizeof(BKGScalerReg_t)] = {};
  WriteParam(OUTPUTCARD_BKG_SCALER, sizeof zero, zero);
  Latch(*this);
  BKG.bkg_en = 0;
  if (ScreenData) ScreenData->SetObjectInt("Bkg", "enable", 0);
  BUSL_BKGDDRManage* ddr = bkgEnv ? bkgEnv->ddr : peers.bkgDDR;
  if (BUSL_InterfaceListManage* list = InterfaceListManage.get()) {
    for (int i = 0; i < list->Count(); ++i) {
      const BUSL_InterfaceManage* in = list->At(i);
      if (!in) {
        BKG_ERR("CloseImage interface %d missing", i);
        return 0;
      }
      BKG_LOG("CloseImage output %d", in->outputId);
      if (ddr && in->outputId >= 0 && in->outputId < kOutputCount)
        ddr->DeleteBKGDDR(static_cast<uint8_t>(screenId), OutputSlot(in->outputId), BKG.bkg_id);
    }
  }
  const bool held = BKG.bkg_held;
  BKG.bkg_held = 0;
  BUSL_BKGListManage* bl = peers.backgrounds;
  if (!bl) return 0;
  bl->PermitWrite();
  BUSL_BKGManage* bkg = bl->SearchBKG(BKG.bkg_id);
  if (bkg && held) bkg->BKG_UsedCnt(0);
  bl->PermitRelease();
  if (!bkg) BKG_ERR("CloseImage bkg %d not found", BKG.bkg_id);
  return bkg ? 1 : 0;
}

int BUSL_ScreenManage::diable_image_bkg_output_only() {
  SetScreenBKGEn(*this, 0);
  Latch(*this);
  BKG.bkg_en = 0;
  if (ScreenData) {
    ScreenData->SetObjectInt("Bkg", "enable", 0);
    if (!ScreenData->Save()) BKG_ERR("screen.json of screen %d not saved", screenId);
  }
  return 1;
}

void BUSL_ScreenManage::BKGLoad() {
  if (!ScreenData) return;
  const int e = ScreenData->GetObjectInt("Bkg", "enable", 0);
  const int id = ScreenData->GetObjectInt("Bkg", "bkgId", 0);
  if (static_cast<uint8_t>(e) == 0) return;
  if (id < 0 || id > kBKGMaxId) {
    BKG_ERR("screen %d stored background id %d out of range", screenId, id);
    return;
  }
  if (ShowImage(static_cast<uint16_t>(id), 0, true) != 1)
    BKG_ERR("stored background %d of screen %d not shown", id, screenId);
}
