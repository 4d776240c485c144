// Stored presets recalled by the take engine: a cut and a fade bring the preset's layers with
// the blocks their creation sent, a recall asked for during a fade runs after it with its own
// values, and deleting the preset or the screen during a fade ends cleanly.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "BUSL/preset/BUSL_PresetPlay.h"
#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;
namespace fs = std::filesystem;

namespace {

// Runs with the real take engine. The layers are created, stored as preset 0 and then deleted, so
// whatever is on air after a recall can only have come from the preset.
class PresetTakes : public PresetFixture {
 protected:
  bool RealTakes() const override { return true; }
  void SetUp() override {
    PresetFixture::SetUp();
    CreateLayer("Stage left \xC3\xA9", 100, 100, 1920, 800, 0);
    CreateLayer("Wide", 2400, 200, 1000, 600, 1);
    // Taken before the layers are cleared and the bus is reset, as the reset drops these records.
    // One block per layer is the reference for the recalls.
    created_ = Blocks();
    ASSERT_EQ(created_.size(), 2u);
    ASSERT_EQ(CreatePreset("Show"), 0);
    ClearLayers();
    bus_.Reset();
  }
  // Non-empty scaler blocks sent, by slot and scaler.
  std::map<std::pair<int, int>, std::vector<uint8_t>> Blocks() {
    // A later block for the same slot and scaler replaces the earlier one, so the map ends with
    // the last picture sent. All-zero blocks are left out, otherwise clearing a layer would
    // overwrite its entry.
    std::map<std::pair<int, int>, std::vector<uint8_t>> out;
    for (const auto& r : bus_.Of(OUTPUTCARD_SCALERCFG))
      if (std::any_of(r.bytes.begin(), r.bytes.end(), [](uint8_t b) { return b != 0; }))
        out[{r.slot, r.channel}] = r.bytes;
    return out;
  }
  void ClearLayers() {
    for (int id : {0, 1}) Run(5, 2, 0x03, "[{\"deviceId\":0,\"screenId\":0,\"layerId\":" + std::to_string(id) + "}]");
  }
  // Reads the names from whichever of the two scenes is on air, chosen by PlayPGMIndex, and holds
  // the read permit meanwhile. A scene without a layer set gives an empty list, and the permit is
  // still released.
  std::vector<std::string> PgmLayers() {
    BUSL_ScreenManage* s = Screen();
    std::vector<std::string> names;
    s->PermitRead();
    if (BUSL_ScenePlayManage* set = BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get()))
      for (int i = 0; i < set->p_LayerHead->count.load(); ++i) {
        char n[34] = "";
        set->ForEachLayer(i)->LayerData->GetObjectString("general", "name", n, sizeof n);
        names.push_back(n);
      }
    s->PermitRelease();
    return names;
  }
  std::map<std::pair<int, int>, std::vector<uint8_t>> created_;
};

TEST_F(PresetTakes, ACutBringsThePresetsLayersWithTheirBlocks) {
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(1));
  // A cut rebuilds the scene already on air, so slots, scalers and every byte must equal the
  // reference.
  EXPECT_EQ(Blocks(), created_);
  EXPECT_EQ(PgmLayers(), (std::vector<std::string>{"Stage left \xC3\xA9", "Wide"}));
  EXPECT_TRUE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());
  // A cut leaves the programme index where it was; only a fade flips it.
  EXPECT_FALSE(Screen()->PlayPGMIndex);
}

