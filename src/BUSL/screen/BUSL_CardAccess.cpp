// The daemon's card access: the root's back-board manager and device manager slot records.
#include "BUSL/screen/BUSL_CardAccess.h"

#include <atomic>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "MIO/MIO_Log.h"

namespace {

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }

BUSL_BackBoardManage* BackBoard() {
  BUSL_DeviceManage* dm = Device();
  return dm ? dm->BackBoardData.get() : nullptr;
}

bool SlotOk(int slot) { return slot >= 0 && slot < kSlotCount; }

// The root's back-board manager, looked up per request (it exists once the device manager is
// initialised).
class ChassisBus final : public BUSL_CardBus {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->WriteOutputCard(pro) : Unreachable(pro);
  }
  int WriteOutputCardRetry(pro_subcard_t* pro, int times) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->WriteOutputCardRetry(pro, times) : Unreachable(pro);
  }
  int ReadOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->ReadOutputCard(pro) : Unreachable(pro);
  }
  int FpgaGlobalUpdate() override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->FpgaGlobalUpdate() : 0;
  }

 private:
  int Unreachable(const pro_subcard_t* pro) {
    if (!warned_.exchange(true))
      LOG_WARN("no back board: card request %d to slot %d not sent", pro ? pro->func_code : -1,
               pro ? pro->subcard_info.slot_id : -1);
    return ERR_F_INNERERROR;
  }
  std::atomic<bool> warned_{false};
};

// The device manager's slot records; every slot reads as empty while there is none.
class ChassisSlots final : public BUSL_SlotView {
 public:
  bool Present() const override { return Device() != nullptr; }
  uint16_t ModelId(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) ? dm->SlotData[slot].ModelId() : kModelIdEmptySlot;
  }
  int DataModelId(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) ? dm->SlotData[slot].RecordInt("modelId", 0) : 0;
  }
  e_protocol_type_t ProtocolType(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    // Version 1 while the card's version is not known yet.
    return dm && SlotOk(slot) && dm->SlotData[slot].e_protocol_type == PROTOCOL_TYPE_VER2
               ? PROTOCOL_TYPE_VER2
               : PROTOCOL_TYPE_VER1;
  }
  int CardType(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm ? GetCardType(dm, slot) : CARD_NONE;
  }
  int InterfaceType(uint8_t slot, uint8_t ch) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) && ch < kSlotInterfaces
               ? dm->SlotData[slot].IntefaceData[ch].interface_type.load()
               : 0;
  }
  int InterfaceTypeOld(uint8_t slot, uint8_t ch) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) && ch < kSlotInterfaces
               ? dm->SlotData[slot].IntefaceData[ch].interface_type_old.load()
               : 0;
  }
  int FunctionType(uint8_t slot, int index) const override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || !SlotOk(slot) || index < 0 || index > 1) return 0;
    const BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.SlotData ? rec.SlotData->GetObject3Int("functions", index ? "id1" : "id0",
                                                       "functionType", 0)
                        : 0;
  }
  void SetInterfaceResolution(uint8_t slot, uint8_t ch, int width, int height,
                              int refresh) override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || !SlotOk(slot) || ch >= kSlotInterfaces) return;
    BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    DAT_DataClass* r = rec.IntefaceData[ch].BaseData.get();
    if (!r) return;
    r->SetObjectInt("resolution", "width", width);
    r->SetObjectInt("resolution", "height", height);
    r->SetObjectInt("resolution", "refresh", refresh);
  }
  void SetSlotDLOrSL(uint8_t slot, int index, int functionType) override {
    if (BUSL_DeviceManage* dm = Device()) dm->SetSlotDLOrSL(slot, index, functionType);
  }
  // The device manager's output enables, shared with the card bring-up.
  void CloseOutputEn(uint8_t slot, uint8_t mask) override {
    ::CloseOutputEn(Device(), slot, mask);
  }
  void OpenOutputEn(uint8_t slot, uint8_t mask) override { ::OpenOutputEn(Device(), slot, mask); }
  int GenlockFreq() const override {
    BUSL_DeviceManage* dm = Device();
    // Read without the genlock lock: screens start under the screen list's write lock, and the
    // genlock handling takes screen locks while it holds its own. A 16-bit aligned read.
    return dm ? dm->GenlockInfo.freq : 0;
  }
};

}  // namespace

int BUSL_BackBoardCardBus::WriteOutputCard(pro_subcard_t* pro) {
  return bb_ ? bb_->WriteOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::WriteOutputCardRetry(pro_subcard_t* pro, int times) {
  return bb_ ? bb_->WriteOutputCardRetry(pro, times) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::ReadOutputCard(pro_subcard_t* pro) {
  return bb_ ? bb_->ReadOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::WriteOutputCardForTake(pro_subcard_t* pro) {
  return bb_ ? bb_->WriteOutputCardForTake(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::FpgaGlobalUpdate() { return bb_ ? bb_->FpgaGlobalUpdate() : 0; }

BUSL_CardAccess BUSL_ChassisCardAccess() {
  static ChassisBus bus;
  static ChassisSlots slots;
  return {&bus, &slots};
}
