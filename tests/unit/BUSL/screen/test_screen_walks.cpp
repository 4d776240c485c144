// Screen-wide walks: a deleted input takes its layers off every screen, an output that goes
// away leaves an unset interface, a returning card gets its screens again, and the source
// walks of the screen list reach the layers of their source only; a PGM freeze holds every
// programme layer of its screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;

using fake::Json;

namespace {

// Screen 0 spans outputs 0 and 1 (slot 20); screen 1 shows output 4 (slot 22).
class ScreenWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    // Only its slot records are used here (the screens' ids and genlock masks per card).
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    for (auto& slot : root_->DeviceManage->SlotData)
      for (auto& id : slot.intf_screen_id) id = 255;  // as the device manager's Init leaves them
    for (int c = 0; c < BUSL_SCALER_POOL_COUNT; ++c) {
      auto pool = BUSL_CreateScalerManageStruct();
      pool->Init(static_cast<uint8_t>(c));
      root_->ScalerManage[static_cast<size_t>(c)] = std::move(pool);
    }
    auto outputs = fake::MakeOutputs(bus_, slots_);
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
    for (int o : {0, 1, 4}) outputs->CreateOutput(o);
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    list_->peers = BUSL_RootScreenPeers(*root_);
    root_->OutputManage->screens = list_;
    s0_ = Create(0, R"([{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
                    R"({"interfaceId":1,"outputId":1,"x":1920,"y":0,"width":1920,"height":1080}])");
    s1_ = Create(1, R"([{"interfaceId":0,"outputId":4,"x":0,"y":0,"width":1920,"height":1080}])");
    ASSERT_NE(s0_, nullptr);
    ASSERT_NE(s1_, nullptr);
    // Screen 0: layer 0 on input 0 over both outputs, layer 1 on input 1, layer 2 idle with a
    // stale input id 0. Screen 1: layer 0 on input 0.
    ASSERT_TRUE(AddLayer(s0_, 0, 1, 0, 1000));
    ASSERT_TRUE(AddLayer(s0_, 1, 1, 1, 100));
    ASSERT_TRUE(AddLayer(s0_, 2, 0, 0, 100));
    ASSERT_TRUE(AddLayer(s1_, 0, 1, 0, 100));
    bus_.Reset();
  }
  void TearDown() override {
    root_->ScreenListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }
  BUSL_ScreenManage* Create(int id, const std::string& interfaces) {
    auto s = Json(R"({"screenId":)" + std::to_string(id) + "}");
    auto m = Json(R"({"mosaic":{"row":1,"column":2}})");
    auto i = Json(R"({"screenInterfaces":)" + interfaces + "}");
    int got = -1;
    return list_->CreateScreen(s.get(), m.get(), i.get(), &got);
  }
  static bool AddLayer(BUSL_ScreenManage* s, int id, int sourceType, int input, int x) {
    auto j = Json(R"({"general":{"layerId":)" + std::to_string(id) + R"(,"zorder":-1},)"
                  R"("source":{"sourceType":)" + std::to_string(sourceType) + R"(,"inputId":)" +
                  std::to_string(input) + R"(,"cropId":255},"window":{"x":)" + std::to_string(x) +
                  R"(,"y":0,"width":1920,"height":1080}})");
    uint32_t out = 0;
    return BUSL_ScreenAddLayer(s, j.get(), &out) != nullptr;
  }
  static std::set<int> Layers(BUSL_ScreenManage* s) {
    std::set<int> ids;
    BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(s);
    for (int i = 0; set && i < set->p_LayerHead->count.load(); ++i) ids.insert(set->ForEachLayer(i)->LayerID);
    return ids;
  }
  std::set<int> SlotsOf(int func, bool nonZeroOnly = false) {
    std::set<int> slots;
    for (const auto& r : bus_.Of(func)) {
      bool any = false;
      for (uint8_t b : r.bytes) any |= b != 0;
      if (!nonZeroOnly || any) slots.insert(r.slot);
    }
    return slots;
  }

  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_ScreenManage *s0_ = nullptr, *s1_ = nullptr;
};

TEST_F(ScreenWalks, ADeletedInputLeavesEveryScreenButIdleLayersStay) {
  auto inputs = BUSL_CreateInputManageStruct();
  inputs->screens = list_;
  ASSERT_EQ(inputs->InputDeleteScreen(0), 0);
  EXPECT_EQ(Layers(s0_), (std::set<int>{1, 2}));
  EXPECT_TRUE(Layers(s1_).empty());
  EXPECT_FALSE(fs::exists(s0_->path + "ScenePlay0/layer0.json"));
  EXPECT_TRUE(fs::exists(s0_->path + "ScenePlay0/layer2.json"));
  EXPECT_FALSE(fs::exists(s1_->path + "ScenePlay0/layer0.json"));
  // The scalers of the removed layers were zeroed on both cards and the cards latched.
  auto blocks = bus_.Of(OUTPUTCARD_SCALERCFG);
  ASSERT_FALSE(blocks.empty());
  for (const auto& b : blocks)
    for (uint8_t v : b.bytes) ASSERT_EQ(v, 0);
  EXPECT_EQ(SlotsOf(OUTPUTCARD_SCALERCFG), (std::set<int>{20, 22}));
  EXPECT_GE(bus_.latches, 2);
  EXPECT_EQ(inputs->InputDeleteScreen(160), -1);
}

