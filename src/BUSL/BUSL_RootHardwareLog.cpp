// The hardware log over the root's managers.
#include <algorithm>
#include <mutex>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/selfcheck/BUSL_HardwareLogManage.h"
#include "MIO/MIO_PowerMonitor.h"

namespace {

// Connects the hardware log to the live managers through a set of callbacks. Device and BackBoard
// look their manager up again on each call and give null while it is absent, which the callbacks
// turn into zeros, empty records or 255. BUSL_GetHardwareLogInstance installs the callbacks once,
// on the single log object.
BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
BUSL_BackBoardManage* BackBoard() {
  BUSL_DeviceManage* dm = Device();
  return dm ? dm->BackBoardData.get() : nullptr;
}

BUSL_HardwareLogPeers RootPeers() {
  BUSL_HardwareLogPeers p;
  p.volts = [](int i) {
    BUSL_DeviceManage* dm = Device();
    if (!dm || i < 0 || i > 3) return 0.0f;
    MIO_Cus800Class* m[4] = {dm->power_ad_da_a.get(), dm->power_ad_da_b.get(), dm->power_ad_da_c.get(),
                             dm->power_ad_da_d.get()};
    return m[i] ? static_cast<float>(m[i]->v_out.load()) : 0.0f;
  };
  // Two set speeds exist, for the input and output fans; the higher one is reported.
  p.fanSetSpeed = [] {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? std::max(bb->fan_input_set_speed.load(), bb->fan_output_set_speed.load()) : 0;
  };
  p.fanRpm = [](int fan) {
    BUSL_BackBoardManage* bb = BackBoard();
    if (!bb || fan < 0 || fan >= 10) return 0;
    std::lock_guard<std::mutex> g(bb->status_lock);
    // Fans 0 to 4 are on the first fan card and 5 to 9 on the second, so fan 7 reads entry 2 of
    // Fancard1_Status.
    return static_cast<int>(fan < 5 ? bb->Fancard0_Status[fan].speed_rpm_det : bb->Fancard1_Status[fan - 5].speed_rpm_det);
  };
  // Written once by the back board's bring-up, before the commands are let in.
  p.backVersion = [](int entry) {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb && entry >= 0 && entry < 4 ? bb->BackCardVersion[entry] : BackCard_Version_t{};
  };
  p.card = [](int slot) {
    BUSL_HardwareLogCard c;
    BUSL_DeviceManage* dm = Device();
    if (!dm || slot < 0 || slot >= kSlotCount) return c;
    const BUSL_SlotManage& rec = dm->SlotData[static_cast<size_t>(slot)];
    c.cardType = rec.RecordInt("cardType", 0);
    c.modelId = rec.ModelId();
    c.sender = dm->IsSubcardIsSenderCard(slot) != 0;
    // Any value other than version 2 is reported as version 1.
    c.protocol = rec.e_protocol_type.load() == PROTOCOL_TYPE_VER2 ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
    // Held until the return, so base and versions are copied together and cannot mix two updates.
    std::lock_guard<std::mutex> g(rec.lock);
    c.base = rec.SubCard_BaseInfo;
    for (int i = 0; i < 6; ++i) c.versions[i] = rec.SubCardVersion[i];
    return c;
  };
  p.readOutputCard = [](pro_subcard_t* pro) {
    // 255 tells the log that no back board was there to carry the transfer.
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->ReadOutputCard(pro) : 255;
  };
  p.readInputCard = [](pro_subcard_t* pro) {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->ReadInputCard(pro) : 255;
  };
  return p;
}

}  // namespace

BUSL_HardwareLogClass* BUSL_GetHardwareLogInstance() {
  // The initializer runs once and other threads wait for it, so the object is not visible before
  // its peers are set. The inner static keeps ownership until the process exits.
  static BUSL_HardwareLogClass* const instance = [] {
    static std::unique_ptr<BUSL_HardwareLogClass> made = BUSL_HardwareLogClassCreate();
    made->peers = RootPeers();
    return made.get();
  }();
  return instance;
}
