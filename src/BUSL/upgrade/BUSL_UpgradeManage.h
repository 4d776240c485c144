// Firmware upgrade manager (to run one upgrade request at a time). For now only the upgrade
// state, which nothing sets, so no upgrade is ever reported as running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class BUSL_UpgradeManage {
 public:
  std::string path;
  std::atomic<uint8_t> sta{0};  // 0 idle, 1 updating

  void Init();
};

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct();
