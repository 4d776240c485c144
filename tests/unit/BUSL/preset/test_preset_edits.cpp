// Screen presets: snapshots with their layers, ids, overwrite, copy, rename, delete, the list
// file written atomically and read back by a fresh preset list, and failed writes that leave
// file and memory as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "BUSL/preset/BUSL_PresetPlay.h"
#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;
namespace fs = std::filesystem;

namespace {

// Switches FailingWrite between failing and plain writes while the hook stays installed. It sits
// at namespace scope because the hook is a free function and cannot reach the fixture.
std::atomic<bool> gFailWrites{false};
ssize_t FailingWrite(int fd, const void* buf, size_t n) {
  if (gFailWrites) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

// Every test starts with two layers on the screen, layerA_ at x 100 and layerB_ at x 1500. Some
// tests move one of them and use its x to tell an old snapshot from a new one.
class PresetEdits : public PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    layerA_ = CreateLayer("Cam 1 \xC3\xA9tage", 100, 50, 800, 600, 0);
    layerB_ = CreateLayer("Wide shot", 1500, 100, 1000, 500, 1);
    // Drops the requests of the two CreateLayer calls, so a test that expects an empty bus sees
    // only its own traffic.
    bus_.Reset();
  }
  void TearDown() override {
    // Flag and hook are global. gtest runs TearDown even when a failed assertion ends the test
    // early, so the next test in this process does not inherit failing writes.
    gFailWrites = false;
    MIO_JSON_SetWriteHook(nullptr);
    PresetFixture::TearDown();
  }
  BUSL_ScreenPresetManage* Manager(int screen = 0) { return presets_->SearchScreenPresetFromId(screen); }
  // i is the position in the file, not the preset id; the two differ once ids are chosen freely or
  // an entry is renamed.
  static const MIO_JSON* Entry(const MIO_JSON* file, int i) {
    return cJSON_GetArrayItem(cJSON_GetObjectItem(file, "presets"), i);
  }
  static std::string Str(const MIO_JSON* o, const char* key) {
    const MIO_JSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(v) ? v->valuestring : "<none>";
  }
  // -9999 stands for absent or not a number; -1 would be ambiguous, since requests use it as an
  // id.
  static int Int(const MIO_JSON* o, const char* key) {
    const MIO_JSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(v) ? v->valueint : -9999;
  }
  // Names of the layers of a preset entry, in order.
  static std::vector<std::string> LayerNames(const MIO_JSON* entry) {
    // cJSON counts a null array as size 0, so an entry without layers yields an empty list, just
    // like one with an empty array.
    std::vector<std::string> names;
    const MIO_JSON* layers = cJSON_GetObjectItem(entry, "layers");
    for (int i = 0; i < cJSON_GetArraySize(layers); ++i)
      names.push_back(Str(cJSON_GetObjectItem(cJSON_GetArrayItem(layers, i), "general"), "name"));
    return names;
  }
  // Sets y, width and height as well as x. The ASSERT returns from this helper alone, so the
  // calling test runs on after a failure here.
  void MoveLayer(int id, int x) {
    Reply r = Run(5, 2, 0x05, "[{\"deviceId\":0,\"screenId\":0,\"layerId\":" + std::to_string(id) +
                                  ",\"x\":" + std::to_string(x) + ",\"y\":0,\"width\":640,\"height\":360}]");
    ASSERT_EQ(r.ack, 0);
  }
  int layerA_ = -1, layerB_ = -1;
};

