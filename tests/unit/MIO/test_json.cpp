// The MIO_JSON wrapper: typed getters, building, printing and atomic file save.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks the JSON wrapper in two halves: reading and building trees in memory, and saving and
// loading them as files. Getter tests run tables of keys and compare both the returned value and
// the message printed on standard output. File tests work in a fresh temporary folder, and after a
// save that fails or is killed they look for two things: the old content must still be whole and
// no temporary file may remain. The write hook and the file sync switch apply to the whole
// process, so whoever changes them has to restore them.
MIO_JSONPtr Parse(const char* text) {
  MIO_JSONPtr tree(MIO_JSON_Parse(text));
  EXPECT_TRUE(tree) << text;
  return tree;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates an existing file and writes in place, unlike the save under test, so it serves to set
// up the old content. The parent folder must exist.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh temporary folder that is also the working directory for the test.
class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-json-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Remembered before the change so that TearDown can return. From here on, relative names in a
    // test land inside the temporary folder.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The hook outlives the test object, so it is cleared here even when a test stopped early on a
    // failed ASSERT.
    MIO_JSON_SetWriteHook(nullptr);
    // Step out of the folder before deleting it, otherwise the process would be left in a working
    // directory that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Names in the folder other than the given file (left-over temporary files).
  std::vector<std::string> Leftovers(const fs::path& folder, const std::string& keep) {
    std::vector<std::string> names;
    // Looks at one level only and compares the last path component. Folders are reported as well
    // as files.
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != keep) names.push_back(e.path().filename());
    return names;
  }
  fs::path dir_;
  fs::path old_cwd_;
};

}  // namespace

TEST(JsonGetters, ObjectItemIntResults) {
  auto obj = Parse(R"({"a":"5","A7":7,"n":null,"f":2.9,"big":1e20})");
  // Failures come back as negative numbers: -3 for a wrong type, -1 for a missing member and -2
  // for a null argument. A stored -1 therefore looks like a missing member, which is what the
  // checked getter in the next test avoids.
  struct Case { const char* key; int want; const char* message; } cases[] = {
      {"a", -3, "MIO_JSON_GetObjectItemInt type ERROR."},
      {"b", -1, "MIO_JSON_Assert ERROR,param = NULL."},
      {"a7", 7, nullptr},  // names are matched ignoring case
      {"n", -3, "MIO_JSON_GetObjectItemInt type ERROR."},
      {"f", 2, nullptr},  // truncated
      {"big", INT_MAX, nullptr},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(obj.get(), c.key), c.want) << c.key;
    // Output is captured for each call, so a successful lookup can also be shown to print nothing.
    std::string out = testing::internal::GetCapturedStdout();
    if (c.message) EXPECT_THAT(out, HasSubstr(c.message)) << c.key;
    else EXPECT_EQ(out, "") << c.key;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(nullptr, "a"), -2);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(obj.get(), nullptr), -2);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("MIO_JSON_Assert ERROR"));
}

