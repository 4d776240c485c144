// Background commands: the reads, adding from the upload area (names with blanks and non-ASCII
// text), deleting and renaming with their codes, ids past one byte, and bad requests that are
// refused whole and change no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/background/BUSL_BKGListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "support/BkgFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCapacity = 65536;

struct Reply {
  int result = 0;
  int ack = 0;
  std::string text;
  MIO_JSONPtr json() const { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }
};

int StartedRate() { return 100; }
bool NotUpgrading() { return false; }

class BkgCommands : public bkgtest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    DAT_ClearProcessors();
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto list = BUSL_CreateBKGListManageStruct();
    list->Init("./data/BKGList/");
    list->Load();
    list_ = list.get();
    root_->BKGListManage = std::move(list);
    DAT_SetGateSources(StartedRate, NotUpgrading);
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    root_.reset();
    gpVexlarBox = nullptr;
    InstallFixture::TearDown();
  }

  Reply Run(uint8_t kind, uint8_t sub, const std::string& body, uint8_t a2 = 0, uint8_t a3 = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 9, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    record.App4th.AproArg2 = a2;
    record.App4th.AproArg3 = a3;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(2, sub, body); }
  Reply Read(uint8_t sub, int a2 = 0, int a3 = 0) { return Run(1, sub, "", static_cast<uint8_t>(a2), static_cast<uint8_t>(a3)); }

  // A picture in the upload area added through the command; its id.
  int Add(const std::string& upload, int want = -1) {
    MakeImage(Upload(upload), 64, 32, "xc:red");
    Reply r = Write(0x02, "[{\"deviceId\":0,\"bkgId\":" + std::to_string(want) + R"(,"image":{"fileName":")" +
                              Upload(upload) + "\"}}]");
    EXPECT_EQ(r.ack, 0) << upload << " " << r.text;
    MIO_JSONPtr j = r.json();
    const MIO_JSON* id = j ? cJSON_GetObjectItem(cJSON_GetArrayItem(j.get(), 0), "id") : nullptr;
    return id ? id->valueint : -1;
  }
  // The files of the background folders and the upload area, with their contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const std::string& d : {std::string("./data/BKGList"), std::string("./data/BKGImage"), Upload("")})
      for (const std::string& name : Listing(d)) out[d + "/" + name] = ReadText(d + "/" + name);
    return out;
  }

  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_BKGListManage* list_ = nullptr;
  std::vector<char> buf_;
};

}  // namespace

TEST_F(BkgCommands, AddTakesTheLowestFreeIdAndStoresTheUpload) {
  WriteText("./data/BKGList/bkg0.json", "{}");
  WriteText("./data/BKGList/bkg1.json", "{}");
  const std::string upload = "Salle \xC3\xA9t\xC3\xA9 1.png";  // blanks and non-ASCII
  MakeImage(Upload(upload), 64, 32, "xc:red");
  Reply r = Write(0x02, R"([{"deviceId":0,"bkgId":-1,"image":{"fileName":")" + Upload(upload) + "\"}}]");
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, R"([{"id":2}])");
  EXPECT_FALSE(fs::exists(Upload(upload)));
  const std::string stored = "Salle \xC3\xA9t\xC3\xA9 1.jpg";
  EXPECT_EQ(ImageSniffFormat("./data/BKGImage/" + stored), "jpeg");

  Reply detail = Read(0x01, 2);
  ASSERT_EQ(detail.ack, 0);
  MIO_JSONPtr d = detail.json();
  const MIO_JSON* rec = cJSON_GetArrayItem(d.get(), 0);
  EXPECT_EQ(cJSON_GetObjectItem(rec, "bkgId")->valueint, 2);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(rec, "general"), "name")->valuestring, "BKG-3");
  const MIO_JSON* image = cJSON_GetObjectItem(cJSON_GetObjectItem(rec, "data"), "image");
  EXPECT_EQ(std::string(cJSON_GetObjectItem(image, "fileName")->valuestring), "./data/BKGImage/" + stored);
  EXPECT_EQ(cJSON_GetObjectItem(image, "width")->valueint, 64);
  EXPECT_EQ(cJSON_GetObjectItem(rec, "deviceId")->valueint, 0);
  EXPECT_EQ(Read(0x01, 7).ack, ERR_F_IDERROR);
}

