// A root with scaler pools, two outputs on one card, a screen list whose screens have real
// layer sets, and the preset list; one screen (id 0, two outputs) with layers made through the
// layer commands, and the take requests the screens' take threads receive.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetTakeSource.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"
#include "DAT/DAT_ProtocolPreset.h"
#include "support/FakeChassis.h"
#include "support/ScalerPoolRoot.h"

namespace preset_fixture {

namespace fs = std::filesystem;

// Fixed gate answers that SetUp hands to DAT_SetGateSources and TearDown takes back, so commands
// run here don't depend on a real start-up or upgrade state.
inline int StartedRate() { return 100; }
inline bool NotUpgrading() { return false; }

// The outcome of one Run: the dispatcher's return value, the record's Ack afterwards and a copy of
// the reply text, which stays readable when the next Run refills buf_.
struct Reply {
  int result = 0;
  int ack = 0;
  std::string text;
};

// With RealTakes() true only cmd.preset_id is filled in, from the engine's report; otherwise cmd
// is a full copy of the request.
struct Take {
  int screen;
  BUSL_TakeCommand cmd;
};

class PresetFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kCapacity = 524322;

  void SetUp() override {
    root_ = fake::ScalerPoolRoot();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
    // Screen 0 uses outputs 0 and 1; output 4 stays free for a further screen that a test creates.
    for (int o : {0, 1, 4}) outputs->CreateOutput(static_cast<uint8_t>(o));
    root_->OutputManage = std::move(outputs);
    DAT_ClearProcessors();
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    if (RealTakes()) {
      // The take engine over the stored presets; each completed take is recorded.
      BUSL_TakeOptions opt;
      opt.cutPauseMs = 0;
      // The preset list is built further down, so the source gets a lambda that reads presets_ at
      // each call instead of a pointer that would still be null here.
      opt.presets = BUSL_CreatePresetTakeSource([this] { return presets_; });
      opt.report = [this](int screen, int preset) {
        std::lock_guard<std::mutex> g(takeMu_);
        BUSL_TakeCommand cmd;
        // Narrowed to eight bits: preset 300 would be recorded as 44.
        cmd.preset_id = static_cast<uint8_t>(preset);
        takes_.push_back({screen, cmd});
        takeCv_.notify_all();
      };
      list->takeRunner = BUSL_MakeTakeRunner(list.get(), opt);
    } else {
      // Only the take requests are recorded.
      list->takeRunner = [this](BUSL_ScreenManage* s, BUSL_TakeChannel&, const BUSL_TakeCommand& cmd) {
        std::lock_guard<std::mutex> g(takeMu_);
        takes_.push_back({s->screenId, cmd});
        takeCv_.notify_all();
      };
    }
    // The layers reach the root's scaler pools and outputs, a cleared screen its presets.
    list->peers = BUSL_RootScreenPeers(*root_);
    // Plain pointer taken before ownership moves to the root; the list object itself stays where
    // it is, so the take runner's pointer to it also remains valid.
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    root_->OutputManage->screens = list_;
    DAT_Protocol_Layer_Init();
    auto presets = BUSL_PresetListManageStruct();
    presets->screens = list_;
    presets->loadFinished = [] { return true; };
    presets->pollSecond = std::chrono::milliseconds(40);
    // Relative to the working directory; ListFile and Files look under the same ./data, so the
    // paths have to change together.
    presets->Init("./data/preset");
    presets->Load();
    presets_ = presets.get();
    root_->PresetListManage = std::move(presets);
    DAT_SetGateSources(StartedRate, NotUpgrading);
    // Two 1920x1080 interfaces, the second starting at x = 1920 where the first ends, give a
    // 3840x1080 wall.
    CreateScreen(0, R"([{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
                    R"({"interfaceId":1,"outputId":1,"x":1920,"y":0,"width":1920,"height":1080}])");
    bus_.Reset();
  }
  // Whether the screens run the take engine instead of recording the take requests.
  virtual bool RealTakes() const { return false; }