TEST(JsonGetters, CheckedIntTellsFailureFromNegativeValues) {
  auto obj = Parse(R"({"neg":-1,"s":"x","f":1.5,"one":1.0,"big":3e9,"min":-2147483648})");
  int32_t v = 42;
  EXPECT_TRUE(MIO_JSON_TryGetObjectItemInt(obj.get(), "NEG", v));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(MIO_JSON_TryGetObjectItemInt(obj.get(), "one", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(MIO_JSON_TryGetObjectItemInt(obj.get(), "min", v));
  EXPECT_EQ(v, INT32_MIN);
  // 42 is a marker: a failed call must leave the caller's variable alone. 1.5 and 3e9 are refused
  // here, whereas the plain getter cuts a fraction off and limits a large value to INT_MAX.
  v = 42;
  for (const char* key : {"s", "f", "big", "missing"}) {
    EXPECT_FALSE(MIO_JSON_TryGetObjectItemInt(obj.get(), key, v)) << key;
    EXPECT_EQ(v, 42) << key;
  }
  EXPECT_FALSE(MIO_JSON_TryGetObjectItemInt(nullptr, "neg", v));
}

TEST(JsonGetters, BoolAndStr) {
  auto obj = Parse(R"({"t":true,"F":false,"one":1,"s":"text"})");
  struct Case { const char* key; int want; const char* message; } cases[] = {
      {"T", 1, nullptr},
      {"f", 0, nullptr},
      {"one", -1, "MIO_JSON_GetObjectItemBool type ERROR."},  // a number is not a boolean
      {"none", -1, "MIO_JSON_GetObjectItemBool string ERROR."},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MIO_JSON_GetObjectItemBool(obj.get(), c.key), c.want) << c.key;
    std::string out = testing::internal::GetCapturedStdout();
    if (c.message) EXPECT_THAT(out, HasSubstr(c.message)) << c.key;
    else EXPECT_EQ(out, "") << c.key;
  }
  EXPECT_EQ(MIO_JSON_GetObjectItemBool(nullptr, "t"), -1);

  const char* s = MIO_JSON_GetObjectItemStr(obj.get(), "S");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "text");
  // The result points into the tree, so it is valid only as long as obj and that member live, and
  // the caller must not free it.
  EXPECT_EQ(s, MIO_JSON_GetObjectItem(obj.get(), "s")->valuestring);  // not a copy
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_GetObjectItemStr(obj.get(), "one"), nullptr);
  EXPECT_EQ(MIO_JSON_GetObjectItemStr(obj.get(), "none"), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("MIO_JSON_GetObjectItemStr type ERROR."));
  EXPECT_THAT(out, HasSubstr("MIO_JSON_GetObjectItemStr string ERROR."));
}

TEST(JsonGetters, ArrayItemInt) {
  auto arr = Parse(R"([1,"x"])");
  // An index past the end is silent while a negative one prints a message, although both return
  // -1.
  struct Case { int index; int want; const char* message; } cases[] = {
      {0, 1, nullptr},
      {1, -1, "MIO_JSON_GetArrayItemInt type ERROR."},
      {2, -1, nullptr},
      {-1, -1, "MIO_JSON_GetArrayItemInt string ERROR."},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MIO_JSON_GetArrayItemInt(arr.get(), c.index), c.want) << c.index;
    std::string out = testing::internal::GetCapturedStdout();
    if (c.message) EXPECT_THAT(out, HasSubstr(c.message)) << c.index;
    else EXPECT_EQ(out, "") << c.index;
  }
  auto obj = Parse(R"({"a":1})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_GetArrayItemInt(obj.get(), 0), -1);  // not an array: silent
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(JsonBuild, StringsAreUtf8Checked) {
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The whole text is
  // replaced, not just the bad byte.
  MIO_JSONPtr bad(MIO_JSON_CreateString("\xC3\x28"));
  ASSERT_TRUE(bad);
  EXPECT_STREQ(bad->valuestring, "unknown!");
  // A valid three-byte character followed by "a". The literal is split because a hex escape would
  // otherwise take the "a" as another digit.
  MIO_JSONPtr good(MIO_JSON_CreateString("\xE4\xB8\xAD" "a"));
  EXPECT_STREQ(good->valuestring, "\xE4\xB8\xAD" "a");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_CreateString(nullptr), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("MIO_JSON_Assert ERROR"));
}

