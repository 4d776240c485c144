// The daemon's card access: the root's back-board manager and device manager slot records.
#include "BUSL_CardAccess.h"

#include <atomic>

#include "BUSL_BackBoardManage.h"
#include "BUSL_VexlarBoxManage.h"
#include "MIO_Log.h"

namespace {

// Until the device manager holds a back-board manager, nothing can reach a card.
class ChassisBus final : public BUSL_CardBus {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override { return Unreachable(pro); }
  int WriteOutputCardRetry(pro_subcard_t* pro, int) override { return Unreachable(pro); }
  int ReadOutputCard(pro_subcard_t* pro) override { return Unreachable(pro); }
  // Reports 0 where the card requests report an error, so a global update with no back board does
  // not count as a failure.
  int FpgaGlobalUpdate() override { return 0; }

 private:
  // Fails the request and logs only the first refusal: exchange returns the old value, so even
  // among concurrent callers just one sees false and warns. A null pro is accepted and logged as
  // -1.
  int Unreachable(const pro_subcard_t* pro) {
    if (!warned_.exchange(true))
      LOG_WARN("no back board: card request %d to slot %d not sent", pro ? pro->func_code : -1,
               pro ? pro->subcard_info.slot_id : -1);
    return ERR_F_INNERERROR;
  }
  std::atomic<bool> warned_{false};
};

// Slot records as seen through the root's device manager; an empty chassis until the device
// manager keeps slot records.
class ChassisSlots final : public BUSL_SlotView {
 public:
  // Turns true once the root and its device manager exist, although the slot queries below still
  // describe an empty chassis.
  bool Present() const override { return gpVexlarBox && gpVexlarBox->DeviceManage; }
  uint16_t ModelId(uint8_t) const override { return kModelIdEmptySlot; }
  int DataModelId(uint8_t) const override { return 0; }
  e_protocol_type_t ProtocolType(uint8_t) const override { return PROTOCOL_TYPE_VER1; }
  int CardType(uint8_t) const override { return CARD_NONE; }
  int InterfaceType(uint8_t, uint8_t) const override { return 0; }
  int InterfaceTypeOld(uint8_t, uint8_t) const override { return 0; }
  int FunctionType(uint8_t, int) const override { return 0; }
  void SetInterfaceResolution(uint8_t, uint8_t, int, int, int) override {}
  void SetSlotDLOrSL(uint8_t, int, int) override {}
  void CloseOutputEn(uint8_t, uint8_t) override {}
  void OpenOutputEn(uint8_t, uint8_t) override {}
  int GenlockFreq() const override { return 0; }
};

}  // namespace

// A null bb_ gives the same error code as ChassisBus, so callers handle both kinds of bus alike.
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
// Without a back board this returns 0, as ChassisBus does, and not the error of the card requests.
int BUSL_BackBoardCardBus::FpgaGlobalUpdate() { return bb_ ? bb_->FpgaGlobalUpdate() : 0; }

// The statics are built on the first call, which C++ makes safe between threads, and last until
// process exit. Callers may keep the pointers but must not delete them, and they all share one
// warned_ flag.
BUSL_CardAccess BUSL_ChassisCardAccess() {
  static ChassisBus bus;
  static ChassisSlots slots;
  return {&bus, &slots};
}
