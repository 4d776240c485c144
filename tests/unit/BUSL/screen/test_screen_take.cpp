// Take engine: fade steps and their end, cut and fade takes on the take thread, fade to black,
// takes that arrive during a take, takes whose preset is gone, and screens deleted under takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "MIO/MIO_JSON.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "support/FakeChassis.h"
#include "support/FolderPresets.h"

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
    // The layers of the scenes take scalers of the cards' pools and read the slot records.
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    for (auto& slot : root_->DeviceManage->SlotData)
      for (auto& id : slot.intf_screen_id) id = 255;
    for (int input = 0; input < 4; ++input)  // inputs 0..3 are single-link inputs
      root_->DeviceManage->SlotData[BUSL_InputSlot(input)].IntefaceData[input % 4].type_function = FUNC_SL;
    for (int c = 0; c < BUSL_SCALER_POOL_COUNT; ++c) {
      auto pool = BUSL_CreateScalerManageStruct();
      pool->Init(static_cast<uint8_t>(c));
      root_->ScalerManage[static_cast<size_t>(c)] = std::move(pool);
    }
    slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
    auto outputs = fake::MakeOutputs(bus_, slots_);
    for (uint8_t o : {4, 5}) outputs->SetOutputIsCreate(o, 1);
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    // The layers reach the root's device records, scaler pools and outputs through its chassis.
    list_->peers = BUSL_RootScreenPeers(*root_);
    root_->OutputManage->screens = list_;
    UseRunner(0);
    fs::create_directories("./presets/p1");
    fs::create_directories("./presets/p2");
  }
  void TearDown() override {
    MIO_JSON_SetWriteHook(nullptr);
    root_.reset();
    gpVexlarBox = nullptr;
  }
  // The take runner of the screens created from now on.
  void UseRunner(int cutPauseMs) {
    BUSL_TakeOptions opt;
    opt.cutPauseMs = cutPauseMs;
    opt.presets = std::make_shared<fake::FolderPresets>("./presets/p");
    opt.report = [this](int screen, int preset) {
      std::lock_guard<std::mutex> g(mu_);
      reports_.push_back({screen, preset});
      cv_.notify_all();
    };
    opt.shownReport = [this](int screen, int preset) {
      std::lock_guard<std::mutex> g(mu_);
      shown_.push_back({screen, preset});
    };
    list_->takeRunner = BUSL_MakeTakeRunner(list_, opt);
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

  // A layer record as the layer commands store it, across both outputs.
  static std::string LayerText(int id, int zorder, int sourceType, int input, const std::string& name) {
    return R"({"general":{"layerId":)" + std::to_string(id) + R"(,"name":")" + name + R"(","zorder":)" +
           std::to_string(zorder) + R"(},"source":{"sourceType":)" + std::to_string(sourceType) +
           R"(,"inputId":)" + std::to_string(input) +
           R"(,"cropId":255},"window":{"x":1000,"y":0,"width":1920,"height":1080}})";
  }
  // A preset of two input layers: id 3 stored under another file name, and id 4.
  static void LayeredPreset(int preset, const std::string& name3 = "Kamera Süd 3") {
    const std::string f = "./presets/p" + std::to_string(preset) + "/";
    InstallDir::Write(f + "layer7.json", LayerText(3, 0, SOURCE_INPUT, 2, name3));
    InstallDir::Write(f + "layer4.json", LayerText(4, 1, SOURCE_INPUT, 3, "Bühne links"));
  }
  // A screen whose programme shows layers 0 and 1 (inputs 0 and 1) on both outputs.
  BUSL_ScreenManage* LayeredScreen() {
    BUSL_ScreenManage* s = Create();
    for (int id : {0, 1}) {
      auto j = Json(R"({"general":{"layerId":)" + std::to_string(id) +
                    R"(,"zorder":-1},"source":{"sourceType":1,"inputId":)" + std::to_string(id) +
                    R"(,"cropId":255},"window":{"x":)" + std::to_string(100 + 1000 * id) +
                    R"(,"y":0,"width":1920,"height":1080}})");
      uint32_t out = 0;
      EXPECT_NE(BUSL_ScreenAddLayer(s, j.get(), &out), nullptr) << id;
    }
    bus_.Reset();
    return s;
  }
  void Delete(BUSL_ScreenManage* s) {
    ASSERT_EQ(list_->DeleteScreen(s->screenId), 1);
    std::lock_guard<std::mutex> g(mu_);
    reports_.clear();
  }
  static std::set<int> Layers(BUSL_SceneSet* set) {
    std::set<int> ids;
    BUSL_ScenePlayManage* layers = BUSL_LayerSetOf(set);
    for (int i = 0; layers && i < layers->p_LayerHead->count.load(); ++i)
      ids.insert(layers->ForEachLayer(i)->LayerID);
    return ids;
  }
  static std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }
  // The screen folder's entries whose names begin with a dot (left-over work folders).
  static std::set<std::string> Hidden(BUSL_ScreenManage* s) {
    std::set<std::string> names;
    for (const auto& n : Files(s->path))
      if (n[0] == '.') names.insert(n);
    return names;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> g(mu_);
    return reports_;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
  std::vector<Report> shown_;  // background/OSD changes reported by takes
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
  // The steps go out without acknowledge, the end once more acknowledged on each output.
  size_t unacked = 0;
  for (const auto& b : blocks) unacked += b.op == "take";
  EXPECT_EQ(unacked, blocks.size() - 2);
  EXPECT_EQ(blocks[blocks.size() - 2].op, "write");
  EXPECT_EQ(blocks.back().op, "write");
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

// Cut and fade of a preset with layers: the layers are copied under the ids their records hold,
// the old programme's layers leave, the cut pauses on a frozen frame, the fade's steps go out
// unacknowledged and its end value acknowledged.
TEST_F(TakeTest, TakesCarryLayers) {
  UseRunner(70);
  LayeredPreset(3);
  struct Case {
    const char* name;
    en_switch_effect mode;
    int pgm;  // scene slot on air afterwards
  } cases[] = {{"cut", EFFECT_CUT, 0}, {"fade", EFFECT_FADE, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage* s = LayeredScreen();
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, c.mode, 2}));
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Reports()[0].preset, 3);
    s->PermitRead();
    EXPECT_EQ(s->PlayPGMIndex ? 1 : 0, c.pgm);
    EXPECT_EQ(Layers(s->ScenePlayManage[c.pgm].get()), (std::set<int>{3, 4}));
    EXPECT_EQ(s->ScenePlayManage[1 - c.pgm], nullptr);
    s->PermitRelease();
    const std::string folder = s->path + "ScenePlay" + std::to_string(c.pgm) + "/";
    EXPECT_EQ(Files(folder), (std::set<std::string>{"layer3.json", "layer4.json"}));
    EXPECT_FALSE(fs::exists(s->path + "ScenePlay" + std::to_string(1 - c.pgm)));
    EXPECT_TRUE(Hidden(s).empty());
    MIO_JSONPtr layer3(MIO_JSON_FromFile((folder + "layer3.json").c_str()));
    ASSERT_TRUE(layer3);
    EXPECT_STREQ(MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(layer3.get(), "general"), "name"),
                 "Kamera Süd 3");

    std::vector<fake::CardRequest> all;
    {
      std::lock_guard<std::mutex> g(bus_.mu);
      all = bus_.requests;
    }
    if (c.mode == EFFECT_CUT) {
      // The old layers' frozen frame is latched, then nothing goes out for the pause.
      size_t last = all.size();
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i].func == OUTPUTCARD_LAYERFREEZE) last = i;
        else if (last != all.size()) break;
      ASSERT_LT(last, all.size());
      size_t next = last + 1;
      while (next < all.size() && all[next].latchesBefore == all[last].latchesBefore) ++next;
      ASSERT_LT(next, all.size());
      EXPECT_GE(all[next].at - all[last].at, std::chrono::milliseconds(70));
      EXPECT_TRUE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());
    } else {
      // Steps without acknowledge, then the end value acknowledged once per output.
      auto blocks = bus_.Of(OUTPUTCARD_EEFECTSWITCH);
      ASSERT_GE(blocks.size(), 6u);
      const size_t steps = blocks.size() - 2;
      for (size_t i = 0; i < steps; ++i) EXPECT_EQ(blocks[i].op, "take") << i;
      for (size_t i = steps; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].op, "write") << i;
        EXPECT_EQ(blocks[i].bytes[1], 128) << i;
      }
      EXPECT_EQ(blocks[steps - 1].bytes[1], 128);
      EXPECT_LT(blocks[0].bytes[1], 128);
    }
    Delete(s);
  }
}

