// Preset class commands: replies of the reads, the create rows with their codes, items applied
// up to the first failing one, the configuration, and malformed or out-of-range requests that
// change no file.
#include <gtest/gtest.h>

#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;
namespace fs = std::filesystem;

namespace {

// Adds one layer to the shared fixture, so that every preset created here has something to record.
// The final 2 is the input that the detail test finds again as the layer's inputId.
class PresetCommands : public PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    CreateLayer("Front of house", 10, 20, 900, 500, 2);
  }
};

TEST_F(PresetCommands, CreateOnAScreenWithoutPresetsAnswersItsId) {
  // A screen has no preset manager until its first preset is created, so callers must expect
  // nullptr here. A presetId of -1 asks for a free id, which is 0 on an empty screen.
  EXPECT_EQ(presets_->SearchScreenPresetFromId(0), nullptr);
  Reply r = Write(0x02, R"([{"deviceId":0,"screenId":0,"presetId":-1,"overWrite":0,"name":"P"}])");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, R"([{"id":0}])");
  ASSERT_NE(presets_->SearchScreenPresetFromId(0), nullptr);
  EXPECT_TRUE(fs::exists("./data/preset/Screen0/PresetList.json"));
}

TEST_F(PresetCommands, ItemsApplyUpToTheFirstFailure) {
  // Items are applied one at a time without rollback. The first creates preset 3, the second meets
  // the same id with overWrite 0 and stops the run, and preset 5 is never reached. The reply text
  // is empty, so the caller does not learn that "a" was stored.
  Reply r = Write(0x02, R"([{"screenId":0,"presetId":3,"overWrite":0,"name":"a"},)"
                        R"({"screenId":0,"presetId":3,"overWrite":0,"name":"b"},)"
                        R"({"screenId":0,"presetId":5,"overWrite":0,"name":"c"}])");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.ack, ERR_F_REPEATERROR);
  EXPECT_EQ(r.text, "");
  BUSL_ScreenPresetManage* m = presets_->SearchScreenPresetFromId(0);
  ASSERT_EQ(m->p_PresetHead.size(), 1u);
  EXPECT_STREQ(m->p_PresetHead[0]->name, "a");
}

TEST_F(PresetCommands, CreateOrOverwriteByIdAndTheReads) {
  ASSERT_EQ(IdOf(Write(0x0f, R"([{"screenId":0,"presetId":2,"name":"Two","createTime":"2026-12-31 20:00"}])")), 2);
  ASSERT_EQ(IdOf(Write(0x0f, R"([{"screenId":0,"presetId":-1,"name":"Zero"}])")), 0);
  // The layer moves from x 10 to x 40 between creating and overwriting preset 2. The 40 in the
  // detail below can therefore come only from the overwrite.
  Run(5, 2, 0x05, R"([{"deviceId":0,"screenId":0,"layerId":0,"x":40,"y":0,"width":640,"height":360}])");
  // 0x0f on an existing id overwrites it: new layers, kept creation time.
  ASSERT_EQ(IdOf(Write(0x0f, R"([{"screenId":0,"presetId":2}])")), 2);

  Reply list = Read(0x00, 0);
  ASSERT_EQ(list.ack, 0);
  MIO_JSONPtr j(MIO_JSON_Parse(list.text.c_str()));
  const MIO_JSON* o = cJSON_GetArrayItem(j.get(), 0);
  EXPECT_EQ(cJSON_GetObjectItem(o, "screenId")->valueint, 0);
  const MIO_JSON* presets = cJSON_GetObjectItem(o, "presets");
  ASSERT_EQ(cJSON_GetArraySize(presets), 2);
  // Preset 0 is listed before preset 2 although it was created after it. The list leaves out the
  // layers, which only the detail read returns.
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(presets, 0), "name")->valuestring, "Zero");
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(presets, 1), "presetId")->valueint, 2);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(presets, 1), "layers"), nullptr);

  Reply detail = Read(0x01, 0, 2);
  ASSERT_EQ(detail.ack, 0);
  MIO_JSONPtr d(MIO_JSON_Parse(detail.text.c_str()));
  const MIO_JSON* p = cJSON_GetArrayItem(d.get(), 0);
  EXPECT_STREQ(cJSON_GetObjectItem(p, "createTime")->valuestring, "2026-12-31 20:00");
  const MIO_JSON* layer = cJSON_GetArrayItem(cJSON_GetObjectItem(p, "layers"), 0);
  ASSERT_TRUE(layer);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(layer, "window"), "x")->valueint, 40);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(layer, "general"), "lock")->valueint, 0);
  // Walks the sibling chain to its end, since the check is about position: "source" has to be the
  // last member of the layer. A layer without members leaves last null and stops at the ASSERT.
  const MIO_JSON* last = layer->child;
  while (last && last->next) last = last->next;
  ASSERT_TRUE(last);
  EXPECT_STREQ(last->string, "source");
  EXPECT_TRUE(cJSON_GetObjectItem(last, "connectCapacity"));
  EXPECT_EQ(cJSON_GetObjectItem(last, "inputId")->valueint, 2);

  EXPECT_EQ(Read(0x04, 0, 2).text,
            R"([{"deviceId":0,"screenId":0,"presetId":2,"name":"Two","createTime":"2026-12-31 20:00"}])");
  // Unknown screens and presets.
  EXPECT_EQ(Read(0x00, 7).ack, ERR_F_IDERROR);
  EXPECT_EQ(Read(0x01, 0, 9).ack, ERR_F_IDERROR);
  EXPECT_EQ(Read(0x01, 7, 0).ack, ERR_F_IDERROR);
  // An unknown preset gives ERR_F_IDERROR from the detail read but ERR_F_INNERERROR from this one.
  // The polling read below does not check the screen at all and answers a disabled record for
  // screen 7.
  EXPECT_EQ(Read(0x04, 0, 9).ack, ERR_F_INNERERROR);
  EXPECT_EQ(Read(0x0c, 7).text, R"([{"devicedId":0,"screenId":7,"enable":0,"presetGroupId":0}])");
}