TEST(JsonBuild, ObjectMembersAddReplaceDetach) {
  MIO_JSONPtr obj(MIO_JSON_CreateObject());
  EXPECT_EQ(MIO_JSON_AddItemToObject(obj.get(), "Name", MIO_JSON_CreateNumber(1)), 1);
  EXPECT_EQ(MIO_JSON_AddItemToObject(obj.get(), "Name", MIO_JSON_CreateNumber(2)), 1);
  EXPECT_EQ(MIO_JSON_GetArraySize(obj.get()), 2);  // a duplicate is added, not replaced
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(obj.get(), "name"), 1);  // the first one is found
  EXPECT_EQ(MIO_JSON_HasKey(obj.get(), "NAME"), 1);
  EXPECT_EQ(MIO_JSON_HasKey(obj.get(), "other"), 0);

  MIO_JSONPtr fresh(MIO_JSON_CreateNumber(9));
  // The name differs in case, so nothing is replaced and the new item still belongs to the caller.
  // That is why get() is passed here and release() in the call that succeeds.
  EXPECT_EQ(MIO_JSON_ReplaceItemInObjectCaseSensitive(obj.get(), "name", fresh.get()), 0);
  EXPECT_EQ(fresh->string, nullptr);  // untouched, still the caller's
  EXPECT_EQ(MIO_JSON_ReplaceItemInObjectCaseSensitive(obj.get(), "Name", fresh.release()), 1);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(obj.get(), "Name"), 9);

  // Detaching ignores case, takes the first match (the one now holding 9) and gives it to the
  // caller. The second "Name" remains, hence a size of 1.
  MIO_JSONPtr detached(MIO_JSON_DetachItemFromObject(obj.get(), "NAME"));
  ASSERT_TRUE(detached);
  EXPECT_EQ(MIO_JSON_GetArraySize(obj.get()), 1);
  MIO_JSON_DeleteItemFromObject(obj.get(), "name");
  EXPECT_EQ(MIO_JSON_GetArraySize(obj.get()), 0);

  MIO_JSONPtr arr(MIO_JSON_CreateArray());
  MIO_JSON_AddItemToArray(arr.get(), MIO_JSON_CreateTrue());
  MIO_JSON_AddItemToArray(arr.get(), MIO_JSON_CreateFalse());
  // The head is the true value. The array closes up behind it, so the false value is at index 0
  // for the next deletion.
  MIO_JSONPtr head(MIO_JSON_TakeItemFromArrayHead(arr.get()));
  EXPECT_EQ(MIO_JSON_GetTypeFormItem(head.get()), MIO_JSON_TRUE);
  MIO_JSON_cJSON_DeleteItemFromArray(arr.get(), 0);
  EXPECT_EQ(MIO_JSON_GetArraySize(arr.get()), 0);
  EXPECT_EQ(MIO_JSON_GetArrayItem(arr.get(), -1), nullptr);

  auto a = Parse(R"({"x":[1,{"y":"z"}]})");
  MIO_JSONPtr copy(MIO_JSON_Copy(a.get()));
  EXPECT_EQ(MIO_JSON_Compare(a.get(), copy.get()), 1);
  auto b = Parse(R"({"X":[1,{"y":"z"}]})");
  // Comparison respects the case of names, unlike lookup: "x" and "X" make the trees different.
  EXPECT_EQ(MIO_JSON_Compare(a.get(), b.get()), 0);
  EXPECT_EQ(MIO_JSON_Copy(nullptr), nullptr);
}

TEST(JsonPrint, PreallocatedIsExactAtTheBoundary) {
  auto obj = Parse(R"({"key":"value","n":[1,2,3]})");
  MIO_JSONText text(MIO_JSON_PrintUnformatted(obj.get()));
  // The terminator counts: need is the text length plus one, and one byte less must be refused.
  const int need = static_cast<int>(strlen(text.get())) + 1;
  std::string buffer(static_cast<size_t>(need) + 8, '#');
  EXPECT_EQ(MIO_JSON_PrintPreallocated(obj.get(), buffer.data(), need - 1), 0);
  EXPECT_EQ(buffer[0], '#');  // nothing written when it does not fit
  EXPECT_EQ(MIO_JSON_PrintPreallocated(obj.get(), buffer.data(), need), 1);
  EXPECT_STREQ(buffer.c_str(), text.get());
  // The first byte behind the terminator still has its filling, so nothing was written beyond the
  // stated size.
  EXPECT_EQ(buffer[static_cast<size_t>(need)], '#');
  EXPECT_EQ(MIO_JSON_PrintPreallocated(obj.get(), buffer.data(), 0), 0);
  EXPECT_EQ(MIO_JSON_PrintPreallocated(nullptr, buffer.data(), need), 0);
  EXPECT_EQ(MIO_JSON_PrintPreallocated(obj.get(), nullptr, need), 0);
}

