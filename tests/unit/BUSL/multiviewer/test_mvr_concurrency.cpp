// Window and screen changes from several connections at once: the multiviewer, the screen list
// and the screens are locked in one order, so nothing waits for ever, and the last change of
// each kind is what the window files and the multiviewer card hold at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "DAT/DAT_ProtocolMVRWindow.h"
#include "support/PresetFixture.h"

namespace {

namespace fs = std::filesystem;

class MVRConcurrency : public preset_fixture::PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    slots_.OutputCard(24, 0x7B30, PROTOCOL_TYPE_VER1);
    root_->OutputManage->CreateOutput(8);
    CreateScreen(1, R"([{"interfaceId":0,"outputId":8,"x":0,"y":0,"width":1920,"height":1080}])");
    mvr_ = BUSL_GetMVRManageInstance();
    BUSL_RootWireMVR(*mvr_);
    mvr_->chassis = {&bus_, &slots_};
    mvr_->renderCaption = nullptr;
    mvr_->Init("./data/MVR/");
    mvr_->Load();
    root_->MVR_Manage = mvr_;
    DAT_MVRWindow_Init();
  }
  void TearDown() override {
    // The process-wide multiviewer is left without windows for the suites that follow.
    mvr_->readSource = nullptr;
    mvr_->chassis = {};
    fs::remove_all("./data/MVR/MVR0");
    mvr_->Load();
    root_->MVR_Manage = nullptr;
    PresetFixture::TearDown();
  }
  // One command on a connection of its own (its own request buffer).
  static preset_fixture::Reply Command(uint8_t base, uint8_t kind, uint8_t sub, const std::string& body) {
    std::vector<char> buf(kCapacity, '\0');
    std::memcpy(buf.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, base, sub, buf.data(), static_cast<uint32_t>(body.size()), kCapacity);
    preset_fixture::Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  static int CreateWindow(int type, int src, int x, int y) {
    auto r = Command(8, 2, 0x02, "[{\"MVRId\":0,\"windowType\":" + std::to_string(type) + ",\"srcId\":" + std::to_string(src) +
                                     ",\"window\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                                     ",\"width\":480,\"height\":270}}]");
    return r.ack == 0 ? IdOf(r) : -1 - r.ack;
  }
  static int Move(int id, int x, int y) {
    return Command(8, 2, 0x04, "[{\"MVRId\":0,\"windowId\":" + std::to_string(id) + ",\"window\":{\"x\":" + std::to_string(x) +
                                   ",\"y\":" + std::to_string(y) + "}}]")
        .ack;
  }
  // The last block a window id (or input source) got of a multiviewer card function.
  fake::CardRequest Last(int func, int channel) {
    fake::CardRequest last;
    for (const auto& r : bus_.Of(func))
      if (r.slot == 60 && r.channel == channel) last = r;
    return last;
  }
  static int U16(const std::vector<uint8_t>& b, size_t off) { return b.size() > off + 1 ? b[off] | b[off + 1] << 8 : -1; }

  BUSL_MVR_Manage* mvr_ = nullptr;
};

