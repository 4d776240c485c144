// IP source groups (tree, members, files) and the crops of montage templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BUSL/ipsource/BUSL_IPCCropManage.h"
#include "BUSL/ipsource/BUSL_IPCGroupManage.h"
#include "support/FakeIPCCard.h"

namespace fs = std::filesystem;

namespace {

using fake::Json;

class Groups : public fake::IPCFixture {
 protected:
  void SetUp() override {
    IPCFixture::SetUp();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Create(R"({"sourceName":"src )" + std::to_string(i) + "\"}"), 0);
    groups = list->pGroupListMgmt.get();
  }
  int Make(const std::string& text, int* id) {
    MIO_JSONPtr j = Json(text);
    return groups->CreateGroup(j.get(), id);
  }
  int Run(int (BUSL_GroupListManage_t::*op)(const MIO_JSON*), const std::string& text) {
    MIO_JSONPtr j = Json(text);
    return (groups->*op)(j.get());
  }
  BUSL_GroupListManage_t* groups = nullptr;
};

TEST_F(Groups, IdsFillTheLowestHoleAndExplicitIdsRewrite) {
  int id = -1;
  for (int want = 0; want < 3; ++want) {
    ASSERT_EQ(Make(R"({"name":"g"})", &id), 0);
    EXPECT_EQ(id, want);
  }
  ASSERT_EQ(Run(&BUSL_GroupListManage_t::DeleteIpcGroup, R"({"groupList":[{"groupId":1}]})"), 0);
  EXPECT_FALSE(fs::exists("./data/IPC/Group/GroupList1.json"));
  ASSERT_EQ(Make(R"({"name":"again"})", &id), 0);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(Make(R"({"groupId":7,"name":"seven","parentId":-1,"level":-3})", &id), 0);
  BUSL_GroupManage_t* g = groups->SearchGroupByGroupId(7);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->parentId, 255);
  EXPECT_EQ(g->level, 0);
  ASSERT_EQ(Make(R"({"groupId":7,"name":"Sept é","parentId":0,"level":1,"sourceList":[{"sourceId":2}]})", &id), 0);
  EXPECT_EQ(groups->SearchGroupByGroupId(7), g);
  EXPECT_EQ(g->name, "Sept é");
  EXPECT_EQ(g->parentId, 0);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 1u);
  EXPECT_EQ(groups->p_GroupHead.size(), 4u);
  // Ids a group table cannot hold are refused, not wrapped.
  EXPECT_EQ(Make(R"({"groupId":255})", &id), -4);
  EXPECT_EQ(Make(R"({"groupId":300})", &id), -4);
  EXPECT_EQ(Make(R"({"parentId":256})", &id), -4);
  EXPECT_EQ(groups->p_GroupHead.size(), 4u);
}

TEST_F(Groups, FullTableAnswersOverrun) {
  int id = -1;
  for (int i = 0; i <= kIPCGroupMaxId; ++i) ASSERT_EQ(Make("{}", &id), 0);
  EXPECT_EQ(Make("{}", &id), -3);
}

TEST_F(Groups, DeletingARootDeletesItsSubtreeButNotTheSources) {
  int id = -1;
  ASSERT_EQ(Make(R"({"name":"root","sourceList":[{"sourceId":0}]})", &id), 0);
  ASSERT_EQ(Make(R"({"name":"child","parentId":0,"level":1})", &id), 0);
  ASSERT_EQ(Make(R"({"name":"grand","parentId":1,"level":2,"sourceList":[{"sourceId":1}]})", &id), 0);
  ASSERT_EQ(Make(R"({"name":"other"})", &id), 0);
  // A loop among stored groups must not hang the walk.
  ASSERT_EQ(Make(R"({"groupId":9,"parentId":10})", &id), 0);
  ASSERT_EQ(Make(R"({"groupId":10,"parentId":9})", &id), 0);
  ASSERT_EQ(Run(&BUSL_GroupListManage_t::DeleteIpcGroup, R"({"groupList":[{"groupId":0},{"groupId":9},{"groupId":200}]})"), 0);
  EXPECT_EQ(groups->p_GroupHead.size(), 1u);
  EXPECT_NE(groups->SearchGroupByGroupId(3), nullptr);
  for (int gone : {0, 1, 2, 9, 10}) EXPECT_FALSE(fs::exists("./data/IPC/Group/GroupList" + std::to_string(gone) + ".json"));
  EXPECT_EQ(list->p_SourceHead.size(), 3u);
  EXPECT_EQ(Run(&BUSL_GroupListManage_t::DeleteIpcGroup, R"({"groups":[]})"), -1);
}