TEST_F(PresetCommands, ScreensWithoutPresetsListNone) {
  // Screen 0 exists but has no preset manager yet. That gives an empty list, unlike the unknown
  // screen 7, which is refused with ERR_F_IDERROR.
  EXPECT_EQ(Read(0x00, 0).text, R"([{"deviceId":0,"screenId":0,"presets":[]}])");
  EXPECT_EQ(Read(0x0c, 0).text, R"([{"devicedId":0,"screenId":0,"enable":0,"presetGroupId":0}])");
}

TEST_F(PresetCommands, ConfigurationReadsAndWritesItsRecord) {
  EXPECT_EQ(Read(0x10, 0).text, R"([{"effectEnable":0,"effectTime":5,"deviceId":0}])");
  ASSERT_EQ(Write(0x10, R"([{"deviceId":0,"effectEnable":1,"effectTime":12}])").ack, 0);
  EXPECT_EQ(Read(0x10, 0).text, R"([{"effectEnable":1,"effectTime":12,"deviceId":0}])");
  MIO_JSONPtr f(MIO_JSON_FromFile("./data/preset/presetConfig.json"));
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "effectTime")->valueint, 12);
  // Taken after the good write, so the three refused writes must leave effectEnable 1 and
  // effectTime 12 in the file. They cover a value out of range, a wrong type and an object in
  // place of the array.
  const std::string before = fake::InstallDir::Read("./data/preset/presetConfig.json");
  EXPECT_EQ(Write(0x10, R"([{"effectEnable":2}])").ack, ERR_F_IDERROR);
  EXPECT_EQ(Write(0x10, R"([{"effectTime":"9"}])").ack, ERR_F_VERIFYREQERROR);
  EXPECT_EQ(Write(0x10, R"({"effectTime":9})").ack, ERR_F_INNERERROR);
  EXPECT_EQ(fake::InstallDir::Read("./data/preset/presetConfig.json"), before);
}

