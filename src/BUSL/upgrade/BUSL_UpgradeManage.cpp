// Firmware upgrade manager: one upgrade request at a time and the upgrade state.
#include "BUSL/upgrade/BUSL_UpgradeManage.h"

#include "BUSL/BUSL_VexlarBoxManage.h"

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  return std::make_unique<BUSL_UpgradeManage>();
}

void BUSL_UpgradeManage::Init() {}

int IsExeFirmwareUpdating() {
  if (!gpVexlarBox || !gpVexlarBox->UpgradeManage) return 0;
  return gpVexlarBox->UpgradeManage->sta;
}