// Writes of layer records that carry this text fail as on a full medium.
constexpr const char* kNoRoom = "Kein Platz";
std::atomic<int> gRefusedWrites{0};
ssize_t FullForMarkedLayers(int fd, const void* buf, size_t count) {
  if (memmem(buf, count, kNoRoom, strlen(kNoRoom))) {
    ++gRefusedWrites;
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buf, count);
}

// A take whose new scene cannot be written keeps the programme on air, unmasks the outputs and
// is not reported; the screen then takes layer commands and later takes as before.
TEST_F(TakeTest, ATakeWhoseSceneCannotBeWrittenKeepsTheProgramme) {
  root_->DeviceManage->WorkMode = 1;  // a backup pair: cuts mask the outputs
  LayeredPreset(3);
  LayeredPreset(5, std::string(kNoRoom) + " 5");
  MIO_JSON_SetWriteHook(&FullForMarkedLayers);
  const en_switch_effect modes[] = {EFFECT_CUT, EFFECT_FADE};
  for (en_switch_effect mode : modes) {
    SCOPED_TRACE(mode == EFFECT_CUT ? "cut" : "fade");
    gRefusedWrites = 0;
    BUSL_ScreenManage* s = LayeredScreen();
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 5, mode, 1}));
    for (int i = 0; i < 5000 && gRefusedWrites == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(gRefusedWrites.load(), 0);
    s->PermitRead();  // waits for the take's end
    EXPECT_FALSE(s->PlayPGMIndex);
    EXPECT_EQ(Layers(s->ScenePlayManage[0].get()), (std::set<int>{0, 1}));
    EXPECT_EQ(s->ScenePlayManage[1], nullptr);
    s->PermitRelease();
    EXPECT_EQ(Files(s->path + "ScenePlay0"), (std::set<std::string>{"layer0.json", "layer1.json"}));
    EXPECT_FALSE(fs::exists(s->path + "ScenePlay1"));
    EXPECT_TRUE(Hidden(s).empty());
    int steps = 0;
    for (const auto& r : bus_.Of(OUTPUTCARD_EEFECTSWITCH)) steps += r.op == "take";
    EXPECT_EQ(steps, 0);  // no fade ran
    // The outputs are not left masked.
    auto masks = bus_.Of(DEVICE_WORKMODE_MASK);
    if (!masks.empty()) {
      EXPECT_EQ(masks.back().bytes, fake::Bytes({0}));
    }

    auto j = Json(LayerText(9, -1, SOURCE_INPUT, 1, "neu"));
    uint32_t out = 0;
    EXPECT_NE(BUSL_ScreenAddLayer(s, j.get(), &out), nullptr);
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_CUT, 0}));
    ASSERT_TRUE(WaitReports(1));
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);  // nothing for the failed take
    EXPECT_EQ(reports[0].preset, 3);
    s->PermitRead();
    EXPECT_EQ(Layers(s->ScenePlayManage[0].get()), (std::set<int>{3, 4}));
    s->PermitRelease();
    Delete(s);
  }
}

