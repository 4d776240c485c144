// A temporary install folder for the background tests: ./node/ templates, ./data/, a board
// root whose /tmp is the upload area, and small images made with the real image tools.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BUSL/background/BUSL_ImageTools.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"

namespace bkgtest {

namespace fs = std::filesystem;

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mw-bkg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::copy(fs::path(MW_SOURCE_DIR) / "runtime" / "node", dir_ / "node",
             fs::copy_options::recursive);
    fs::create_directories(dir_ / "data" / "BKGList");
    fs::create_directories(dir_ / "board" / "tmp");
    fs::create_directories(dir_ / "elsewhere");
    old_ = fs::current_path();
    fs::current_path(dir_);
    Configure("");
  }
  void TearDown() override {
    platform::Configure(platform::Settings{});
    BUSL_SetImageToolTimeoutMs(20000);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  void Configure(const std::string& overrides) {
    platform::Settings s;
    s.boardRoot = (dir_ / "board").string();
    platform::Configure(s, overrides);
  }

  // The upload folder (the board's /tmp) and a file name in it.
  std::string Upload(const std::string& name) const { return (dir_ / "board" / "tmp" / name).string(); }
  std::string Elsewhere(const std::string& name) const { return (dir_ / "elsewhere" / name).string(); }
  std::string Dir() const { return dir_.string(); }

  // An image made by convert from an ImageMagick description ("xc:red"), e.g. png:file.
  static void MakeImage(const std::string& file, int w, int h, const std::string& fill,
                        const std::string& format = "png") {
    auto r = platform::RunCommand({"/usr/bin/convert", "-size",
                                   std::to_string(w) + "x" + std::to_string(h), fill,
                                   format + ":" + file});
    ASSERT_EQ(r.exitStatus, 0) << file;
  }
  // A picture whose top half is red and bottom half blue.
  static void MakeRedOverBlue(const std::string& file, int w, int h) {
    auto r = platform::RunCommand(
        {"/usr/bin/convert", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:blue",
         "-fill", "red", "-draw",
         "rectangle 0,0 " + std::to_string(w - 1) + "," + std::to_string(h / 2 - 1), "png:" + file});
    ASSERT_EQ(r.exitStatus, 0);
  }
  static void WriteText(const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::trunc) << text;
  }
  static std::string ReadText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Files in a folder, dot names included.
  static std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // An executable script standing in for a tool.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string file = (dir_ / name).string();
    WriteText(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

 private:
  fs::path dir_, old_;
};

}  // namespace bkgtest
