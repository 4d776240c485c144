// Scaler pool of one output card.
#include "BUSL/layer/BUSL_ScalerManage.h"

#include "MIO/MIO_Log.h"

// Hands out the 16 scalers of one output card and takes them back, remembering the last screen and
// source on each so that a returning source tends to land where it was. ApplyScaler moves a scaler
// to in use; ReleaseScaler sends it back to free, or to the held state in which only requests of
// the same screen can take it. The clearing calls also wipe the screen number, which ends that
// preference. The operations hold the pool's mutex while they work on the table.
std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct() {
  return std::make_unique<BUSL_ScalerManage>();
}

void BUSL_ScalerManage::Init(uint8_t cardIndex) {
  std::lock_guard<std::mutex> guard(mutex);
  CardIndex = cardIndex;
  for (auto& s : ScalerData) {
    s.IsUsed = SCALER_STA_FREE;
    s.ScreenID = BUSL_SCALER_NO_SCREEN;
    s.SType = {};
    s.IsHead = {};
    s.pLayer = {};
  }
}

// Works in two steps: choose the scalers without touching the table, then mark them. scaler_pool
// needs room for four numbers, which need not be adjacent or ascending: a match of an earlier pass
// comes before a lower number of a later one.
int BUSL_ScalerManage::ApplyScaler(uint8_t ScreenID, bool ApplyIndex, uint8_t SType,
                                   uint8_t SOutNum, BUSL_LayerManage* pLayer, uint8_t srcId,
                                   uint8_t flag, uint8_t* scaler_pool) {
  (void)ApplyIndex;
  (void)SOutNum;
  (void)flag;
  if (ScreenID == BUSL_SCALER_NO_SCREEN || !scaler_pool) return -1;
  const int count = SType == 1 ? 2 : SType == 2 ? 4 : 1;

  std::lock_guard<std::mutex> guard(mutex);
  std::array<bool, BUSL_SCALERS_PER_CARD> taken{};
  int found = 0;
  // Reuse order: what this screen and source left configured on the card, then anything of
  // this screen, then free scalers of this screen, then any free scaler.
  auto pass = [&](auto matches) {
    for (int i = 0; i < BUSL_SCALERS_PER_CARD && found < count; ++i) {
      // The passes overlap (a match of the first also fits the second), so taken[] keeps a scaler
      // from being counted twice.
      if (!taken[i] && matches(ScalerData[i])) {
        taken[i] = true;
        scaler_pool[found++] = static_cast<uint8_t>(i);
      }
    }
  };
  pass([&](const ScalerDataStu& s) {
    return s.IsUsed == SCALER_STA_FPGA && s.ScreenID == ScreenID && s.src_id == srcId;
  });
  pass([&](const ScalerDataStu& s) { return s.IsUsed == SCALER_STA_FPGA && s.ScreenID == ScreenID; });
  pass([&](const ScalerDataStu& s) {
    return s.IsUsed == SCALER_STA_FREE && s.ScreenID == ScreenID && s.src_id == srcId;
  });
  pass([&](const ScalerDataStu& s) { return s.IsUsed == SCALER_STA_FREE && s.ScreenID == ScreenID; });
  pass([&](const ScalerDataStu& s) { return s.IsUsed == SCALER_STA_FREE; });
  // A group is taken whole or not at all: with SType 2 and three usable scalers the table stays as
  // it was.
  if (found < count) return -1;

  for (int k = 0; k < count; ++k) {
    ScalerDataStu& s = ScalerData[scaler_pool[k]];
    s.ScreenID = ScreenID;
    s.SType[0] = static_cast<uint8_t>(count);
    s.IsUsed = SCALER_STA_LAYER;
    s.src_id = srcId;
    if (k == 0) {
      s.IsHead[0] = 1;
      s.pLayer[0] = pLayer;
    }
  }
  return scaler_pool[0];
}

// Releases one scaler, so a group of four takes four calls. A held scaler may be released again
// with type 0, which makes it free for other screens.
bool BUSL_ScalerManage::ReleaseScaler(int ScalerID, uint8_t releaseType) {
  if (ScalerID < 0 || ScalerID >= BUSL_SCALERS_PER_CARD) {
    LOG_ERROR("scaler release failed scaler id abnormal [%d]", ScalerID);
    return false;
  }
  std::lock_guard<std::mutex> guard(mutex);
  ScalerDataStu& s = ScalerData[ScalerID];
  if (s.IsUsed == SCALER_STA_FREE) {
    LOG_ERROR("scaler release error,ScalerID:%d", ScalerID);
    return false;
  }
  // ScreenID and src_id stay in both cases; the reuse passes of ApplyScaler search by them.
  s.IsUsed = releaseType != 0 ? SCALER_STA_FPGA : SCALER_STA_FREE;
  s.IsHead[0] = 0;
  s.SType[0] = 0;
  s.pLayer[0] = nullptr;
  return true;
}

// The caller must already hold the mutex, which is not recursive.
void BUSL_ScalerManage::ResetEntry(ScalerDataStu& s) {
  s.IsUsed = SCALER_STA_FREE;
  s.ScreenID = BUSL_SCALER_NO_SCREEN;
  s.SType = {1, 1};
  s.IsHead = {0, 0};
  s.pLayer = {nullptr, nullptr};
}

bool BUSL_ScalerManage::ClearScreenScaler(uint8_t ScreenID) {
  if (ScreenID == BUSL_SCALER_NO_SCREEN) return false;
  std::lock_guard<std::mutex> guard(mutex);
  for (auto& s : ScalerData) {
    if (s.ScreenID == ScreenID) ResetEntry(s);
  }
  return true;
}

bool BUSL_ScalerManage::ClearScaler() {
  std::lock_guard<std::mutex> guard(mutex);
  for (auto& s : ScalerData) ResetEntry(s);
  return true;
}

void BUSL_ScalerManage::PrintAllScaler() {
  std::lock_guard<std::mutex> guard(mutex);
  LOG_DEBUG("Begin printf scaler data:-------------------------------------");
  for (int i = 0; i < BUSL_SCALERS_PER_CARD; ++i) {
    const ScalerDataStu& s = ScalerData[i];
    LOG_DEBUG("GroupScalerID(%d)-IsUsed(%d)-ScreenID(%d)-IsHead(%d-%d)-pLayer(%p-%p)-Stype(%d-%d).",
              i, s.IsUsed, s.ScreenID, s.IsHead[0], s.IsHead[1], static_cast<void*>(s.pLayer[0]),
              static_cast<void*>(s.pLayer[1]), s.SType[0], s.SType[1]);
  }
  LOG_DEBUG("End printf scaler data:-------------------------------------");
}
