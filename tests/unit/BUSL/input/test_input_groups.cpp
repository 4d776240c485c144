// Input groups: ids chosen and given, z-orders, members checked before anything is made, the
// group files written whole and read back by a fresh list, and refused changes that leave
// memory and files as they were.
#include <gtest/gtest.h>

#include "BUSL/input/BUSL_InputGroupListManage.h"
#include "support/DataFiles.h"

namespace {

using fake::DataFiles;

MIO_JSONPtr J(const std::string& text) { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }

// Requests go through list_, whose groups live in files below dir_. Group turns one into text, so
// memory can be compared with what a Fresh list reads back. dir_ is declared first and so outlives
// list_.
class InputGroups : public ::testing::Test {
 protected:
  void SetUp() override { list_ = Fresh(); }
  // The flag and the hook outlive a single test, so they are cleared here: a failed ASSERT leaves
  // the test body before its own reset.
  void TearDown() override {
    fake::failWrites = false;
    MIO_JSON_SetWriteHook(nullptr);
  }
  // Stands for a restart, since the new list knows only what it loads from the folder. cropExists
  // is set first so that it is in place during loading. It says no to crop 255, yet members
  // without a crop are accepted, so 255 does not depend on it.
  static std::unique_ptr<BUSL_InputGroupListManage> Fresh() {
    auto l = BUSL_CreateInputGroupListManageStruct();
    l->cropExists = [](int input, int crop) { return input == 7 && crop == 2; };
    l->Init("./data/InputGroup/");
    l->Load();
    return l;
  }
  int Create(const std::string& text) { return list_->CreateGroup(J(text).get()); }
  std::string Group(BUSL_InputGroupListManage& l, int id) {
    MIO_JSONPtr a(MIO_JSON_CreateArray());
    if (l.GetGroupListMem(id, a.get()) != 0) return "<none>";
    char* t = MIO_JSON_PrintUnformatted(a.get());
    std::string s = t;
    MIO_JSON_FreeText(t);
    return s;
  }

