// A root with its scaler pools, made the process's root: what screens with real layer sets
// need before anything else.
#pragma once

#include <memory>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScalerManage.h"

namespace fake {

inline std::unique_ptr<BUSL_VexlarBoxManage> ScalerPoolRoot() {
  auto root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  for (int c = 0; c < BUSL_SCALER_POOL_COUNT; ++c) {
    auto pool = BUSL_CreateScalerManageStruct();
    pool->Init(static_cast<uint8_t>(c));
    root->ScalerManage[static_cast<size_t>(c)] = std::move(pool);
  }
  return root;
}

}  // namespace fake
