// Preset recall requests (cut or fade, as configured and allowed), the non-time set, and preset
// polling: order, period, one thread per screen, stop, deleted presets, groups and screens, and
// polling resumed from its file.
#include <gtest/gtest.h>

#include <thread>

#include "BUSL/preset/BUSL_PresetPlay.h"
#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;
using preset_fixture::Take;
namespace fs = std::filesystem;

namespace {

// Every preset made here holds the same two layers, which is where the layer counts of 2 in the
// non-time tests come from. The time checks count a group's second as 40 ms.
class PresetPlay : public PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    CreateLayer("Left cam", 0, 0, 1200, 800, 0);
    CreateLayer("Right cam", 2000, 0, 1200, 800, 1);
    for (int id : {0, 1, 2, 3}) ASSERT_EQ(CreatePreset("P " + std::to_string(id), id), id);
  }
  // Looked up anew on each call and borrowed. Once the screen's preset manager has been deleted
  // this no longer leads to it, so a test that goes on needs SharedScreenPreset.
  BUSL_ScreenPresetManage* Manager() { return presets_->SearchScreenPresetFromId(0); }
  // The preset ids in the order their takes were recorded, which is how the rotation is judged.
  std::vector<int> TakenPresets() {
    std::vector<int> ids;
    for (const Take& t : Takes()) ids.push_back(t.cmd.preset_id);
    return ids;
  }
  // Asks for a new group each time, so the first call in a test makes group 0 and the next group
  // 1. A failed ASSERT only leaves this helper; the calling test runs on.
  void Group(const std::string& members, int time = 1) {
    ASSERT_EQ(Write(0x07, "[{\"screenId\":0,\"presetGroupId\":-1,\"name\":\"Loop\",\"time\":" + std::to_string(time) +
                              ",\"presets\":[" + members + "]}]")
                  .ack,
              0);
  }
  // Looks every 10 ms for up to about five seconds and wants exactly n threads. Ended threads drop
  // out of the count with a delay, hence the wait where a plain comparison would be too early.
  bool WaitThreads(int n) {
    for (int i = 0; i < 500; ++i) {
      if (Manager()->PollThreadsRunning() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Only the second row fades. It takes the effect switched on, no IPC layer in the preset and an
// output card that is not of model 0x7B4A; failing one of these turns the recall into a cut. The
// configured time of 9 is passed along even then.
TEST_F(PresetPlay, RecallCutsOrFadesAsConfiguredAndAllowed) {
  struct Case {
    const char* config;
    bool ipcLayer;
    uint16_t cardModel;
    en_switch_effect mode;
    int time;
  } cases[] = {
      {R"([{"effectEnable":0,"effectTime":9}])", false, 0x7B30, EFFECT_CUT, 9},
      {R"([{"effectEnable":1,"effectTime":9}])", false, 0x7B30, EFFECT_FADE, 9},
      {R"([{"effectEnable":1,"effectTime":9}])", true, 0x7B30, EFFECT_CUT, 9},
      {R"([{"effectEnable":1,"effectTime":9}])", false, 0x7B4A, EFFECT_CUT, 9},
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(Write(0x10, c.config).ack, 0);
    slots_.OutputCard(20, c.cardModel, PROTOCOL_TYPE_VER1);
    // Index 1 is the second layer of stored preset 2. Its source type is written in every round,
    // so the IPC setting of the third row does not leak into the fourth and make that one cut for
    // the wrong reason.
    BUSL_LayerManage* l = Manager()->SearchPresetManageById(2)->scenePlayManage->ForEachLayer(1);
    l->LayerAttr.src_type = c.ipcLayer ? SOURCE_IPC : SOURCE_INPUT;
    Reply r = Write(0x05, R"([{"screenId":0,"presetId":2}])");
    ASSERT_EQ(r.ack, 0) << c.config;
    // The count grows with the rows, so the last take read next belongs to this row and not to the
    // one before.
    ASSERT_TRUE(WaitTakes(static_cast<size_t>(++n)));
    const Take t = Takes().back();
    EXPECT_EQ(t.cmd.flag, FLAG_TAKE_TAKE);
    EXPECT_EQ(t.cmd.preset_id, 2);
    EXPECT_EQ(t.cmd.mode, c.mode) << c.config << " ipc " << c.ipcLayer << " model " << c.cardModel;
    EXPECT_EQ(t.cmd.time, c.time);
  }
  // Without a configuration file the fade lasts half a second.
  fs::remove("./data/preset/presetConfig.json");
  // A second list manager reads the folder with the file gone, since the running one may still
  // hold the values set above.
  auto fresh = BUSL_PresetListManageStruct();
  fresh->Init("./data/preset");
  // The time is in tenths of a second: 5 is the half second, and the 9 used above is 0.9 seconds.
  EXPECT_EQ(fresh->ReadEffect().time, 5);
  EXPECT_EQ(fresh->ReadEffect().enable, 0);
  // Unknown presets, screens and mistyped ids are refused and ask for no take.
  for (const char* bad : {R"([{"screenId":0,"presetId":9}])", R"([{"screenId":3,"presetId":1}])",
                          R"([{"screenId":0,"presetId":"1"}])", R"([])", R"({"screenId":0})"}) {
    Reply b = Write(0x05, bad);
    EXPECT_EQ(b.result, 0) << bad;
    // An empty array names no preset, so its ack is left open here; it still must not lead to a
    // take.
    if (std::string(bad) != "[]") {
      EXPECT_NE(b.ack, 0) << bad;
    }
  }
  // Gives a wrongly requested take time to be recorded before the count is compared with the four
  // good recalls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Takes().size(), static_cast<size_t>(n));
}

TEST_F(PresetPlay, NonTimeScreensLoadThePresetIntoTheirSet) {
  BUSL_ScreenManage* s = Screen();
  MIO_JSONPtr on(MIO_JSON_Parse(R"({"enNonTime":1,"manualPlay":0})"));
  // The setter is called directly and not through a request, so the test takes the write permit
  // itself and gives it back before it sends the next request.
  s->PermitWrite();
  ASSERT_EQ(Func_SetScreenNonTimePlay(s, on.get()), 0);
  s->PermitRelease();
  // Switching on without manual play only snapshots the picture.
  EXPECT_EQ(s->en_non_time, 1);
  ASSERT_TRUE(s->p_PresetHead);
  EXPECT_EQ(s->p_PresetHead->LayerCount(), 2);
  EXPECT_TRUE(Takes().empty());
  ASSERT_EQ(Write(0x05, R"([{"screenId":0,"presetId":1}])").ack, 0);
  // The recall was accepted but went into the non-time set and its folder, so no take is recorded.
  EXPECT_TRUE(Takes().empty());
  EXPECT_TRUE(fs::exists(s->path + "nonTimePlay/layer0.json"));
  EXPECT_TRUE(fs::exists(s->path + "nonTimePlay/layer1.json"));
  // A fresh start of the set reads the folder back.
  s->PermitWrite();
  NonTimeInit(s);
  // Still 2 and not 4: reading the folder replaces the set and does not add to it.
  EXPECT_EQ(s->p_PresetHead->LayerCount(), 2);
  MIO_JSONPtr manual(MIO_JSON_Parse(R"({"enNonTime":1,"manualPlay":1})"));
  // With manualPlay at 1 the same call also asks for a take, flagged FLAG_TAKE_NONTIME. The test
  // waits for it only after the permit is released.
  ASSERT_EQ(Func_SetScreenNonTimePlay(s, manual.get()), 0);
  MIO_JSONPtr bad(MIO_JSON_Parse(R"({"enNonTime":2})"));
  // The refused value 2 must leave the state alone; screen.json is checked below to still hold 1.
  EXPECT_EQ(Func_SetScreenNonTimePlay(s, bad.get()), -1);
  MIO_JSONPtr badInput(MIO_JSON_Parse(R"({"layers":[{"general":{"layerId":0},"source":{"sourceType":1,"inputId":200}}]})"));
  EXPECT_EQ(Func_LayersAutomaticPlay(s, badInput.get()), -1);
  s->PermitRelease();
  ASSERT_TRUE(WaitTakes(1));
  EXPECT_EQ(Takes()[0].cmd.flag, FLAG_TAKE_NONTIME);
  MIO_JSONPtr file(MIO_JSON_FromFile((s->path + "screen.json").c_str()));
  EXPECT_EQ(cJSON_GetObjectItem(file.get(), "nonTime")->valueint, 1);
  EXPECT_EQ(s->p_PresetHead->LayerCount(), 2);  // the refused automatic play changed nothing
}

// Zorder 2 is left out on purpose: the poll has to step over the gap from 1 to 3 and then start
// again at 0, giving 2, 0, 3, 2, 0.
TEST_F(PresetPlay, PollRecallsTheMembersInZorderAndStartsAgain) {
  Group(R"({"presetId":2,"zorder":0},{"presetId":0,"zorder":1},{"presetId":3,"zorder":3})");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(5));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::vector<int> ids = TakenPresets();
  // More recalls may arrive between the wait and the copy, so the list is cut to the five that are
  // compared.
  ids.resize(5);
  EXPECT_EQ(ids, (std::vector<int>{2, 0, 3, 2, 0}));
  // Four group times lie between the first and the fifth recall.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4 * 40));
  EXPECT_EQ(Manager()->PollThreadsRunning(), 1);
  EXPECT_EQ(Read(0x0c, 0).text, R"([{"devicedId":0,"screenId":0,"enable":1,"presetGroupId":0}])");
  MIO_JSONPtr file(MIO_JSON_FromFile("./data/preset/Screen0/PollPreset.json"));
  MIO_JSONText text(MIO_JSON_PrintUnformatted(file.get()));
  EXPECT_STREQ(text.get(), R"({"enable":1,"groupId":0})");

  // The same settings again change nothing; off ends the thread without a further recall.
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  EXPECT_EQ(Manager()->PollThreadsRunning(), 1);
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":0,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitThreads(0));
  // Counted only after the thread has ended, so that a recall already under way is included. The
  // 150 ms that follow cover more than three periods.
  const size_t after = Takes().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Takes().size(), after);
}

TEST_F(PresetPlay, GroupsWithoutWaitOrWithoutReachableMembersDoNotSpin) {
  // Time 0 still waits one second between recalls; a group whose members the poll never asks
  // for (zorder above 127, or -1 as added members of old files carry) idles.
  Group(R"({"presetId":1,"zorder":0})", 0);
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitTakes(3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 40));
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":0,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitThreads(0));
  // Writing the file alone does not change the running list, so the group is loaded by hand and
  // handed over below.
  fake::InstallDir::Write("./data/preset/Screen0/Group/GroupList1.json",
                          R"({"screenId":0,"presetGroupId":1,"name":"far","time":1,"presets":[{"presetId":2,"zorder":-1}]})");
  auto group = BUSL_CreateGroupManageStruct();
  group->Init("./data/preset/Screen0/Group/GroupList1.json");
  ASSERT_EQ(group->Load(), 0);
  Manager()->PermitWrite();
  // The list takes ownership and the local pointer is empty afterwards. The write permit is held
  // because the list is shared with whatever polls the screen.
  Manager()->GroupListManage->AddPresetGroup(std::move(group));
  Manager()->PermitRelease();
  const size_t mark = Takes().size();
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":1}])").ack, 0);
  // Five periods of 40 ms, long enough for a recall to show if the member at -1 were reachable.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Takes().size(), mark);
  EXPECT_EQ(Manager()->PollThreadsRunning(), 1);  // idling, not ended, not spinning
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":0,"presetGroupId":1}])").ack, 0);
  ASSERT_TRUE(WaitThreads(0));
}

