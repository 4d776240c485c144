// IP source commands (class 10) through the dispatcher: creates, lists, deletes, reads by
// header ids, groups, montages, and the acknowledge codes of refused requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "BUSL/ipsource/BUSL_IPCGroupManage.h"
#include "support/FakeIPCCard.h"

namespace {

using fake::Json;

constexpr uint32_t kCapacity = 65536;
int StartedRate() { return 100; }
bool NotUpgrading() { return false; }

struct Reply {
  int result = 0;
  int ack = 0;
  std::string text;
  MIO_JSONPtr Json() const { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }
};

class IPCCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_SetGateSources(StartedRate, NotUpgrading);
    auto list = BUSL_CreateIPCListManageStruct();
    auto cards = BUSL_CreateIPCManageStruct();
    list_ = list.get();
    cards_ = cards.get();
    list->peers = {&bus_, &screens_, &reports_};
    cards->peers = list->peers;
    list->cards = cards.get();
    cards->catalogue = list.get();
    list->Init("./data/IPC/");
    list->Load();
    root_->IPCListManage = std::move(list);
    root_->IPCCard = std::move(cards);
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    root_->IPCListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }
  void Plug(int slot, int chip) {
    bus_.cards[slot];
    cards_->Init("./data/IPC/", slot, chip);
    cards_->Load(slot);
  }

  Reply Run(uint8_t kind, uint8_t sub, const std::string& body, uint8_t a2 = 0, uint8_t a3 = 0, uint8_t a4 = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 10, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    record.App4th.AproArg2 = a2;
    record.App4th.AproArg3 = a3;
    record.App4th.AproArg4 = a4;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(2, sub, body); }
  Reply Read(uint8_t sub, uint8_t a2 = 0, uint8_t a3 = 0, uint8_t a4 = 0) { return Run(1, sub, "", a2, a3, a4); }

  fake::InstallDir dir_;
  fake::IPCCards bus_;
  fake::IPCScreens screens_;
  fake::IPCReports reports_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_IPCListManage_t* list_ = nullptr;
  BUSL_IPCManage_t* cards_ = nullptr;
  std::vector<char> buf_;
};

const char* kSource =
    R"({"deviceId":0,"sourceName":"Dock 3","ip":"10.0.0.5","decodeCapacity":2,"channelList":[{"channelIndex":4,"channelName":"main",)"
    R"("streamList":[{"streamIndex":0,"protocol":{"type":1,"rtsp":{"rtspUrl":"rtsp://10.0.0.5:554/a","rtspIp":"10.0.0.5","rtspPort":554}}}]}]})";

TEST_F(IPCCommands, CreateListReadAndDeleteSources) {
  Reply c = Write(0x04, std::string("[") + kSource + "," + kSource + "]");
  ASSERT_EQ(c.result, 1);
  ASSERT_EQ(c.ack, 0);
  MIO_JSONPtr cj = c.Json();
  ASSERT_EQ(MIO_JSON_GetArraySize(cj.get()), 2);
  const MIO_JSON* ch = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(cj.get(), 1), "channelList"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(ch, "channelIndex"), 4);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(ch, "channelId"), 1);

  Reply l = Write(0x00, R"([{"deviceId":0,"seqPageIndex":0,"seqPageSize":1,"nums":99}])");
  ASSERT_EQ(l.result, 1);
  MIO_JSONPtr lj = l.Json();
  const MIO_JSON* first = MIO_JSON_GetArrayItem(lj.get(), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(first, "nums"), 2);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(first, "sourceList"), 0), "sourceId"), 1);

  Reply d = Read(0x09, 1, 0);
  ASSERT_EQ(d.result, 1);
  EXPECT_NE(d.text.find("\"sourceName\":\"Dock 3\""), std::string::npos);
  EXPECT_EQ(Read(0x09, 44, 1).text, "[]");  // source 300

  Reply del = Write(0x06, R"([{"deviceId":0,"sourceList":[{"sourceId":0},{"sourceId":99}]}])");
  ASSERT_EQ(del.result, 1);
  MIO_JSONPtr dj = del.Json();
  const MIO_JSON* sl = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(dj.get(), 0), "sourceList");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(sl, 0), "result"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(sl, 1), "result"), 1);
  EXPECT_EQ(list_->FindSource(0), nullptr);
}

