// Background list and background images: ids, record files, storing uploads with the real
// image tools, refusals of bad uploads and failing tools, and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/background/BUSL_ImageTools.h"
#include "support/BkgFixture.h"
#include "MIO/MIO_JSON.h"

namespace {

namespace fs = std::filesystem;
using bkgtest::InstallFixture;

MIO_JSONPtr Request(int id, const std::string& file) {
  std::string text = "{\"bkgId\":" + std::to_string(id) +
                     ",\"general\":{\"name\":\"x\"},\"data\":{\"image\":{\"fileName\":\"" + file +
                     "\"}}}";
  return MIO_JSONPtr(MIO_JSON_Parse(text.c_str()));
}

class BkgList : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    list = BUSL_CreateBKGListManageStruct();
    list->Init("./data/BKGList/");
  }
  BUSL_BKGManage* Add(int want, const std::string& upload, int* id = nullptr) {
    int got = -5;
    auto req = Request(want, upload);
    BUSL_BKGManage* b = list->AddBKG(req.get(), &got);
    if (id) *id = got;
    return b;
  }
  std::unique_ptr<BUSL_BKGListManage> list;
};

TEST(BkgIdentify, ParsesWidthAndHeightOnly) {
  struct Case {
    const char* out;
    bool ok;
    uint32_t w, h;
  } cases[] = {
      {"1920 1080", true, 1920, 1080},
      {"65536 8192\n", true, 65536, 8192},
      {"70000 10", false, 0, 0},
      {"100 8193", false, 0, 0},
      {"0 10", false, 0, 0},
      {"12", false, 0, 0},
      {"", false, 0, 0},
      {"12 x12", false, 0, 0},
      {"-12 12", false, 0, 0},
      {"12 12 extra", false, 0, 0},
      {"99999999999 1", false, 0, 0},
      // A full identify line (the name in it may hold blanks) is not a size.
      {"my pic.png PNG 1920x1080 1920x1080+0+0 8-bit sRGB", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(ParseIdentifySize(c.out, &w, &h), c.ok) << c.out;
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

TEST(BkgFileNames, OnlyCanonicalRecordNames) {
  EXPECT_EQ(BUSL_ParseBKGFileName("bkg3.json"), 3);
  EXPECT_EQ(BUSL_ParseBKGFileName("bkg0.json"), 0);
  EXPECT_EQ(BUSL_ParseBKGFileName("bkg1024.json"), 1024);
  for (const char* bad : {"bkg03.json", "bkg1025.json", "bkg.json", "bkg3.json.bak", "notes.txt",
                          "bkg-1.json", "bkgx.json"})
    EXPECT_EQ(BUSL_ParseBKGFileName(bad), -1) << bad;
}

TEST_F(BkgList, PngUploadIsConvertedAndStoredWithTheNextIdleId) {
  WriteText("./data/BKGList/bkg0.json", "{}");
  WriteText("./data/BKGList/bkg1.json", "{}");
  MakeImage(Upload("logo.png"), 64, 32, "xc:green");
  int id = -1;
  BUSL_BKGManage* b = Add(-1, Upload("logo.png"), &id);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(b->width, 64u);
  EXPECT_EQ(b->height, 32u);
  EXPECT_EQ(b->FileName(), "./data/BKGImage/logo.jpg");
  EXPECT_EQ(ImageSniffFormat("./data/BKGImage/logo.jpg"), "jpeg");
  EXPECT_FALSE(fs::exists(Upload("logo.png")));  // moved, not copied
  // Nothing but the stored image is left in the store.
  EXPECT_EQ(Listing("./data/BKGImage"), std::vector<std::string>{"logo.jpg"});

  auto rec = MIO_JSONPtr(MIO_JSON_FromFile("./data/BKGList/bkg2.json"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(rec.get(), "bkgId"), 2);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(rec.get(), "general"), "name"),
               "BKG-3");
  const MIO_JSON* image =
      MIO_JSON_GetObjectItem(MIO_JSON_GetObjectItem(rec.get(), "data"), "image");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(image, "width"), 64);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(image, "height"), 32);
}

