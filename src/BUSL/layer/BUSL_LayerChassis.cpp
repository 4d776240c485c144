// The daemon's chassis for the layers: the card access of the screens and the root's managers,
// looked up on every call.
#include "BUSL/layer/BUSL_LayerChassis.h"

#include <chrono>
#include <thread>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "MIO/MIO_Log.h"

namespace {

class CardAccessLayerChassis final : public BUSL_LayerChassis {
 public:
  explicit CardAccessLayerChassis(BUSL_CardAccess access) : access_(access) {}

  int WriteOutputCard(pro_subcard_t* pro) override {
    return access_.bus ? access_.bus->WriteOutputCard(pro) : ERR_F_INNERERROR;
  }
  int FpgaGlobalUpdate() override { return access_.bus ? access_.bus->FpgaGlobalUpdate() : ERR_F_INNERERROR; }
  uint16_t SlotModelId(uint8_t slot) override {
    return access_.slots && slot < kSlotCount ? access_.slots->ModelId(slot) : kModelIdEmptySlot;
  }
  int SlotInterfaceType(uint8_t slot, uint8_t intf) override {
    return access_.slots && slot < kSlotCount && intf < 4 ? access_.slots->InterfaceType(slot, intf) : 0;
  }
  int SlotInterfaceFunction(uint8_t slot, uint8_t intf) override {
    BUSL_DeviceManage* dm = gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr;
    if (!dm || slot >= kSlotCount || intf >= 4) return 0;
    return dm->SlotData[slot].IntefaceData[intf].type_function.load();
  }
  int SourceChannelSwitch(uint8_t inSlot, uint8_t inChannel, uint8_t outSlot,
                          uint8_t scaler) override {
    if (!gpVexlarBox || !gpVexlarBox->CrossManage) return 0;
    return gpVexlarBox->CrossManage->Source_Channel_Switch(inSlot, inChannel, outSlot, scaler);
  }
  bool OutputValid(uint8_t o) override {
    if (!gpVexlarBox || !gpVexlarBox->OutputManage || o >= kOutputCount) return false;
    return gpVexlarBox->OutputManage->GetOutputIsCreate(o) == 1;
  }
  bool OutputActiveSize(uint8_t o, int* w, int* h) override {
    if (!gpVexlarBox || !gpVexlarBox->OutputManage) return false;
    uint16_t hh = 0, vv = 0;
    if (!gpVexlarBox->OutputManage->GetOutputHV(o, &hh, &vv)) return false;
    *w = hh;
    *h = vv;
    return true;
  }
  BUSL_ScalerManage* ScalerPool(int card) override {
    if (!gpVexlarBox || card < 0 || card >= BUSL_SCALER_POOL_COUNT) return nullptr;
    return gpVexlarBox->ScalerManage[static_cast<size_t>(card)].get();
  }
  int InputSignalState(int id) override {
    input_source_info_t s;
    return Source(id, &s) ? s.timing_state : 0;
  }
  bool InputActiveSize(int id, int* w, int* h) override {
    input_source_info_t s;
    if (!Source(id, &s)) return false;
    *w = s.HActive;
    *h = s.VActive;
    return true;
  }
  int InputCapacity(int id) override {
    input_source_info_t s;
    return Source(id, &s) ? s.conncetCapacity : 0;
  }
  int InputInterfaceType(int id) override {
    if (id < 0 || id >= BUSL_INPUT_COUNT) return 0;
    return SlotInterfaceType(static_cast<uint8_t>(BUSL_InputSlot(id)), static_cast<uint8_t>(id % 4));
  }
  int CropSearch(int id, int cropId, _size_pos_t* crop) override {
    if (id < 0 || id >= BUSL_INPUT_COUNT) return -3;
    if (cropId != 255) return -2;  // the input crops are kept by the input manager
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

 private:
  static bool Source(int id, input_source_info_t* s) {
    if (!gpVexlarBox || !gpVexlarBox->InputManage || id < 0 || id >= BUSL_INPUT_COUNT) return false;
    return gpVexlarBox->InputManage->SourceGet(id, s) == 0;
  }
  BUSL_CardAccess access_;
};

}  // namespace

std::unique_ptr<BUSL_LayerChassis> BUSL_CreateLayerChassis(BUSL_CardAccess access) {
  return std::make_unique<CardAccessLayerChassis>(access);
}

BUSL_LayerChassis& BUSL_RootLayerChassis() {
  static CardAccessLayerChassis chassis(BUSL_ChassisCardAccess());
  return chassis;
}
