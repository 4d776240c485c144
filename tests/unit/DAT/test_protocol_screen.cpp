// Screen class commands against a screen of the screen list: refusals answer their code, send
// nothing, change no file and leave every lock free; ids beyond one byte never reach another
// screen; a rename reaches the record, the file and the reads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolScreen.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCapacity = 65536;

int StartedRate() { return 100; }
bool NotUpgrading() { return false; }

struct Reply {
  int result = 0;
  int ack = 0;
  std::string text;
};

std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().string()] = fake::InstallDir::Read(e.path().string());
  return out;
}

class ScreenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    for (int c = 0; c < BUSL_SCALER_POOL_COUNT; ++c) {
      auto pool = BUSL_CreateScalerManageStruct();
      pool->Init(static_cast<uint8_t>(c));
      root_->ScalerManage[static_cast<size_t>(c)] = std::move(pool);
    }
    auto outputs = fake::MakeOutputs(bus_, slots_);
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER1);
    outputs->CreateOutput(0);
    outputs->CreateOutput(1);
    root_->OutputManage = std::move(outputs);
    DAT_ClearProcessors();
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    list_->peers = BUSL_RootScreenPeers(*root_);
    root_->OutputManage->screens = list_;
    DAT_SetGateSources(StartedRate, NotUpgrading);
    Reply r = Write(0x02, R"([{"deviceId":0,"screenId":0,"name":"Wall","mosaic":{"row":1,"column":1},)"
                          R"("screenInterfaces":[{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080}]}])");
    ASSERT_EQ(r.ack, 0);
    ASSERT_EQ(r.text, R"([{"id":0}])");
    screen_ = list_->SearchScreen(0);
    ASSERT_NE(screen_, nullptr);
    bus_.Reset();
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    root_->ScreenListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }

  Reply Run(uint8_t kind, uint8_t sub, const std::string& body, uint8_t screen = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 4, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    record.App4th.AproArg2 = screen;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(2, sub, body); }
  Reply Read(uint8_t sub, uint8_t screen) { return Run(1, sub, "", screen); }

  // Neither the list nor the screen is left locked.
  void ExpectUnlocked() {
    ASSERT_EQ(list_->PermitTryRead(), 0);
    list_->PermitRelease();
    ASSERT_EQ(screen_->rwlock.TryWriteLock(), 0);
    screen_->rwlock.Unlock();
  }

  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_ScreenManage* screen_ = nullptr;
  std::vector<char> buf_;
};

TEST_F(ScreenCommands, RefusalsAnswerTheirCodeChangeNothingAndReleaseEveryLock) {
  const std::string one = R"("interfaceId":0,"x":0,"y":0,"width":1920,"height":1080)";
  struct Case {
    uint8_t sub;
    std::string body;
    int ack;
  } cases[] = {
      {0x02, R"([{"screenId":0,"mosaic":{"row":1,"column":1},"screenInterfaces":[{)" + one + R"(,"outputId":1}]}])", 7},
      {0x02, R"([{"screenId":3,"mosaic":{"row":1,"column":1},"screenInterfaces":[{)" + one + R"(,"outputId":0}]}])", 16},
      {0x02, R"([{"screenId":256,"mosaic":{"row":1,"column":1},"screenInterfaces":[]}])", 16},
      {0x03, R"([{"deviceId":0,"screenId":256}])", 16},
      {0x04, R"([{"deviceId":0,"screenId":256,"name":"other"}])", 16},
      {0x04, R"([{"deviceId":0,"screenId":1,"name":"other"}])", 16},
      {0x04, R"([{"deviceId":0,"screenId":0,"name":")" + std::string(300, 'n') + R"("}])", 16},
      {0x05, R"([{"screenId":0,"mosaic":{"row":1,"column":1},"screenInterfaces":[{)" + one +
                 R"(,"outputId":1},{"interfaceId":1,"outputId":1}]}])", 16},
      {0x05, R"([{"screenId":1,"mosaic":{"row":1,"column":1},"screenInterfaces":[]}])", 7},
      {0x08, R"([{"screenId":0,"outputId":5}])", 7},
      {0x08, R"([{"screenId":0,"outputId":256}])", 16},
      {0x09, R"([{"screenId":0,"type":"1"}])", 2},
      {0x0b, R"([{"screenId":0,"bkgId":4,"enable":1}])", 7},
      {0x12, R"([{"screenId":0,"enNonTime":3}])", 16},
      {0x19, R"([{"screenId":0,"layers":[{"source":{"sourceType":1,"inputId":160}}]}])", 16},
      {0x18, R"([{"screenId":0,"phaseEn":1,"phaseOffset":4294967296}])", 16},
      {0x28, R"([{"id":300}])", 16},
      {0x29, R"([{"id":2}])", 16},
      {0x11, R"(not json)", 16},
  };
  const auto before = Files("./data/ScreenList");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = Write(c.sub, c.body);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.text, "");
    ExpectUnlocked();
  }
  for (uint8_t sub : {0x01, 0x04, 0x05, 0x13, 0x18, 0x20}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(Read(sub, 7).ack, 16);
    ExpectUnlocked();
  }
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(Files("./data/ScreenList"), before);
  EXPECT_EQ(list_->Count(), 1);
}

TEST_F(ScreenCommands, ARenameReachesTheRecordTheFileAndTheReads) {
  Reply r = Write(0x04, R"([{"deviceId":0,"screenId":0,"name":"Bühne \u2605"}])");
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, "");
  ExpectUnlocked();
  EXPECT_STREQ(screen_->name, "Bühne ★");
  MIO_JSONPtr file(MIO_JSON_FromFile("./data/ScreenList/Screen0/screen.json"));
  ASSERT_TRUE(file);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(file.get(), "general"), "name"), "Bühne ★");
  EXPECT_EQ(Read(0x04, 0).text, R"([{"deviceId":0,"screenId":0,"name":"Bühne ★"}])");
  r = Read(0x00, 0);
  EXPECT_EQ(r.text, R"([{"deviceId":0,"screens":[{"name":"Bühne ★","createTime":"","screenId":0}]}])");
}

}  // namespace