TEST_F(BkgList, JpegUploadIsMovedAndSameNamesNeverOverwrite) {
  MakeImage(Upload("a.jpg"), 16, 16, "xc:red", "jpeg");
  ASSERT_NE(Add(5, Upload("a.jpg")), nullptr);
  MakeImage(Upload("a.jpg"), 8, 8, "xc:blue", "jpeg");
  int id = -1;
  BUSL_BKGManage* second = Add(-1, Upload("a.jpg"), &id);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(second->FileName(), "./data/BKGImage/a_1.jpg");
  EXPECT_EQ(list->SearchBKG(5)->FileName(), "./data/BKGImage/a.jpg");
  EXPECT_EQ(list->SearchBKG(5)->width, 16u);

  // Removing one keeps the other's picture.
  EXPECT_EQ(list->RemoveBKG(5), 1);
  EXPECT_FALSE(fs::exists("./data/BKGImage/a.jpg"));
  EXPECT_FALSE(fs::exists("./data/BKGList/bkg5.json"));
  EXPECT_TRUE(fs::exists("./data/BKGImage/a_1.jpg"));
  EXPECT_EQ(list->RemoveBKG(5), 0);
}

TEST_F(BkgList, IdsOutOfRangeOrTakenAreRefusedOrMoved) {
  MakeImage(Upload("p.jpg"), 4, 4, "xc:red", "jpeg");
  EXPECT_EQ(Add(1025, Upload("p.jpg")), nullptr);
  EXPECT_EQ(Add(-2, Upload("p.jpg")), nullptr);
  WriteText("./data/BKGList/bkg7.json", "{}");
  EXPECT_EQ(Add(7, Upload("p.jpg")), nullptr);  // its file exists
  EXPECT_TRUE(fs::exists(Upload("p.jpg")));

  // An id held by a background whose file went away: the lowest free id instead.
  ASSERT_NE(Add(300, Upload("p.jpg")), nullptr);
  fs::remove("./data/BKGList/bkg300.json");
  MakeImage(Upload("q.jpg"), 4, 4, "xc:red", "jpeg");
  int id = -1;
  ASSERT_NE(Add(300, Upload("q.jpg"), &id), nullptr);
  EXPECT_EQ(id, 0);
  // Ids above a byte stay whole.
  EXPECT_NE(list->SearchBKG(300), nullptr);
  EXPECT_EQ(list->SearchBKG(300 & 0xFF), nullptr);
}

TEST_F(BkgList, BadUploadsAreRefusedAndNothingIsStored) {
  MakeImage(Upload("keep.jpg"), 4, 4, "xc:red", "jpeg");
  ASSERT_NE(Add(0, Upload("keep.jpg")), nullptr);
  auto before = Listing("./data/BKGImage");

  WriteText(Upload("text.png"), "not an image at all");
  WriteText(Upload("fake.jpg"), std::string("\xFF\xD8\xFF", 3) + "garbage");
  MakeImage(Upload("tall.png"), 1, 8193, "xc:red");
  MakeImage(Elsewhere("out.png"), 4, 4, "xc:red");
  MakeImage(Upload("real.png"), 4, 4, "xc:red");
  fs::create_symlink(Upload("real.png"), Upload("link.png"));
  fs::create_symlink(Elsewhere("out.png"), Upload("escape.png"));
  fs::create_directories(Upload("dir.png"));
  fs::create_directories(Upload("sub"));
  const std::string dotdot = Upload("sub") + "/../real.png";

  for (const std::string& name :
       {Upload("text.png"), Upload("fake.jpg"), Upload("tall.png"),
        Elsewhere("out.png"), Upload("link.png"), Upload("escape.png"), Upload("dir.png"),
        dotdot, Upload("missing.png"), std::string(""), std::string("/etc/passwd"),
        std::string("./data/BKGImage/keep.jpg")}) {
    EXPECT_EQ(Add(-1, name), nullptr) << name;
    EXPECT_EQ(Listing("./data/BKGImage"), before) << name;
  }
  // The refused uploads are where they were; the stored background is untouched.
  EXPECT_TRUE(fs::exists(Upload("text.png")));
  EXPECT_TRUE(fs::exists(Elsewhere("out.png")));
  EXPECT_TRUE(fs::exists(Upload("real.png")));
  EXPECT_EQ(list->p_BKGListHead.size(), 1u);
  EXPECT_EQ(Listing("./data/BKGList"), std::vector<std::string>{"bkg0.json"});
}

