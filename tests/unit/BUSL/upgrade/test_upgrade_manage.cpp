#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "support/FakeUpgradeCards.h"

using namespace test_support;

namespace {

class UpgradeTest : public ::testing::Test {
 protected:
  UpgradeTest() {
    mgr.port = cards.Port();
    mgr.Init();
    mgr.ctrlCopyDir = (folder.dir / "ctrl_copy").string();
    xml = folder.Xml();
  }
  std::string Image(const std::string& name, uint16_t model, size_t len = 5000,
                    uint8_t seed = 1) {
    plain[name] = FirmwarePlain(len, model, seed);
    return folder.Put(name, EncryptFirmware(TestFirmwareKey(), plain[name]));
  }
  void RunAll() {
    mgr.FirmwareUpgrade();
    mgr.WaitFinished();
  }
  const BUSL_UpgradeCfgInfo& At(size_t i) { return mgr.p_CfgListHead.at(i); }

  UpgradeFolder folder;
  FakeUpgradeCards cards;
  BUSL_UpgradeManage mgr;
  std::string xml;
  std::map<std::string, std::vector<uint8_t>> plain;
};

TEST_F(UpgradeTest, GroupOfOutputCardsAndAnInputCardReceiveThePlaintext) {
  std::string out = Image("out.bin", 0x7B40, 5000, 1);
  std::string in = Image("in.bin", 0x7B00, 1024 * 3, 2);
  for (uint8_t slot : {20, 22, 24}) mgr.AddCfgFile(Entry(0x7B40, slot, 5, out, xml));
  mgr.AddCfgFile(Entry(0x7B40, 22, 5, out, xml));  // listed already
  mgr.AddCfgFile(Entry(0x7B00, 3, 5, in, xml));
  cards.card(24).silent = true;
  ASSERT_EQ(2, mgr.get_upgrade_listsize());
  EXPECT_EQ(3, At(0).slot_num);
  RunAll();
  EXPECT_EQ(0, mgr.sta.load());
  EXPECT_EQ(100, mgr.TotalPercent());
  EXPECT_EQ(plain["out.bin"], cards.card(20).image);
  EXPECT_EQ(plain["out.bin"], cards.card(22).image);
  EXPECT_TRUE(cards.card(24).image.empty());
  EXPECT_EQ(plain["in.bin"], cards.card(3).image);
  EXPECT_EQ(UPD_SUCCESS, At(0).result[0]);
  EXPECT_EQ(UPD_SUCCESS, At(0).result[1]);
  EXPECT_EQ(UPD_TIMEOUT, At(0).result[2]);
  EXPECT_EQ(UPD_SUCCESS, At(1).result[0]);
  EXPECT_EQ(100, At(0).percent);
  std::vector<uint8_t> remark(256, 0);
  remark[0] = 1, remark[1] = 2, remark[2] = 3, remark[3] = 250;
  EXPECT_EQ(remark, cards.card(20).remark);
  EXPECT_TRUE(cards.groups.empty());  // the group is cleared at the end
}

TEST_F(UpgradeTest, BadInputSendsNothingAndRecordsTheReason) {
  std::string good = Image("good.bin", 0x7B40);
  auto bytes = EncryptFirmware(TestFirmwareKey(), FirmwarePlain(3000, 0x7B40));
  auto truncated = bytes;
  truncated.resize(truncated.size() - 5);
  auto badPad = EncryptFirmware(TestFirmwareKey(), FirmwarePlain(1024, 0x7B40));
  badPad.insert(badPad.end(), 16, 0x5A);  // a final chunk that decrypts to garbage padding
  std::string fifo = (folder.dir / "up" / "fifo").string();
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string outside = (folder.dir / "outside.bin").string();
  std::filesystem::copy_file(good, outside);
  std::string link = (folder.dir / "up" / "link.bin").string();
  std::filesystem::create_symlink(good, link);
  struct Case {
    const char* what;
    std::string file, xmlFile;
    uint16_t model;
    uint8_t want;
    bool withKey = true;
  } cases[] = {
      {"wrong model", Image("other.bin", 0x7B41), xml, 0x7B40, UPD_MODELID_ERROR},
      {"truncated", folder.Put("trunc.bin", truncated), xml, 0x7B40, UPD_FILE_ERROR},
      {"bad padding", folder.Put("pad.bin", badPad), xml, 0x7B40, UPD_FILE_ERROR},
      {"fifo", fifo, xml, 0x7B40, UPD_FILE_ERROR},
      {"outside the upload area", outside, xml, 0x7B40, UPD_FILE_ERROR},
      {"dot-dot", (folder.dir / "up" / ".." / "outside.bin").string(), xml, 0x7B40,
       UPD_FILE_ERROR},
      {"link", link, xml, 0x7B40, UPD_FILE_ERROR},
      {"empty", folder.Put("empty.bin", {}), xml, 0x7B40, UPD_FILE_ERROR},
      {"no xml remark", good, folder.PutText("bad.xml", "<Root></Root>"), 0x7B40, UPD_XML_ERROR},
      {"no key file", good, xml, 0x7B40, UPD_FILE_ERROR, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Configure(c.withKey);
    cards.sentFuncs.clear();
    auto e = Entry(c.model, 20, 5, c.file, c.xmlFile);
    e.slot_num = 1;
    EXPECT_EQ(1, mgr.Upgrade_Handle(e));
    EXPECT_EQ(c.want, e.result[0]);
    EXPECT_TRUE(cards.sentFuncs.empty());
  }
}

TEST_F(UpgradeTest, SlotsOutOfRangeAreRefusedOnTheirOwn) {
  std::string out = Image("out.bin", 0x7B40);
  mgr.AddCfgFile(Entry(0x7B40, 20, 5, out, xml));
  mgr.AddCfgFile(Entry(0x7B40, 61, 5, out, xml));
  mgr.AddCfgFile(Entry(0x7B40, 255, 5, out, xml));
  ASSERT_EQ(3, mgr.get_upgrade_listsize());
  EXPECT_EQ(1, At(0).slot_num);
  RunAll();
  EXPECT_EQ(UPD_SUCCESS, At(0).result[0]);
  EXPECT_EQ(UPD_INFO_ERROR, At(1).result[0]);
  EXPECT_EQ(UPD_INFO_ERROR, At(2).result[0]);
  EXPECT_EQ(0u, cards.cards.count(61));
  EXPECT_EQ(0u, cards.cards.count(255));
}

TEST_F(UpgradeTest, ErasingRestartsTheWaitButACardStuckErasingEndsWithinTheCap) {
  std::string out = Image("out.bin", 0x7B40);
  auto e = Entry(0x7B40, 20, 5, out, xml);
  e.slot_num = 1;
  cards.card(20).eraseBusy = 3;
  EXPECT_EQ(0, mgr.Upgrade_Handle(e));
  EXPECT_EQ(UPD_SUCCESS, e.result[0]);
  EXPECT_EQ(4, cards.card(20).erases);

  cards.answerMs = 500;  // each "still erasing" answer takes half a second
  for (int slots : {1, 2}) {
    SCOPED_TRACE(slots);
    BUSL_UpgradeCfgInfo s = Entry(0x7B40, 20, 5, out, xml);
    s.slot_num = static_cast<uint8_t>(slots);
    s.slot_list[1] = 22;
    cards.card(20) = FakeUpgradeCard{};
    cards.card(20).eraseBusy = -1;
    cards.card(22) = FakeUpgradeCard{};
    int64_t t0 = cards.now;
    mgr.Upgrade_Handle(s);
    int64_t took = cards.now - t0;
    EXPECT_EQ(UPD_TIMEOUT, s.result[0]);
    EXPECT_LE(took, 10 * 40000 + 10000);  // the cap, then the other card's chunks
    EXPECT_GE(took, 10 * 40000);
    if (slots == 2) {
      EXPECT_EQ(UPD_SUCCESS, s.result[1]);
      EXPECT_EQ(plain["out.bin"], cards.card(22).image);
    }
  }
}

TEST_F(UpgradeTest, CardsThatReportTheirOwnProgress) {
  struct Case {
    const char* what;
    uint16_t model;
    bool never, fails;
    uint8_t want;
  } cases[] = {
      {"completes", 0x7B47, false, false, UPD_SUCCESS},
      {"never completes", 0x7B47, true, false, UPD_TIMEOUT},
      {"reports failure", 0x7B47, false, true, UPD_TIMEOUT},
      {"input chip 2 completes", 0x7B05, false, false, UPD_SUCCESS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = Image("p.bin", c.model);
    uint8_t slot = c.model == 0x7B47 ? 60 : 5;
    cards.card(slot) = FakeUpgradeCard{};
    cards.card(slot).neverCompletes = c.never;
    cards.card(slot).failsStatus = c.fails;
    auto e = Entry(c.model, slot, 2, img, xml);
    e.slot_num = 1;
    int64_t t0 = cards.now;
    mgr.Upgrade_Handle(e);
    EXPECT_EQ(c.want, e.result[0]);
    EXPECT_GT(cards.card(slot).statusReads, 0);
    EXPECT_LE(cards.now - t0, 125000);
    if (c.want == UPD_SUCCESS) EXPECT_EQ(100, e.percent);
  }
}

TEST_F(UpgradeTest, RefusedChunkAndMissingGroupCodeAreFailures) {
  std::string out = Image("out.bin", 0x7B40);
  auto e = Entry(0x7B40, 20, 5, out, xml);
  e.slot_num = 1;
  cards.card(20).refuseChunk = 2;
  EXPECT_EQ(1, mgr.Upgrade_Handle(e));
  EXPECT_EQ(UPD_SUB_ERROR, e.result[0]);

  cards.noFreeGroup = true;
  cards.sentFuncs.clear();
  auto g = Entry(0x7B40, 20, 5, out, xml);
  g.slot_num = 2;
  g.slot_list[1] = 22;
  EXPECT_EQ(1, mgr.Upgrade_Handle(g));
  EXPECT_EQ(UPD_GROUP_ERROR, g.result[0]);
  EXPECT_EQ(UPD_GROUP_ERROR, g.result[1]);
  EXPECT_TRUE(cards.sentFuncs.empty());
}

TEST_F(UpgradeTest, GroupMembersThatDoNotConfirmAChunkFail) {
  std::string out = Image("out.bin", 0x7B40);
  for (uint8_t slot : {20, 22, 24}) mgr.AddCfgFile(Entry(0x7B40, slot, 5, out, xml));
  cards.card(22).busyChunk = 1;
  RunAll();
  EXPECT_EQ(UPD_SUCCESS, At(0).result[0]);
  EXPECT_EQ(UPD_TIMEOUT, At(0).result[1]);
  EXPECT_EQ(UPD_SUCCESS, At(0).result[2]);
  EXPECT_EQ(plain["out.bin"], cards.card(24).image);
  EXPECT_EQ(768u, cards.card(22).image.size());  // left the group at its gap

  // A chunk the link refused for the whole group reached nobody: no card is upgraded.
  BUSL_InitFWUpgradeModel(&mgr);
  for (uint8_t slot : {20, 22}) mgr.AddCfgFile(Entry(0x7B40, slot, 5, out, xml));
  cards.card(22) = FakeUpgradeCard{};
  cards.groupWrites = 0;
  cards.groupErrorAt = 4;  // information, remark, erase, chunk 0, then chunk 1
  RunAll();
  EXPECT_EQ(UPD_TIMEOUT, At(0).result[0]);
  EXPECT_EQ(UPD_TIMEOUT, At(0).result[1]);
}

TEST_F(UpgradeTest, AuxBoardAndBackBoardGoLastToTheirFixedSlots) {
  std::string aux = Image("aux.bin", 0x7B87);
  std::string mcu = Image("mcu.bin", 0x7B88);
  std::string out = Image("out.bin", 0x7B40);
  mgr.AddCfgFile(Entry(0x7B87, 0, 1, aux, xml));
  mgr.AddCfgFile(Entry(0x7B88, 0, 1, mcu, xml));
  mgr.AddCfgFile(Entry(0x7B40, 20, 5, out, xml));
  int64_t t0 = cards.now;
  RunAll();
  EXPECT_EQ(plain["aux.bin"], cards.card(202).image);
  EXPECT_EQ(plain["mcu.bin"], cards.card(203).image);
  EXPECT_GT(cards.uartWrites, 0);
  EXPECT_GT(cards.auxWrites, 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(UPD_SUCCESS, At(i).result[0]);
  // The output card first, then the aux board; its chip 1 is followed by the PHY reset wait.
  EXPECT_GE(cards.now - t0, mgr.timing.auxPhyResetDelayMs + mgr.timing.endWaitMs);
}

TEST_F(UpgradeTest, MainControlFilesAreCopiedOncePerRun) {
  std::filesystem::create_directories(folder.dir / "up" / "ctrl");
  std::string f = folder.PutText("ctrl/app.bin", "main control image");
  folder.PutText("ctrl/readme.txt", "notes");
  mgr.AddCfgFile(Entry(0x751E, 0, 1, f, ""));
  mgr.AddCfgFile(Entry(0x751E, 0, 2, f, ""));
  RunAll();
  EXPECT_TRUE(std::filesystem::exists(folder.dir / "ctrl_copy" / "readme.txt"));
  EXPECT_EQ(UPD_SUCCESS, At(0).result[0]);
  EXPECT_EQ(100, At(1).percent);
  EXPECT_TRUE(cards.sentFuncs.empty());

  // A link leading out of the folder refuses the copy.
  std::filesystem::create_symlink("/etc/passwd", folder.dir / "up" / "ctrl" / "pw");
  BUSL_InitFWUpgradeModel(&mgr);
  mgr.AddCfgFile(Entry(0x751E, 0, 1, f, ""));
  RunAll();
  EXPECT_EQ(UPD_FILE_ERROR, At(0).result[0]);
}

TEST_F(UpgradeTest, ReportShowsEachCardsSectionsInChipOrder) {
  std::string a = Image("a.bin", 0x7B40, 3000, 1);
  std::string b = Image("b.bin", 0x7B40, 2000, 2);
  EXPECT_EQ(nullptr, mgr.report_list());
  mgr.jsonDevArray.reset(MIO_JSON_Parse(
      R"([{"outputCard":[{"modelId":31552,"slotId":20,"sections":[]},)"
      R"({"modelId":31552,"slotId":22,"sections":[]}],"processStatus":7}])"));
  for (uint8_t slot : {20, 22}) {
    mgr.AddCfgFile(Entry(0x7B40, slot, 6, b, xml));
    mgr.AddCfgFile(Entry(0x7B40, slot, 5, a, xml));
  }
  cards.card(22).silent = true;
  RunAll();
  MIO_JSONPtr r(mgr.report_list());
  ASSERT_TRUE(r);
  MIO_JSON* item = MIO_JSON_GetArrayItem(r.get(), 0);
  EXPECT_EQ(0, MIO_JSON_GetObjectItemInt(item, "processStatus"));
  EXPECT_EQ(100, MIO_JSON_GetObjectItemInt(item, "totalRate"));
  MIO_JSON* outs = MIO_JSON_GetObjectItem(item, "outputCard");
  for (int i = 0; i < 2; ++i) {
    MIO_JSON* secs = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(outs, i), "sections");
    ASSERT_EQ(2, MIO_JSON_GetArraySize(secs));
    EXPECT_EQ(5, MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(secs, 0), "code"));
    EXPECT_EQ(6, MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(secs, 1), "code"));
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(i == 0 ? UPD_SUCCESS : UPD_TIMEOUT,
                MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(secs, k), "result"));
  }
}

}  // namespace
