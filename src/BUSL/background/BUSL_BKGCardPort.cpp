// The daemon's card port for backgrounds: the root's device manager and the slot groups.
#include "BUSL/background/BUSL_BKGCardPort.h"

#include "BUSL/device/BUSL_SlotGroup.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolOrvo.h"

namespace {

// Connects the background code to the back board, the slot records and the slot groups. The port
// holds no state: Device and Board look their objects up through gpVexlarBox on each call, so a
// caller may take the port early and it begins to work once the managers exist. Until then card
// writes and reads return ERR_F_INNERERROR and DMA transfers return 1.
class ChassisPort final : public BUSL_BKGCardPort {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->WriteOutputCard(pro) : ERR_F_INNERERROR;
  }
  int ReadOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->ReadOutputCard(pro) : ERR_F_INNERERROR;
  }
  int FpgaGlobalUpdate() override {
    BUSL_BackBoardManage* bb = Board();
    // With no board there is nothing to latch, so this reports 0, unlike the writes above.
    return bb ? bb->FpgaGlobalUpdate() : 0;
  }
  uint16_t ModelId(uint8_t slot) override {
    BUSL_DeviceManage* dm = Device();
    // An unknown slot or a missing device manager looks like an empty slot to the caller.
    return dm && slot < kSlotCount ? dm->GetSubcardModelId(slot) : kModelIdEmptySlot;
  }
  e_protocol_type_t ProtocolType(uint8_t slot) override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kSlotCount ? dm->SlotData[slot].e_protocol_type.load() : PROTOCOL_TYPE_VER1;
  }
  uint8_t SendDMACfg2Subcard(const DMAData* dma, uint32_t w) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMACfg2Subcard(dma, w) : 1;
  }
  uint8_t SendDMAdata2Subcard(const DMAData* dma, uint32_t w) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMAdata2Subcard(dma, w) : 1;
  }
  uint8_t SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMAData2SubcardGroup(group, dma) : 1;
  }
  int ApplySlotsGroupCode(uint8_t* group) override { return BUSL_ApplySlotsGroupCode(group); }
  int SetSlotsGroup(uint8_t group, const uint8_t* slots, int num) override {
    return BUSL_SetSlotsGroup(group, slots, num);
  }
  void ClearSlotsGroup(uint8_t group) override { BUSL_ClearSlotsGroup(group); }

 private:
  static BUSL_DeviceManage* Device() {
    return gpVexlarBox && gpVexlarBox->DeviceManage ? gpVexlarBox->DeviceManage.get() : nullptr;
  }
  static BUSL_BackBoardManage* Board() {
    BUSL_DeviceManage* dm = Device();
    return dm && dm->BackBoardData ? dm->BackBoardData.get() : nullptr;
  }
};

}  // namespace

BUSL_BKGCardPort& BUSL_ChassisBKGCardPort() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers until the
  // process exits.
  static ChassisPort port;
  return port;
}
