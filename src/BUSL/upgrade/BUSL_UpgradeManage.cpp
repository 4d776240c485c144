// Firmware upgrade manager (to run one upgrade request at a time). For now only the upgrade
// state, which nothing sets, so no upgrade is ever reported as running.
#include "BUSL/upgrade/BUSL_UpgradeManage.h"

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  return std::make_unique<BUSL_UpgradeManage>();
}

void BUSL_UpgradeManage::Init() {}
