// Take engine: fade steps and their end, cut and fade takes on the take thread, fade to black,
// takes that arrive during a take, takes whose preset is gone, and screens deleted under takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;
using fake::InstallDir;

using fake::Json;

namespace {

const char* kTwoOutputs =
    R"({"screenInterfaces":[)"
    R"({"interfaceId":0,"outputId":4,"x":0,"y":0,"width":1920,"height":1080},)"
    R"({"interfaceId":1,"outputId":5,"x":1920,"y":0,"width":1920,"height":1080}]})";

struct Report {
  int screen, preset;
};

class TakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    for (uint8_t o : {4, 5}) outputs->SetOutputIsCreate(o, 1);
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    BUSL_TakeOptions opt;
    opt.cutPauseMs = 0;
    opt.presetFolder = [this](BUSL_ScreenManage*, const BUSL_TakeCommand& cmd) {
      std::string f = "./presets/p" + std::to_string(cmd.preset_id) + "/";
      return fs::is_directory(f) ? f : std::string();
    };
    opt.report = [this](int screen, int preset) {
      std::lock_guard<std::mutex> g(mu_);
      reports_.push_back({screen, preset});
      cv_.notify_all();
    };
    list->takeRunner = BUSL_MakeTakeRunner(list.get(), opt);
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    // The layers reach the root's outputs through the root's chassis.
    list_->peers = BUSL_RootScreenPeers(*root_);
    root_->OutputManage->screens = list_;
    fs::create_directories("./presets/p1");
    fs::create_directories("./presets/p2");
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
  }
  BUSL_ScreenManage* Create(const char* interfaces = kTwoOutputs) {
    auto s = Json(R"({"screenId":-1})");
    auto m = Json(R"({"mosaic":{"row":1,"column":2}})");
    auto i = Json(interfaces);
    int id = -1;
    BUSL_ScreenManage* screen = list_->CreateScreen(s.get(), m.get(), i.get(), &id);
    bus_.Reset();
    return screen;
  }
  bool WaitReports(size_t n) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return reports_.size() >= n; });
  }
  std::vector<int> Transparencies() {
    std::vector<int> t;
    for (const auto& r : bus_.Of(OUTPUTCARD_EEFECTSWITCH))
      if (r.slot == 22 && r.channel == 0) t.push_back(r.bytes[1]);
    return t;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

TEST(TakeFade, TransparencyFollowsTheElapsedShare) {
  struct Case {
    int64_t e;
    int d;
    bool pgm1;
    int t;
  } cases[] = {
      {0, 50, false, 0},   {25, 50, false, 64},  {49, 50, false, 125}, {50, 50, false, 128},
      {90, 50, false, 128}, {10, 50, true, 103}, {50, 50, true, 0},    {-3, 50, false, 0},
      {0, 0, false, 0},    {1, 0, false, 128},   {1, 0, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TakeFadeTransparency(c.e, c.d, c.pgm1), c.t) << c.e << "/" << c.d << " " << c.pgm1;
}

TEST_F(TakeTest, FadeRisesToTheEndAndTheEndIsAcknowledged) {
  BUSL_ScreenManage* s = Create();
  ASSERT_NE(s, nullptr);
  const auto start = std::chrono::steady_clock::now();
  s->PermitWrite();
  EXPECT_EQ(s->Func_Pvw2PgmTake(1, 0, 2), 1);
  s->PermitRelease();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  std::vector<int> t = Transparencies();
  ASSERT_GE(t.size(), 3u);
  for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  EXPECT_LT(t.front(), 128);
  EXPECT_EQ(t.back(), 128);
  const auto blocks = bus_.Of(OUTPUTCARD_EEFECTSWITCH);
  EXPECT_EQ(blocks.back().bytes, fake::Bytes({1, 128, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
  // Every step goes to both valid outputs and is latched.
  EXPECT_EQ(blocks.size() % 2, 0u);
  EXPECT_GE(bus_.latches, static_cast<int>(t.size()));

  // Scene slot 1 as PGM and faded to black: down to 0, carrying FT_BLACK.
  bus_.Reset();
  s->PermitWrite();
  s->PlayPGMIndex = true;
  s->ftb_flag = true;
  EXPECT_EQ(s->Func_Pvw2PgmTake(1, 0, 1), 1);
  EXPECT_EQ(s->Func_Pvw2PgmTake(0, 0, 1), 0);
  s->PermitRelease();
  t = Transparencies();
  ASSERT_GE(t.size(), 2u);
  EXPECT_GT(t.front(), 0);
  EXPECT_EQ(t.back(), 0);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_EEFECTSWITCH).back().bytes[10], FT_BLACK);
}

TEST_F(TakeTest, OnlyValidOutputsGetTheFadeSteps) {
  root_->OutputManage->SetOutputIsCreate(5, 0);
  BUSL_ScreenManage* s = Create();
  s->PermitWrite();
  s->Func_Pvw2PgmTake(1, 0, 0);
  s->PermitRelease();
  for (const auto& r : bus_.Of(OUTPUTCARD_EEFECTSWITCH))
    if (r.bytes[1] != 128) {
      EXPECT_EQ(r.channel, 0);  // steps: output 4 only
    }
}

TEST_F(TakeTest, FadeToBlackAndBack) {
  BUSL_ScreenManage* s = Create();
  s->PermitWrite();
  EXPECT_EQ(s->SetFTB(0), 0);
  EXPECT_TRUE(s->ftb_flag);
  EXPECT_EQ(s->ScreenData->GetObjectInt("Ftb", "enable", -1), 0);
  EXPECT_EQ(s->SetFTB(1), 0);
  EXPECT_FALSE(s->ftb_flag);
  s->PermitRelease();
  auto ftb = bus_.Of(OUTPUTCARD_SCREENFTB);
  ASSERT_EQ(ftb.size(), 4u);
  EXPECT_EQ(ftb[0].bytes, fake::Bytes({FT_BLACK}));
  EXPECT_EQ(ftb[2].bytes, fake::Bytes({FT_LIGHT}));
  EXPECT_EQ(s->tmp_aux_pvw2pgm.ftb_type, FT_LIGHT);
  EXPECT_EQ(bus_.latches, 2);

  s->PermitWrite();
  EXPECT_EQ(s->FuncPgmPvwCut(1), 0);
  s->PermitRelease();
  EXPECT_EQ(bus_.Of(OUTPUTCARD_EEFECTSWITCH).back().bytes[1], 128);
}

TEST_F(TakeTest, CutKeepsTheSlotAndFadeSwapsIt) {
  BUSL_ScreenManage* s = Create();
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 1, EFFECT_CUT, 0}));
  ASSERT_TRUE(WaitReports(1));
  EXPECT_FALSE(s->PlayPGMIndex);
  EXPECT_TRUE(fs::is_directory(s->path + "ScenePlay0"));
  EXPECT_TRUE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());

  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 2, EFFECT_FADE, 1}));
  ASSERT_TRUE(WaitReports(2));
  s->PermitRead();
  EXPECT_TRUE(s->PlayPGMIndex);
  EXPECT_NE(s->ScenePlayManage[1], nullptr);
  EXPECT_EQ(s->ScenePlayManage[0], nullptr);
  s->PermitRelease();
  EXPECT_FALSE(fs::exists(s->path + "ScenePlay0"));
  auto f = MIO_JSONPtr(MIO_JSON_FromFile((s->path + "screen.json").c_str()));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(f.get(), "switchEffect"), "PlayPGMIndex"), 1);
  EXPECT_EQ(Transparencies().back(), 128);
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_EQ(reports_[0].preset, 1);
  EXPECT_EQ(reports_[1].preset, 2);
}

