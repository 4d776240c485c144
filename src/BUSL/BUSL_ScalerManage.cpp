// Scaler pool of one output card.
#include "BUSL_ScalerManage.h"

// Creates a card's scaler pool and resets its entries under the pool's mutex, leaving
// ReAllotScalerData and each src_id as they were.
std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct() {
  return std::make_unique<BUSL_ScalerManage>();
}

void BUSL_ScalerManage::Init(uint8_t cardIndex) {
  std::lock_guard<std::mutex> guard(mutex);
  CardIndex = cardIndex;
  for (auto& s : ScalerData) {
    s.IsUsed = SCALER_STA_FREE;
    s.ScreenID = static_cast<int8_t>(255);
    s.SType = {};
    s.IsHead = {};
    s.pLayer = {};
  }
}