TEST(JsonFiledir, Table) {
  // The folder comes back without its final slash. "/x.json" and "x.json" both give an empty
  // string, so a file in the root is not told apart from one in the working folder.
  struct Case { const char* name; int result; const char* dir; } cases[] = {
      {"./data/x.json", 0, "./data"}, {"x.json", 0, ""}, {"/x.json", 0, ""},
      {"/a/b/c", 0, "/a/b"}, {"a/", 0, "a"},
  };
  char dir[256];
  for (const auto& c : cases) {
    EXPECT_EQ(MIO_GetFiledir(c.name, dir), c.result) << c.name;
    EXPECT_STREQ(dir, c.dir) << c.name;
  }
  EXPECT_EQ(MIO_GetFiledir(nullptr, dir), -1);
  EXPECT_EQ(MIO_GetFiledir("a", nullptr), -1);
  // 256 characters and a terminator need 257 bytes, one more than dir holds.
  std::string longdir = std::string(256, 'd') + "/f";
  EXPECT_EQ(MIO_GetFiledir(longdir.c_str(), dir), -1);
}

TEST_F(JsonFileTest, SaveCreatesFoldersAndWritesCompact) {
  auto obj = Parse("{ \"a\" : 1, \"b\" : { \"c\" : \"d\" } }");
  ASSERT_EQ(MIO_JSON_ToFile("./data/Sub/Deeper/x.json", obj.get()), 1);
  EXPECT_EQ(ReadFile("data/Sub/Deeper/x.json"), R"({"a":1,"b":{"c":"d"}})");
  // The owner needs read, write and search permission on a created folder, or later saves could
  // not place files in it.
  EXPECT_EQ(fs::status("data/Sub").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_TRUE(Leftovers("data/Sub/Deeper", "x.json").empty());
  ASSERT_EQ(MIO_JSON_ToFile("plain.json", obj.get()), 1);  // no folder part: the working one
  MIO_JSONPtr back(MIO_JSON_FromFile("plain.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(MIO_JSON_Compare(back.get(), obj.get()), 1);
}

TEST_F(JsonFileTest, SaveKeepsModeAndReplacesALinkInsteadOfWritingThroughIt) {
  auto obj = Parse(R"({"a":1})");
  WriteFile("private.json", "{}");
  chmod("private.json", 0600);
  ASSERT_EQ(MIO_JSON_ToFile("private.json", obj.get()), 1);
  // The mode of the existing file has to survive the save; a private file must not become readable
  // by others just because it was rewritten.
  EXPECT_EQ(fs::status("private.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  WriteFile("victim", "keep");
  fs::create_symlink("victim", "link.json");
  ASSERT_EQ(MIO_JSON_ToFile("link.json", obj.get()), 1);
  // Writing through the link would have changed "victim". The save puts a regular file in the
  // link's place instead.
  EXPECT_EQ(ReadFile("victim"), "keep");
  EXPECT_FALSE(fs::is_symlink("link.json"));
  EXPECT_EQ(ReadFile("link.json"), R"({"a":1})");
}

namespace {
int gWriteCalls = 0;
ssize_t ShortThenFail(int fd, const void* buf, size_t count) {
  // The first call really writes half of the data, so a partial file exists by the time the second
  // call reports a full disk.
  if (++gWriteCalls == 1) return write(fd, buf, count / 2);
  errno = ENOSPC;
  return -1;
}
// Reports no bytes and no error. A save loop that only checked for negative results would spin
// forever.
ssize_t ZeroProgress(int, const void*, size_t) { return 0; }
ssize_t OneByteAtATime(int fd, const void* buf, size_t count) {
  return write(fd, buf, count ? 1 : 0);
}
}  // namespace

TEST_F(JsonFileTest, FailedWriteLeavesTheOldFileWhole) {
  auto obj = Parse(R"({"new":"content that is long enough to be split"})");
  WriteFile("rec.json", R"({"old":1})");
  for (MIO_JSON_WriteFn hook : {&ShortThenFail, &ZeroProgress}) {
    // ShortThenFail acts by call number, so the counter starts again for each hook.
    gWriteCalls = 0;
    MIO_JSON_SetWriteHook(hook);
    testing::internal::CaptureStdout();
    EXPECT_EQ(MIO_JSON_ToFile("rec.json", obj.get()), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("file write error"));
    // The partial data went to another file, so the record still has its old text, and the next
    // line shows that the partial file was removed too.
    EXPECT_EQ(ReadFile("rec.json"), R"({"old":1})");
    EXPECT_TRUE(Leftovers(".", "rec.json").empty());
  }
  MIO_JSON_SetWriteHook(&OneByteAtATime);  // short writes that make progress are completed
  EXPECT_EQ(MIO_JSON_ToFile("rec.json", obj.get()), 1);
  EXPECT_EQ(ReadFile("rec.json"), R"({"new":"content that is long enough to be split"})");
}

TEST_F(JsonFileTest, UnwritableTargetsFailCleanly) {
  auto obj = Parse(R"({"a":1})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_ToFile("x.json", nullptr), 0);
  EXPECT_EQ(MIO_JSON_ToFile(nullptr, obj.get()), 0);
  fs::create_directory("adir");
  // Saving replaces files and links, but a folder under the target name makes it fail.
  EXPECT_EQ(MIO_JSON_ToFile("adir", obj.get()), 0);  // a folder is not replaced
  EXPECT_TRUE(fs::is_directory("adir"));
  WriteFile("file", "x");
  EXPECT_EQ(MIO_JSON_ToFile("file/sub.json", obj.get()), 0);  // folder cannot be made
  std::string longdir = std::string(300, 'd') + "/f.json";
  EXPECT_EQ(MIO_JSON_ToFile(longdir.c_str(), obj.get()), 0);
  testing::internal::GetCapturedStdout();
  // Leftovers skips "adir", so one remaining name means the failed saves left neither temporary
  // files nor new folders.
  EXPECT_EQ(Leftovers(".", "adir").size(), 1u);  // only "file"
}

TEST_F(JsonFileTest, LoadFailures) {
  WriteFile("bad.json", R"({"a":1,)");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_FromFile("bad.json"), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("cJSON_Parse error"));
  // A file that does not parse is left as it is, so its content can still be inspected.
  EXPECT_EQ(ReadFile("bad.json"), R"({"a":1,)");

  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_FromFile("missing.json"), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("file open error file name is missing.json"));

  WriteFile("empty.json", "");
  fs::create_directory("folder.json");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIO_JSON_FromFile("empty.json"), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile("folder.json"), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile(nullptr), nullptr);
  // The messages are captured only to keep them out of the test output; their text is not checked.
  testing::internal::GetCapturedStdout();

  // Trailing bytes after the value are ignored, as the request parser relies on.
  WriteFile("trail.json", R"({"a":2}garbage)");
  MIO_JSONPtr t(MIO_JSON_FromFile("trail.json"));
  ASSERT_TRUE(t);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(t.get(), "a"), 2);
}

TEST_F(JsonFileTest, OversizedFileIsRefused) {
  {
    std::ofstream out("huge.json", std::ios::binary);
    out << "{\"a\":\"";
    // Seeking past the end and writing leaves a hole, so the file exceeds the limit by 18 bytes
    // without the test writing megabytes. The surrounding block closes the stream before the load.
    out.seekp(static_cast<std::streamoff>(MIO_JSON_MAX_FILE_SIZE) + 16);
    out << "\"}";
  }
  EXPECT_EQ(MIO_JSON_FromFile("huge.json"), nullptr);
}

// A child rewrites the file in a loop and is killed at a random moment; whatever it left must
// parse and be one of the versions it wrote.
TEST_F(JsonFileTest, KilledWriterNeverLeavesATornFile) {
  MIO_JSON_SetFileSync(false);  // the kill, not power loss, is what this test exercises
  constexpr int kVersions = 4;
  auto version = [](int i) {
    MIO_JSONPtr obj(MIO_JSON_CreateObject());
    MIO_JSON_AddItemToObject(obj.get(), "version", MIO_JSON_CreateNumber(i));
    // Each version has its own length and letter: version 0 is 20000 times "a", version 3 is 41000
    // times "d". A mix of two versions could not equal either.
    MIO_JSON_AddItemToObject(obj.get(), "fill",
                             MIO_JSON_CreateString(std::string(20000 + i * 7000, 'a' + i).c_str()));
    return obj;
  };
  // The first version is saved before any child runs, so there is a complete file to load even
  // when a child is killed before finishing a save.
  ASSERT_EQ(MIO_JSON_ToFile("data/rec.json", version(0).get()), 1);
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit; the child runs until the parent kills it and never returns into the
      // test framework.
      for (unsigned i = 0;; ++i) MIO_JSON_ToFile("data/rec.json", version(i % kVersions).get());
    }
    // The delay follows from the round, so runs are repeatable: 500 microseconds in round 0, 1233
    // in round 1, and never above 4499. The modulo spreads the kills over different stages of a
    // save.
    usleep(static_cast<useconds_t>(500 + (round * 733) % 4000));
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child before the file is read, so no writer is active during the check.
    waitpid(child, &status, 0);

    MIO_JSONPtr back(MIO_JSON_FromFile("data/rec.json"));
    ASSERT_TRUE(back) << "round " << round;
    int v = MIO_JSON_GetObjectItemInt(back.get(), "version");
    // A missing version member gives -1 and stops here, before v is used to rebuild the expected
    // tree.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, kVersions);
    EXPECT_EQ(MIO_JSON_Compare(back.get(), version(v).get()), 1) << "round " << round;
  }
  MIO_JSON_SetFileSync(true);
}