// The preset's folder removed while the cut already froze the programme: the cut goes on with
// what it read; the screen never loses its programme scene.
TEST_F(TakeTest, APresetRemovedDuringTheCutLeavesAProgramme) {
  LayeredPreset(3);
  BUSL_ScreenManage* s = LayeredScreen();
  bus_.answer = [](const fake::CardRequest& r) {
    if (r.func == OUTPUTCARD_LAYERFREEZE) {
      std::error_code ec;
      fs::remove_all("./presets/p3", ec);
    }
    return 0;
  };
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_CUT, 0}));
  ASSERT_TRUE(WaitReports(1));
  EXPECT_FALSE(fs::exists("./presets/p3"));
  s->PermitRead();
  ASSERT_NE(s->ScenePlayManage[0], nullptr);
  EXPECT_EQ(Layers(s->ScenePlayManage[0].get()), (std::set<int>{3, 4}));
  s->PermitRelease();
  auto j = Json(LayerText(9, -1, SOURCE_INPUT, 1, "neu"));
  uint32_t out = 0;
  EXPECT_NE(BUSL_ScreenAddLayer(s, j.get(), &out), nullptr);
}

// A non-time fade becomes a cut on a screen with a 0x7B4A card and for IP-camera or montage
// layers; other non-time fades run.
TEST_F(TakeTest, NonTimeFadesCutWhereTheyCannotFade) {
  struct Case {
    const char* name;
    uint16_t model;
    int sourceType;
    bool fades;
  } cases[] = {
      {"0x7B4A card", 0x7B4A, SOURCE_INPUT, false},
      {"IP camera layer", 0x7B30, SOURCE_IPC, false},
      {"montage layer", 0x7B30, SOURCE_MOSAIC, false},
      {"input layers", 0x7B30, SOURCE_INPUT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slots_.OutputCard(22, c.model, PROTOCOL_TYPE_VER1);
    BUSL_ScreenManage* s = LayeredScreen();
    InstallDir::Write(s->path + "nonTimePlay/layer2.json", LayerText(2, 0, SOURCE_INPUT, 2, "Pult 2"));
    InstallDir::Write(s->path + "nonTimePlay/layer5.json", LayerText(5, 1, c.sourceType, 3, "Pult 5"));
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_NONTIME, 0, EFFECT_FADE, 1}));
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Reports()[0].preset, 0);
    int steps = 0;
    for (const auto& r : bus_.Of(OUTPUTCARD_EEFECTSWITCH)) steps += r.op == "take";
    s->PermitRead();
    EXPECT_EQ(steps > 0, c.fades);
    EXPECT_EQ(s->PlayPGMIndex, c.fades);
    EXPECT_EQ(Layers(s->ScenePlayManage[c.fades ? 1 : 0].get()), (std::set<int>{2, 5}));
    EXPECT_EQ(s->ScenePlayManage[c.fades ? 0 : 1], nullptr);
    s->PermitRelease();
    Delete(s);
  }
}