TEST_F(PresetPlay, SwitchingGroupsAndQuickTogglesLeaveOneThread) {
  // A time of 50 makes this group wait 2 seconds between recalls, so its thread is still in its
  // first wait when the toggles below arrive.
  Group(R"({"presetId":1,"zorder":0})", 50);
  Group(R"({"presetId":2,"zorder":0},{"presetId":3,"zorder":1})");
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(1));
  // Off and on again at once, then another group: only the last settings' thread recalls.
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":0,"presetGroupId":0}])").ack, 0);
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":1}])").ack, 0);
  // Replaced threads may overlap with the new one for a moment, so the test waits until a single
  // one is left.
  ASSERT_TRUE(WaitThreads(1));
  ASSERT_TRUE(WaitTakes(6));
  std::vector<int> ids = TakenPresets();
  // After the switch only group 1's members come, alternating.
  const auto firstOf1 = std::find(ids.begin() + 1, ids.end(), 2);
  ASSERT_NE(firstOf1, ids.end());
  for (auto it = firstOf1; it != ids.end(); ++it) EXPECT_TRUE(*it == 2 || *it == 3) << *it;
  // Two threads polling the same group would show up as a repeat such as 2, 2 or 3, 3.
  for (auto it = firstOf1; it + 1 != ids.end(); ++it) EXPECT_NE(*it, *(it + 1));
}

