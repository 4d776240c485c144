// Screen output side as a whole: genlock phase, enables, background colours, work-mode mask,
// video-out enable, the screen's card slots, and what a screen's start and deletion send.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "support/FakeChassis.h"

using fake::Bytes;
using fake::InstallDir;
using fake::Json;

namespace {

std::vector<uint8_t> PhaseBlock(uint8_t en, int32_t offset) {
  std::vector<uint8_t> b(5);
  b[0] = en;
  std::memcpy(&b[1], &offset, 4);
  return b;
}

class OutputSide : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER2);
    slots_.OutputCard(22, 0x7B31, PROTOCOL_TYPE_VER1);
    auto outputs = fake::MakeOutputs(bus_, slots_);
    for (int o : {0, 1, 2, 3, 4}) outputs->CreateOutput(o);
    outputs_ = outputs.get();
    root_->OutputManage = std::move(outputs);
    MakeList();
  }
  // A screen list over the fakes (a second one finds the screens the first left in ./data/).
  void MakeList() {
    root_->ScreenListManage.reset();
    auto list = fake::MakeScreenList(bus_, slots_);
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    list_->peers.outputs = outputs_;
    list_->peers.genlock = [this] { return genlock_; };
    list_->peers.deviceColor = [this](const char* object, const char* key) {
      const int base = std::strcmp(object, "screen") == 0 ? 10 : 100;
      return base + (key[0] == 'R' ? 1 : key[0] == 'G' ? 2 : 3);
    };
    list_->peers.workMode = [this] { return workMode_; };
    list_->peers.slotCardType = [this](uint8_t slot) { return slots_.CardType(slot); };
    list_->peers.setVideoOutEn = [this](uint8_t slot, uint8_t en) { videoOut_.push_back({slot, en}); };
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
  }
  // Outputs 0..3 (one card) and 4 on the next card, plus an interface on output 9, which
  // does not exist.
  BUSL_ScreenManage* Create(int id) {
    std::string intfs = R"({"screenInterfaces":[)";
    int k = 0;
    for (int o : {0, 1, 2, 3, 4, 9}) {
      intfs += (k ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(k) + R"(,"outputId":)" +
               std::to_string(o) + R"(,"x":)" + std::to_string(k * 1920) + R"(,"y":0,"width":1920,"height":1080})";
      ++k;
    }
    intfs += "]}";
    auto s = Json(R"({"screenId":)" + std::to_string(id) + "}");
    auto m = Json(R"({"mosaic":{"row":1,"column":6}})");
    auto i = Json(intfs);
    int got = -1;
    BUSL_ScreenManage* screen = list_->CreateScreen(s.get(), m.get(), i.get(), &got);
    EXPECT_NE(screen, nullptr);
    return screen;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* outputs_ = nullptr;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_ScreenDeviceGenlock genlock_;
  int workMode_ = 0;
  std::vector<std::pair<int, int>> videoOut_;
};

TEST_F(OutputSide, GenlockPhaseIsStoredAlwaysAndSentOnlyUnderExternalGenlock) {
  struct Case {
    const char* name;
    BUSL_ScreenDeviceGenlock genlock;
    const char* request;
    bool sent;
    std::vector<uint8_t> block;
  } cases[] = {
      {"device genlock off", {0, 0}, R"({"phaseEn":1,"phaseOffset":500})", false, {}},
      {"input genlock", {1, 1}, R"({"phaseEn":1,"phaseOffset":500})", false, {}},
      {"external, on", {1, 0}, R"({"phaseEn":1,"phaseOffset":-500})", true, PhaseBlock(1, -500)},
      {"external, off keeps the stored offset", {1, 0}, R"({"phaseEn":0,"phaseOffset":500})", true,
       PhaseBlock(0, 0)},
  };
  BUSL_ScreenManage* s = Create(2);
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    genlock_ = c.genlock;
    bus_.Reset();
    auto req = Json(c.request);
    s->PermitWrite();
    EXPECT_EQ(s->SetScreenGenlockPhase(req.get()), 0);
    s->PermitRelease();
    auto file = Json(InstallDir::Read(s->path + "screen.json"));
    const MIO_JSON* phase = MIO_JSON_GetObjectItem(file.get(), "genlockPhase");
    ASSERT_NE(phase, nullptr);
    auto want = Json(c.request);
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(phase, "phaseEn"), MIO_JSON_GetObjectItemInt(want.get(), "phaseEn"));
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(phase, "phaseOffset"),
              MIO_JSON_GetObjectItemInt(want.get(), "phaseOffset"));
    EXPECT_EQ(s->genlockPhase.phase_en, MIO_JSON_GetObjectItemInt(want.get(), "phaseEn"));
    auto w = bus_.Of(SCREEN_GENLOCKPHASE);
    if (!c.sent) {
      EXPECT_TRUE(w.empty());
      continue;
    }
    // Every existing output, to its card's MCU with the slot's protocol; output 9 is skipped.
    ASSERT_EQ(w.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(w[i].slot, 20);
      EXPECT_EQ(w[i].channel, static_cast<int>(i));
      EXPECT_EQ(w[i].protocol, PROTOCOL_TYPE_VER2);
    }
    EXPECT_EQ(w[4].slot, 22);
    EXPECT_EQ(w[4].model, 0x7B31);
    EXPECT_EQ(w[4].protocol, PROTOCOL_TYPE_VER1);
    for (const auto& r : w) {
      EXPECT_EQ(r.flag, Mode_MCU);
      EXPECT_EQ(r.bytes, c.block);
    }
  }
}