// The card refuses the effect block from the third step on: the fade still runs its time to
// the end value, which is tried three times acknowledged, each latched; the take completes.
TEST_F(TakeTest, AFadeRefusedByTheCardMidwayRunsToItsEnd) {
  LayeredPreset(3);
  BUSL_ScreenManage* s = LayeredScreen();
  int seen = 0;
  bus_.answer = [&seen](const fake::CardRequest& r) {
    if (r.func != OUTPUTCARD_EEFECTSWITCH) return 0;
    return ++seen > 4 ? static_cast<int>(ERR_F_TIMEOUT) : 0;
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_FADE, 2}));
  ASSERT_TRUE(WaitReports(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  auto blocks = bus_.Of(OUTPUTCARD_EEFECTSWITCH);
  std::vector<fake::CardRequest> acked;
  for (const auto& r : blocks)
    if (r.op == "write") acked.push_back(r);
  ASSERT_EQ(acked.size(), 6u);  // 3 attempts x 2 outputs
  for (const auto& r : acked) EXPECT_EQ(r.bytes[1], 128);
  EXPECT_LT(acked[1].latchesBefore, acked[2].latchesBefore);
  EXPECT_LT(acked[3].latchesBefore, acked[4].latchesBefore);
  EXPECT_EQ(blocks.back().op, "write");
  std::vector<int> t = Transparencies();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t.back(), 128);
  s->PermitRead();
  EXPECT_TRUE(s->PlayPGMIndex);
  EXPECT_EQ(Layers(s->ScenePlayManage[1].get()), (std::set<int>{3, 4}));
  s->PermitRelease();
}

