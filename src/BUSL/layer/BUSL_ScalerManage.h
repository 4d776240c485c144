// Scaler pool of one output card: which screen, source and layer use each of its 16 scalers.
//
// Locks: `mutex` guards both tables and is held for the whole of every operation; no other
// lock is taken while it is held. Callers hold the screen write lock and take the pools of one
// layer card after card, never two at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class BUSL_LayerManage;

constexpr int BUSL_SCALERS_PER_CARD = 16;
constexpr uint8_t BUSL_SCALER_NO_SCREEN = 255;

enum ApplyType {
  SCALER_STA_FREE = 0,   // free
  SCALER_STA_FPGA = 1,   // released, but the card still holds its old block
  SCALER_STA_LAYER = 2,  // in use by a layer
};
enum ScalerType { SigScaler = 1, DulScaler = 2, QuadScaler = 4 };

struct ScalerDataStu {
  uint8_t ScreenID = BUSL_SCALER_NO_SCREEN;
  ApplyType IsUsed = SCALER_STA_FREE;
  uint8_t src_id = 0;                         // source of the last user
  std::array<uint8_t, 2> SType{};             // [0]: scalers taken together
  std::array<uint8_t, 2> IsHead{};            // [0]: 1 on the first scaler of a group
  std::array<BUSL_LayerManage*, 2> pLayer{};  // [0]: the layer, on the first scaler
};

class BUSL_ScalerManage {
 public:
  std::mutex mutex;
  std::array<ScalerDataStu, BUSL_SCALERS_PER_CARD> ScalerData{};
  // Same form as ScalerData; the pool operations never touch it.
  std::array<ScalerDataStu, BUSL_SCALERS_PER_CARD> ReAllotScalerData{};
  uint8_t CardIndex = 0;

  // Stores the pool number and marks every scaler free for no screen (src_id stays).
  void Init(uint8_t cardIndex);
  void Dispose() {}

  // Takes 1, 2 or 4 scalers (SType 0, 1, 2: the layer's source capacity) for a layer of
  // `srcId`, preferring scalers the screen and source used before. Fills scaler_pool with
  // the numbers taken and returns the first, or -1 with nothing changed. ApplyIndex,
  // SOutNum and flag are kept for the callers and unused.
  int ApplyScaler(uint8_t ScreenID, bool ApplyIndex, uint8_t SType, uint8_t SOutNum,
                  BUSL_LayerManage* pLayer, uint8_t srcId, uint8_t flag, uint8_t* scaler_pool);
  // releaseType != 0: the card still holds the old block, so the next request of the same
  // screen and source takes this scaler first.
  bool ReleaseScaler(int ScalerID, uint8_t releaseType);
  bool ClearScreenScaler(uint8_t ScreenID);
  bool ClearScaler();
  void PrintAllScaler();

 private:
  void ResetEntry(ScalerDataStu& s);
};

std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct();
