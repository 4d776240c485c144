// Preset groups: create, update, delete, members added and removed, files loaded back, and
// requests refused before anything is made.
#include <gtest/gtest.h>

#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;
namespace fs = std::filesystem;

namespace {

// Screen 0 gets one layer and the presets 3, 5 and 7. The gaps between the ids matter: the tests
// use 4 and 9 as ids that are in range but belong to no preset.
class PresetGroups : public PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    CreateLayer("L 1", 0, 0, 640, 480);
    // The name is built from the id, so preset 3 is "Preset 3"; the member texts expected further
    // down depend on this pattern.
    for (int id : {3, 5, 7}) ASSERT_EQ(CreatePreset("Preset " + std::to_string(id), id), id);
  }
  // The pointer is borrowed: the list stays owned by the preset manager of screen 0, which must
  // exist when this is called.
  BUSL_PresetGroupListManage* Groups() { return presets_->SearchScreenPresetFromId(0)->GroupListManage.get(); }
  // Parses the file anew on each call, so a test sees what is on disk at that moment and not what
  // the running list holds.
  static MIO_JSONPtr GroupFile(int id) {
    return MIO_JSONPtr(MIO_JSON_FromFile(("./data/preset/Screen0/Group/GroupList" + std::to_string(id) + ".json").c_str()));
  }
  // Writes the members in stored order as id@zorder:name; so that order, zorder and name are
  // compared in one go. An absent group gives "none" while a group without members gives "", and
  // the tests tell the two apart.
  std::string Members(int group) {
    std::string out;
    const BUSL_GroupManage* g = Groups()->SearchGroupManageFromId(group);
    if (!g) return "none";
    for (const auto& m : g->p_GroupNodeHead)
      out += std::to_string(m.preset_id) + "@" + std::to_string(m.zorder) + ":" + m.name + ";";
    return out;
  }
};

TEST_F(PresetGroups, CreateKeepsKnownMembersNamedAfterTheirPresets) {
  Reply r = Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"Loop A","time":5,)"
                        R"("presets":[{"presetId":3,"zorder":0},{"presetId":9,"zorder":1},{"presetId":5,"zorder":2}]}])");
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, R"([{"id":0}])");
  // Preset 9 does not exist and is dropped without failing the request. The others keep the zorder
  // they were sent with, so 0 and 2 remain and the gap at 1 is not closed.
  EXPECT_EQ(Members(0), "3@0:Preset 3;5@2:Preset 5;");
  MIO_JSONPtr f = GroupFile(0);
  ASSERT_TRUE(f);
  // The printed text is a separate allocation that must go back through cJSON_free. The comparison
  // is an EXPECT, so a mismatch still reaches that call.
  char* text = cJSON_PrintUnformatted(f.get());
  EXPECT_STREQ(text, R"({"screenId":0,"presetGroupId":0,"name":"Loop A","time":5,"presets":[)"
                     R"({"presetId":3,"zorder":0,"name":"Preset 3"},{"presetId":5,"zorder":2,"name":"Preset 5"}]})");
  cJSON_free(text);
  // The next id is the lowest without a file.
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"B","time":1,"presets":[]}])").ack, 0);
  // Groups 0 and 1 exist here. Taking 0 off the disk and out of the list by hand frees its number,
  // so the next group becomes 0 again and not 2.
  fs::remove("./data/preset/Screen0/Group/GroupList0.json");
  Groups()->DeleteGroup(0);
  EXPECT_EQ(IdOf(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"C","time":1,"presets":[]}])")), 0);
}

