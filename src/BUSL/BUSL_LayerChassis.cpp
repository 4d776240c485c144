// The daemon's chassis for the layers: the root's managers, looked up on every call.
#include "BUSL_LayerChassis.h"

#include <chrono>
#include <thread>

#include "BUSL_VexlarBoxManage.h"
#include "MIO_Log.h"

namespace {

// Answers the layers' questions about inputs, scaler pools and input backup from the managers
// under gpVexlarBox, with a fixed reply where it has no source to ask. Input returns null for a
// missing root, a missing input manager or an id out of range, and its callers turn that into
// state 0 or false.
BUSL_InputData* Input(int id) {
  if (!gpVexlarBox || !gpVexlarBox->InputManage || id < 0 || id >= BUSL_INPUT_COUNT) return nullptr;
  return &gpVexlarBox->InputManage->InputData[static_cast<size_t>(id)];
}

class RootLayerChassis final : public BUSL_LayerChassis {
 public:
  // The back-board manager, the slot records and the crosspoint are reached through hooks
  // their owners set; until then card writes send nothing and report failure.
  int WriteOutputCard(pro_subcard_t*) override { return -1; }
  int FpgaGlobalUpdate() override { return -1; }
  uint16_t SlotModelId(uint8_t) override { return kModelIdEmptySlot; }
  int SlotInterfaceType(uint8_t, uint8_t) override { return 0; }
  int SlotInterfaceFunction(uint8_t, uint8_t) override { return 0; }
  int SourceChannelSwitch(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
  bool OutputValid(uint8_t) override { return false; }
  bool OutputActiveSize(uint8_t, int*, int*) override { return false; }
  // Hands out a plain pointer that the root still owns; null means no root, no pool or a card out
  // of range.
  BUSL_ScalerManage* ScalerPool(int card) override {
    if (!gpVexlarBox || card < 0 || card >= BUSL_SCALER_POOL_COUNT) return nullptr;
    return gpVexlarBox->ScalerManage[static_cast<size_t>(card)].get();
  }
  int InputSignalState(int id) override {
    const BUSL_InputData* in = Input(id);
    return in ? in->input_source.timing_state : 0;
  }
  // On false, w and h are not written, so callers must preset them.
  bool InputActiveSize(int id, int* w, int* h) override {
    const BUSL_InputData* in = Input(id);
    if (!in) return false;
    *w = in->input_source.HActive;
    *h = in->input_source.VActive;
    return true;
  }
  int InputCapacity(int) override { return 0; }
  int InputInterfaceType(int) override { return 0; }
  // Crop id 255 stands for the full picture; any other id gives -2, and a bad input gives -3. If
  // the size is not available the call still returns 0 with an empty 0 x 0 crop.
  int CropSearch(int id, int cropId, _size_pos_t* crop) override {
    if (id < 0 || id >= BUSL_INPUT_COUNT) return -3;
    if (cropId != 255) return -2;
    int w = 0, h = 0;
    InputActiveSize(id, &w, &h);
    *crop = {w, h, 0, 0};
    return 0;
  }
  void ClearInputBackupBind(int) override {}
  bool InputBackupEnabled() override {
    return gpVexlarBox && gpVexlarBox->DeviceManage &&
           gpVexlarBox->DeviceManage->inputbackup_info_t.enable == 1;
  }
  int ValidInputBackup(int, int*, int*) override { return -2; }
  void Sleep(uint32_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
};

}  // namespace

// Built on the first call, which C++ makes safe between threads. The object has no data members,
// so all callers can share it.
BUSL_LayerChassis& BUSL_RootLayerChassis() {
  static RootLayerChassis chassis;
  return chassis;
}
