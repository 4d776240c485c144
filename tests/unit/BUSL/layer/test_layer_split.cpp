// Placement of layers on the output cards: register blocks against hand-computed vectors,
// the split over fixture screens, scaler allocation and its failure, degenerate layers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "support/FakeLayerChassis.h"
#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;

namespace {

// A 325-byte scaler block written field by field at its wire offsets.
struct Block {
  std::vector<uint8_t> b = std::vector<uint8_t>(325, 0);
  void u8(int off, uint8_t v) { b[static_cast<size_t>(off)] = v; }
  void u16(int off, uint16_t v) {
    u8(off, static_cast<uint8_t>(v));
    u8(off + 1, static_cast<uint8_t>(v >> 8));
  }
  void u32(int off, uint32_t v) {
    u16(off, static_cast<uint16_t>(v));
    u16(off + 2, static_cast<uint16_t>(v >> 16));
  }
  // Shrink stage.
  void In(uint32_t hr, uint32_t vr, uint16_t inH, uint16_t inV, uint16_t outH, uint16_t outV,
          uint8_t lut, uint16_t feed, uint32_t addr0) {
    u32(0, hr);
    u32(4, vr);
    u16(12, inH);
    u16(14, inV);
    u16(16, outH);
    u16(18, outV);
    u8(26, lut);
    u16(30, feed);
    u32(32, addr0);
    u32(36, addr0 + 0x2A0000);
    u32(40, addr0 + 0x540000);
  }
  // Zoom stage of output interface i: ratios, FrcSel and feed width always.
  void OutIdle(int i, uint32_t hr, uint32_t vr, uint8_t frc, uint16_t feed) {
    const int o = 48 + 64 * i;
    u32(o + 0, hr);
    u32(o + 4, vr);
    u16(o + 30, feed);
    u8(o + 53, frc);
  }
  void Out(int i, uint32_t hr, uint32_t vr, uint16_t hPhase, uint16_t inH, uint16_t inV,
           uint16_t outH, uint16_t outV, uint16_t inStartH, uint16_t outStartH, uint8_t frc,
           uint16_t feed, uint32_t addr0, uint32_t rdh) {
    OutIdle(i, hr, vr, frc, feed);
    const int o = 48 + 64 * i;
    u16(o + 8, hPhase);
    u16(o + 12, inH);
    u16(o + 14, inV);
    u16(o + 16, outH);
    u16(o + 18, outV);
    u16(o + 20, inStartH);
    u16(o + 24, outStartH);
    u32(o + 32, addr0);
    u32(o + 36, addr0 + 0x2A0000);
    u32(o + 40, addr0 + 0x540000);
    u32(o + 48, rdh);
  }
  void Tail(uint8_t srcCap, uint8_t zorder, std::array<uint8_t, 4> blend) {
    u8(304, 1);
    u8(306, srcCap);
    u32(308, 0x001E1E1E);
    u32(313, 0x001E1E1E);
    u8(320, zorder);
    for (int i = 0; i < 4; ++i) u8(321 + i, blend[static_cast<size_t>(i)]);
  }
};

std::string Diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  std::string s;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      s += "[" + std::to_string(i) + "] got " + std::to_string(got[i]) + " want " +
           std::to_string(want[i]) + "\n";
  if (got.size() != want.size()) s += "size differs\n";
  return s;
}

class LayerSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("layer_split_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "node");
    fs::create_directories(dir_ / "ScenePlay0");
    fs::copy_file(MW_SOURCE_DIR "/runtime/node/layer.json", dir_ / "node/layer.json");
    old_ = fs::current_path();
    fs::current_path(dir_);
    scene = BUSL_CreateScenePlayManageStruct();
    scene->Init((dir_ / "ScenePlay0/").string(), &screen, 0);
  }
  void TearDown() override {
    scene.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // Creates a layer on input `input` with the window given; returns it (null when refused).
  BUSL_LayerManage* Create(int input, int x, int y, int w, int h, int layerId = -1,
                           int cropId = 255) {
    std::string text = "{\"general\":{\"layerId\":" + std::to_string(layerId) +
                       ",\"zorder\":-1},\"source\":{\"sourceType\":1,\"inputId\":" +
                       std::to_string(input) + ",\"cropId\":" + std::to_string(cropId) +
                       "},\"window\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                       ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}}";
    MIO_JSONPtr j(MIO_JSON_Parse(text.c_str()));
    uint32_t id = 0;
    return scene->AddLayer(j.get(), &id);
  }
  std::vector<layer_interface_t> Entries(BUSL_LayerManage* l) {
    std::vector<layer_interface_t> out;
    l->pintf_head->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* n, int, void*, void*) {
      out.push_back(*ZNodeContent<layer_interface_t>(n));
      return 1;
    });
    return out;
  }
  static std::vector<uint8_t> Bytes(const ScalerReg_t& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
  }

  FakeLayerChassis chassis;
  FixtureScreen screen{chassis};
  std::unique_ptr<BUSL_ScenePlayManage> scene;
  fs::path dir_, old_;
};

}  // namespace