  fake::InstallDir dir_;
  std::unique_ptr<BUSL_InputGroupListManage> list_;
};

TEST_F(InputGroups, IdsAndZordersAreChosenAndFilesReadBack) {
  EXPECT_EQ(Create(R"({"name":"Cams","inputs":[{"inputId":3},{"inputId":7,"cropId":2}]})"), 0);
  EXPECT_EQ(Create(R"({"name":"Caméras 2"})"), 1);
  // Z-orders chosen by the list go up by one, 1 and 2 so far. After 65536 the next group gets
  // 65536 again instead of 65537, so two groups can share a z-order.
  EXPECT_EQ(Create(R"({"inputGroupId":5,"zorder":65536})"), 5);
  // The lowest free id; the highest z-order stays at its limit.
  EXPECT_EQ(Create(R"({"name":"x"})"), 2);
  EXPECT_EQ(Group(*list_, 2), R"([{"inputGroupId":2,"name":"x","zorder":65536,"inputs":[]}])");
  EXPECT_EQ(Group(*list_, 0),
            R"([{"inputGroupId":0,"name":"Cams","zorder":1,"inputs":[{"inputId":3,"cropId":255},{"inputId":7,"cropId":2}]}])");
  EXPECT_EQ(Create(R"({"inputGroupId":5,"name":"other"})"), -4);

  auto again = Fresh();
  for (int id : {0, 1, 2, 5}) EXPECT_EQ(Group(*again, id), Group(*list_, id)) << id;
  EXPECT_EQ(Group(*again, 3), "<none>");
}

TEST_F(InputGroups, FullListAnswersMinusOne) {
  for (int i = 0; i < BUSL_INPUT_GROUP_MAX; ++i) ASSERT_EQ(Create("{}"), i);
  EXPECT_EQ(Create("{}"), -1);
}

TEST_F(InputGroups, RefusedRequestsLeaveNothingBehind) {
  ASSERT_EQ(Create(R"({"name":"keep","inputs":[{"inputId":1}]})"), 0);
  const auto before = DataFiles();
  const std::string kept = Group(*list_, 0);
  // kMistyped is for a wrong JSON type or a missing inputId, kRefused for a well-typed value that
  // cannot be accepted. 256 would become 0 if cut to eight bits. Input 4 twice is a duplicate
  // because a missing cropId counts as 255. With members 1 and 160, the good first one must not
  // leave a group behind.
  const struct {
    const char* json;
    int result;
  } cases[] = {
      {R"({"inputGroupId":50})", BUSL_InputGroupListManage::kRefused},   // would vanish at the next start
      {R"({"inputGroupId":"3"})", BUSL_InputGroupListManage::kMistyped},
      {R"({"inputs":[{"inputId":1},{"inputId":160}]})", BUSL_InputGroupListManage::kRefused},
      {R"({"inputs":[{"inputId":256}]})", BUSL_InputGroupListManage::kRefused},  // not input 0
      {R"({"inputs":[{"inputId":"4"}]})", BUSL_InputGroupListManage::kMistyped},
      {R"({"inputs":[{"cropId":255}]})", BUSL_InputGroupListManage::kMistyped},
      {R"({"inputs":[{"inputId":4,"cropId":9}]})", BUSL_InputGroupListManage::kRefused},  // no such crop
      {R"({"inputs":[{"inputId":4},{"inputId":4,"cropId":255}]})", BUSL_InputGroupListManage::kRefused},
      {R"({"inputs":{"inputId":4}})", BUSL_InputGroupListManage::kMistyped},
      {R"({"name":7})", BUSL_InputGroupListManage::kMistyped},
      {R"({"zorder":70000})", BUSL_InputGroupListManage::kRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(Create(c.json), c.result) << c.json;

  // For members, -2 means no such group, and -3 means already there when adding or not there when
  // deleting.
  EXPECT_EQ(list_->CreateGroupMem(0, J(R"({"inputId":1,"cropId":255})").get()), -3);  // already a member
  EXPECT_EQ(list_->CreateGroupMem(0, J(R"({"inputId":200})").get()), BUSL_InputGroupListManage::kRefused);
  EXPECT_EQ(list_->CreateGroupMem(9, J(R"({"inputId":2})").get()), -2);
  EXPECT_EQ(list_->DeleteGroupMem(0, J(R"({"inputId":2})").get()), -3);
  EXPECT_EQ(list_->DeleteGroupMem(9, J(R"({"inputId":1})").get()), -2);
  // The first entry is fine and the second names no group, so all entries must be checked before
  // one is applied, or group 0 would end up renamed.
  EXPECT_EQ(list_->UpdateGroup(J(R"({"groups":[{"inputGroupId":0,"name":"new"},{"inputGroupId":4}]})").get()), -2);
  EXPECT_EQ(list_->UpdateGroup(J(R"({"groups":[{"inputGroupId":0,"name":"x","zorder":-3}]})").get()),
            BUSL_InputGroupListManage::kRefused);
  EXPECT_EQ(list_->DeleteGroup(J(R"({"inputGroupId":3})").get()), -2);

  EXPECT_EQ(Group(*list_, 0), kept);
  EXPECT_EQ(DataFiles(), before);
}

TEST_F(InputGroups, FailedWritesKeepMemoryAndFile) {
  ASSERT_EQ(Create(R"({"name":"keep","inputs":[{"inputId":1}]})"), 0);
  const auto before = DataFiles();
  const std::string kept = Group(*list_, 0);
  // Hooked in only after the first group is stored, so there is a file that a failed write could
  // damage.
  MIO_JSON_SetWriteHook(fake::FailingWrite);
  fake::failWrites = true;
  EXPECT_EQ(Create(R"({"name":"lost"})"), BUSL_InputGroupListManage::kSaveFailed);
  EXPECT_EQ(list_->CreateGroupMem(0, J(R"({"inputId":2})").get()), BUSL_InputGroupListManage::kSaveFailed);
  EXPECT_EQ(list_->DeleteGroupMem(0, J(R"({"inputId":1})").get()), BUSL_InputGroupListManage::kSaveFailed);
  EXPECT_EQ(list_->UpdateGroup(J(R"({"groups":[{"inputGroupId":0,"name":"new"}]})").get()),
            BUSL_InputGroupListManage::kSaveFailed);
  fake::failWrites = false;
  // A change kept in memory without its file would be lost at the next start, so a failed save
  // must leave both as they were.
  EXPECT_EQ(Group(*list_, 0), kept);
  EXPECT_EQ(Group(*list_, 1), "<none>");
  EXPECT_EQ(DataFiles(), before);
}

TEST_F(InputGroups, DeletedInputLeavesEveryGroup) {
  ASSERT_EQ(Create(R"({"inputs":[{"inputId":5},{"inputId":6}]})"), 0);
  ASSERT_EQ(Create(R"({"inputs":[{"inputId":5}]})"), 1);
  ASSERT_EQ(Create(R"({"inputs":[{"inputId":6}]})"), 2);
  const std::string untouched = fake::InstallDir::Read("./data/InputGroup/group2.json");
  list_->DeleteMemFromAllGroup(5);
  // Read back from disk, so the removal must have been saved and not just made in memory. A group
  // that loses its last member stays, with its z-order.
  auto again = Fresh();
  EXPECT_EQ(Group(*again, 0), R"([{"inputGroupId":0,"name":"","zorder":1,"inputs":[{"inputId":6,"cropId":255}]}])");
  EXPECT_EQ(Group(*again, 1), R"([{"inputGroupId":1,"name":"","zorder":2,"inputs":[]}])");
  EXPECT_EQ(fake::InstallDir::Read("./data/InputGroup/group2.json"), untouched);
}

}  // namespace