TEST_F(BkgList, PicturesWiderThanTheLimitAreRefused) {
  // The local image policy cannot even make such a picture; the tool reports its size.
  MakeImage(Upload("wide.png"), 4, 4, "xc:red");
  Configure(R"({"identify":")" + Script("wide.sh", "printf '70000 10'") + "\"}");
  EXPECT_EQ(Add(-1, Upload("wide.png")), nullptr);
  EXPECT_TRUE(Listing("./data/BKGImage").empty());
  Configure(R"({"identify":")" + Script("ok.sh", "printf '65536 8192'") + "\"}");
  BUSL_BKGManage* b = Add(-1, Upload("wide.png"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 65536u);
}

TEST_F(BkgList, FailingOrHangingToolsRefuseTheUpload) {
  MakeImage(Upload("a.png"), 4, 4, "xc:red");
  struct Case {
    const char* name;
    std::string overrides;
  } cases[] = {
      {"identify missing", R"({"identify":"/nonexistent/identify"})"},
      {"identify fails", R"({"identify":")" + Script("fail.sh", "exit 1") + "\"}"},
      {"identify hangs", R"({"identify":")" + Script("hang.sh", "exec sleep 30") + "\"}"},
      {"convert fails", R"({"convert":")" + Script("cfail.sh", "exit 3") + "\"}"},
      {"convert hangs", R"({"convert":")" + Script("chang.sh", "exec sleep 30") + "\"}"},
  };
  BUSL_SetImageToolTimeoutMs(300);
  for (const auto& c : cases) {
    Configure(c.overrides);
    EXPECT_EQ(Add(-1, Upload("a.png")), nullptr) << c.name;
    EXPECT_TRUE(Listing("./data/BKGImage").empty()) << c.name;
    EXPECT_TRUE(Listing("./data/BKGList").empty()) << c.name;
    EXPECT_TRUE(fs::exists(Upload("a.png"))) << c.name;
  }
}

TEST_F(BkgList, LoadKeepsCanonicalRecordsAndNeverDeletesAStoredPicture) {
  MakeImage(Upload("a.jpg"), 10, 6, "xc:red", "jpeg");
  ASSERT_NE(Add(3, Upload("a.jpg")), nullptr);
  fs::copy_file("./data/BKGList/bkg3.json", "./data/BKGList/bkg03.json");
  WriteText("./data/BKGList/notes.txt", "hello");
  // A stored picture whose size cannot be read: kept, image and record, with its stored size.
  WriteText("./data/BKGImage/broken.jpg", "broken");
  WriteText("./data/BKGList/bkg4.json",
            R"({"bkgId":4,"general":{"name":"b"},"data":{"image":{"fileName":"./data/BKGImage/broken.jpg","width":7,"height":5}}})");
  // A record naming a file outside the store: dropped, the file is not touched.
  WriteText(Elsewhere("victim"), "precious");
  WriteText("./data/BKGList/bkg5.json",
            R"({"bkgId":5,"data":{"image":{"fileName":")" + Elsewhere("victim") + R"("}}})");
  // A record whose picture is gone: nothing is left to show, the record goes.
  WriteText("./data/BKGList/bkg6.json",
            R"({"bkgId":6,"data":{"image":{"fileName":"./data/BKGImage/gone.jpg","width":7,"height":5}}})");

  auto loaded = BUSL_CreateBKGListManageStruct();
  loaded->Init("./data/BKGList/");
  loaded->Load();
  ASSERT_EQ(loaded->p_BKGListHead.size(), 2u);
  ASSERT_NE(loaded->SearchBKG(3), nullptr);
  EXPECT_EQ(loaded->SearchBKG(3)->width, 10u);
  ASSERT_NE(loaded->SearchBKG(4), nullptr);
  EXPECT_EQ(loaded->SearchBKG(4)->width, 7u);
  EXPECT_EQ(loaded->SearchBKG(4)->height, 5u);
  EXPECT_TRUE(fs::exists("./data/BKGImage/broken.jpg"));
  EXPECT_TRUE(fs::exists("./data/BKGList/bkg4.json"));
  EXPECT_TRUE(fs::exists(Elsewhere("victim")));
  EXPECT_FALSE(fs::exists("./data/BKGList/bkg5.json"));
  EXPECT_FALSE(fs::exists("./data/BKGList/bkg6.json"));
  EXPECT_TRUE(fs::exists("./data/BKGList/bkg03.json"));  // not ours: left alone
}