TEST_F(PresetTakes, AFadeBuildsThePreviewAndSwapsTheScenes) {
  ASSERT_EQ(Write(0x10, R"([{"effectEnable":1,"effectTime":2}])").ack, 0);
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(1));
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), created_.size());
  // The same windows in the preview bank: the output stages match, the blend tail may not.
  auto a = blocks.begin();
  // Both maps are walked in step, which relies on the equal sizes asserted above. Only the first
  // 304 bytes are compared.
  for (auto b = created_.begin(); b != created_.end(); ++a, ++b)
    EXPECT_TRUE(std::equal(a->second.begin(), a->second.begin() + 304, b->second.begin()));
  std::vector<int> steps;
  // Byte 1 carries the fade level. One slot and channel is picked so that the steps of other cards
  // do not mix into the sequence, which has to rise to 128 without falling back.
  for (const auto& r : bus_.Of(OUTPUTCARD_EEFECTSWITCH))
    if (r.slot == 20 && r.channel == 0) steps.push_back(r.bytes[1]);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(steps.back(), 128);
  // The fade built the preset in the other scene and then made that one the programme.
  EXPECT_TRUE(Screen()->PlayPGMIndex);
  EXPECT_EQ(PgmLayers(), (std::vector<std::string>{"Stage left \xC3\xA9", "Wide"}));
}

TEST_F(PresetTakes, ARecallDuringAFadeRunsAfterItWithItsOwnValues) {
  // The fixture left the screen without layers, so the new preset holds this one alone and can be
  // told from "Show" by its single name.
  Run(5, 2, 0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"name":"Solo"},)"
                  R"("source":{"sourceType":1,"inputId":2,"cropId":255},"window":{"x":0,"y":0,"width":640,"height":360}}])");
  ASSERT_EQ(CreatePreset("Solo"), 1);
  ClearLayers();
  ASSERT_EQ(Write(0x10, R"([{"effectEnable":1,"effectTime":5}])").ack, 0);
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":0}])").ack, 0);
  // The fade lasts half a second, so after 100 ms the next two requests arrive while it is
  // running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Switches the effect off while the fade runs. The fade must still finish as one, and the recall
  // below must cut.
  ASSERT_EQ(Write(0x10, R"([{"effectEnable":0,"effectTime":5}])").ack, 0);
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":1}])").ack, 0);
  ASSERT_TRUE(WaitTakes(2));
  auto takes = Takes();
  EXPECT_EQ(takes[0].cmd.preset_id, 0);
  EXPECT_EQ(takes[1].cmd.preset_id, 1);
  EXPECT_EQ(PgmLayers(), (std::vector<std::string>{"Solo"}));
  EXPECT_TRUE(Screen()->PlayPGMIndex);  // the fade swapped, the cut kept the slot
}

TEST_F(PresetTakes, DeletingThePresetOrTheScreenDuringAFadeEndsCleanly) {
  ASSERT_EQ(Write(0x10, R"([{"effectEnable":1,"effectTime":5}])").ack, 0);
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":0}])").ack, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Reply del = Write(0x03, R"([{"screenId":0,"presetId":0}])");  // waits for the fade
  EXPECT_EQ(del.ack, 0);
  ASSERT_TRUE(WaitTakes(1));
  // It was the only preset, so the list file goes with it, and the next preset can be number 0
  // again.
  EXPECT_FALSE(fs::exists("./data/preset/Screen0/PresetList.json"));

  ASSERT_EQ(CreatePreset("Again"), 0);
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":0}])").ack, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The screen goes while the second fade is running. Its preset manager and folder have to be
  // gone as soon as the call returns.
  EXPECT_EQ(list_->DeleteScreen(0), 1);
  EXPECT_EQ(Screen(), nullptr);
  EXPECT_EQ(presets_->SearchScreenPresetFromId(0), nullptr);
  EXPECT_FALSE(fs::exists("./data/preset/Screen0"));
  EXPECT_EQ(Read(0x00, 0).ack, ERR_F_IDERROR);
}

TEST_F(PresetTakes, ATakeOfAPresetThatIsGoneSendsNothing) {
  BUSL_ScreenManage* s = Screen();
  // Submitted straight to the engine, because a request for an unknown preset would be refused
  // earlier. Submit accepts both commands; that preset 9 is missing has to be noticed when each
  // take runs, for the cut and the fade alike.
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 9, EFFECT_CUT, 0}));
  ASSERT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 9, EFFECT_FADE, 3}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Takes().empty());
  EXPECT_TRUE(bus_.requests.empty());
}

}  // namespace
