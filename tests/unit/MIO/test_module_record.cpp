// Module registry, common-data record and the debug statistics file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "MIO/MIO_CommonData.h"
#include "MIO/MIO_DebugRecord.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Module.h"
#include "platform/Platform.h"

namespace {

// Never called in these tests; its address is the value that is looked up in the init table.
void NoopInit() {}

TEST(ModuleRegistry, KeepsTwentyAndRefusesTheRest) {
  // The registry is shared by the whole process, so entries may already exist; the loop fills only
  // the slots still free. The test leaves the table full, so a later test in the same process
  // cannot count on a free slot.
  int before = DAT_GetModuleCount();
  ASSERT_LE(before, MIO_MAX_MODULES);
  for (int i = before; i < MIO_MAX_MODULES; ++i) EXPECT_EQ(registerModule(NoopInit), 1);
  EXPECT_EQ(registerModule(NoopInit), 0);
  EXPECT_EQ(DAT_GetModuleCount(), MIO_MAX_MODULES);
  EXPECT_EQ(DAT_GetModuleInitTab()[MIO_MAX_MODULES - 1], &NoopInit);
}

class ModuleRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, hence a writable std::string and not a literal.
    std::string tmpl = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/mio_rec_XXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The configuration outlives a test, so the defaults are put back before the folder that
    // boardRoot may name is deleted.
    platform::Configure(platform::Settings{});
    MIO_DeleteDirectory(dir_.c_str());
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // code under test opens the file.
  void Write(const std::string& rel, const std::string& text) const {
    std::ofstream(P(rel), std::ios::binary) << text;
  }
  // Takes a full path, unlike Write, which takes one relative to dir_. A file that cannot be
  // opened reads as an empty string.
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ModuleRecordTest, CommonDataPrefersTheFileThenTheDefault) {
  Write("default.json", "{\"v\":1}");
  // data.json does not exist yet, so the value comes from the default, yet both names are kept in
  // the record.
  DAT_CommonDataPtr d = DAT_CommonData_new(P("default.json").c_str(), P("data.json").c_str());
  ASSERT_TRUE(d);
  EXPECT_EQ(cJSON_GetObjectItem(d->data.get(), "v")->valueint, 1);
  EXPECT_EQ(d->fileName, P("data.json"));
  EXPECT_EQ(d->defaultFileName, P("default.json"));

  Write("data.json", "{\"v\":2}");
  d = DAT_CommonData_new(P("default.json").c_str(), P("data.json").c_str());
  ASSERT_TRUE(d);
  EXPECT_EQ(cJSON_GetObjectItem(d->data.get(), "v")->valueint, 2);

  // A data file that exists but does not parse gives an empty result; the valid default.json is
  // not used in its place.
  Write("data.json", "{broken");
  EXPECT_FALSE(DAT_CommonData_new(P("default.json").c_str(), P("data.json").c_str()));
  EXPECT_FALSE(DAT_CommonData_new(P("none1").c_str(), P("none2").c_str()));
  EXPECT_FALSE(DAT_CommonData_new(nullptr, nullptr));
}

TEST_F(ModuleRecordTest, StatisticsByBucketAppendedToTheStatisticsFile) {
  platform::Settings s;
  s.boardRoot = dir_;
  platform::Configure(s);
  ASSERT_EQ(mkdir(P("tmp").c_str(), 0700), 0);

  // The first argument picks the bucket by its lower bound: 7 falls in Up5, 25000 in Up20000, and
  // both 1000 and 1999 in Up1000. Values below 5, even -3, land in Up1. The next two form the hex
  // code, so 1 and 2 print as 0x0102. The last selects the line: 1 and 3 give Read, 0 and 2 give
  // Write.
  processRecord(7, 1, 2, 1);
  processRecord(7, 1, 2, 1);
  processRecord(-3, 0xA0, 0x0B, 3);
  processRecord(4, 0xA0, 0x0B, 3);
  processRecord(25000, 1, 2, 2);
  processRecord(1000, 0x10, 0x01, 0);
  processRecord(1999, 0x0F, 0x01, 0);
  ASSERT_EQ(saveRecordToFile(), 1);
  // Codes within a bucket come out in ascending order: 0x0f01 precedes 0x1001 although it was
  // recorded later.
  const std::string want =
      "222 Read -- : Up1:[0xa00b(2),],Up5:[0x0102(2),],\n"
      "222 Write -- : Up1000:[0x0f01(1),0x1001(1),],Up20000:[0x0102(1),],\n";
  const std::string file = P("tmp/log_statistic.txt");
  EXPECT_EQ(Read(file), want);
  // Saving does not clear the counters, so a second save writes the same two lines again.
  ASSERT_EQ(saveRecordToFile(), 1);
  EXPECT_EQ(Read(file), want + want);  // appended, not replaced
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the fixed name is not written through.
  Write("victim", "keep");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(P("victim").c_str(), file.c_str()), 0);
  EXPECT_EQ(saveRecordToFile(), 0);
  EXPECT_EQ(Read(P("victim")), "keep");
}

TEST_F(ModuleRecordTest, PrintfToFileAppendsLines) {
  std::string f = P("daemon.log");
  EXPECT_EQ(printf_to_file(f.c_str(), "slot %d %s", 21, "offline"), 1);
  // Long enough to show that the text is not cut at a small fixed buffer.
  std::string longText(5000, 'x');
  EXPECT_EQ(printf_to_file(f.c_str(), "%s", longText.c_str()), 1);
  EXPECT_EQ(Read(f), "slot 21 offline\n" + longText + "\n");
  EXPECT_EQ(printf_to_file(P("no/such/dir").c_str(), "x"), 0);
  EXPECT_EQ(printf_to_file(nullptr, "x"), 0);
}

}  // namespace
