// Factory reset of the state tree: what each marker case deletes and keeps.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BUS/BUS_FactoryReset.h"

namespace fs = std::filesystem;

namespace {

// A state tree beside a folder outside it that links point into.
class FactoryResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "reset-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    outside_ = root_ / "outside";
    fs::create_directories(data_);
    fs::create_directories(outside_ / "dir");
    Touch(outside_ / "keep.json");
    Touch(outside_ / "dir" / "inner.json");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "{}";
  }

  // Entries: "name" a file, "name/" a folder, "name>target" a link to outside/target.
  void Lay(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      if (auto arrow = e.find('>'); arrow != std::string::npos) {
        fs::create_directories((data_ / e.substr(0, arrow)).parent_path());
        fs::create_symlink(outside_ / e.substr(arrow + 1), data_ / e.substr(0, arrow));
      } else if (e.back() == '/') {
        fs::create_directories(data_ / e);
      } else {
        Touch(data_ / e);
      }
    }
  }

  // Every path below dir, links listed but not followed; folders end with '/'.
  static std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
      std::string rel = it->path().lexically_relative(dir).string();
      if (it->is_symlink()) rel += "@";
      else if (it->is_directory()) rel += "/";
      out.insert(rel);
    }
    return out;
  }

  fs::path root_, data_, outside_;
};

// A tree holding a bit of everything the state folder can hold.
const std::vector<std::string> kTree = {
    "Input/input0/input.json",  "ScreenList/Screen0/screen.json", "preset/presetConfig.json",
    "layerCellList.json",       "edid/edid0.txt",                 "myedid.bin",
    "BKGImage/a.png",           "BKGList/bkg0.json",              "language/Language.json",
    "Device/device.json",       "Device/deviceCom.json",          "Device/deviceCom.json.bak",
    "Device/Slot/Slot1/Slot1.json", "Device/.private",           "OldDevice.json",
    ".hidden",                  ".hiddendir/x.json",              "Output/",
};

const std::set<std::string> kOutside = {"keep.json", "dir/", "dir/inner.json"};

}  // namespace

TEST_F(FactoryResetTest, NoMarkerTouchesNothing) {
  Lay(kTree);
  const auto before = Listing(data_);
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::None);
  EXPECT_EQ(Listing(data_), before);
}

TEST_F(FactoryResetTest, LoneFullResetMarkerIsRemovedAndNothingElse) {
  Lay(kTree);
  const auto before = Listing(data_);
  Lay({"restore_factory_edid"});
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::None);
  EXPECT_EQ(Listing(data_), before);
  // A later settings-only request stays settings-only.
  Lay({"restore_factory"});
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::SettingsOnly);
  EXPECT_TRUE(fs::exists(data_ / "edid/edid0.txt"));
}

TEST_F(FactoryResetTest, SettingsOnlyKeepsByNameSubstring) {
  Lay(kTree);
  Lay({"restore_factory"});
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::SettingsOnly);
  const std::set<std::string> expected = {
      "edid/", "edid/edid0.txt", "myedid.bin", "BKGImage/", "BKGImage/a.png", "BKGList/",
      "BKGList/bkg0.json", "language/", "language/Language.json", "Device/",
      "Device/deviceCom.json", "Device/deviceCom.json.bak", "Device/.private", "OldDevice.json",
      ".hidden", ".hiddendir/", ".hiddendir/x.json"};
  EXPECT_EQ(Listing(data_), expected);
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::None) << "marker consumed";
}

TEST_F(FactoryResetTest, BothMarkersDeleteEverythingButDotNames) {
  Lay(kTree);
  Lay({"restore_factory", "restore_factory_edid"});
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::Full);
  const std::set<std::string> expected = {".hidden", ".hiddendir/", ".hiddendir/x.json"};
  EXPECT_EQ(Listing(data_), expected);
  EXPECT_EQ(BUS_FactoryReset(data_.string() + "/"), BUS_ResetKind::None) << "markers consumed";
}

TEST_F(FactoryResetTest, LinksAreRemovedNeverFollowed) {
  struct Case {
    const char* name;
    std::vector<std::string> markers;
    std::vector<std::string> links;
    std::set<std::string> expected;
  } cases[] = {
      {"full", {"restore_factory", "restore_factory_edid"},
       {"Input>dir", "ScreenList/Screen0/link>dir", "file>keep.json"}, {}},
      {"settings", {"restore_factory"},
       {"Input>dir", "ScreenList/Screen0/link>dir", "file>keep.json", "edidlink>dir"},
       {"edidlink@"}},
      // A Device entry that is a link is kept by its name but not cleared through.
      {"device link", {"restore_factory"}, {"Device>dir"}, {"Device@"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    Lay(c.links);
    Lay(c.markers);
    BUS_FactoryReset(data_.string() + "/");
    EXPECT_EQ(Listing(data_), c.expected) << c.name;
    EXPECT_EQ(Listing(outside_), kOutside) << c.name;
  }
}

TEST_F(FactoryResetTest, MissingStateFolderIsNoReset) {
  EXPECT_EQ(BUS_FactoryReset((root_ / "nowhere/").string()), BUS_ResetKind::None);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}