TEST_F(OutputSide, AStartRestoresThePhaseAndColoursAndADeletionClearsThePhase) {
  BUSL_ScreenManage* s = Create(3);
  ASSERT_NE(s, nullptr);
  auto req = Json(R"({"phaseEn":1,"phaseOffset":77})");
  s->PermitWrite();
  s->SetScreenGenlockPhase(req.get());
  s->PermitRelease();
  genlock_ = {1, 0};
  MakeList();
  bus_.Reset();
  list_->Load();
  // The stored phase goes out again at the start, with both background colours.
  auto phase = bus_.Of(SCREEN_GENLOCKPHASE);
  ASSERT_FALSE(phase.empty());
  EXPECT_EQ(phase.back().bytes, PhaseBlock(1, 77));
  auto screenColour = bus_.Of(SCREEN_REG_BGCOLOR);
  ASSERT_FALSE(screenColour.empty());
  EXPECT_EQ(screenColour.back().bytes, Bytes({13, 12, 11, 0}));
  auto layerColour = bus_.Of(LAYER_REG_BGCOLOR);
  ASSERT_FALSE(layerColour.empty());
  EXPECT_EQ(layerColour.back().bytes, Bytes({103, 102, 101, 0}));
  EXPECT_EQ(layerColour.back().flag, Mode_FPGA);

  bus_.Reset();
  EXPECT_EQ(list_->DeleteScreen(3), 1);
  phase = bus_.Of(SCREEN_GENLOCKPHASE);
  ASSERT_EQ(phase.size(), 5u);
  for (const auto& r : phase) EXPECT_EQ(r.bytes, PhaseBlock(0, 0));
}

TEST_F(OutputSide, EnablesAndColoursGoToEveryValidChannelAndSlotsAreListedOnce) {
  BUSL_ScreenManage* s = Create(4);
  ASSERT_NE(s, nullptr);
  bus_.Reset();
  s->PermitWrite();
  SetScreenBKGEn(*s, 1);
  s->SetScreenOSDEn(0);
  s->SetScreenOSDImageEn(1);
  s->SetScreenDisplayBgColor(EN_BGC_IDLE);
  uint8_t slots[kScreenSlotsMax] = {};
  const int n = s->GetScreenSlots(slots);
  s->PermitRelease();
  struct Want {
    int func;
    const char* op;
    uint8_t value;
  } wants[] = {{SCREEN_BKG_EN, "retry", 1}, {SCREEN_OSD_EN, "retry", 0}, {SCREEN_OSD_IMAGE_EN, "write", 1}};
  for (const Want& want : wants) {
    SCOPED_TRACE(want.func);
    auto w = bus_.Of(want.func);
    ASSERT_EQ(w.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(w[i].slot, 20);
      EXPECT_EQ(w[i].channel, static_cast<int>(i));
    }
    EXPECT_EQ(w[4].slot, 22);
    for (const auto& r : w) {
      EXPECT_EQ(r.op, want.op);
      EXPECT_EQ(r.flag, Mode_FPGA);
      EXPECT_EQ(r.bytes, Bytes({want.value}));
    }
  }
  EXPECT_TRUE(bus_.Of(SCREEN_REG_BGCOLOR).empty());
  EXPECT_TRUE(bus_.Of(LAYER_REG_BGCOLOR).empty());
  // Output 9's card (slot 24) is listed too: the slots do not depend on the outputs existing.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(slots, slots + n), (std::vector<int>{20, 22, 24}));
}

TEST_F(OutputSide, WorkModeMaskAndVideoOutFollowTheDevice) {
  BUSL_ScreenManage* s = Create(5);
  ASSERT_NE(s, nullptr);
  bus_.Reset();
  s->PermitWrite();
  EXPECT_EQ(s->SetScreenWorkModeMask(1), 0);
  EXPECT_TRUE(bus_.Of(DEVICE_WORKMODE_MASK).empty());
  workMode_ = 1;
  bus_.acks[{20, DEVICE_WORKMODE_MASK}] = 9;  // a refusing card does not stop the walk
  EXPECT_EQ(s->SetScreenWorkModeMask(1), 0);
  s->set_screen_video_out_en(0);
  s->PermitRelease();
  auto w = bus_.Of(DEVICE_WORKMODE_MASK);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].slot, 20);
  EXPECT_EQ(w[1].slot, 22);
  EXPECT_EQ(w[2].slot, 24);
  for (const auto& r : w) EXPECT_EQ(r.bytes, Bytes({1}));
  // Once per interface on an output card; slot 24 holds none.
  std::vector<std::pair<int, int>> want(4, {20, 0});
  want.push_back({22, 0});
  EXPECT_EQ(videoOut_, want);
}

TEST_F(OutputSide, WithoutDevicePeersNothingIsSent) {
  list_->peers.genlock = nullptr;
  list_->peers.deviceColor = nullptr;
  list_->peers.workMode = nullptr;
  list_->peers.setVideoOutEn = nullptr;
  BUSL_ScreenManage* s = Create(6);
  ASSERT_NE(s, nullptr);
  auto req = Json(R"({"phaseEn":1,"phaseOffset":5})");
  s->PermitWrite();
  s->SetScreenGenlockPhase(req.get());
  s->PermitRelease();
  EXPECT_TRUE(bus_.Of(SCREEN_GENLOCKPHASE).empty());
  auto colour = bus_.Of(SCREEN_REG_BGCOLOR);
  ASSERT_FALSE(colour.empty());
  EXPECT_EQ(colour.back().bytes, Bytes({0, 0, 0, 0}));
  s->PermitWrite();
  s->SetScreenWorkModeMask(1);
  s->set_screen_video_out_en(1);
  s->PermitRelease();
  EXPECT_TRUE(bus_.Of(DEVICE_WORKMODE_MASK).empty());
  EXPECT_TRUE(videoOut_.empty());
}

}  // namespace