TEST_F(PresetEdits, FirstCreateWritesTheScreenAndASnapshotWithItsLayers) {
  EXPECT_EQ(CreatePreset("Morning show"), 0);
  MIO_JSONPtr file = ListFile();
  ASSERT_TRUE(file);
  const MIO_JSON* screen = cJSON_GetObjectItem(file.get(), "screen");
  EXPECT_EQ(Int(screen, "screenId"), 0);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(screen, "InterfaceList")), 2);
  ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(file.get(), "presets")), 1);
  const MIO_JSON* e = Entry(file.get(), 0);
  EXPECT_EQ(Int(e, "presetId"), 0);
  EXPECT_EQ(Str(e, "name"), "Morning show");
  EXPECT_EQ(LayerNames(e), (std::vector<std::string>{"Cam 1 \xC3\xA9tage", "Wide shot"}));
  const MIO_JSON* win = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(e, "layers"), 1), "window");
  EXPECT_EQ(Int(win, "x"), 1500);
  EXPECT_EQ(Int(win, "width"), 1000);
  // The shown states replace the template's: each key once.
  EXPECT_EQ(Count(e, "OSD"), 1);
  EXPECT_EQ(Count(e, "bkg"), 1);
  // Memory follows the file.
  BUSL_PresetManage* p = Manager()->SearchPresetManageById(0);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "Morning show");
  EXPECT_EQ(p->LayerCount(), 2);
  // Nothing went to the cards.
  EXPECT_TRUE(bus_.requests.empty());
}

// With 0 and 2 taken, an automatic id is 1, the gap, not 3. Ids run from 0 to 127: 128 is the
// first one refused, and 300 would turn into the free id 44 if it were cut to eight bits before
// the range check.
TEST_F(PresetEdits, IdsAreTheLowestFreeOrTheOneAskedForOnce) {
  EXPECT_EQ(CreatePreset("zero", 0), 0);
  EXPECT_EQ(CreatePreset("two", 2), 2);
  EXPECT_EQ(CreatePreset("auto"), 1);
  const auto before = Files();
  BUSL_ScreenManage* s = Screen();
  BUSL_ScreenPresetManage* m = Manager();
  struct Case {
    const char* request;
    int result;
  } cases[] = {
      {R"({"screenId":0,"presetId":2,"name":"again"})", kPresetIdTaken},
      {R"({"screenId":0,"presetId":128,"name":"wide"})", kPresetFailed},
      {R"({"screenId":0,"presetId":300,"name":"wider"})", kPresetFailed},
  };
  for (const auto& c : cases) {
    MIO_JSONPtr req(MIO_JSON_Parse(c.request));
    EXPECT_EQ(m->CreatePreset(s, req.get()), c.result) << c.request;
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(m->p_PresetHead.size(), 3u);
  // The list file keeps creation order.
  MIO_JSONPtr file = ListFile();
  EXPECT_EQ(Int(Entry(file.get(), 2), "presetId"), 1);
}

TEST_F(PresetEdits, TheHundredAndTwentyNinthCreateFindsNoRoom) {
  BUSL_ScreenManage* s = Screen();
  BUSL_ScreenPresetManage* m = presets_->ScreenPresetFor(s);
  for (int i = 0; i < kPresetMaxCount; ++i) {
    MIO_JSONPtr req(MIO_JSON_Parse(R"({"screenId":0,"presetId":-1,"name":"p"})"));
    ASSERT_EQ(m->CreatePreset(s, req.get()), i);
  }
  // With the list full, the count is checked before the id: 5 is taken and 200 is out of range,
  // yet both give kPresetFull rather than the codes such ids get when there is room.
  for (const char* r : {R"({"presetId":-1})", R"({"presetId":5})", R"({"presetId":200})"}) {
    MIO_JSONPtr req(MIO_JSON_Parse(r));
    EXPECT_EQ(m->CreatePreset(s, req.get()), kPresetFull) << r;
  }
  MIO_JSONPtr copy(MIO_JSON_Parse(R"({"presetId":3,"name":"c"})"));
  EXPECT_EQ(m->PresetCopy(s, copy.get()), kPresetFull);
}

TEST_F(PresetEdits, AFreshListReadsBackWhatWasSaved) {
  ASSERT_EQ(CreatePreset("One"), 0);
  MoveLayer(layerA_, 10);
  ASSERT_EQ(CreatePreset("Two \xE2\x98\x85"), 1);
  // Long stored names are cut on a character boundary; a layer without a model id gets 0x7601.
  MIO_JSONPtr file = ListFile();
  MIO_JSON* e = cJSON_GetArrayItem(cJSON_GetObjectItem(file.get(), "presets"), 0);
  // The name has 31 single bytes, then a character of two bytes in places 32 and 33. Loading drops
  // that whole character and the rest, leaving 31 bytes. cJSON frees the replaced node, and the
  // new one belongs to the file tree.
  cJSON_ReplaceItemInObjectCaseSensitive(e, "name", cJSON_CreateString("0123456789012345678901234567890\xC3\xA9xyz"));
  cJSON_DeleteItemFromObject(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(e, "layers"), 0), "source"), "modelId");
  ASSERT_EQ(MIO_JSON_ToFile("./data/preset/Screen0/PresetList.json", file.get()), 1);

  auto fresh = BUSL_PresetListManageStruct();
  fresh->screens = list_;
  fresh->Init("./data/preset");
  fresh->Load();
  BUSL_ScreenPresetManage* m = fresh->SearchScreenPresetFromId(0);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->p_PresetHead.size(), 2u);
  EXPECT_STREQ(m->p_PresetHead[0]->name, "0123456789012345678901234567890");
  EXPECT_STREQ(m->p_PresetHead[1]->name, "Two \xE2\x98\x85");
  EXPECT_EQ(m->p_PresetHead[0]->scenePlayManage->ForEachLayer(0)->LayerAttr.src_modelid, 0x7601);
  BUSL_LayerManage* moved = m->p_PresetHead[1]->scenePlayManage->SearchLayer(layerA_);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->LayerAttr.window.h_start, 10);
  EXPECT_EQ(m->p_PresetHead[1]->scenePlayManage->SearchLayer(layerB_)->LayerAttr.src_id, 1);
  fresh->Dispose();
  DAT_ClearProcessors();
}

