// Firmware upgrade manager (to run one upgrade request at a time). For now only the upgrade
// state, which nothing sets, so no upgrade is ever reported as running.
#include "BUSL/upgrade/BUSL_UpgradeManage.h"

namespace {

std::atomic<const BUSL_UpgradeManage*> gProcessManager{nullptr};

}  // namespace

BUSL_UpgradeManage::BUSL_UpgradeManage() {
  const BUSL_UpgradeManage* none = nullptr;
  gProcessManager.compare_exchange_strong(none, this);
}

BUSL_UpgradeManage::~BUSL_UpgradeManage() {
  const BUSL_UpgradeManage* self = this;
  gProcessManager.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  return std::make_unique<BUSL_UpgradeManage>();
}

void BUSL_UpgradeManage::Init() {}

int IsExeFirmwareUpdating() {
  const BUSL_UpgradeManage* manager = gProcessManager.load();
  return manager ? manager->sta.load() : 0;
}