// A preset recalls the background state it was stored with: the background enable goes to
// every output of the screen and screen.json keeps it; an equal state sends nothing.
TEST_F(TakeTest, APresetBringsBackItsBackgroundState) {
  LayeredPreset(3);
  InstallDir::Write("./presets/p3/bkg", "1");
  BUSL_ScreenManage* s = LayeredScreen();
  struct Case {
    const char* name;
    int stored;
    size_t writes;
  } cases[] = {{"comes on", 1, 2}, {"stays on", 1, 0}, {"goes off", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDir::Write("./presets/p3/bkg", std::to_string(c.stored));
    bus_.Reset();
    {
      std::lock_guard<std::mutex> g(mu_);
      reports_.clear();
      shown_.clear();
    }
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_CUT, 0}));
    ASSERT_TRUE(WaitReports(1));
    {
      std::lock_guard<std::mutex> g(mu_);
      ASSERT_EQ(shown_.size(), c.writes ? 1u : 0u);
      if (c.writes) {
        EXPECT_EQ(shown_[0].preset, 3);
      }
    }
    auto en = bus_.Of(SCREEN_BKG_EN);
    ASSERT_EQ(en.size(), c.writes);
    for (const auto& r : en) {
      EXPECT_EQ(r.op, "retry");
      EXPECT_EQ(r.bytes, fake::Bytes({c.stored}));
    }
    s->PermitRead();
    EXPECT_EQ(s->BKG.bkg_en, c.stored);
    s->PermitRelease();
    MIO_JSONPtr file(MIO_JSON_FromFile((s->path + "screen.json").c_str()));
    ASSERT_TRUE(file);
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(file.get(), "Bkg"), "enable"), c.stored);
  }
}

TEST_F(TakeTest, APresetBringsBackItsOsdTextState) {
  LayeredPreset(3);
  BUSL_ScreenManage* s = LayeredScreen();
  ASSERT_NE(s->OSD, nullptr);
  s->PermitWrite();
  s->OSD->OSDData->SetInt("enable", 1);
  s->OSD->word_enable = 1;
  s->PermitRelease();
  struct Case {
    const char* name;
    const char* stored;
    int enable;
    bool sent;
  } cases[] = {{"stays on", "1 -1", 1, false}, {"goes off", "0 -1", 0, true}, {"unknown", "-1 -1", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDir::Write("./presets/p3/osd", c.stored);
    bus_.Reset();
    {
      std::lock_guard<std::mutex> g(mu_);
      reports_.clear();
      shown_.clear();
    }
    ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_CUT, 0}));
    ASSERT_TRUE(WaitReports(1));
    {
      std::lock_guard<std::mutex> g(mu_);
      EXPECT_EQ(shown_.size(), c.sent ? 1u : 0u);
    }
    EXPECT_EQ(!bus_.Of(OUTPUTCARD_OSDWORD).empty(), c.sent);
    for (const auto& r : bus_.Of(OUTPUTCARD_OSDWORD)) EXPECT_EQ(r.bytes, std::vector<uint8_t>(37, 0));
    s->PermitRead();
    EXPECT_EQ(s->OSD->word_enable, c.enable);
    s->PermitRelease();
    MIO_JSONPtr file(MIO_JSON_FromFile((s->path + "ScreenOSD.json").c_str()));
    if (c.sent) {
      ASSERT_TRUE(file);
      EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "enable"), 0);
    }
  }
}

}  // namespace
