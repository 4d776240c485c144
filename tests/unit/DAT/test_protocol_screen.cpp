// Screen class commands against a screen of the screen list: refusals answer their code, send
// nothing, change no file and leave every lock free; ids beyond one byte never reach another
// screen; a rename reaches the record, the file and the reads.
#include <gtest/gtest.h>

#include "support/PresetFixture.h"

namespace {

namespace fs = std::filesystem;
using preset_fixture::Reply;

// Screen 0 over outputs 0 and 1 with the preset list beside it.
class ScreenCommands : public preset_fixture::PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    screen_ = Screen(0);
    ASSERT_NE(screen_, nullptr);
  }
  Reply SWrite(uint8_t sub, const std::string& body) { return Run(4, 2, sub, body); }
  Reply SRead(uint8_t sub, uint8_t screen) { return Run(4, 1, sub, "", screen); }

  // Neither the list nor the screen is left locked.
  void ExpectUnlocked() {
    ASSERT_EQ(list_->PermitTryRead(), 0);
    list_->PermitRelease();
    ASSERT_EQ(screen_->rwlock.TryWriteLock(), 0);
    screen_->rwlock.Unlock();
  }

  BUSL_ScreenManage* screen_ = nullptr;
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
      {0x03, R"([{"deviceId":"0","screenId":0}])", 2},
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
      {0x0d, R"([{"screenId":0,"gamma":"30"}])", 2},
      {0x0e, R"([{"screenId":0,"contrast":{"all":500}}])", 16},
      {0x12, R"([{"screenId":0,"enNonTime":3}])", 16},
      {0x19, R"([{"screenId":0,"layers":[{"source":{"sourceType":1,"inputId":160}}]}])", 16},
      {0x18, R"([{"screenId":0,"phaseEn":1,"phaseOffset":4294967296}])", 16},
      {0x28, R"([{"id":300}])", 16},
      {0x29, R"([{"id":2}])", 16},
      {0x11, R"(not json)", 16},
  };
  const auto before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = SWrite(c.sub, c.body);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.text, "");
    ExpectUnlocked();
  }
  for (uint8_t sub : {0x01, 0x04, 0x05, 0x13, 0x18, 0x20}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(SRead(sub, 7).ack, 16);
    ExpectUnlocked();
  }
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(list_->Count(), 1);
}

TEST_F(ScreenCommands, ARenameReachesTheRecordTheFileAndTheReads) {
  Reply r = SWrite(0x04, R"([{"deviceId":0,"screenId":0,"name":"Bühne \u2605"}])");
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, "");
  ExpectUnlocked();
  EXPECT_STREQ(screen_->name, "Bühne ★");
  MIO_JSONPtr file(MIO_JSON_FromFile("./data/ScreenList/Screen0/screen.json"));
  ASSERT_TRUE(file);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(file.get(), "general"), "name"), "Bühne ★");
  EXPECT_EQ(SRead(0x04, 0).text, R"([{"deviceId":0,"screenId":0,"name":"Bühne ★"}])");
  r = SRead(0x00, 0);
  EXPECT_EQ(r.text, R"([{"deviceId":0,"screens":[{"name":"Bühne ★","createTime":"","screenId":0}]}])");
  // The full detail carries the polling of the screen's presets (none: both 0).
  MIO_JSONPtr detail(MIO_JSON_Parse(SRead(0x01, 0).text.c_str()));
  const MIO_JSON* poll = MIO_JSON_GetObjectItem(cJSON_GetArrayItem(detail.get(), 0), "presetPoll");
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(poll, "enable"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(poll, "presetGroupId"), 0);
}

// Clearing a screen in non-time mode empties its non-time set and leaves the programme's
// layers; in normal mode the programme's layers go.
TEST_F(ScreenCommands, ClearingEmptiesTheSetTheScreenPlays) {
  ASSERT_GE(CreateLayer("Stage", 0, 0, 1920, 1080), 0);
  const std::string pgm = screen_->path + "ScenePlay0/";
  const std::string nonTime = screen_->path + "nonTimePlay/";
  auto layerFiles = [](const std::string& folder) {
    int n = 0;
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().rfind("layer", 0) == 0;
    return n;
  };
  ASSERT_EQ(SWrite(0x12, R"([{"deviceId":0,"screenId":0,"enNonTime":1,"manualPlay":0}])").ack, 0);
  ASSERT_EQ(layerFiles(nonTime), 1);
  EXPECT_EQ(SWrite(0x11, R"([{"deviceId":0,"screenId":0}])").ack, 0);
  ExpectUnlocked();
  EXPECT_EQ(layerFiles(nonTime), 0);
  EXPECT_TRUE(fs::is_directory(nonTime));
  EXPECT_EQ(layerFiles(pgm), 1);
  MIO_JSONPtr detail(MIO_JSON_Parse(SRead(0x13, 0).text.c_str()));
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(cJSON_GetArrayItem(detail.get(), 0), "layers")), 0);

  ASSERT_EQ(SWrite(0x12, R"([{"deviceId":0,"screenId":0,"enNonTime":0}])").ack, 0);
  EXPECT_EQ(SWrite(0x11, R"([{"deviceId":0,"screenId":0}])").ack, 0);
  EXPECT_EQ(layerFiles(pgm), 0);
}

}  // namespace