TEST_F(BkgList, NamesWithBlanksAndNonAsciiTextKeepTheirPictureAndSizeOverARestart) {
  struct Case {
    int id;
    const char* upload;
    const char* stored;
    const char* format;
    int w, h;
  } cases[] = {
      {0, "Foyer Nord \xC3\xA4.jpg", "./data/BKGImage/Foyer Nord \xC3\xA4.jpg", "jpeg", 10, 6},
      // Converted: stored under the part before the first dot.
      {1, "\xE5\xA4\xA7\xE5\x8E\x85 2 x.png", "./data/BKGImage/\xE5\xA4\xA7\xE5\x8E\x85 2 x.jpg", "png", 12, 8},
  };
  for (const auto& c : cases) {
    MakeImage(Upload(c.upload), c.w, c.h, "xc:red", c.format);
    BUSL_BKGManage* b = Add(c.id, Upload(c.upload));
    ASSERT_NE(b, nullptr) << c.upload;
    EXPECT_EQ(b->FileName(), c.stored);
    EXPECT_EQ(b->width, static_cast<uint32_t>(c.w));
    // The size at start comes from the picture, not from the record.
    const std::string record = "./data/BKGList/bkg" + std::to_string(c.id) + ".json";
    auto rec = MIO_JSONPtr(MIO_JSON_FromFile(record.c_str()));
    ASSERT_TRUE(rec);
    MIO_JSON* image = MIO_JSON_GetObjectItem(MIO_JSON_GetObjectItem(rec.get(), "data"), "image");
    ASSERT_NE(image, nullptr);
    cJSON_SetNumberValue(cJSON_GetObjectItem(image, "width"), 1);
    cJSON_SetNumberValue(cJSON_GetObjectItem(image, "height"), 1);
    ASSERT_EQ(MIO_JSON_ToFile(record.c_str(), rec.get()), 1);
  }

  auto loaded = BUSL_CreateBKGListManageStruct();
  loaded->Init("./data/BKGList/");
  loaded->Load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload);
    BUSL_BKGManage* b = loaded->SearchBKG(c.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FileName(), c.stored);
    EXPECT_EQ(b->width, static_cast<uint32_t>(c.w));
    EXPECT_EQ(b->height, static_cast<uint32_t>(c.h));
    EXPECT_TRUE(fs::exists(c.stored));
    EXPECT_TRUE(fs::exists("./data/BKGList/bkg" + std::to_string(c.id) + ".json"));
  }
}