TEST_F(LayerSplit, OneToOneLayerBlock) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0] = {};
  BUSL_LayerManage* l = Create(0, 0, 0, 1920, 1080);
  ASSERT_NE(l, nullptr);

  Block want;
  want.In(65536, 65536, 1920, 1080, 1920, 1080, 0x00, 1920, 0);
  want.Out(0, 65536, 65536, 0, 1920, 1080, 1920, 1080, 0, 0, 0, 1920, 0, 0);
  for (int i = 1; i < 4; ++i) want.OutIdle(i, 65536, 65536, 0, 1920);
  want.Tail(0x00, 0, {0, 0, 0, 0});  // a new layer: blends follow with function 35

  const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].slot, 20);
  EXPECT_EQ(blocks[0].channel, 0);
  EXPECT_EQ(blocks[0].model, 0x7B46);
  EXPECT_EQ(blocks[0].flag, Mode_FPGA);
  EXPECT_EQ(blocks[0].proto, PROTOCOL_TYPE_VER1);
  EXPECT_EQ(Diff(blocks[0].data, want.b), "");

  const auto blends = chassis.WritesOf(OUTPUTCARD_BLENDERCFG);
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_EQ(blends[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
  ASSERT_EQ(chassis.routes.size(), 1u);
  EXPECT_EQ(chassis.routes[0].inSlot, 0);
  EXPECT_EQ(chassis.routes[0].inChannel, 0);
  EXPECT_EQ(chassis.routes[0].outSlot, 20);
  EXPECT_EQ(chassis.routes[0].scaler, 0);
  EXPECT_EQ(chassis.sleptUs, 140000u);  // the route changed: wait before the blend
  EXPECT_GE(chassis.latches, 2);

  // A move of an existing layer carries its blend enable in the block at once.
  chassis.ClearLog();
  MIO_JSONPtr j(MIO_JSON_Parse("{\"window\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}}"));
  EXPECT_EQ(l->UpdateLayer(j.get(), l->LayerID), 0);  // route unchanged: no wait
  want.Tail(0x00, 0, {1, 0, 0, 0});
  // The old scaler is zeroed and freed first, then the same one comes back.
  const auto again = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].data, std::vector<uint8_t>(325, 0));
  EXPECT_EQ(Diff(again[1].data, want.b), "");
  EXPECT_EQ(chassis.sleptUs, 0u);
}

TEST_F(LayerSplit, DoubleZoomOverTwoOutputsOfOneCard) {
  screen.width = 3840;
  screen.AddOutput(0, 0, 0);
  screen.AddOutput(1, 1920, 0);
  chassis.inputs[0].w = 960;
  chassis.inputs[0].h = 540;
  BUSL_LayerManage* l = Create(0, 960, 0, 1920, 1080);
  ASSERT_NE(l, nullptr);

  // zoom h = ((960 - 1) x 65536) / 1919 = 32750, v = ((540 - 1) x 65536) / 1079 = 32737.
  // Box 1 starts 960 pixels into the layer: phase = 32750 x 960 mod 65536 = 48256, read
  // width = ceil((959 x 32750 + 48256) / 65536) + 1 = 481; read start = low 16 bits of
  // (48256 - 960 x 32750) = 0.
  Block want;
  want.In(65536, 65536, 960, 540, 960, 540, 0x00, 960, 0);
  want.Out(0, 32750, 32737, 0, 481, 540, 960, 1080, 0, 960, 0, 960, 0, 0);
  want.Out(1, 32750, 32737, 48256, 481, 540, 960, 1080, 0, 0, 0, 960, 0, 960);
  want.OutIdle(2, 32750, 32737, 0, 960);
  want.OutIdle(3, 32750, 32737, 0, 960);
  want.Tail(0x00, 0, {0, 0, 0, 0});

  const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 1u) << "one scaler serves both outputs of the card";
  EXPECT_EQ(Diff(blocks[0].data, want.b), "");
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_BLENDERCFG)[0].data, (std::vector<uint8_t>{1, 1, 0, 0}));
}

