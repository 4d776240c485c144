// Firmware upgrade manager (to run one upgrade request at a time). For now only the upgrade
// state, which nothing sets, so no upgrade is ever reported as running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The first manager made (and not yet destroyed) is the process's, the one
// IsExeFirmwareUpdating asks.
class BUSL_UpgradeManage {
 public:
  BUSL_UpgradeManage();
  ~BUSL_UpgradeManage();
  BUSL_UpgradeManage(const BUSL_UpgradeManage&) = delete;
  BUSL_UpgradeManage& operator=(const BUSL_UpgradeManage&) = delete;

  std::string path;
  std::atomic<uint8_t> sta{0};  // 0 idle, 1 updating

  void Init();
};

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct();

// Non-zero while a firmware upgrade runs; 0 when it does not or while no manager exists.
int IsExeFirmwareUpdating();