TEST_F(BkgList, UsedBackgroundsStayAndRenameTakesOnlyTheName) {
  MakeImage(Upload("a.jpg"), 4, 4, "xc:red", "jpeg");
  BUSL_BKGManage* b = Add(0, Upload("a.jpg"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BKG_UsedCnt(0), 0);  // never below 0
  EXPECT_EQ(b->BKG_UsedCnt(1), 1);
  EXPECT_EQ(list->RemoveBKG(0), 0);
  EXPECT_TRUE(fs::exists("./data/BKGImage/a.jpg"));
  EXPECT_EQ(b->BKG_UsedCnt(0), 0);

  auto rename = MIO_JSONPtr(MIO_JSON_Parse(
      R"({"bkgId":0,"general":{"name":"lobby"},"data":{"image":{"fileName":"/etc/passwd"}}})"));
  EXPECT_EQ(list->UpdateBKGGeneral(rename.get()), 1);
  EXPECT_EQ(b->FileName(), "./data/BKGImage/a.jpg");
  EXPECT_NE(ReadText("./data/BKGList/bkg0.json").find("lobby"), std::string::npos);
  EXPECT_EQ(ReadText("./data/BKGList/bkg0.json").find("passwd"), std::string::npos);
  EXPECT_EQ(list->RemoveBKG(0), 1);
  EXPECT_FALSE(fs::exists("./data/BKGImage/a.jpg"));
}

TEST_F(BkgList, ResizeGivesTopRowFirstBgraPixels) {
  MakeRedOverBlue(Upload("rb.png"), 40, 20);
  BUSL_BKGManage* b = Add(0, Upload("rb.png"));
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> px(8 * 4 * 4);
  ASSERT_EQ(b->BKG_Resize(8, 4, px.data()), 0);
  // BGRA: the first pixel is red (B low, R high), the last blue.
  EXPECT_LT(px[0], 0x40);
  EXPECT_GT(px[2], 0xC0);
  EXPECT_EQ(px[3], 0xFF);
  const uint8_t* last = &px[px.size() - 4];
  EXPECT_GT(last[0], 0xC0);
  EXPECT_LT(last[2], 0x40);
  // The temporary picture is gone.
  for (const auto& f : Listing(Dir() + "/board/tmp")) EXPECT_EQ(f.find("mw-cvt"), std::string::npos) << f;

  Configure(R"({"convert":"/nonexistent/convert"})");
  EXPECT_EQ(b->BKG_Resize(8, 4, px.data()), -1);
  fs::remove(b->FileName());
  EXPECT_EQ(b->BKG_Resize(8, 4, px.data()), 1);
}

TEST_F(BkgList, StreamWritesRawPixels) {
  MakeImage(Upload("s.png"), 3, 2, "xc:red");
  BUSL_BKGManage* b = Add(0, Upload("s.png"));
  ASSERT_NE(b, nullptr);
  std::string raw = Dir() + "/raw.bgra";
  ASSERT_EQ(b->BKG_toStream(b->FileName().c_str(), raw.c_str()), 0);
  EXPECT_EQ(fs::file_size(raw), 3u * 2u * 4u);
  EXPECT_EQ(b->BKG_toStream("./data/BKGImage/none.jpg", raw.c_str()), 1);
}

TEST(BkgPool, FourSegmentsMustBeConsecutive) {
  auto list = BUSL_CreateBKGListManageStruct();
  for (int i = 0; i < kBKGPoolEntries; ++i) list->paddr_pool[i].bind_sta = 1;
  for (int i : {31, 30, 28, 27}) list->paddr_pool[i].bind_sta = 255;
  EXPECT_EQ(list->Apply_DDR_EntryAddress(2, 9), 255);
  for (int i : {31, 30, 28, 27}) EXPECT_EQ(list->paddr_pool[i].bind_sta, 255) << i;

  auto fresh = BUSL_CreateBKGListManageStruct();
  EXPECT_EQ(fresh->Apply_DDR_EntryAddress(2, 9), 28);
  EXPECT_EQ(fresh->search_bkgIndex(2, 9), 28);
  EXPECT_EQ(fresh->Apply_DDR_EntryAddress(0, 4), 0);
  EXPECT_EQ(fresh->Apply_DDR_EntryAddress(0, 5), 1);
  EXPECT_EQ(fresh->search_bkgIndex(0, 5), 1);
  EXPECT_EQ(fresh->search_bkgIndex(0, 6), 255);
  EXPECT_EQ(fresh->Apply_DDR_EntryAddress(1, 5), 255);
}

}  // namespace