TEST_F(PresetEdits, OverwriteTakesNewLayersAndKeepsTheRest) {
  MIO_JSONPtr req(MIO_JSON_Parse(
      R"([{"screenId":0,"presetId":4,"overWrite":0,"name":"Four","createTime":"2026-12-31 10:00"}])"));
  MIO_JSONText text(MIO_JSON_PrintUnformatted(req.get()));
  ASSERT_EQ(Write(0x02, text.get()).ack, 0);
  ASSERT_EQ(CreatePreset("Five", 5), 5);
  MoveLayer(layerB_, 333);
  // Takes the current layers, with layerB_ now at 333. The request has no name, so the old one
  // stays, and the createTime sent here is ignored in favour of the stored one.
  Reply r = Write(0x02, R"([{"screenId":0,"presetId":4,"overWrite":1,"createTime":"later"}])");
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(IdOf(r), 4);
  MIO_JSONPtr file = ListFile();
  // The file keeps the overwritten entry at its place, position 0, while in memory the preset
  // moves behind preset 5, as checked further down. Do not match the two by index.
  const MIO_JSON* e = Entry(file.get(), 0);
  EXPECT_EQ(Int(e, "presetId"), 4);
  EXPECT_EQ(Str(e, "name"), "Four");                 // no new name given
  EXPECT_EQ(Str(e, "createTime"), "2026-12-31 10:00");  // kept
  const MIO_JSON* win = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(e, "layers"), 1), "window");
  EXPECT_EQ(Int(win, "x"), 333);
  EXPECT_EQ(Count(e, "OSD"), 1);
  // The overwritten preset is now the last record; a given name replaces the old one.
  BUSL_ScreenPresetManage* m = Manager();
  EXPECT_EQ(m->p_PresetHead.back()->presetId, 4);
  ASSERT_EQ(Write(0x02, R"([{"screenId":0,"presetId":5,"overWrite":1,"name":"Fifth"}])").ack, 0);
  EXPECT_STREQ(m->SearchPresetManageById(5)->name, "Fifth");
  // An id the screen does not have is not overwritten.
  const auto before = Files();
  EXPECT_EQ(Write(0x02, R"([{"screenId":0,"presetId":9,"overWrite":1}])").ack, ERR_F_INNERERROR);
  EXPECT_EQ(Files(), before);
}