TEST_F(BkgCommands, ListsBrieflyOrWhole) {
  Add("a.png");
  Add("b b.png", 300);
  Reply brief = Read(0x00, 0);
  EXPECT_EQ(brief.ack, 0);
  EXPECT_EQ(brief.text, R"([{"deviceId":0,"bkgs":[{"name":"BKG-1","bkgId":0},{"name":"BKG-301","bkgId":300}]}])");
  Reply full = Read(0x00, 1);
  MIO_JSONPtr j = full.json();
  const MIO_JSON* bkgs = cJSON_GetObjectItem(cJSON_GetArrayItem(j.get(), 0), "bkgs");
  ASSERT_EQ(cJSON_GetArraySize(bkgs), 2);
  const MIO_JSON* second = cJSON_GetArrayItem(bkgs, 1);
  EXPECT_STREQ(cJSON_GetObjectItem(second, "name")->valuestring, "BKG-301");
  EXPECT_TRUE(cJSON_GetObjectItem(second, "data"));
  // An id past one byte is read with its high byte in the third argument.
  EXPECT_EQ(Read(0x01, 300 & 0xFF, 300 >> 8).ack, 0);
  EXPECT_EQ(Read(0x01, 300 & 0xFF).ack, ERR_F_IDERROR);
}

TEST_F(BkgCommands, DeleteActsOnTheWholeIdAndKeepsAShownBackground) {
  ASSERT_EQ(Add("zero.png"), 0);
  // 256 is not 0 in one byte: unknown, refused, background 0 stays.
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"bkgId":256}])").ack, ERR_F_INNERERROR);
  EXPECT_NE(list_->SearchBKG(0), nullptr);
  EXPECT_TRUE(fs::exists("./data/BKGList/bkg0.json"));

  list_->SearchBKG(0)->BKG_UsedCnt(1);  // a screen shows it
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"bkgId":0}])").ack, ERR_F_INNERERROR);
  EXPECT_TRUE(fs::exists("./data/BKGList/bkg0.json"));
  list_->SearchBKG(0)->BKG_UsedCnt(0);

  Reply r = Write(0x03, R"([{"deviceId":0,"bkgId":0}])");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(list_->SearchBKG(0), nullptr);
  EXPECT_FALSE(fs::exists("./data/BKGList/bkg0.json"));
  EXPECT_FALSE(fs::exists("./data/BKGImage/zero.jpg"));
}

TEST_F(BkgCommands, RenameTakesOnlyTheName) {
  ASSERT_EQ(Add("pic.png"), 0);
  const std::string name = "Entr\xC3\xA9" "e principale";
  Reply r = Write(0x04, R"([{"deviceId":0,"bkgId":0,"name":")" + name +
                            R"(","data":{"image":{"fileName":"/etc/passwd"}}}])");
  EXPECT_EQ(r.ack, 0);
  MIO_JSONPtr d = Read(0x01, 0).json();
  const MIO_JSON* rec = cJSON_GetArrayItem(d.get(), 0);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(rec, "general"), "name")->valuestring), name);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(rec, "data"), "image"), "fileName")->valuestring,
               "./data/BKGImage/pic.jpg");
  // A restart reads the new name back.
  root_->BKGListManage.reset();
  auto again = BUSL_CreateBKGListManageStruct();
  again->Init("./data/BKGList/");
  again->Load();
  list_ = again.get();
  root_->BKGListManage = std::move(again);
  EXPECT_EQ(Read(0x00, 0).text, "[{\"deviceId\":0,\"bkgs\":[{\"name\":\"" + name + "\",\"bkgId\":0}]}]");
}