// Group 0 with preset 3 is made first, so that the update, delete and member rows have a real
// target and fail for the reason they are meant to show.
TEST_F(PresetGroups, BadRequestsMakeNothing) {
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[{"presetId":3,"zorder":0}]}])").ack, 0);
  const auto before = Files();
  // The sub-commands are 0x07 create, 0x0e update, 0x08 delete, 0x0a add a member and 0x0b remove
  // one. A missing or mistyped field expects ERR_F_VERIFYREQERROR, and a well-typed value that is
  // out of range or unknown expects ERR_F_IDERROR. ERR_F_INNERERROR is for existing presets in the
  // wrong state: adding 3, which is already a member, or removing 5, which is not. Preset id 200
  // fails the whole request, unlike the unknown id 9 in the test above.
  struct Case {
    uint8_t sub;
    std::string body;
    int ack;
  } cases[] = {
      {0x07, R"([{"screenId":0,"presetGroupId":3,"name":"G","time":5,"presets":[]}])", ERR_F_IDERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[{"presetId":"3","zorder":0}]}])", ERR_F_VERIFYREQERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[{"presetId":3}]}])", ERR_F_VERIFYREQERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":{"presetId":3}}])", ERR_F_VERIFYREQERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[{"presetId":3,"zorder":0},{"presetId":200,"zorder":1}]}])", ERR_F_IDERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":-1,"presets":[]}])", ERR_F_IDERROR},
      {0x07, R"([{"screenId":0,"presetGroupId":-1,"name":5,"time":5,"presets":[]}])", ERR_F_VERIFYREQERROR},
      {0x07, "[{\"screenId\":0,\"presetGroupId\":-1,\"name\":\"bad \xC3\",\"time\":5,\"presets\":[]}]", ERR_F_IDERROR},
      {0x07, "[{\"screenId\":0,\"presetGroupId\":-1,\"name\":\"" + std::string(100, 'n') + "\",\"time\":5,\"presets\":[]}]", ERR_F_IDERROR},
      {0x07, R"([{"screenId":9,"presetGroupId":-1,"name":"G","time":5,"presets":[]}])", ERR_F_IDERROR},
      {0x0e, R"([{"screenId":0,"presetGroupId":8,"name":"G","time":5,"presets":[]}])", ERR_F_IDERROR},
      {0x0e, R"([{"screenId":0,"presetGroupId":0,"name":"G","time":"5","presets":[]}])", ERR_F_VERIFYREQERROR},
      {0x08, R"([{"screenId":0,"presetGroupId":8}])", ERR_F_IDERROR},
      {0x08, R"([{"screenId":0,"presetGroupId":"0"}])", ERR_F_VERIFYREQERROR},
      {0x0a, R"([{"screenId":0,"presetGroupId":0,"presetId":4}])", ERR_F_IDERROR},
      {0x0a, R"([{"screenId":0,"presetGroupId":6,"presetId":5}])", ERR_F_IDERROR},
      {0x0a, R"([{"screenId":0,"presetGroupId":0,"presetId":3}])", ERR_F_INNERERROR},
      {0x0b, R"([{"screenId":0,"presetGroupId":0,"presetId":5}])", ERR_F_INNERERROR},
      {0x0b, R"([{"screenId":0,"presetGroupId":0,"presetId":4}])", ERR_F_IDERROR},
  };
  for (const auto& c : cases) {
    Reply r = Write(c.sub, c.body);
    // A refusal still counts as a handled command, so result stays 0 and the error is carried by
    // ack alone.
    EXPECT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(r.ack, c.ack) << c.body;
  }
  // Checked once after the whole table, so a row that left something behind shows up here without
  // telling which one it was.
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Members(0), "3@0:Preset 3;");
  EXPECT_EQ(Groups()->p_GroupHead.size(), 1u);
}

// The fifty groups take the ids 0 to 49 in order. The next request is refused with ERR_F_OVERRUN,
// and no file for id 50 may be left behind.
TEST_F(PresetGroups, FiftyGroupsFill) {
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(IdOf(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[]}])")), i);
  EXPECT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"G","time":5,"presets":[]}])").ack, ERR_F_OVERRUN);
  EXPECT_FALSE(fs::exists("./data/preset/Screen0/Group/GroupList50.json"));
}

