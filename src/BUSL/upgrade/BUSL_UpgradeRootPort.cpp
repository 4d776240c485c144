// The upgrade's card port in the daemon: the root's back-board manager and the slot groups.
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "MIO/MIO_AuxFPGAClass.h"

namespace {

BUSL_BackBoardManage* Board() {
  if (!gpVexlarBox || !gpVexlarBox->DeviceManage) return nullptr;
  return gpVexlarBox->DeviceManage->BackBoardData.get();
}

template <int (BUSL_BackBoardManage::*Op)(pro_subcard_t*)>
int Call(pro_subcard_t* r) {
  BUSL_BackBoardManage* bb = Board();
  return bb ? (bb->*Op)(r) : -1;
}

template <int (BUSL_BackBoardManage::*Op)(uint8_t, pro_subcard_t*)>
int CallGroup(uint8_t g, pro_subcard_t* r) {
  BUSL_BackBoardManage* bb = Board();
  return bb ? (bb->*Op)(g, r) : -1;
}

}  // namespace

BUSL_UpgradeCardPort BUSL_UpgradeRootPort() {
  BUSL_UpgradeCardPort p;
  p.writeInput = Call<&BUSL_BackBoardManage::WriteInputCard>;
  p.writeOutput = Call<&BUSL_BackBoardManage::WriteOutputCard>;
  p.readInput = Call<&BUSL_BackBoardManage::ReadInputCard>;
  p.readOutput = Call<&BUSL_BackBoardManage::ReadOutputCard>;
  p.writeAux = Call<&BUSL_BackBoardManage::WriteAuxCard>;
  p.writeUart = Call<&BUSL_BackBoardManage::WriteDataToUart>;
  p.writeInputGroup = CallGroup<&BUSL_BackBoardManage::WriteInputCardGroup>;
  p.writeOutputGroup = CallGroup<&BUSL_BackBoardManage::WriteOutputCardGroup>;
  p.groupAck = BUSL_AuxGetSubCardAck;
  p.applyGroup = BUSL_ApplySlotsGroupCode;
  p.setGroup = BUSL_SetSlotsGroup;
  p.clearGroup = BUSL_ClearSlotsGroup;
  p.disableMember = BUSL_DisableSlotsGroupMember;
  p.auxModelId = []() -> uint16_t {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->GetBaseInfo().model_id : 0;
  };
  p.backMcuModelId = []() -> uint16_t {
    if (!gpVexlarBox || !gpVexlarBox->DeviceManage || !gpVexlarBox->DeviceManage->BackMcuManage)
      return 0;
    return gpVexlarBox->DeviceManage->BackMcuManage->back_mcu_info.model_id;
  };
  p.resetAuxFeedVol = []() {
    BUSL_BackBoardManage* bb = Board();
    if (!bb) return -1;
    int r = bb->ResetAuxFeedVol();
    bb->ConfigAuxFpga();
    return r;
  };
  p.sendReportUpgrade = []() {
    if (gpVexlarBox && gpVexlarBox->ActiveReportManage)
      gpVexlarBox->ActiveReportManage->SendReportUpgrade();
  };
  p.nowMs = []() -> int64_t {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  p.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return p;
}