TEST_F(PresetCommands, BadRequestsChangeNoFileAndWriteNoCard) {
  ASSERT_EQ(IdOf(Write(0x02, R"([{"screenId":0,"presetId":1,"overWrite":0,"name":"one"}])")), 1);
  // Preset 1 is created before the snapshot, so the rename row has a real target and fails on its
  // name alone: 33 characters are too many.
  const auto before = Files();
  bus_.Reset();
  struct Case {
    uint8_t sub;
    // A std::string rather than a plain pointer, because the createTime row is put together at run
    // time. The row with the byte FF is not a raw literal, since the escape has to become a real
    // byte that is not valid UTF-8.
    std::string body;
    int ack;
  } cases[] = {
      {0x02, R"([{"screenId":0,"presetId":-1,"name":"no mode"}])", ERR_F_INNERERROR},
      {0x02, R"([{"screenId":0,"presetId":-1,"overWrite":1,"name":"x"}])", ERR_F_INNERERROR},
      {0x02, R"([{"screenId":0,"presetId":-1,"overWrite":2,"name":"x"}])", ERR_F_INNERERROR},
      {0x02, R"([{"screenId":0,"presetId":-1,"overWrite":"0","name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"screenId":0,"presetId":200,"overWrite":0}])", ERR_F_IDERROR},
      {0x02, R"([{"screenId":0,"presetId":"2","overWrite":0}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"screenId":"0","presetId":2,"overWrite":0}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"screenId":300,"presetId":2,"overWrite":0}])", ERR_F_IDERROR},
      {0x02, R"([{"screenId":4,"presetId":2,"overWrite":0}])", ERR_F_IDERROR},
      {0x02, R"([{"screenId":0,"presetId":2,"overWrite":0,"name":"012345678901234567890123456789012"}])", ERR_F_IDERROR},
      {0x02, "[{\"screenId\":0,\"presetId\":2,\"overWrite\":0,\"name\":\"bad \xFF name\"}]", ERR_F_IDERROR},
      {0x02, R"([{"screenId":0,"presetId":2,"overWrite":0,"name":["x"]}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"screenId":0,"presetId":2,"overWrite":0,"OSD":{"wordEnable":"on"}}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"screenId":0,"presetId":2,"overWrite":0,"createTime":")" + std::string(40, '9') + "\"}]", ERR_F_IDERROR},
      {0x02, R"(not json)", ERR_F_INNERERROR},
      {0x02, R"({"screenId":0})", ERR_F_INNERERROR},
      {0x02, R"([5])", ERR_F_VERIFYREQERROR},
      {0x03, R"([{"screenId":0,"presetId":9}])", ERR_F_INNERERROR},
      {0x03, R"([{"screenId":0}])", ERR_F_VERIFYREQERROR},
      {0x04, R"([{"screenId":0,"presetId":9,"name":"n"}])", ERR_F_INNERERROR},
      {0x04, R"([{"screenId":0,"presetId":1,"name":"012345678901234567890123456789012"}])", ERR_F_IDERROR},
      {0x0c, R"([{"screenId":0,"enable":2,"presetGroupId":0}])", ERR_F_IDERROR},
      {0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":"0"}])", ERR_F_VERIFYREQERROR},
      {0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":60}])", ERR_F_IDERROR},
      {0x0d, R"([{"screenId":0,"presetId":8,"name":"copy"}])", ERR_F_INNERERROR},
      {0x0f, R"([{"screenId":0,"presetId":128}])", ERR_F_IDERROR},
      {0x08, R"([{"screenId":5,"presetGroupId":0}])", ERR_F_IDERROR},
  };
  for (const auto& c : cases) {
    Reply r = Write(c.sub, c.body);
    EXPECT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(r.ack, c.ack) << c.body;
    EXPECT_EQ(r.text, "") << c.body;
  }
  // Files and bus are compared once after the loop, so a difference here tells that some row had
  // an effect but not which one.
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(presets_->SearchScreenPresetFromId(0)->p_PresetHead.size(), 1u);
}

TEST_F(PresetCommands, PollingTakesTheScreenOutOfNonTimeMode) {
  ASSERT_EQ(IdOf(Write(0x02, R"([{"screenId":0,"presetId":1,"overWrite":0,"name":"one"}])")), 1);
  BUSL_ScreenManage* s = Screen();
  // The flag and the stored record are changed together under the write permission, and it must be
  // released before the commands below work on the same screen.
  s->PermitWrite();
  s->en_non_time = 1;
  s->ScreenData->SetInt("nonTime", 1);
  s->PermitRelease();
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":1,"presets":[{"presetId":1,"zorder":0}]}])").ack, 0);
  // The new group was asked for with -1 and is the first, so it has id 0. Enabling the polling is
  // what clears the non-time mode, both in memory and in screen.json.
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  EXPECT_EQ(s->en_non_time, 0);
  MIO_JSONPtr f(MIO_JSON_FromFile((s->path + "screen.json").c_str()));
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "nonTime")->valueint, 0);
  // The take may arrive after the write has returned, so the test waits for it before it reads the
  // first entry.
  ASSERT_TRUE(WaitTakes(1));
  EXPECT_EQ(Takes()[0].cmd.flag, FLAG_TAKE_TAKE);
  // Polling is switched off again so that it does not go on taking presets while the fixture is
  // torn down.
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":0,"presetGroupId":0}])").ack, 0);
}

}  // namespace