TEST_F(MVRConcurrency, ConnectionsChangingWindowsAndScreensAtOnceLoseNothing) {
  constexpr int kRounds = 60;
  const int pgm = CreateWindow(1, 0, 0, 0);
  const int inA = CreateWindow(0, 3, 0, 300);
  const int inB = CreateWindow(0, 4, 0, 600);
  ASSERT_GE(pgm, 0);
  ASSERT_GE(inA, 0);
  ASSERT_GE(inB, 0);

  std::vector<std::function<void()>> connections = {
      // Two connections move windows of their own.
      [&] {
        for (int i = 1; i <= kRounds; ++i) {
          EXPECT_EQ(Move(pgm, i, 10), 0);
          EXPECT_EQ(Move(inA, 500 + i, 300), 0);
        }
      },
      [&] {
        for (int i = 1; i <= kRounds; ++i) EXPECT_EQ(Move(inB, 900 + i, 600), 0);
      },
      // Two connections rename the screen the PGM window shows.
      [&] {
        for (int i = 1; i <= kRounds; ++i)
          EXPECT_EQ(Command(4, 2, 0x04, R"([{"deviceId":0,"screenId":0,"name":"A)" + std::to_string(i) + "\"}]").ack, 0);
      },
      [&] {
        for (int i = 1; i <= kRounds; ++i)
          EXPECT_EQ(Command(4, 2, 0x04, R"([{"deviceId":0,"screenId":0,"name":"B)" + std::to_string(i) + "\"}]").ack, 0);
      },
      // One connection lays screen 1 out again, which drops its window, and shows it again.
      [&] {
        for (int i = 1; i <= kRounds / 4; ++i) {
          EXPECT_EQ(Command(4, 2, 0x05,
                            R"([{"screenId":1,"mosaic":{"row":1,"column":1},"screenInterfaces":[)"
                            R"({"interfaceId":0,"outputId":8,"x":0,"y":0,"width":1920,"height":1080}]}])")
                        .ack,
                    0);
          EXPECT_GE(CreateWindow(1, 1, 1000 + i, 800), 0);
        }
      },
  };
  std::vector<std::thread> threads;
  std::vector<std::future<void>> done;
  for (auto& c : connections) {
    std::packaged_task<void()> task(c);
    done.push_back(task.get_future());
    threads.emplace_back(std::move(task));
  }
  for (auto& f : done)
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "a connection is still waiting: deadlock";
      std::abort();
    }
  for (auto& t : threads) t.join();

  // Every window as its file and the card last got it.
  auto file = [](int id) {
    return MIO_JSONPtr(MIO_JSON_FromFile(("./data/MVR/MVR0/MVRWindow" + std::to_string(id) + ".json").c_str()));
  };
  const struct {
    int id, x, y;
  } moved[] = {{pgm, kRounds, 10}, {inA, 500 + kRounds, 300}, {inB, 900 + kRounds, 600}};
  for (const auto& m : moved) {
    SCOPED_TRACE(m.id);
    auto f = file(m.id);
    ASSERT_TRUE(f);
    const MIO_JSON* w = cJSON_GetObjectItem(f.get(), "window");
    EXPECT_EQ(cJSON_GetObjectItem(w, "x")->valueint, m.x);
    EXPECT_EQ(cJSON_GetObjectItem(w, "y")->valueint, m.y);
    const auto border = Last(MVR_BOARDER_CONFIG, m.id);
    EXPECT_EQ(U16(border.bytes, 0), m.x);
    EXPECT_EQ(U16(border.bytes, 2), m.y);
  }
  for (int id : {inA, inB}) {
    BUSL_MVRWindowManage* w = mvr_->SearchWindowByWindowId(0, id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(U16(Last(MVR_INPUT_WINDOW, w->source_id).bytes, 2), id == inA ? 500 + kRounds : 900 + kRounds);
  }
  // The caption holds the screen's last name, whichever connection gave it.
  auto pgmFile = file(pgm);
  ASSERT_TRUE(pgmFile);
  const std::string caption = cJSON_GetObjectItem(cJSON_GetObjectItem(pgmFile.get(), "umd"), "umdName")->valuestring;
  EXPECT_EQ(caption, std::string(Screen(0)->name));
  // Screen 1 has one window, where it was last shown; no file is left of the dropped ones.
  BUSL_MVRWindowManage* again = mvr_->SearchMVRWin_TypeID(kMVRWinScreen, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->WindowData->GetObjectInt("window", "x", -1), 1000 + kRounds / 4);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator("./data/MVR/MVR0/")) files += e.is_regular_file();
  EXPECT_EQ(files, mvr_->MVRData[0].pMVRWindowList.size());
  EXPECT_EQ(files, 4u);
}

// A rename whose caption update is late (its connection was held up between releasing the
// screen and taking the multiviewer) must not undo a later rename that finished meanwhile.
TEST_F(MVRConcurrency, ALateCaptionUpdateKeepsTheScreensLastName) {
  const int pgm = CreateWindow(1, 0, 0, 0);
  ASSERT_GE(pgm, 0);
  BUSL_ScreenManage* s = Screen(0);
  // The first rename, as its command does it, with its caption update left queued.
  list_->PermitWrite();
  s->PermitWrite();
  snprintf(s->name, sizeof s->name, "%s", "First");
  s->UpdateScreenGeneral();
  s->PermitRelease();
  list_->PermitRelease();
  // Another connection renames the screen and completes.
  std::thread([] {
    EXPECT_EQ(Command(4, 2, 0x04, R"([{"deviceId":0,"screenId":0,"name":"Second"}])").ack, 0);
  }).join();
  BUSL_ScreenRunMVRActions();
  EXPECT_STREQ(s->name, "Second");
  char caption[64] = {};
  ASSERT_TRUE(mvr_->SearchWindowByWindowId(0, pgm)->WindowData->GetObjectString("umd", "umdName", caption, sizeof caption));
  EXPECT_STREQ(caption, "Second");
}

}  // namespace