  // Goes from user to used: the preset list points at the screen list, and the screens reach the
  // root's pools and outputs. The global pointer is cleared last so that the next test doesn't
  // find a destroyed root. list_ and presets_ must not be used after this.
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    if (root_->PresetListManage) root_->PresetListManage->Dispose();
    root_->PresetListManage.reset();
    root_->ScreenListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }

  // interfaces is the bare JSON array; the mosaic stays 1x2 whatever it holds. A failed creation
  // is reported but doesn't stop the test, so the result can be null.
  BUSL_ScreenManage* CreateScreen(int id, const std::string& interfaces) {
    MIO_JSONPtr s(MIO_JSON_Parse(("{\"screenId\":" + std::to_string(id) + R"(,"general":{"name":"Wall"}})").c_str()));
    MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":2}})"));
    MIO_JSONPtr i(MIO_JSON_Parse(("{\"screenInterfaces\":" + interfaces + "}").c_str()));
    int got = -1;
    BUSL_ScreenManage* screen = list_->CreateScreen(s.get(), m.get(), i.get(), &got);
    EXPECT_NE(screen, nullptr);
    return screen;
  }
  // The read permit covers only the search, so the pointer must not be kept beyond the screen's
  // deletion.
  BUSL_ScreenManage* Screen(int id = 0) {
    list_->PermitRead();
    BUSL_ScreenManage* s = list_->SearchScreen(id);
    list_->PermitRelease();
    return s;
  }

  Reply Run(uint8_t base, uint8_t kind, uint8_t sub, const std::string& body, uint8_t a2 = 0, uint8_t a3 = 0) {
    buf_.assign(kCapacity, '\0');
    // The body must fit in kCapacity; the zero fill above leaves a shorter body terminated.
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, base, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    record.App4th.AproArg1 = 0;
    record.App4th.AproArg2 = a2;
    record.App4th.AproArg3 = a3;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(6, 2, sub, body); }
  Reply Read(uint8_t sub, uint8_t screen, uint8_t id = 0) { return Run(6, 1, sub, "", screen, id); }

  // A layer on screen 0 through the layer command; its id.
  int CreateLayer(const std::string& name, int x, int y, int w, int h, int input = 0, int screen = 0) {
    // The name goes into the JSON unescaped, so it must not contain quotes or backslashes. The
    // layer's id isn't known beforehand (layerId is sent as -1) and is read from the reply.
    Reply r = Run(5, 2, 0x02,
                  "[{\"deviceId\":0,\"screenId\":" + std::to_string(screen) +
                      R"(,"general":{"layerId":-1,"zorder":-1,"name":")" + name +
                      R"("},"source":{"sourceType":1,"inputId":)" + std::to_string(input) +
                      R"(,"cropId":255},"window":{"x":)" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                      ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}}]");
    EXPECT_EQ(r.ack, 0) << r.text;
    return IdOf(r);
  }
  // A reply of [{"id":3}] gives 3; text that doesn't parse, an empty array or a missing id gives
  // -1.
  static int IdOf(const Reply& r) {
    MIO_JSONPtr j(MIO_JSON_Parse(r.text.c_str()));
    const MIO_JSON* first = j ? cJSON_GetArrayItem(j.get(), 0) : nullptr;
    const MIO_JSON* id = first ? cJSON_GetObjectItem(first, "id") : nullptr;
    return id ? id->valueint : -1;
  }
  // Creates a preset of screen 0 through the command; its id.
  int CreatePreset(const std::string& name, int id = -1, int screen = 0) {
    // A refused command fails the test through the Ack check, so a test that expects a refusal has
    // to use Write itself.
    Reply r = Write(0x02, "[{\"deviceId\":0,\"screenId\":" + std::to_string(screen) + ",\"presetId\":" +
                              std::to_string(id) + R"(,"overWrite":0,"name":")" + name + "\"}]");
    EXPECT_EQ(r.ack, 0) << name;
    return IdOf(r);
  }

  // n counts from the start of the test, as takes_ is not emptied between calls: after two takes,
  // waiting for one more needs n = 3. False means the limit passed first.
  bool WaitTakes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> g(takeMu_);
    return takeCv_.wait_for(g, limit, [&] { return takes_.size() >= n; });
  }
  std::vector<Take> Takes() {
    std::lock_guard<std::mutex> g(takeMu_);
    return takes_;
  }

  static MIO_JSONPtr ListFile(int screen = 0) {
    return MIO_JSONPtr(
        MIO_JSON_FromFile(("./data/preset/Screen" + std::to_string(screen) + "/PresetList.json").c_str()));
  }
  // Path to content for every regular file, so two snapshots can be compared with == to see
  // whether a command changed the disk. Empty folders don't show.
  static std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    if (!fs::exists("./data")) return files;
    for (auto& e : fs::recursive_directory_iterator("./data"))
      if (e.is_regular_file()) files[e.path().string()] = fake::InstallDir::Read(e.path().string());
    return files;
  }
  // Members named key directly under o (a key written twice counts twice).
  static int Count(const MIO_JSON* o, const char* key) {
    // Walks the members because a cJSON lookup stops at the first match: {"a":1,"a":2} gives 2 for
    // "a". Nested members are not counted, and a null o gives 0.
    int n = 0;
    for (const MIO_JSON* c = o ? o->child : nullptr; c; c = c->next)
      if (c->string && strcmp(c->string, key) == 0) ++n;
    return n;
  }

  // Declared first and so destroyed last, after the members that may still use the folder.
  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_PresetListManage* presets_ = nullptr;
  std::vector<char> buf_;
  // Guards takes_, which the take callbacks fill while the test waits. These members would be
  // destroyed before root_, so TearDown has to reset root_ explicitly while they still exist.
  std::mutex takeMu_;
  std::condition_variable takeCv_;
  std::vector<Take> takes_;
};

}  // namespace preset_fixture