TEST_F(LayerSplit, ShrinkOnUpperScalerOfSecondBankModel) {
  screen.AddOutput(0, 0, 0);
  chassis.models[20] = 0x7B4A;
  chassis.inputs[0].w = 3840;
  chassis.inputs[0].h = 2160;
  uint8_t taken[4];
  for (int s = 0; s < 13; ++s) ASSERT_GE(chassis.pools[0]->ApplyScaler(9, false, 0, 0, nullptr, 7, 0, taken), 0);
  BUSL_LayerManage* l = Create(0, 0, 0, 960, 540);
  ASSERT_NE(l, nullptr);

  // Shrink 3840 -> 960 keeps 25 %: filter nibbles 7; the zoom stage is 1:1. Scaler 13 of a
  // 0x7B4A card lies in the second DDR bank: 13 x 0x2A0000 + 0x4080000.
  const uint32_t base = 13 * 0x2A0000u + 0x4080000u;
  Block want;
  want.In(262144, 262144, 3840, 2160, 960, 540, 0x77, 960, base);
  want.Out(0, 65536, 65536, 0, 960, 540, 960, 540, 0, 0, 0, 960, base, 0);
  for (int i = 1; i < 4; ++i) want.OutIdle(i, 65536, 65536, 0, 960);
  want.Tail(0xD0, 0, {0, 0, 0, 0});

  const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].channel, 13);
  EXPECT_EQ(blocks[0].model, 0x7B4A);
  EXPECT_EQ(Diff(blocks[0].data, want.b), "");
}

TEST_F(LayerSplit, TwoCardsEachGetTheirBlock) {
  screen.width = 3840;
  screen.AddOutput(0, 0, 0);     // slot 20
  screen.AddOutput(4, 1920, 0);  // slot 22
  chassis.inputs[5] = {};
  BUSL_LayerManage* l = Create(5, 1000, 100, 1800, 600);
  ASSERT_NE(l, nullptr);
  const auto e = Entries(l);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].out_slot_id, 20);
  EXPECT_EQ(e[1].out_slot_id, 22);
  EXPECT_EQ(e[0].in_slot_id, 1);
  EXPECT_EQ(e[0].in_channel, 1);
  EXPECT_EQ(+e[0].out_intf_used[0], 1);
  EXPECT_EQ(e[1].out_intf_used[0], 1);
  // Card 22 shows the part from layer pixel 920 on: its read start in the layer.
  EXPECT_EQ(+e[1].scaler_reg.OutScalerReg[0].OutScalerOutStartHPos, 0);
  EXPECT_EQ(+e[1].scaler_reg.OutScalerReg[0].OutScalerOutHDisp, 880);
  EXPECT_EQ(+e[0].scaler_reg.OutScalerReg[0].OutScalerOutStartHPos, 1000);
  EXPECT_EQ(+e[0].scaler_reg.OutScalerReg[0].OutScalerOutHDisp, 920);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_SCALERCFG).size(), 2u);
  EXPECT_EQ(chassis.routes.size(), 2u);
}

TEST_F(LayerSplit, FourKSourceTakesFourScalersPerCard) {
  screen.width = 3840;
  screen.AddOutput(0, 0, 0);
  screen.AddOutput(1, 1920, 0);  // same card
  screen.AddOutput(4, 0, 1080);  // second card
  screen.height = 2160;
  chassis.inputs[4] = {1, 3840, 2160, LINK_4K, 0, {}};
  BUSL_LayerManage* l = Create(4, 0, 0, 3840, 2160);
  ASSERT_NE(l, nullptr);
  const auto e = Entries(l);
  ASSERT_EQ(e.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(e[static_cast<size_t>(k)].in_part, k % 4);
    EXPECT_EQ(e[static_cast<size_t>(k)].in_channel, k % 4);  // interface 0, lanes 0..3
    EXPECT_EQ(e[static_cast<size_t>(k)].out_slot_id, k < 4 ? 20 : 22);
    EXPECT_EQ(+e[static_cast<size_t>(k)].scaler_reg.ScalerSrcCap & 0x0F, 2);
    EXPECT_EQ(+e[static_cast<size_t>(k)].scaler_reg.ScalerSrcCap >> 4, 0);  // first scaler 0
  }
  // Each strip shrinks a quarter of the source: 960 input columns at 1:1.
  EXPECT_EQ(+e[1].scaler_reg.InScalerReg.InScalerOutHDisp, 960 + 1);
  EXPECT_EQ(chassis.UsedScalers(0), 4);
  EXPECT_EQ(chassis.UsedScalers(1), 4);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_SCALERCFG).size(), 8u);
}