TEST_F(PresetPlay, DeletedPresetsGroupsAndScreensEndOrThinTheRotation) {
  Group(R"({"presetId":1,"zorder":0},{"presetId":2,"zorder":1})");
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(2));
  ASSERT_EQ(Write(0x03, R"([{"screenId":0,"presetId":2}])").ack, 0);
  const size_t mark = Takes().size();
  ASSERT_TRUE(WaitTakes(mark + 3));
  std::vector<int> ids = TakenPresets();
  // The take at index mark may have been chosen before the delete, so the check begins one later.
  // With mark at 2 the wait is for five takes, and at least the ones at 3 and 4 are checked.
  for (size_t i = mark + 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], 1) << i;
  // Deleting the group ends the thread.
  ASSERT_EQ(Write(0x08, R"([{"screenId":0,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitThreads(0));

  // Removing the screen's manager while its thread waits ends it too, and the folder goes.
  Group(R"({"presetId":1,"zorder":0})", 2);
  // The delete above freed number 0, so the new group has that id again.
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitThreads(1));
  // Holds the manager alive after it has left the list, so its thread count can still be read.
  std::shared_ptr<BUSL_ScreenPresetManage> keep = presets_->SharedScreenPreset(0);
  EXPECT_EQ(presets_->DeleteScreenPreset(0), 0);
  EXPECT_EQ(presets_->DeleteScreenPreset(0), -1);
  EXPECT_FALSE(fs::exists("./data/preset/Screen0"));
  // WaitThreads would look the manager up by screen and that entry is gone, so the same wait is
  // written out on the kept pointer.
  for (int i = 0; i < 500 && keep->PollThreadsRunning() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(keep->PollThreadsRunning(), 0);
}

TEST_F(PresetPlay, PollingResumesFromItsFileAfterARestart) {
  Group(R"({"presetId":3,"zorder":0})");
  ASSERT_EQ(Write(0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])").ack, 0);
  ASSERT_TRUE(WaitTakes(1));
  std::shared_ptr<BUSL_ScreenPresetManage> old = presets_->SharedScreenPreset(0);
  root_->PresetListManage->Dispose();
  // Read without waiting: Dispose must not return before the polling thread has ended. Otherwise
  // the old thread could add recalls to those counted below.
  EXPECT_EQ(old->PollThreadsRunning(), 0);
  const size_t mark = Takes().size();
  // A second list manager on the same folder plays the restarted process: all it knows about
  // presets, group and polling comes from the files.
  auto fresh = BUSL_PresetListManageStruct();
  fresh->screens = list_;
  std::atomic<bool> started{false};
  // The callback refers to a local flag that is destroyed before fresh is, since it was declared
  // later. The Dispose at the end therefore has to stop the thread while the flag still exists.
  fresh->loadFinished = [&started] { return started.load(); };
  // Set before Load, because Load is what sets polling going again.
  fresh->pollSecond = std::chrono::milliseconds(40);
  fresh->Init("./data/preset");
  fresh->Load();
  std::shared_ptr<BUSL_ScreenPresetManage> m = fresh->SharedScreenPreset(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->PresetPollManage.enable, 1);
  EXPECT_EQ(m->p_PresetHead.size(), 4u);
  // Nothing is recalled before start-up has finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // More than two periods have passed with the flag still false, so a thread that ignored it would
  // have shown itself.
  EXPECT_EQ(Takes().size(), mark);
  started = true;
  ASSERT_TRUE(WaitTakes(mark + 1));
  EXPECT_EQ(Takes().back().cmd.preset_id, 3);
  fresh->Dispose();
  EXPECT_EQ(m->PollThreadsRunning(), 0);
}

}  // namespace