// What a cut-off save leaves is removed at start; records, other dot files, the saves of
// another living process and links stay.
TEST_F(JsonFileTest, StaleTempFilesOfDeadSaversAreRemoved) {
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  // Until it is reaped, the exited child still occupies its pid and would count as existing.
  // Afterwards the number stands for a dead saver.
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), me = std::to_string(getpid());
  fs::create_directories("data/Screen0/Interface");
  fs::create_directories("outside");
  const std::string alive = std::to_string(getppid());
  // Our own pid: a previous boot's daemon may have had it.
  const std::vector<std::string> gone = {"data/.rec.json." + d + ".3.tmp",
                                         "data/Screen0/Interface/.OutInterface0.json." + d + ".0.tmp",
                                         "data/.rec.json." + me + ".1.tmp"};
  // Only names of the form dot, record name, pid, number, "tmp" qualify. "x" is not a pid, the two
  // names that begin with the pid have no record name, and the parent process is still running.
  const std::vector<std::string> kept = {"data/rec.json", "data/.rec.json." + alive + ".1.tmp",
                                         "data/.hidden", "data/.rec.json.x.3.tmp",
                                         "data/.." + d + ".tmp", "data/." + d + ".1.tmp",
                                         "outside/.rec.json." + d + ".3.tmp"};
  for (const auto& f : gone) WriteFile(f, "{\"half\":");
  for (const auto& f : kept) WriteFile(f, "{}");
  // The stale file in "outside" can be reached through this link, so it survives only if the
  // search does not enter linked folders.
  fs::create_symlink(fs::absolute("outside"), "data/linked");
  // The name fits and its pid is dead, but the entry is a link, and links are left alone.
  fs::create_symlink(fs::absolute("outside/.rec.json." + d + ".3.tmp"), "data/.link.json." + d + ".2.tmp");

  // The count covers exactly the entries of "gone", including the one two folders down, so the
  // search goes into real subfolders.
  EXPECT_EQ(MIO_JSON_RemoveStaleTempFiles("data"), 3);
  for (const auto& f : gone) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink("data/.link.json." + d + ".2.tmp"));
  EXPECT_EQ(MIO_JSON_RemoveStaleTempFiles("missing"), 0);
}