TEST_F(PresetGroups, MembersComeAndGoAndLoadBack) {
  ASSERT_EQ(Write(0x07, R"([{"screenId":0,"presetGroupId":-1,"name":"Tour \u00e9","time":3,"presets":[{"presetId":3,"zorder":4}]}])").ack, 0);
  // An added member goes after the last so that the poll reaches it.
  ASSERT_EQ(Write(0x0a, R"([{"screenId":0,"presetGroupId":0,"presetId":7}])").ack, 0);
  ASSERT_EQ(Write(0x0a, R"([{"screenId":0,"presetGroupId":0,"presetId":5}])").ack, 0);
  // Each added member gets the last zorder plus one: after 4 comes 5 for preset 7, then 6 for
  // preset 5.
  EXPECT_EQ(Members(0), "3@4:Preset 3;7@5:Preset 7;5@6:Preset 5;");
  ASSERT_EQ(Write(0x0b, R"([{"screenId":0,"presetGroupId":0,"presetId":7}])").ack, 0);
  // Removing a member does not renumber the rest, so preset 5 stays at 6 and the rotation has a
  // gap at 5.
  EXPECT_EQ(Members(0), "3@4:Preset 3;5@6:Preset 5;");
  Reply r = Read(0x09, 0, 0);
  EXPECT_EQ(r.text, "[{\"deviceId\":0,\"screenId\":0,\"presetGroupId\":0,\"presets\":[{\"presetId\":3,\"zorder\":4,"
                    "\"name\":\"Preset 3\"},{\"presetId\":5,\"zorder\":6,\"name\":\"Preset 5\"}],\"time\":3}]");
  // Reading an unknown group or screen is no error: the answer repeats the id that was asked for
  // with an empty list, and for a group it leaves out "time".
  EXPECT_EQ(Read(0x09, 0, 9).text, R"([{"deviceId":0,"screenId":0,"presetGroupId":9,"presets":[]}])");
  EXPECT_EQ(Read(0x06, 0).text, "[{\"deviceId\":0,\"screenId\":0,\"presetGroups\":[{\"name\":\"Tour \xC3\xA9\",\"presetGroupId\":0}]}]");
  EXPECT_EQ(Read(0x06, 42).text, R"([{"deviceId":0,"screenId":42,"presetGroups":[]}])");

  // A separate group object reads the file, so the values checked below come from disk and not
  // from the list that wrote them.
  auto group = BUSL_CreateGroupManageStruct();
  group->Init("./data/preset/Screen0/Group/GroupList0.json");
  ASSERT_EQ(group->Load(), 0);
  EXPECT_EQ(group->group_id, 0);
  EXPECT_EQ(group->time, 3);
  EXPECT_STREQ(group->name, "Tour \xC3\xA9");
  ASSERT_EQ(group->p_GroupNodeHead.size(), 2u);
  EXPECT_EQ(group->p_GroupNodeHead[1].preset_id, 5);
  EXPECT_EQ(group->SearchGroupNodeManageByZorder(6)->preset_id, 5);

  // Update replaces members and settings; an empty list leaves a group without members.
  ASSERT_EQ(Write(0x0e, R"([{"screenId":0,"presetGroupId":0,"name":"Renamed","time":9,"presets":[]}])").ack, 0);
  // The empty text shows that the group is still there; "none" is expected only after the delete
  // below.
  EXPECT_EQ(Members(0), "");
  MIO_JSONPtr f = GroupFile(0);
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "time")->valueint, 9);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(f.get(), "presets")), 0);
  ASSERT_EQ(Write(0x08, R"([{"screenId":0,"presetGroupId":0}])").ack, 0);
  EXPECT_FALSE(fs::exists("./data/preset/Screen0/Group/GroupList0.json"));
  EXPECT_EQ(Members(0), "none");
}

// Four files are laid in the folder by hand and only GroupList2.json may become a group.
TEST_F(PresetGroups, ZorderSearchFindsTheFirstAndTheListSkipsStrayFiles) {
  fake::InstallDir::Write("./data/preset/Screen0/Group/GroupList2.json",
                          R"({"screenId":0,"presetGroupId":2,"name":"Z","time":1,"presets":[)"
                          R"({"presetId":3,"zorder":0},{"presetId":5,"zorder":2},{"presetId":7,"zorder":2}]})");
  // The number 02 is not how id 2 is written, and the dotted .tmp name does not fit the pattern
  // either. GroupList4.json below has a proper name but cannot be parsed. None of the three may
  // stop the load or add a group.
  fake::InstallDir::Write("./data/preset/Screen0/Group/GroupList02.json", R"({"presetGroupId":9})");
  fake::InstallDir::Write("./data/preset/Screen0/Group/.GroupList3.json.tmp", R"({"presetGroupId":3})");
  fake::InstallDir::Write("./data/preset/Screen0/Group/GroupList4.json", "{not json");
  auto list = BUSL_PresetGroupListStruct();
  list->Init("./data/preset/Screen0/Group");
  // This list is built outside a screen manager, so the test links it to screen 0 itself, before
  // loading.
  list->pFather = presets_->SearchScreenPresetFromId(0);
  list->Load();
  ASSERT_EQ(list->p_GroupHead.size(), 1u);
  const BUSL_GroupManage* g = list->SearchGroupManageFromId(2);
  ASSERT_NE(g, nullptr);
  // Presets 5 and 7 share zorder 2, and the earlier one in the file wins. Zorder 1 has no member
  // and gives nullptr, not the nearest neighbour.
  EXPECT_EQ(g->SearchGroupNodeManageByZorder(2)->preset_id, 5);
  EXPECT_EQ(g->SearchGroupNodeManageByZorder(1), nullptr);
}

}  // namespace