TEST_F(PresetEdits, CopyKeepsLayersAndTakesTheNewNameAndTheLowestFreeId) {
  for (int id : {0, 1, 2, 3, 4}) ASSERT_EQ(CreatePreset("P" + std::to_string(id), id), id);
  ASSERT_EQ(Write(0x03, R"([{"screenId":0,"presetId":4}])").ack, 0);
  MoveLayer(layerA_, 77);  // the copy must not take the screen's current layers
  Reply r = Write(0x0d, R"([{"screenId":0,"presetId":3,"name":"A copy"}])");
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(IdOf(r), 4);
  MIO_JSONPtr file = ListFile();
  const MIO_JSON* copy = Entry(file.get(), 4);
  EXPECT_EQ(Int(copy, "presetId"), 4);
  EXPECT_EQ(Str(copy, "name"), "A copy");
  EXPECT_EQ(LayerNames(copy), LayerNames(Entry(file.get(), 3)));
  // 100 is the x layerA_ had when preset 3 was made; 77 would mean the copy took the live screen.
  EXPECT_EQ(Int(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(copy, "layers"), 0), "window"), "x"), 100);
  EXPECT_EQ(Manager()->SearchPresetManageById(4)->LayerCount(), 2);

  const auto before = Files();
  // Three refusals: a source preset that does not exist, a name that is not text, and a name of 34
  // bytes. A request with a name that long is refused, whereas a long name in a stored file is cut
  // on load.
  for (const char* bad : {R"([{"screenId":0,"presetId":42,"name":"x"}])", R"([{"screenId":0,"presetId":4,"name":7}])",
                          R"([{"screenId":0,"presetId":3,"name":"0123456789012345678901234567890123"}])"}) {
    Reply b = Write(0x0d, bad);
    EXPECT_NE(b.ack, 0) << bad;
    EXPECT_EQ(b.text, "") << bad;
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Manager()->p_PresetHead.size(), 5u);
}

TEST_F(PresetEdits, RenameRewritesTheEntryAndTheGroupMembers) {
  ASSERT_EQ(CreatePreset("Old"), 0);
  ASSERT_EQ(CreatePreset("Other"), 1);
  // Group files hold their own copy of each member's name, so a rename has to rewrite
  // GroupList0.json as well as the preset list.
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[{"presetId":0,"zorder":0}]}])").ack, 0);
  ASSERT_EQ(Write(0x04, "[{\"screenId\":0,\"presetId\":0,\"name\":\"New name \xC3\xBC\",\"createTime\":\"t\"}]").ack, 0);
  MIO_JSONPtr file = ListFile();
  // Renaming moves the entry to the end of the file: preset 0 was written first and is now at
  // position 1, after "Other".
  const MIO_JSON* last = Entry(file.get(), 1);
  EXPECT_EQ(Int(last, "presetId"), 0);
  EXPECT_EQ(Str(last, "name"), "New name \xC3\xBC");
  EXPECT_EQ(LayerNames(last).size(), 2u);
  MIO_JSONPtr group(MIO_JSON_FromFile("./data/preset/Screen0/Group/GroupList0.json"));
  EXPECT_EQ(Str(cJSON_GetArrayItem(cJSON_GetObjectItem(group.get(), "presets"), 0), "name"), "New name \xC3\xBC");
  Reply r = Read(0x04, 0, 0);
  EXPECT_EQ(r.text, "[{\"deviceId\":0,\"screenId\":0,\"presetId\":0,\"name\":\"New name \xC3\xBC\",\"createTime\":\"t\"}]");
}