TEST_F(BkgCommands, BadRequestsAreRefusedWholeAndChangeNothing) {
  ASSERT_EQ(Add("kept.png"), 0);
  MakeImage(Upload("new.png"), 16, 16, "xc:blue");
  MakeImage(Elsewhere("outside.png"), 16, 16, "xc:blue");
  fs::create_symlink(Upload("new.png"), Upload("link.png"));
  const std::string ok = R"({"deviceId":0,"bkgId":-1,"image":{"fileName":")" + Upload("new.png") + "\"}}";
  const std::string longName(33, 'n');
  struct Case {
    uint8_t sub;
    std::string body;
    int ack;
  } cases[] = {
      {0x02, "not json", ERR_F_VERIFYREQERROR},
      {0x02, R"({"bkgId":-1})", ERR_F_VERIFYREQERROR},
      {0x02, "[]", ERR_F_VERIFYREQERROR},
      {0x02, "[5]", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"image":{"fileName":"x"}}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":"1","image":{"fileName":"x"}}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":-2,"image":{"fileName":"x"}}])", ERR_F_IDERROR},
      {0x02, R"([{"bkgId":1025,"image":{"fileName":"x"}}])", ERR_F_IDERROR},
      {0x02, R"([{"bkgId":-1}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":-1,"image":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":-1,"image":{"fileName":7}}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":-1,"image":{"fileName":""}}])", ERR_F_IDERROR},
      {0x02, "[" + ok + R"(,{"bkgId":-1,"image":{}}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"bkgId":-1,"image":{"fileName":")" + Elsewhere("outside.png") + "\"}}]", ERR_F_INNERERROR},
      {0x02, R"([{"bkgId":-1,"image":{"fileName":")" + Upload("link.png") + "\"}}]", ERR_F_INNERERROR},
      {0x02, R"([{"bkgId":-1,"image":{"fileName":")" + Upload("../../elsewhere/outside.png") + "\"}}]",
       ERR_F_INNERERROR},
      {0x02, R"([{"bkgId":0,"image":{"fileName":")" + Upload("new.png") + "\"}}]", ERR_F_INNERERROR},
      {0x03, "not json", ERR_F_INNERERROR},
      {0x03, "[]", ERR_F_VERIFYREQERROR},
      {0x03, R"([{"bkgId":0}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"bkgId":"0"}])", ERR_F_VERIFYREQERROR},
      {0x03, R"([{"deviceId":0,"bkgId":-1}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"bkgId":1025}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"bkgId":0},{"deviceId":0,"bkgId":70000}])", ERR_F_IDERROR},
      {0x04, R"([{"bkgId":0,"name":"n"}])", ERR_F_IDERROR},
      {0x04, R"([{"deviceId":0,"name":"n"}])", ERR_F_VERIFYREQERROR},
      {0x04, R"([{"deviceId":0,"bkgId":0}])", ERR_F_VERIFYREQERROR},
      {0x04, R"([{"deviceId":0,"bkgId":0,"name":5}])", ERR_F_VERIFYREQERROR},
      {0x04, R"([{"deviceId":0,"bkgId":0,"name":""}])", ERR_F_IDERROR},
      {0x04, R"([{"deviceId":0,"bkgId":0,"name":")" + longName + "\"}]", ERR_F_IDERROR},
      {0x04, "[{\"deviceId\":0,\"bkgId\":0,\"name\":\"n\xff\"}]", ERR_F_IDERROR},  // not UTF-8
      {0x04, R"([{"deviceId":0,"bkgId":256,"name":"n"}])", ERR_F_INNERERROR},
      {0x04, R"([{"deviceId":0,"bkgId":0,"name":"n"},{"deviceId":0,"bkgId":4096,"name":"m"}])", ERR_F_IDERROR},
  };
  const auto before = Files();
  for (const auto& c : cases) {
    Reply r = Write(c.sub, c.body);
    EXPECT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(r.ack, c.ack) << int(c.sub) << " " << c.body;
    EXPECT_EQ(r.text, "") << c.body;
    EXPECT_EQ(Files(), before) << c.body;
  }
  EXPECT_EQ(list_->p_BKGListHead.size(), 1u);
}

TEST_F(BkgCommands, EveryItemOfALongRequestIsApplied) {
  ASSERT_EQ(Add("many.png"), 0);
  // More items than one byte counts: the last one must be the name that stays.
  std::string body = "[";
  for (int i = 0; i <= 256; ++i)
    body += (i ? "," : "") + std::string(R"({"deviceId":0,"bkgId":0,"name":"n)") + std::to_string(i) + "\"}";
  body += "]";
  EXPECT_EQ(Write(0x04, body).ack, 0);
  EXPECT_EQ(Read(0x00, 0).text, R"([{"deviceId":0,"bkgs":[{"name":"n256","bkgId":0}]}])");

  // A bad item past the 256th still refuses the whole request.
  body = "[";
  for (int i = 0; i < 256; ++i) body += (i ? "," : "") + std::string(R"({"deviceId":0,"bkgId":0})");
  body += R"(,{"deviceId":0,"bkgId":"x"}])";
  EXPECT_EQ(Write(0x03, body).ack, ERR_F_VERIFYREQERROR);
  EXPECT_NE(list_->SearchBKG(0), nullptr);
}