TEST_F(Groups, MembersTwiceAllGoWithTheirSourceAndOrderSurvivesRestart) {
  int id = -1;
  ASSERT_EQ(Make(R"({"name":"g"})", &id), 0);
  ASSERT_EQ(Run(&BUSL_GroupListManage_t::AddIpcGroupMembers,
                R"({"groupId":0,"sourceList":[{"sourceId":1,"zorder":5},{"sourceId":1,"zorder":6},{"sourceId":2,"zorder":7},{"sourceId":42}]})"),
            0);
  BUSL_GroupManage_t* g = groups->SearchGroupByGroupId(0);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 3u);
  ASSERT_EQ(Run(&BUSL_GroupListManage_t::RemoveIpcGroupMembers, R"({"groupId":0,"sourceList":[{"sourceId":1}]})"), 0);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 2u);
  ASSERT_EQ(Run(&BUSL_GroupListManage_t::AddIpcGroupMembers, R"({"groupId":0,"sourceList":[{"sourceId":1,"zorder":8}]})"), 0);
  // Source 1 is a member twice: deleting it must leave no member pointing at it.
  ASSERT_EQ(list->DeleteIPCSource(1), 0);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 1u);
  EXPECT_EQ(g->p_GroupMembersHead[0].source->sourceId, 2);

  Start();
  groups = list->pGroupListMgmt.get();
  g = groups->SearchGroupByGroupId(0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 1u);
  EXPECT_EQ(g->p_GroupMembersHead[0].zorder, 7);
  EXPECT_EQ(Run(&BUSL_GroupListManage_t::AddIpcGroupMembers, R"({"groupId":5,"sourceList":[]})"), -1);
  EXPECT_EQ(Run(&BUSL_GroupListManage_t::AddIpcGroupMembers, R"({"groupId":0})"), -1);
  EXPECT_EQ(Run(&BUSL_GroupListManage_t::ClearIpcGroupMembers, R"({"groupId":0})"), 0);
  EXPECT_TRUE(g->p_GroupMembersHead.empty());
}

TEST_F(Groups, MemberOfASourceGoneWhileStoppedIsDroppedOnLoad) {
  int id = -1;
  ASSERT_EQ(Make(R"({"name":"g","sourceList":[{"sourceId":0},{"sourceId":2}]})", &id), 0);
  list.reset();
  fs::remove_all("./data/IPC/Source/source2");
  Start();
  BUSL_GroupManage_t* g = list->pGroupListMgmt->SearchGroupByGroupId(0);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->p_GroupMembersHead.size(), 1u);
  EXPECT_EQ(g->p_GroupMembersHead[0].source->sourceId, 0);
}

// Crops of a montage template.
class Crops : public fake::IPCFixture {
 protected:
  void SetUp() override {
    IPCFixture::SetUp();
    PlugCard(2, EN_RK);
    ASSERT_EQ(cardsMgr->set_slot_videomode(2, 0), 0);
    MIO_JSONPtr t = Json(R"({"slotId":2,"montageId":1,"name":"Lobby","streamList":[]})");
    int id = -1;
    ASSERT_EQ(list->CreateTemplateSource(t.get(), &id), 0);
    tmpl = list->FindTemplate(id);
    ASSERT_NE(tmpl, nullptr);
    screens.calls.clear();
  }
  int Add(const std::string& text) {
    MIO_JSONPtr j = Json(text);
    return list->CreateCropSource(j.get());
  }
  int Update(const std::string& text) {
    MIO_JSONPtr j = Json(text);
    return list->UpdateCropSourceGeneral(j.get());
  }
  IPCTemplateSource_t* tmpl = nullptr;
};

TEST_F(Crops, IdsRatesAndFiles) {
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"name":"left","x":0,"y":0,"width":1920,"height":2160})"), 0);
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"name":"right","x":960,"y":0,"width":1920,"height":1080})"), 1);
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"name":"third"})"), 2);
  EXPECT_TRUE(fs::exists(tmpl->path + "/Crop/cropSource2.json"));
  BUSL_IPCCropManage_t* c = tmpl->cropList->SearchCropSourceById(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->crop_x_rate, 25000u);
  EXPECT_EQ(c->crop_h_rate, 50000u);
  EXPECT_EQ(c->CropData->GetInt("v_rate", 0), 50000);
  // An explicit id whose file exists changes nothing; ids a layer cannot name are refused.
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"cropId":1,"name":"dup"})"), -1);
  EXPECT_EQ(c->name, "right");
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"cropId":255})"), -4);
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"width":0})"), -4);
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":0,"x":"left"})"), -5);
  EXPECT_EQ(Add(R"({"sourceType":3,"sourceId":0})"), -1);
  EXPECT_EQ(Add(R"({"sourceType":5,"sourceId":9})"), -1);
  EXPECT_EQ(tmpl->cropList->p_IPCCropHead.size(), 3u);

  Start();
  IPCTemplateSource_t* t = list->FindTemplate(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cropList->p_IPCCropHead.size(), 3u);
  EXPECT_EQ(t->cropList->SearchCropSourceById(1)->crop.h_start, 960);
}

TEST_F(Crops, MovingAdaptsLayersRenamingDoesNotDeletingIdlesThem) {
  ASSERT_EQ(Add(R"({"sourceType":5,"sourceId":0,"x":0,"y":0,"width":100,"height":100})"), 0);
  ASSERT_EQ(Update(R"({"sourceType":5,"sourceId":0,"cropId":0,"name":"new name"})"), 0);
  EXPECT_TRUE(screens.calls.empty());
  ASSERT_EQ(Update(R"({"sourceType":5,"sourceId":0,"cropId":0,"x":10})"), 0);
  ASSERT_EQ(screens.calls.size(), 1u);
  EXPECT_EQ(screens.calls[0], "adapt 5 0 0");
  EXPECT_EQ(Update(R"({"sourceType":5,"sourceId":0,"cropId":4,"x":10})"), -1);
  const std::string file = tmpl->path + "/Crop/cropSource0.json";
  EXPECT_EQ(list->RemoveCropSource(5, 0, 300), -1);
  EXPECT_EQ(list->RemoveCropSource(5, 0, 0), 0);
  EXPECT_EQ(screens.calls.back(), "idle 5 0 0");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(list->RemoveCropSource(5, 0, 0), -1);
  size_pos_info_t sp;
  EXPECT_EQ(list->GetSourceCropDisplaySize(5, 0, 0, &sp), -1);
  EXPECT_EQ(list->GetSourceCropDisplaySize(0, 0, 0, &sp), -1);
}

}  // namespace