namespace {

TEST_F(PresetPlay, LayerCommandsOfANonTimeScreenEditItsNonTimeSetOffTheCards) {
  BUSL_ScreenManage* s = Screen();
  MIO_JSONPtr on(MIO_JSON_Parse(R"({"enNonTime":1,"manualPlay":0})"));
  s->PermitWrite();
  ASSERT_EQ(Func_SetScreenNonTimePlay(s, on.get()), 0);
  s->PermitRelease();
  // Forgets what was sent while the layers and presets were set up, so the final check sees only
  // the layer commands below.
  bus_.Reset();
  const int id = CreateLayer("Off air \xC3\xA9", 10, 10, 640, 360, 2);
  ASSERT_GE(id, 0);
  EXPECT_TRUE(fs::exists(s->path + "nonTimePlay/layer" + std::to_string(id) + ".json"));
  // The two layers of the snapshot plus the new one.
  EXPECT_EQ(s->p_PresetHead->LayerCount(), 3);
  ASSERT_EQ(Run(5, 2, 0x05, "[{\"deviceId\":0,\"screenId\":0,\"layerId\":" + std::to_string(id) +
                                ",\"x\":50,\"y\":0,\"width\":640,\"height\":360}]")
                .ack,
            0);
  // The move has to reach the set in memory, so the window is read from there and not from the
  // layer's file.
  EXPECT_EQ(s->p_PresetHead->scenePlayManage->SearchLayer(id)->LayerAttr.window.h_start, 50);
  ASSERT_EQ(Run(5, 2, 0x03, "[{\"deviceId\":0,\"screenId\":0,\"layerId\":" + std::to_string(id) + "}]").ack, 0);
  EXPECT_EQ(s->p_PresetHead->LayerCount(), 2);
  EXPECT_FALSE(fs::exists(s->path + "nonTimePlay/layer" + std::to_string(id) + ".json"));
  // The programme on the cards is left alone.
  EXPECT_TRUE(bus_.requests.empty());
  // Latches are counted apart from the requests, so both have to be checked to show that nothing
  // went out.
  EXPECT_EQ(bus_.latches, 0);
}

}  // namespace
