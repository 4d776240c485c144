// Scaler pool of one output card: which screen, source and layer use each of its 16 scalers.
//
// Locks: mutex guards the tables; no other lock is taken while it is held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class BUSL_LayerManage;

constexpr int BUSL_SCALERS_PER_CARD = 16;

enum ApplyType { SCALER_STA_FREE = 0, SCALER_STA_FPGA = 1, SCALER_STA_LAYER = 2 };
enum ScalerType { SigScaler = 1, DulScaler = 2, QuadScaler = 4 };

struct ScalerDataStu {
  int8_t ScreenID = -1;  // 255 as a byte: no screen
  ApplyType IsUsed = SCALER_STA_FREE;
  uint8_t src_id = 0;
  std::array<uint8_t, 2> SType{};
  std::array<uint8_t, 2> IsHead{};
  std::array<BUSL_LayerManage*, 2> pLayer{};
};

class BUSL_ScalerManage {
 public:
  std::mutex mutex;
  std::array<ScalerDataStu, BUSL_SCALERS_PER_CARD> ScalerData{};
  std::array<ScalerDataStu, BUSL_SCALERS_PER_CARD> ReAllotScalerData{};
  uint8_t CardIndex = 0;

  // Stores the pool number and marks every scaler free for no screen (src_id stays).
  void Init(uint8_t cardIndex);
};

std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct();