TEST_F(PresetEdits, DeleteLeavesGroupsAndRemovesTheFileWithTheLastPreset) {
  ASSERT_EQ(CreatePreset("a"), 0);
  ASSERT_EQ(CreatePreset("b"), 1);
  // G1 keeps a member after preset 1 is deleted, while G2 is left as an empty group that still
  // exists. The ids requested as -1 come out as 0 and 1.
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G1","time":5,"presets":[{"presetId":0,"zorder":0},{"presetId":1,"zorder":1}]}])").ack, 0);
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G2","time":5,"presets":[{"presetId":1,"zorder":0}]}])").ack, 0);
  ASSERT_EQ(Write(0x03, R"([{"screenId":0,"presetId":1}])").ack, 0);
  for (const char* g : {"GroupList0.json", "GroupList1.json"}) {
    MIO_JSONPtr group(MIO_JSON_FromFile((std::string("./data/preset/Screen0/Group/") + g).c_str()));
    const MIO_JSON* members = cJSON_GetObjectItem(group.get(), "presets");
    for (int i = 0; i < cJSON_GetArraySize(members); ++i)
      EXPECT_NE(Int(cJSON_GetArrayItem(members, i), "presetId"), 1) << g;
  }
  EXPECT_EQ(Manager()->GroupListManage->SearchGroupManageFromId(1)->p_GroupNodeHead.size(), 0u);
  EXPECT_EQ(Write(0x03, R"([{"screenId":0,"presetId":1}])").ack, ERR_F_INNERERROR);
  // Preset 0 is the last one, so the list file is removed rather than written with an empty array.
  // The next create starts from no file: it takes id 0 and must write the screen part again.
  ASSERT_EQ(Write(0x03, R"([{"screenId":0,"presetId":0}])").ack, 0);
  EXPECT_FALSE(fs::exists("./data/preset/Screen0/PresetList.json"));
  EXPECT_EQ(CreatePreset("fresh"), 0);
  MIO_JSONPtr file = ListFile();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(file.get(), "presets")), 1);
  EXPECT_TRUE(cJSON_GetObjectItem(file.get(), "screen"));
}

TEST_F(PresetEdits, AFailedWriteChangesNothing) {
  ASSERT_EQ(CreatePreset("kept"), 0);
  ASSERT_EQ(CreatePreset("second"), 1);
  const auto before = Files();
  MIO_JSON_SetWriteHook(FailingWrite);
  gFailWrites = true;
  struct Case {
    uint8_t sub;
    const char* body;
  } cases[] = {
      {0x02, R"([{"screenId":0,"presetId":-1,"overWrite":0,"name":"new"}])"},
      {0x02, R"([{"screenId":0,"presetId":0,"overWrite":1,"name":"over"}])"},
      {0x0d, R"([{"screenId":0,"presetId":0,"name":"copy"}])"},
      {0x04, R"([{"screenId":0,"presetId":0,"name":"renamed"}])"},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":1,"presets":[]}])"},
      {0x0c, R"([{"screenId":0,"enable":1,"presetGroupId":0}])"},
      {0x03, R"([{"screenId":0,"presetId":1}])"},
  };
  // Every command answers with the same error. The delete names one of two presets, so the list
  // has to be rewritten; with a single preset the file would be removed instead.
  for (const auto& c : cases) EXPECT_EQ(Write(c.sub, c.body).ack, ERR_F_INNERERROR) << c.body;
  gFailWrites = false;
  MIO_JSON_SetWriteHook(nullptr);
  EXPECT_EQ(Files(), before);
  BUSL_ScreenPresetManage* m = Manager();
  ASSERT_EQ(m->p_PresetHead.size(), 2u);
  // The order counts too: a successful overwrite moves its preset to the back, so "kept" still in
  // front shows that the failed one did not touch the list.
  EXPECT_STREQ(m->p_PresetHead[0]->name, "kept");
  EXPECT_STREQ(m->p_PresetHead[1]->name, "second");
  EXPECT_TRUE(m->GroupListManage->p_GroupHead.empty());
  EXPECT_EQ(m->PresetPollManage.enable, 0);
}