TEST_F(LayerSplit, LayerPartlyAndWhollyOutside) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0] = {};
  BUSL_LayerManage* l = Create(0, -960, -540, 1920, 1080);
  ASSERT_NE(l, nullptr);
  auto e = Entries(l);
  ASSERT_EQ(e.size(), 1u);
  const OutScalerReg_t& o = e[0].scaler_reg.OutScalerReg[0];
  EXPECT_EQ(+o.OutScalerOutHDisp, 960);
  EXPECT_EQ(+o.OutScalerOutVDisp, 540);
  EXPECT_EQ(+o.OutScalerInStartVPos, 540);
  EXPECT_EQ(+o.OutScalerRDHPos, 960u);

  // Moved far outside: the scaler is zeroed and freed, nothing else taken; result 0.
  chassis.ClearLog();
  MIO_JSONPtr j(MIO_JSON_Parse("{\"window\":{\"x\":60000,\"y\":60000,\"width\":100,\"height\":100}}"));
  EXPECT_EQ(l->UpdateLayer(j.get(), l->LayerID), 0);
  EXPECT_TRUE(Entries(l).empty());
  EXPECT_EQ(chassis.UsedScalers(0), 0);
  const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, std::vector<uint8_t>(325, 0));
}

TEST_F(LayerSplit, DegenerateLayersAreAnsweredNotPlaced) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0] = {};
  struct Case { int w, h, srcW, srcH; } cases[] = {
      {1, 500, 1920, 1080}, {500, 1, 1920, 1080}, {1, 1, 1920, 1080}, {0, 0, 1920, 1080},
      {500, 500, 1, 1080},  {500, 500, 1920, 1},
  };
  for (const auto& c : cases) {
    chassis.inputs[0].w = 1920;
    chassis.inputs[0].h = 1080;
    BUSL_LayerManage* l = Create(0, 10, 10, 500, 500);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(chassis.UsedScalers(0), 1);
    chassis.inputs[0].w = c.srcW;
    chassis.inputs[0].h = c.srcH;
    const std::string text = "{\"window\":{\"width\":" + std::to_string(c.w) +
                             ",\"height\":" + std::to_string(c.h) + "}}";
    MIO_JSONPtr j(MIO_JSON_Parse(text.c_str()));
    EXPECT_EQ(l->UpdateLayer(j.get(), l->LayerID), 0) << c.w << "x" << c.h;
    EXPECT_EQ(chassis.UsedScalers(0), 0) << c.w << "x" << c.h;
    EXPECT_TRUE(Entries(l).empty());
    ASSERT_EQ(scene->RemoveLayer(l->LayerID), 1);
  }
}

TEST_F(LayerSplit, MoreOutputsThanAllowedChangesNothing) {
  screen.width = 81 * 100;
  for (int o = 0; o < 80; ++o) screen.AddOutput(o, o * 100, 0, 100, 100);
  screen.intfs.push_back({0, 8000, 0, 100, 100, 0, 0});  // an 81st valid interface
  chassis.inputs[0] = {};
  auto layer = BUSL_CreateLayerManageStruct();
  layer->Init((dir_ / "ScenePlay0/").string(), scene.get());
  MIO_JSONPtr j(MIO_JSON_Parse(
      "{\"source\":{\"sourceType\":1,\"inputId\":0,\"cropId\":255},"
      "\"window\":{\"x\":0,\"y\":0,\"width\":500,\"height\":50}}"));
  layer->LayerData->JsonToData(j.get());
  layer->SyncLayerData();
  EXPECT_EQ(::CalcPara(&screen, layer.get(), 0, 0, LAYER_IN_PGM), kCalcTooManyOutputs);
  EXPECT_TRUE(chassis.writes.empty());
  for (int c = 0; c < BUSL_OUTPUT_CARDS; ++c) EXPECT_EQ(chassis.UsedScalers(c), 0);
  EXPECT_EQ(::CalcPara(nullptr, layer.get(), 0, 0, LAYER_IN_PGM), kCalcNoInput);
}

TEST_F(LayerSplit, ShortPoolGivesBackWhatTheCallTook) {
  screen.width = 3840;
  screen.AddOutput(0, 0, 0);     // card 0: room
  screen.AddOutput(4, 1920, 0);  // card 1: full
  chassis.inputs[0] = {};
  uint8_t taken[4];
  for (int s = 0; s < 16; ++s)
    ASSERT_GE(chassis.pools[1]->ApplyScaler(9, false, 0, 0, nullptr, 7, 0, taken), 0);
  BUSL_LayerManage* l = Create(0, 0, 0, 3840, 1080);
  ASSERT_NE(l, nullptr) << "a layer without scalers is kept";
  EXPECT_TRUE(Entries(l).empty());
  EXPECT_EQ(chassis.UsedScalers(0), 0);
  EXPECT_EQ(chassis.UsedScalers(1), 16);
  EXPECT_TRUE(chassis.WritesOf(OUTPUTCARD_SCALERCFG).empty());
  EXPECT_TRUE(fs::exists(dir_ / "ScenePlay0/layer0.json"));
}

