// The font table: loading the font folders, installing and deleting custom fonts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BUSL/screen/BUSL_FontManage.h"
#include "MIO/MIO_JSON.h"
#include "support/BkgFixture.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class FontManageTest : public bkgtest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    fonts_ = busl_create_font_manage_struct();
    ASSERT_EQ(fonts_->init(), 0);
  }
  // A system font folder font_<n> holding file with the family name.
  void SystemFont(const std::string& folder, const char* file, const std::string& family) {
    const fs::path d = fs::path(Dir()) / "font" / "system" / folder;
    fs::create_directories(d);
    fs::copy_file(file, d / fs::path(file).filename());
    WriteText((d / "font_name").string(), family + "\n");
  }
  // Uploads a copy of a font file under name and installs it.
  int Create(const std::string& name, const char* file, uint8_t* id) {
    fs::copy_file(file, Upload(name), fs::copy_options::overwrite_existing);
    MIO_JSONPtr j(MIO_JSON_CreateObject());
    cJSON_AddStringToObject(j.get(), "path", Upload(name).c_str());
    return fonts_->font_create(j.get(), id);
  }
  std::unique_ptr<font_manage_t> fonts_;
};

TEST_F(FontManageTest, LoadFillsNumberedFoldersAndSkipsTheRest) {
  test_support::LogCapture log;
  SystemFont("font_3", kSans, "DejaVu Sans");
  SystemFont("font_40", kSans, "Too Far");
  SystemFont("fonts", kSans, "Not A Number");
  ASSERT_EQ(fonts_->load(), 0);
  font_info_t e;
  ASSERT_TRUE(fonts_->GetEntry(3, &e));
  EXPECT_EQ(e.n_id, 3);
  EXPECT_STREQ(e.arr_name, "DejaVu Sans");
  EXPECT_EQ(e.e_type, EN_FONT_TYPE_SYSTEM);
  EXPECT_EQ(fs::path(e.arr_path).filename(), "DejaVuSans.ttf");
  EXPECT_TRUE(log.Has(MIO_LOG_ERROR, "font_id error(40)"));
  int used = 0;
  for (int i = 0; i < kFontCount; ++i) used += fonts_->arr_font_info[i].n_id != kFontFree;
  EXPECT_EQ(used, 1);
}

