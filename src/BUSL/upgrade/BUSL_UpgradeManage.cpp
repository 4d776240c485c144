// Firmware upgrade manager (to run one upgrade request at a time). For now only the upgrade
// state, which nothing sets, so no upgrade is ever reported as running.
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