TEST_F(PresetEdits, ANonTimeScreenSnapshotsItsNonTimeSet) {
  BUSL_ScreenManage* s = Screen();
  s->PermitWrite();
  s->en_non_time = 1;
  // A screen's p_PresetHead is a single pointer, unlike the list of that name in the preset
  // manager. Cleared while en_non_time is 1, it leaves the snapshot no layers to take, although
  // the live screen still has two.
  s->p_PresetHead.reset();
  s->PermitRelease();
  ASSERT_EQ(CreatePreset("empty"), 0);
  MIO_JSONPtr file = ListFile();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(Entry(file.get(), 0), "layers")), 0);
  s->PermitWrite();
  // The flag is 0 while CreateNonTimePreset runs and 1 again for the snapshot, which then finds
  // both layers in the non-time set. Flag and set change under one PermitWrite, released before
  // CreatePreset is called.
  s->en_non_time = 0;
  ASSERT_EQ(CreateNonTimePreset(s), 0);
  s->en_non_time = 1;
  s->PermitRelease();
  ASSERT_EQ(CreatePreset("from non-time"), 1);
  file = ListFile();
  EXPECT_EQ(LayerNames(Entry(file.get(), 1)), (std::vector<std::string>{"Cam 1 \xC3\xA9tage", "Wide shot"}));
  EXPECT_TRUE(fs::exists(s->path + "nonTimePlay/layer" + std::to_string(layerA_) + ".json"));
}

}  // namespace

namespace {

TEST_F(PresetEdits, FoldersBelongToTheScreenTheyAreNamedAfter) {
  ASSERT_EQ(CreatePreset("mine"), 0);
  // A folder whose list names another screen, one without a list, and folders of no screen.
  fake::InstallDir::Write("./data/preset/Screen3/PresetList.json",
                          R"({"screen":{"screenId":0},"presets":[{"presetId":6,"name":"three","layers":[]},)"
                          R"({"presetId":6,"name":"twice","layers":[]},{"presetId":300,"name":"wide","layers":[]}]})");
  // Screen4 has no list but counts as a screen without presets. Screen04 has a leading zero,
  // backup has no number and Screen5 is a plain file, so none of these count: screens 0, 3 and 4
  // make the three.
  fs::create_directories("./data/preset/Screen4/Group");
  fs::create_directories("./data/preset/Screen04");
  fs::create_directories("./data/preset/backup");
  fake::InstallDir::Write("./data/preset/Screen5", "not a folder");
  auto fresh = BUSL_PresetListManageStruct();
  fresh->Init("./data/preset");
  fresh->Load();
  EXPECT_EQ(fresh->Count(), 3);
  ASSERT_NE(fresh->SearchScreenPresetFromId(0), nullptr);
  EXPECT_EQ(fresh->SearchScreenPresetFromId(0)->p_PresetHead.size(), 1u);
  BUSL_ScreenPresetManage* three = fresh->SearchScreenPresetFromId(3);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(three->p_PresetHead.size(), 1u);  // the repeated and the too-wide ids are skipped
  EXPECT_STREQ(three->p_PresetHead[0]->name, "three");
  ASSERT_NE(fresh->SearchScreenPresetFromId(4), nullptr);
  EXPECT_TRUE(fresh->SearchScreenPresetFromId(4)->p_PresetHead.empty());
  EXPECT_EQ(fresh->DeleteScreenPreset(7), -1);
  // Removes the folder Screen3 from disk, not just the record in memory. Screen0 stays, although
  // the list in Screen3 named screen 0.
  EXPECT_EQ(fresh->DeleteScreenPreset(3), 0);
  EXPECT_FALSE(fs::exists("./data/preset/Screen3"));
  EXPECT_TRUE(fs::exists("./data/preset/Screen0/PresetList.json"));
  fresh->Dispose();
}

}  // namespace