TEST_F(FontManageTest, CreateInstallsAndReloadsWithBlanksInTheName) {
  SystemFont("font_0", kSans, "DejaVu Sans");
  ASSERT_EQ(fonts_->load(), 0);
  uint8_t id = 0;
  ASSERT_EQ(Create("Mono Schrift é.ttf", kMono, &id), 0);
  EXPECT_EQ(id, 1);  // the lowest free entry
  EXPECT_FALSE(fs::exists(Upload("Mono Schrift é.ttf")));  // the upload moved
  const fs::path folder = fs::path(Dir()) / "data" / "font" / "custom" / "font_1";
  EXPECT_TRUE(fs::exists(folder / "Mono Schrift é.ttf"));
  EXPECT_EQ(ReadText((folder / "font_name").string()), "DejaVu Sans Mono\n");
  // The copy asked about is gone from the font-configuration folder.
  EXPECT_FALSE(fs::exists(fs::path(Dir()) / "board" / "usr" / "share" / "fonts" / "myfont" / "Mono Schrift é.ttf"));

  // The same family again reuses its entry; a restart finds the font in its folder.
  ASSERT_EQ(Create("again.ttf", kMono, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(fs::exists(folder / "Mono Schrift é.ttf"));
  auto fresh = busl_create_font_manage_struct();
  fresh->init();
  fresh->load();
  font_info_t e;
  ASSERT_TRUE(fresh->GetEntry(1, &e));
  EXPECT_EQ(e.e_type, EN_FONT_TYPE_CUSTOM);
  EXPECT_STREQ(e.arr_name, "DejaVu Sans Mono");
  EXPECT_EQ(fs::canonical(e.arr_path), fs::canonical(folder / "again.ttf"));
}

TEST_F(FontManageTest, CreateRefusalsLeaveTableAndFoldersAlone) {
  test_support::LogCapture log;
  uint8_t id = 0;
  ASSERT_EQ(Create("mono.ttf", kMono, &id), 0);
  ASSERT_EQ(id, 0);
  const fs::path installed = fs::path(Dir()) / "data" / "font" / "custom" / "font_0" / "mono.ttf";

  struct Case {
    const char* what;
    std::string path;
    int rc;
    const char* logged;
  };
  WriteText(Upload("notafont.ttf"), "just text\n");
  WriteText(Elsewhere("outside.ttf"), "x");
  fs::copy_file(kSans, Elsewhere("sans.ttf"));
  fs::create_symlink(Elsewhere("sans.ttf"), Upload("link.ttf"));
  const Case cases[] = {
      {"missing file", Upload("nothing.ttf"), -3, "font %s is not exist"},
      {"not a font", Upload("notafont.ttf"), -3, "is not a font"},
      {"outside the upload area", Elsewhere("outside.ttf"), -3, "font %s is not exist"},
      {"link out of the upload area", Upload("link.ttf"), -3, "font %s is not exist"},
      {"path of 229 bytes", Upload(std::string(229 - Upload("").size() - 4, 'a') + ".ttf"), -4, "str is too long"},
  };
  ASSERT_EQ(cases[4].path.size(), 229u);
  fs::copy_file(kSans, cases[4].path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MIO_JSONPtr j(MIO_JSON_CreateObject());
    cJSON_AddStringToObject(j.get(), "path", c.path.c_str());
    id = 0;
    EXPECT_EQ(fonts_->font_create(j.get(), &id), c.rc);
    EXPECT_EQ(id, kFontFree);
    std::string expected = c.logged;
    const size_t s = expected.find("%s");
    if (s != std::string::npos) expected.replace(s, 2, c.path);
    EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(fs::exists(installed));
  for (int i = 1; i < kFontCount; ++i) EXPECT_EQ(fonts_->arr_font_info[i].n_id, kFontFree) << i;
  MIO_JSONPtr nopath(MIO_JSON_CreateObject());
  EXPECT_EQ(fonts_->font_create(nopath.get(), &id), -1);
}

TEST_F(FontManageTest, ALateLengthRefusalKeepsTheFontItWouldReplace) {
  uint8_t id = 0;
  ASSERT_EQ(Create("mono.ttf", kMono, &id), 0);
  const fs::path installed = fs::path(Dir()) / "data" / "font" / "custom" / "font_0" / "mono.ttf";
  // The same family again (entry 0), under a name short enough for the first checks whose
  // upload and target paths together are too long.
  const std::string name = std::string(120, 'm') + ".ttf";
  ASSERT_LE(name.size(), 176u);
  ASSERT_LE(Upload(name).size(), 228u);
  EXPECT_EQ(Create(name, kMono, &id), -4);
  EXPECT_EQ(id, kFontFree);
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(installed.parent_path() / "font_name"));
  EXPECT_TRUE(fs::exists(Upload(name)));
}

TEST_F(FontManageTest, FullTableRefusesANewFamily) {
  test_support::LogCapture log;
  for (int i = 0; i < kFontCount; ++i) {
    fonts_->arr_font_info[i].n_id = static_cast<uint8_t>(i);
    std::snprintf(fonts_->arr_font_info[i].arr_name, 256, "family %d", i);
  }
  uint8_t id = 0;
  EXPECT_EQ(Create("mono.ttf", kMono, &id), -2);
  EXPECT_EQ(id, kFontFree);
  EXPECT_TRUE(log.Has(MIO_LOG_ERROR, "fontList is enough"));
  EXPECT_TRUE(fs::exists(Upload("mono.ttf")));  // nothing moved
}

TEST_F(FontManageTest, DeleteRemovesFoldersAndFreesEntries) {
  uint8_t id = 0;
  ASSERT_EQ(Create("mono.ttf", kMono, &id), 0);
  ASSERT_EQ(Create("sans.ttf", kSans, &id), 0);
  ASSERT_EQ(id, 1);
  MIO_JSONPtr j(MIO_JSON_Parse(R"({"fontList":[{"id":0},{"id":1},{"id":77}]})"));
  ASSERT_EQ(fonts_->font_delete(j.get()), 0);
  const fs::path custom = fs::path(Dir()) / "data" / "font" / "custom";
  EXPECT_FALSE(fs::exists(custom / "font_0"));
  EXPECT_FALSE(fs::exists(custom / "font_1"));
  EXPECT_EQ(fonts_->arr_font_info[0].n_id, kFontFree);
  EXPECT_EQ(fonts_->arr_font_info[1].n_id, kFontFree);
  MIO_JSONPtr bad(MIO_JSON_Parse(R"({"fontList":[{"nope":1}]})"));
  EXPECT_EQ(fonts_->font_delete(bad.get()), -1);
}

TEST(FontTextHelpers, PathsAndSpaces) {
  EXPECT_EQ(get_file_name("/a/b/c d.ttf"), "c d.ttf");
  EXPECT_EQ(get_file_name("plain"), "plain");
  EXPECT_EQ(get_file_path("/a", "b"), "/a/b");
  EXPECT_EQ(get_file_path("/a/", "b"), "/a/b");
  EXPECT_EQ(del_head_tail_space("  Deja Vu  "), "Deja Vu");
  EXPECT_EQ(del_head_tail_space("   "), "");
}

}  // namespace