TEST_F(LayerSplit, PvwLayerOnSecondBankAndBlendValues) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0] = {};
  auto layer = BUSL_CreateLayerManageStruct();
  layer->Init((dir_ / "ScenePlay0/").string(), scene.get());
  MIO_JSONPtr j(MIO_JSON_Parse(
      "{\"source\":{\"sourceType\":1,\"inputId\":0,\"cropId\":255},"
      "\"window\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}}"));
  layer->LayerData->JsonToData(j.get());
  layer->SyncLayerData();
  struct Case { int pgmIndex; int status; uint8_t blend; } cases[] = {
      {0, LAYER_IN_PGM, 1}, {1, LAYER_IN_PGM, 2}, {0, LAYER_IN_PVW, 2}, {1, LAYER_IN_PVW, 1}};
  for (const auto& c : cases) {
    screen.pgmIndex = c.pgmIndex;
    ASSERT_GE(::CalcPara(&screen, layer.get(), 1, 0, c.status), 0);
    const auto e = Entries(layer.get());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(+e[0].out_intf_used[0], c.blend);
    EXPECT_EQ(+e[0].scaler_reg.OutLayerBlendEn[0], c.blend);
  }
}

TEST_F(LayerSplit, CroppedAndVerticallyFlippedLayerBlock) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0].crops[1] = {960, 540, 960, 0};  // the top right quarter
  MIO_JSONPtr j(MIO_JSON_Parse(
      "{\"general\":{\"layerId\":-1,\"zorder\":-1,\"flipType\":2},"
      "\"source\":{\"sourceType\":1,\"inputId\":0,\"cropId\":1},"
      "\"window\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}}"));
  uint32_t id = 0;
  ASSERT_NE(scene->AddLayer(j.get(), &id), nullptr);

  // totalH = (959 x 65536) / 1919 = 32750; the crop's left edge lies ceil(960 x 65536 /
  // 32750) = 1922 pixels into the virtual layer: phase = 32750 x 1922 mod 65536 = 30940, read
  // width = ceil((1919 x 32750 + 30940) / 65536) + 1 = 961. Flipped vertically, the crop
  // starts 1080 - 0 - 540 = 540 lines into the shrunk picture: 540 x 960 bytes per line.
  Block want;
  want.In(65536, 65536, 1920, 1080, 1920, 1080, 0x00, 1920, 0);
  want.Out(0, 32750, 32737, 30940, 961, 540, 1920, 1080, 0, 0, 0, 1920, 540u * 960u, 1922);
  for (int i = 1; i < 4; ++i) want.OutIdle(i, 32750, 32737, 0, 1920);
  want.Tail(0x00, 0, {0, 0, 0, 0});
  want.u8(305, 2 * 4);  // flip type in bits 2-3

  const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(Diff(blocks[0].data, want.b), "");
}

// The widest zoom the records allow: a 2 x 2 crop in the corner of a 4K source blown up to a
// 65535 x 65535 layer whose far corner lies on the output. Its virtual layer runs to hundreds
// of millions of pixels; every product stays in range (the sanitizer build checks) and the
// block still covers the output exactly.
TEST_F(LayerSplit, ExtremeZoomOfATinyCropStaysInRange) {
  screen.AddOutput(0, 0, 0);
  chassis.inputs[0] = {1, 3840, 2160, SINGLE_LINK, 0, {}};
  chassis.inputs[0].crops[1] = {2, 2, 3838, 2158};
  BUSL_LayerManage* l = Create(0, 1920 - 65535, 1080 - 65535, 65535, 65535, -1, 1);
  ASSERT_NE(l, nullptr);
  const auto e = Entries(l);
  ASSERT_EQ(e.size(), 1u);
  const OutScalerReg_t& o = e[0].scaler_reg.OutScalerReg[0];
  EXPECT_EQ(+o.OutScalerOutHDisp, 1920);
  EXPECT_EQ(+o.OutScalerOutVDisp, 1080);
  EXPECT_EQ(+o.OutScalerOutStartHPos, 0);
  EXPECT_LE(+o.OutScalerInHDisp, 3u);  // at most the crop's two columns and one more
}