TEST_F(IPCCommands, RefusalsCarryTheirCodes) {
  struct Case {
    const char* what;
    uint8_t sub;
    std::string body;
    int ack;
  } cases[] = {
      {"not json", 0x04, "[{", 2},
      {"no deviceId", 0x04, R"([{"sourceName":"x"}])", 2},
      {"port out of range", 0x04, R"([{"deviceId":0,"channelList":[{"streamList":[{"protocol":{"rtsp":{"rtspPort":99999}}}]}]}])", 16},
      {"name mistyped", 0x04, R"([{"deviceId":0,"sourceName":7}])", 2},
      {"update unknown source", 0x09, R"([{"deviceId":0,"sourceId":5}])", 16},
      {"list without deviceId", 0x00, R"([{"seqPageIndex":0,"seqPageSize":1}])", 2},
      {"empty list", 0x00, "[]", 2},
      {"delete without list", 0x06, R"([{"deviceId":0}])", 2},
      {"group list without group", 0x13, R"([{"deviceId":0,"seqPageIndex":0,"seqPageSize":1}])", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Write(c.sub, c.body);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_TRUE(list_->p_SourceHead.empty());
  }
  EXPECT_EQ(Read(0x02, 9).ack, 16);
  EXPECT_EQ(Read(0xf0, 61).result, 0);
}

TEST_F(IPCCommands, GroupsTreeAndOverrun) {
  ASSERT_EQ(Write(0x04, std::string("[") + kSource + "]").result, 1);
  Reply g = Write(0x11, R"([{"deviceId":0,"name":"root","sourceList":[{"sourceId":0}]}])");
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.text, R"([{"id":0}])");
  ASSERT_EQ(Write(0x11, R"([{"deviceId":0,"name":"child","parentId":0,"level":1}])").result, 1);
  ASSERT_EQ(Write(0x11, R"([{"deviceId":0,"name":"grand","parentId":1,"level":2}])").result, 1);
  // Stored level 0 but a parent: listed under the parent only.
  ASSERT_EQ(Write(0x11, R"([{"deviceId":0,"name":"odd","parentId":0,"level":0}])").result, 1);
  Reply t = Read(0x10);
  MIO_JSONPtr tj = t.Json();
  const MIO_JSON* roots = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(tj.get(), 0), "groupList");
  ASSERT_EQ(MIO_JSON_GetArraySize(roots), 1);
  const MIO_JSON* kids = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(roots, 0), "groupList");
  ASSERT_EQ(MIO_JSON_GetArraySize(kids), 2);
  const MIO_JSON* grand = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(kids, 0), "groupList"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(grand, "level"), 2);
  Reply members = Write(0x13, R"([{"deviceId":0,"groupId":0,"seqPageIndex":0,"seqPageSize":5}])");
  EXPECT_NE(members.text.find("\"nums\":1"), std::string::npos);
  for (int i = 4; i <= kIPCGroupMaxId; ++i) ASSERT_EQ(Write(0x11, R"([{"deviceId":0}])").result, 1);
  Reply full = Write(0x11, R"([{"deviceId":0}])");
  EXPECT_EQ(full.result, 0);
  EXPECT_EQ(full.ack, 17);
}

TEST_F(IPCCommands, MontagesNeedACardInMontageMode) {
  Plug(2, EN_RK);
  Reply r = Write(0x18, R"([{"deviceId":0,"slotId":2,"montageId":0,"streamList":[]}])");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.ack, 2);
  EXPECT_EQ(r.text, R"([{"id":0}])");
  ASSERT_EQ(cards_->set_slot_videomode(2, 0), 0);
  Reply m = Write(0x18, R"([{"deviceId":0,"slotId":2,"montageId":1,"name":"Foyer","streamList":[]}])");
  EXPECT_EQ(m.ack, 0);
  EXPECT_EQ(m.text, R"([{"id":0}])");
  Reply list = Read(0x17, 2);
  MIO_JSONPtr lj = list.Json();
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(lj.get(), 0), "montageList")), 2);
  EXPECT_NE(Read(0x1b, 2, 1).text.find("\"name\":\"Input 3-3\""), std::string::npos);
  ASSERT_EQ(Write(0x1b, R"([{"deviceId":0,"slotId":2,"montageId":1,"name":"Hall Ö"}])").ack, 0);
  EXPECT_NE(Read(0x1b, 2, 1).text.find("Hall Ö"), std::string::npos);
  EXPECT_EQ(Read(0x1b, 61, 0).ack, 16);
  Reply apply = Write(0x1a, R"([{"deviceId":0,"slotId":2,"montageId":0,"templateId":0}])");
  EXPECT_EQ(apply.result, 1);
  EXPECT_EQ(apply.ack, 16);  // the template is montage 1's
  ASSERT_EQ(Write(0x1a, R"([{"deviceId":0,"slotId":2,"montageId":1,"templateId":0}])").ack, 0);
  EXPECT_NE(Read(0x1c, 0, 0).text.find("\"isUsed\":1"), std::string::npos);
  Reply crop = Write(0x0d, R"([{"deviceId":0,"sourceType":5,"sourceId":0,"name":"c","x":1,"y":2,"width":30,"height":40}])");
  EXPECT_EQ(crop.text, R"([{"id":0}])");
  EXPECT_NE(Read(0x0f, 0, 0, 0).text.find("\"width\":30"), std::string::npos);
  ASSERT_EQ(Write(0x0e, R"([{"deviceId":0,"sourceType":5,"sourceId":0,"cropList":[{"cropId":256},{"cropId":0}]}])").result, 1);
  EXPECT_EQ(Read(0x0c, 0, 0).text.find("cropId"), std::string::npos);
  Reply slots = Read(0x1e);
  EXPECT_NE(slots.text.find("\"slotId\":2"), std::string::npos);
  Reply diag = Read(0xf0, 7);
  MIO_JSONPtr dj = diag.Json();
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(dj.get(), 0), "decodes")), 64);
}

TEST_F(IPCCommands, StreamDetailAnswersOneListPerElement) {
  ASSERT_EQ(Write(0x04, std::string("[") + kSource + "]").result, 1);
  Reply r = Write(0x1d, R"([{"deviceId":0,"streamList":[{"streamId":0}]},{"deviceId":0,"streamList":[{"streamId":0},{"streamId":5}]}])");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.ack, 2);  // stream 5 does not exist
  size_t lists = 0;
  for (size_t pos = r.text.find("\"streamList\""); pos != std::string::npos; pos = r.text.find("\"streamList\"", pos + 1)) ++lists;
  EXPECT_EQ(lists, 2u);
}

}  // namespace