TEST_F(ScreenWalks, AnOutputThatGoesAwayLeavesAnUnsetInterface) {
  int output = 1;
  list_->p_ScreenHead->Foreach(nullptr, &output, ForeachScreenDeleteInvalidOutput);
  const BUSL_InterfaceManage* gone = s0_->InterfaceListManage->At(1);
  EXPECT_EQ(gone->outputId, 255);
  EXPECT_EQ(gone->slotId, 255);
  EXPECT_EQ(gone->slotposId, 0);
  MIO_JSONPtr f(MIO_JSON_FromFile((s0_->path + "Interface/OutInterface1.json").c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(f.get(), "outputId"), 255);
  EXPECT_EQ(s0_->InterfaceListManage->Count(), 2);
  EXPECT_EQ(s0_->InterfaceListManage->At(0)->outputId, 0);
  EXPECT_EQ(s1_->InterfaceListManage->At(0)->outputId, 4);
}

TEST_F(ScreenWalks, AReturningCardGetsItsScreensAgain) {
  uint8_t slot = 22;
  list_->p_ScreenHead->Foreach(nullptr, &slot, ForeachScreenForSlotId);
  // Every screen re-sends its effect block; only screen 1 lives on slot 22.
  EXPECT_EQ(SlotsOf(OUTPUTCARD_EEFECTSWITCH), (std::set<int>{20, 22}));
  EXPECT_EQ(SlotsOf(OUTPUTCARD_SCALERCFG, true), (std::set<int>{22}));
  auto ids = bus_.Of(SUBCARD_SLOT_INTF_SCREENID);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].slot, 22);
  EXPECT_EQ(ids[0].bytes, (std::vector<uint8_t>{1, 255, 255, 255}));
  EXPECT_EQ(SlotsOf(OUTPUTCARD_GENLOCK), (std::set<int>{22}));
  EXPECT_EQ(flag_osd_delay.load(), 0);  // no background shown
  // Nothing shown on the card: the blender walk has nothing to re-enable.
  bus_.Reset();
  list_->p_ScreenHead->Foreach(nullptr, &slot, ForeachScreenOSDBlenderForSlotId);
  EXPECT_TRUE(bus_.Of(SCREEN_BKG_EN).empty());
}

TEST_F(ScreenWalks, SourceWalksReachOnlyTheirSourcesLayers) {
  // A crop change of input 0: both screens' layers of input 0 are placed again, nothing else.
  list_->AdationAllScreenLayers(SOURCE_INPUT, 0, 255);
  EXPECT_EQ(SlotsOf(OUTPUTCARD_SCALERCFG, true), (std::set<int>{20, 22}));
  // Input 1 loses its signal: screen 0's layer 1 alone turns to its image control.
  bus_.Reset();
  auto inputs = BUSL_CreateInputManageStruct();
  inputs->screens = list_;
  inputs->device = root_->DeviceManage.get();
  ASSERT_EQ(inputs->InputResMissingAdaption(1), 0);
  auto ctrl = bus_.Of(OUTPUTCARD_IMGCTRL);
  ASSERT_FALSE(ctrl.empty());
  for (const auto& r : ctrl) {
    EXPECT_EQ(r.slot, 20);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{1});
  }
  // Input 1 deleted as a source: its layer becomes idle and stays in the scene.
  list_->SetAllScreenLayerSrcTypeToIDLE(SOURCE_INPUT, 1, 255);
  BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(s0_);
  ASSERT_NE(set->SearchLayer(1), nullptr);
  EXPECT_EQ(set->SearchLayer(1)->LayerAttr.src_type, SOURCE_IDLE);
  EXPECT_EQ(set->SearchLayer(0)->LayerAttr.src_type, SOURCE_INPUT);
  EXPECT_EQ(BUSL_ScreenLayerSet(s1_)->SearchLayer(0)->LayerAttr.src_type, SOURCE_INPUT);
}

TEST_F(ScreenWalks, PgmFreezeHoldsEveryProgrammeLayerOfItsScreenOnly) {
  s0_->PermitWrite();
  s0_->pgm_freeze = 1;
  EXPECT_EQ(s0_->PGMFreeze(), 0);
  s0_->PermitRelease();
  auto freeze = bus_.Of(OUTPUTCARD_LAYERFREEZE);
  ASSERT_FALSE(freeze.empty());
  for (const auto& r : freeze) {
    EXPECT_EQ(r.slot, 20);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{1});
  }
  EXPECT_GE(bus_.latches, 1);
  BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(s0_);
  for (int id : {0, 1, 2}) EXPECT_TRUE(set->SearchLayer(id)->LayerAttr.is_freeze) << id;
  EXPECT_FALSE(BUSL_ScreenLayerSet(s1_)->SearchLayer(0)->LayerAttr.is_freeze);
  MIO_JSONPtr f(MIO_JSON_FromFile((s0_->path + "ScenePlay0/layer1.json").c_str()));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(f.get(), "general"), "isFreeze"), 1);

  bus_.Reset();
  s0_->PermitWrite();
  s0_->pgm_freeze = 0;
  s0_->PGMFreeze();
  s0_->PermitRelease();
  for (const auto& r : bus_.Of(OUTPUTCARD_LAYERFREEZE)) EXPECT_EQ(r.bytes, std::vector<uint8_t>{0});
  EXPECT_FALSE(set->SearchLayer(1)->LayerAttr.is_freeze);
}

}  // namespace
