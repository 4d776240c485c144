// Source-detection debug log: the switch file, the change filter and the event lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BUSL/BUSL_Debug.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using test_support::LogCapture;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about absence ask fs::exists.
std::string ReadText(const fs::path& p) {
  return std::string(std::istreambuf_iterator<char>(std::ifstream(p).rdbuf()), {});
}

// SetUp makes only the temporary directory. The log folder below it is left out, so a test can
// choose between creating it and letting the log do so.
class SourceDetectionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mw-srcdet-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The closing slash is needed because file names are appended directly.
  std::string Folder() const { return (dir_ / "log" / "debug").string() + "/"; }
  // Replaces the whole file with the two switch lines. The folder must exist already, as an
  // ofstream creates no directories.
  void Switches(bool on, bool up) {
    std::ofstream(Folder() + "config", std::ios::trunc)
        << "source detection switch:" << (on ? "true" : "false") << "\nsource detection up:"
        << (up ? "true" : "false") << "\n";
  }
  // The event lines without their time stamps.
  std::vector<std::string> Events() const {
    // A line such as "2024-01-02 03-04-05:slot03-07 down" is cut to "slot03-07 down". A line
    // without a stamp gets a prefix instead, so a lost stamp shows up as a difference.
    std::vector<std::string> out;
    std::istringstream in(ReadText(Folder() + "source-detection.txt"));
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}:(.*)$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      out.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "unstamped " + line);
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(SourceDetectionLogTest, WithoutASwitchFileTheFirstCallMakesItAndRecordsNothing) {
  BUSL_SourceDetectionLog log(Folder());
  log.Observe(3, 7, 0);
  EXPECT_EQ(ReadText(Folder() + "config"),
            "source detection switch:false\nsource detection up:false\n"
            "------------------------------------------------------------------\n"
            "whether to turn on the check switch :false is close ,true is open!\n"
            "whether to turn on the up switch :false is close ,true is open!\n");
  EXPECT_FALSE(fs::exists(Folder() + "source-detection.txt"));
  EXPECT_EQ(fs::status(Folder() + "config").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(SourceDetectionLogTest, ChangesAreRecordedAsTheSwitchesSay) {
  // A position starts as down, so a first 0 writes nothing. In the last case 1 gives up, the
  // second 1 nothing, 0 gives down, the second 0 nothing, the unknown 7 nothing, and the final 1
  // gives up.
  struct Case {
    const char* what;
    bool up;
    std::vector<int> states;  // of slot 3 position 7
    std::vector<std::string> lines;
  } cases[] = {
      {"up off: only the down line", false, {1, 0, 1},
       {"unstamped ------------power up first write-----------", "slot03-07 down"}},
      {"up on: warning", true, {0, 2},
       {"unstamped ------------power up first write-----------", "slot03-07 warning"}},
      {"repeats write nothing", true, {1, 1, 0, 0, 7, 1},
       {"unstamped ------------power up first write-----------", "slot03-07 up", "slot03-07 down",
        "slot03-07 up"}},
  };
  for (const Case& c : cases) {
    // Each case needs an empty event file and a new log object, since the object remembers the
    // last states.
    fs::remove_all(dir_ / "log");
    fs::create_directories(Folder());
    Switches(true, c.up);
    BUSL_SourceDetectionLog log(Folder());
    for (int s : c.states) log.Observe(3, 7, s);
    EXPECT_EQ(Events(), c.lines) << c.what;
  }
}

TEST_F(SourceDetectionLogTest, StatesSeenWhileOffAreNotWrittenWhenTurnedOn) {
  fs::create_directories(Folder());
  Switches(false, true);
  BUSL_SourceDetectionLog log(Folder());
  log.Observe(10, 0, 1);
  // Slot 60 and position 35 are the highest accepted values; 61 and 36 are refused in the next
  // test.
  log.Observe(60, 35, 2);
  EXPECT_FALSE(fs::exists(Folder() + "source-detection.txt"));
  // The same log object must notice the changed file. Slot 10 then repeats its remembered 1 and
  // stays silent, while slot 60 goes from 2 to 0 and is written as down.
  Switches(true, true);
  log.Observe(10, 0, 1);
  log.Observe(60, 35, 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "unstamped ------------power up first write-----------", "slot60-35 down"}));
}

TEST_F(SourceDetectionLogTest, OutOfRangePositionsAreRefused) {
  fs::create_directories(Folder());
  Switches(true, true);
  BUSL_SourceDetectionLog log(Folder());
  LogCapture capture;
  // Each call has one value just past its limit and the other valid, so both limits are tested
  // separately.
  log.Observe(61, 0, 1);
  log.Observe(0, 36, 1);
  EXPECT_TRUE(capture.Has(MIO_LOG_ERROR, "slot is 61,pos is 0;"));
  EXPECT_TRUE(capture.Has(MIO_LOG_ERROR, "slot is 0,pos is 36;"));
  EXPECT_FALSE(fs::exists(Folder() + "source-detection.txt"));
}

TEST_F(SourceDetectionLogTest, CallsFromSeveralThreadsWriteEachChangeOnce) {
  fs::create_directories(Folder());
  Switches(true, true);
  BUSL_SourceDetectionLog log(Folder());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log] {
      // All threads report on one position, so they compete for the same remembered state. How
      // many lines result depends on how the calls interleave, so no count is checked.
      for (int i = 0; i < 50; ++i) log.Observe(5, 1, i % 2);
    });
  for (auto& t : threads) t.join();
  // Every call is a change or a repeat of the state before it, in whatever order they met.
  const auto lines = Events();
  ASSERT_FALSE(lines.empty());
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << i;
}

TEST(SourceDetectionFiles, WriteAtTheStartKeepsTheRestAndReadIsBounded) {
  // The process id in the name keeps test runs at the same time from sharing the file.
  const fs::path f = fs::temp_directory_path() / ("mw-srcdet-file-" + std::to_string(getpid()));
  std::ofstream(f) << "0123456789\nabcdef\n";
  EXPECT_EQ(write_to_file(f.c_str(), "XY", false, false), 0);
  char buf[8];
  EXPECT_EQ(read_file(f.c_str(), buf, sizeof buf), 0);
  // The text and its line end replace the first three characters, 012, and the rest stays. Of
  // that, seven characters fit in the buffer of eight, with the last place for the terminating
  // zero.
  EXPECT_STREQ(buf, "XY\n3456");
  EXPECT_EQ(read_file(f.c_str(), nullptr, 8), -1);
  EXPECT_EQ(read_file(f.c_str(), buf, 0), -1);
  EXPECT_EQ(read_file("/nonexistent/x", buf, sizeof buf), -1);
  EXPECT_EQ(write_to_file("/nonexistent/x", "a", true, true), -1);
  fs::remove(f);
  // Despite its name the function returns the current time, in the form Events expects in front of
  // each line.
  EXPECT_TRUE(std::regex_match(GetData(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2})")));
}

}  // namespace