TEST_F(TakeTest, ATakeWithoutItsPresetIsAbandonedAndNotReported) {
  BUSL_ScreenManage* s = Create();
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 9, EFFECT_FADE, 1}));
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 1, EFFECT_CUT, 0}));  // runs after it
  ASSERT_TRUE(WaitReports(1));
  std::lock_guard<std::mutex> g(mu_);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].preset, 1);
  EXPECT_TRUE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());
}

TEST_F(TakeTest, ARequestDuringATakeRunsAfterItWithItsOwnParameters) {
  BUSL_ScreenManage* s = Create();
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 1, EFFECT_FADE, 3}));
  // Wait until the fade is running, then ask for a cut of another preset.
  for (int i = 0; i < 1000 && Transparencies().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(Transparencies().empty());
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 2, EFFECT_CUT, 0}));
  ASSERT_TRUE(WaitReports(2));
  {
    std::lock_guard<std::mutex> g(mu_);
    EXPECT_EQ(reports_[0].preset, 1);
    EXPECT_EQ(reports_[1].preset, 2);
  }
  // The fade ran its own 300 ms to the end; the cut kept the swapped slot.
  EXPECT_EQ(Transparencies().back(), 128);
  s->PermitRead();
  EXPECT_TRUE(s->PlayPGMIndex);
  EXPECT_EQ(s->current_preset_id, 2);
  EXPECT_EQ(s->switch_mode, EFFECT_CUT);
  s->PermitRelease();
}

TEST_F(TakeTest, NonTimeTakesRecallTheNonTimeFolder) {
  BUSL_ScreenManage* s = Create();
  fs::create_directories(s->path + "nonTimePlay");
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_NONTIME, 7, EFFECT_CUT, 0}));
  ASSERT_TRUE(WaitReports(1));
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_EQ(reports_[0].preset, 0);
}

// Screens deleted while their takes wait or run: every take either completes or lets go of
// its screen; nothing touches a freed record (run under the sanitizers).
TEST_F(TakeTest, DeletingScreensUnderTakesEndsCleanly) {
  std::atomic<bool> stop{false};
  std::vector<std::shared_ptr<BUSL_TakeChannel>> channels;
  for (int round = 0; round < 25; ++round) {
    BUSL_ScreenManage* s = Create();
    ASSERT_NE(s, nullptr);
    const int id = s->screenId;
    std::shared_ptr<BUSL_TakeChannel> channel = s->take;
    std::thread submitter([&, channel] {
      for (int i = 0; i < 20 && !stop; ++i) {
        // Some fades last 100 ms, so that deletions also wait for a running take.
        channel->Submit({FLAG_TAKE_TAKE, static_cast<uint8_t>(1 + i % 2),
                         i % 3 == 0 ? EFFECT_FADE : EFFECT_CUT, static_cast<uint8_t>(i % 6 == 0 ? 1 : 0)});
        std::this_thread::yield();
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    EXPECT_EQ(list_->DeleteScreen(id), 1);
    submitter.join();
    EXPECT_FALSE(channel->Submit({FLAG_TAKE_TAKE, 1, EFFECT_CUT, 0}));
    channels.push_back(channel);
  }
  EXPECT_EQ(list_->Count(), 0);
  // Every take thread ends by itself and lets go of its channel.
  for (const auto& c : channels) {
    for (int i = 0; i < 2000 && c.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(c.use_count(), 1);
  }
}

}  // namespace
