// Scaler pool allocation, reuse order and release.
#include <gtest/gtest.h>

#include "BUSL/layer/BUSL_ScalerManage.h"

namespace {

// Each test starts with a fresh pool for card 3, so scaler numbers are handed out from 0 and the
// expected indices can be written as constants.
class ScalerPool : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = BUSL_CreateScalerManageStruct();
    pool->Init(3);
  }
  // Returns the first scaler of the group, or -1 when refused. A group can hold four scalers, so
  // out needs room for four entries.
  int Apply(uint8_t screen, uint8_t capacity, uint8_t src, uint8_t* out) {
    return pool->ApplyScaler(screen, false, capacity, 0, layer, src, 0, out);
  }
  std::unique_ptr<BUSL_ScalerManage> pool;
  // No object lives at this address. The tests only compare the pointer, so pool code that
  // dereferenced it would break them.
  BUSL_LayerManage* layer = reinterpret_cast<BUSL_LayerManage*>(0x1000);
};

}  // namespace

TEST_F(ScalerPool, CapacityChoosesGroupSize) {
  // Capacities 0, 1 and 2 give groups of 1, 2 and 4; the unlisted value 9 falls back to a single
  // scaler.
  struct Case { uint8_t capacity; int count; } cases[] = {{0, 1}, {1, 2}, {2, 4}, {9, 1}};
  for (const auto& c : cases) {
    pool->ClearScaler();
    // The filler differs from every expected index, so an entry the pool leaves unwritten fails
    // the comparison below.
    uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(Apply(1, c.capacity, 5, got), 0);
    for (int k = 0; k < c.count; ++k) {
      EXPECT_EQ(got[k], k);
      EXPECT_EQ(pool->ScalerData[k].IsUsed, SCALER_STA_LAYER);
      // Every member carries the group size, not just the head.
      EXPECT_EQ(pool->ScalerData[k].SType[0], c.count);
    }
    EXPECT_EQ(pool->ScalerData[0].IsHead[0], 1);
    EXPECT_EQ(pool->ScalerData[0].pLayer[0], layer);
    EXPECT_EQ(pool->ScalerData[c.count].IsUsed, SCALER_STA_FREE);
  }
}

TEST_F(ScalerPool, ShortPoolFailsAndChangesNothing) {
  uint8_t got[4];
  for (int i = 0; i < 13; ++i) ASSERT_GE(Apply(2, 0, static_cast<uint8_t>(i), got), 0);
  auto before = pool->ScalerData;
  EXPECT_EQ(Apply(1, 2, 7, got), -1);  // 4 asked, 3 free
  for (int i = 0; i < BUSL_SCALERS_PER_CARD; ++i) {
    EXPECT_EQ(pool->ScalerData[i].IsUsed, before[i].IsUsed);
    EXPECT_EQ(pool->ScalerData[i].ScreenID, before[i].ScreenID);
  }
}

TEST_F(ScalerPool, ReleasedButConfiguredScalersComeBackFirst) {
  uint8_t got[4];
  ASSERT_EQ(Apply(1, 0, 9, got), 0);   // scaler 0 for another source
  ASSERT_EQ(Apply(1, 1, 5, got), 1);   // scalers 1, 2
  // A second argument of 1 leaves the scaler configured and tied to its screen; 0 frees it
  // outright.
  ASSERT_TRUE(pool->ReleaseScaler(1, 1));
  ASSERT_TRUE(pool->ReleaseScaler(2, 1));
  ASSERT_TRUE(pool->ReleaseScaler(0, 0));
  EXPECT_EQ(pool->ScalerData[1].IsUsed, SCALER_STA_FPGA);
  EXPECT_EQ(pool->ScalerData[1].ScreenID, 1);
  EXPECT_EQ(pool->ScalerData[0].IsUsed, SCALER_STA_FREE);
  // Scaler 0 is free and has the lowest number, yet 1 and 2 win because they are still configured
  // for this screen.
  ASSERT_EQ(Apply(1, 1, 5, got), 1);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
}

TEST_F(ScalerPool, ReuseOrderAcrossScreensAndSources) {
  uint8_t got[4];
  // Scaler 0: screen 2 source 4 released configured; scaler 1: screen 1 source 3 released
  // configured; scaler 2: screen 1 source 8 released free.
  ASSERT_EQ(Apply(2, 0, 4, got), 0);
  ASSERT_EQ(Apply(1, 0, 3, got), 1);
  ASSERT_EQ(Apply(1, 0, 8, got), 2);
  pool->ReleaseScaler(0, 1);
  pool->ReleaseScaler(1, 1);
  pool->ReleaseScaler(2, 0);
  // Screen 1 source 8 asks for 2: first the configured one of its screen (1), then its own
  // free one (2); scaler 0 belongs to screen 2's leftovers and is skipped.
  ASSERT_EQ(Apply(1, 1, 8, got), 1);
  EXPECT_EQ(got[1], 2);
}

TEST_F(ScalerPool, RefusedRequestsAndReleases) {
  uint8_t got[4];
  // This id marks a scaler without an owner, so it cannot make a request.
  EXPECT_EQ(Apply(BUSL_SCALER_NO_SCREEN, 0, 1, got), -1);
  EXPECT_FALSE(pool->ReleaseScaler(-1, 0));
  EXPECT_FALSE(pool->ReleaseScaler(16, 0));
  EXPECT_FALSE(pool->ReleaseScaler(3, 0));  // free already
  EXPECT_EQ(pool->ScalerData[3].IsUsed, SCALER_STA_FREE);
  EXPECT_FALSE(pool->ClearScreenScaler(BUSL_SCALER_NO_SCREEN));
}

TEST_F(ScalerPool, ClearScreenFreesOnlyThatScreen) {
  uint8_t got[4];
  ASSERT_EQ(Apply(1, 0, 1, got), 0);
  // Both scalers use source 1, so only the screen id can tell them apart when screen 1 is cleared.
  ASSERT_EQ(Apply(2, 0, 1, got), 1);
  ASSERT_TRUE(pool->ClearScreenScaler(1));
  EXPECT_EQ(pool->ScalerData[0].IsUsed, SCALER_STA_FREE);
  EXPECT_EQ(pool->ScalerData[0].ScreenID, BUSL_SCALER_NO_SCREEN);
  EXPECT_EQ(pool->ScalerData[0].pLayer[0], nullptr);
  EXPECT_EQ(pool->ScalerData[1].IsUsed, SCALER_STA_LAYER);
  // Nothing is checked here; the printout just has to run over a mix of free and used scalers.
  pool->PrintAllScaler();
}
