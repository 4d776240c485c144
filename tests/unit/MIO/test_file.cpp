// File and directory functions, run inside a private temporary folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MIO/MIO_File.h"
#include "support/LogCapture.h"

namespace {

// Runs the MIO file and directory functions against real files, links and permissions, mostly
// through a fixture that gives each test its own temporary directory. SetUp stores the directory's
// path in root_, and the helpers build paths below it, so a test prepares a tree, makes its calls
// and then looks at what is left on disk. TearDown removes the tree with MIO_DeleteDirectory,
// itself one of the functions under test. The checks that only look at path text do without the
// fixture. The write-loop test at the end uses fake writers that share a global text and call
// counter, both reset before each case.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/mio_file_XXXXXX");
    // mkdtemp replaces the six X characters in place, so the template must be a writable string,
    // and root_ can only be set after the call, when the name is final.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    chmod(root_.c_str(), 0700);
    MIO_DeleteDirectory(root_.c_str());
  }
  // Joins without normalising: a trailing slash, a doubled slash or ".." reaches the tested
  // function exactly as written, and several tests depend on that. P("") is the root with a slash
  // behind it.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line of a test sees the whole file. The parent folder must already exist.
    std::ofstream(P(rel), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, just like an empty one, so compare against non-empty
  // text when presence matters.
  std::string Read(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // ASSERT_EQ needs a void function and returns from this helper only; the calling test records
  // the failure and goes on. One level is made per call, so parents come first.
  void Mkdir(const std::string& rel) const { ASSERT_EQ(mkdir(P(rel).c_str(), 0755), 0) << rel; }
  bool Exists(const std::string& rel) const { return MIO_FileExist(P(rel).c_str()); }
  // Every entry, dot names included.
  std::vector<std::string> AllNames(const std::string& rel) const {
    std::vector<std::string> out;
    DIR* d = opendir(P(rel).c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      // Hidden names are kept so that a forgotten temporary file shows up in a comparison;
      // MIO_GetFiles would leave it out.
      if (!is_special_dir(e->d_name)) out.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order, so the names are sorted before tests compare them with a
    // literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Names(ZListClass& l) {
    std::vector<std::string> out;
    // The lambda captures nothing, so the result vector travels through the first user pointer. It
    // returns 0 for every node to let the walk reach the end.
    l.Foreach(&out, nullptr, [](ZListClass*, ZNodeClass* n, int, void* o, void*) {
      static_cast<std::vector<std::string>*>(o)->push_back(ZNodeContent<char>(n));
      return 0;
    });
    return out;
  }
  std::string root_;
};

TEST_F(FileTest, UnusedNamesProbeFromZero) {
  Mkdir("d");
  Write("d/layer0.json", "{}");
  Write("d/layer1.json", "{}");
  char name[MIO_FILE_PATH_LEN];
  std::string front = P("d/layer");
  EXPECT_EQ(MIO_GetUnusedFilename(front.c_str(), ".json", name), 2);
  EXPECT_EQ(std::string(name), P("d/layer2.json"));
  ASSERT_TRUE(MIO_DeleteFile(P("d/layer0.json").c_str()));
  // The lowest free number wins, not the highest plus one: layer1 still exists, yet the answer is
  // 0.
  EXPECT_EQ(MIO_GetUnusedFilename(front.c_str(), ".json", name), 0);
  EXPECT_EQ(std::string(name), P("d/layer0.json"));

  // A plain file does not take a directory name.
  Mkdir("d/Screen0");
  Write("d/Screen1", "");
  std::string screens = P("d/Screen");
  // Screen0 is a folder and Screen1 a plain file. The directory probe counts only folders as taken
  // and stops at 1; the file probe counts both and goes on to 2.
  EXPECT_EQ(MIO_GetUnusedDirname(screens.c_str(), "", name), 1);
  EXPECT_EQ(MIO_GetUnusedFilename(screens.c_str(), "", name), 2);

  EXPECT_EQ(MIO_GetUnusedFilename(nullptr, ".json", name), -1);
  EXPECT_EQ(MIO_GetUnusedDirname(front.c_str(), nullptr, name), -1);
  std::string longFront(300, 'x');
  EXPECT_EQ(MIO_GetUnusedFilename(longFront.c_str(), ".json", name), -1);
}

TEST_F(FileTest, ListingsAreSortedAndSkipDotNames) {
  Mkdir("d");
  // These names tell byte order from other orders: "B" sorts before "a", and "layer10" before
  // "layer2" because '1' is less than '2'.
  for (const char* f : {"b.json", "a.json", "layer2.json", "layer10.json", "B.json",
                        ".layer3.json.tmp", ".hidden"}) {
    Write(std::string("d/") + f, "{}");
  }
  Mkdir("d/c");
  Mkdir("d/.git");
  Mkdir("d/Slot10");
  Mkdir("d/Slot2");
  ASSERT_EQ(symlink(P("d/a.json").c_str(), P("d/link.json").c_str()), 0);

  ZListPtr files = ZListClassCreateSimple();
  // Six are the five visible .json files plus the link to a file; the two dot files and all
  // folders are left out.
  EXPECT_EQ(MIO_GetFiles(P("d").c_str(), files.get()), 6);
  EXPECT_EQ(Names(*files), (std::vector<std::string>{"B.json", "a.json", "b.json",
                                                      "layer10.json", "layer2.json", "link.json"}));
  ZListPtr dirs = ZListClassCreateSimple();
  EXPECT_EQ(MIO_GetDirectories(P("d").c_str(), dirs.get()), 3);
  EXPECT_EQ(Names(*dirs), (std::vector<std::string>{"Slot10", "Slot2", "c"}));
  // Appends behind what the list already holds.
  EXPECT_EQ(MIO_GetDirectories(P("d").c_str(), dirs.get()), 3);
  EXPECT_EQ(dirs->count, 6);
  files->Clear();
  dirs->Clear();

  // A missing folder and a null list both count as 0, so the result alone does not tell them from
  // an empty folder.
  EXPECT_EQ(MIO_GetFiles(P("missing").c_str(), files.get()), 0);
  EXPECT_EQ(MIO_GetFiles(P("d").c_str(), nullptr), 0);
}

TEST_F(FileTest, ClearDirectoryEmptiesButKeepsDotNamesAndFolder) {
  Mkdir("d");
  Mkdir("d/sub");
  Mkdir("d/sub/deeper");
  Write("d/sub/deeper/f", "x");
  Write("d/a.json", "{}");
  Write("d/.keep", "");
  // The trailing slash selects the whole folder. Without it the last part of the path is taken as
  // a name prefix, as the next test shows.
  EXPECT_TRUE(MIO_ClearDirectory(P("d/").c_str()));
  EXPECT_TRUE(Exists("d"));
  EXPECT_TRUE(Exists("d/.keep"));
  EXPECT_FALSE(Exists("d/a.json"));
  EXPECT_FALSE(Exists("d/sub"));
}

TEST_F(FileTest, ClearDirectoryPrefixForm) {
  Mkdir("d");
  Write("d/layer0.json", "");
  Mkdir("d/layerX");
  Write("d/layerX/f", "");
  Write("d/other.json", "");
  Write("d/.layer1.json", "");
  // "lay" is matched against the start of each name: layer0.json goes, and so does the folder
  // layerX with its content. ".layer1.json" begins with a dot and therefore stays.
  EXPECT_TRUE(MIO_ClearDirectory(P("d/lay").c_str()));
  EXPECT_FALSE(Exists("d/layer0.json"));
  EXPECT_FALSE(Exists("d/layerX"));
  EXPECT_TRUE(Exists("d/other.json"));
  EXPECT_TRUE(Exists("d/.layer1.json"));
}

TEST_F(FileTest, ClearDirectoryRefusals) {
  Mkdir("d");
  Write("d/a.json", "");
  Write("keep.json", "");
  test_support::LogCapture log;
  for (const char* text : {"", "*", "/*", "\\*"}) EXPECT_FALSE(MIO_ClearDirectory(text)) << text;
  EXPECT_FALSE(MIO_ClearDirectory(nullptr));
  // A path that climbs out of its folder is refused before anything is listed.
  EXPECT_FALSE(MIO_ClearDirectory(P("d/../").c_str()));
  // Taken as a prefix in the parent folder, "k" would match keep.json, so that file still being
  // there shows the refusal came before any deletion.
  EXPECT_FALSE(MIO_ClearDirectory(P("d/../k").c_str()));
  EXPECT_TRUE(log.Has(MIO_LOG_ERROR, "Can not delete root directory   dir=*  !!!"));
  EXPECT_TRUE(log.Has(MIO_LOG_INFO, "\n MIO_ClearDirectory  [*] "));
  EXPECT_TRUE(Exists("d/a.json"));
  EXPECT_TRUE(Exists("keep.json"));
}

TEST(FileProtection, ProtectedPaths) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  // Cuts the last component: "/w/build" gives "/w". For a folder directly below the root the
  // result is empty, which the next line turns into "/".
  std::string parent = here.substr(0, here.rfind('/'));
  if (parent.empty()) parent = "/";
  for (std::string p : {std::string(""), std::string("/"), std::string("//"), std::string("."),
                        std::string("./"), std::string(".."), std::string("../"),
                        std::string("/./"), std::string("data/../../x"), std::string("a/.."),
                        here, here + "/", parent, std::string("/usr/.."), std::string("/usr/../")}) {
    EXPECT_TRUE(MIO_IsProtectedPath(p.c_str())) << p;
  }
  EXPECT_TRUE(MIO_IsProtectedPath(nullptr));
  // Dots only count as a parent step when they are a whole component, so "..a" and "a/..b" are
  // ordinary names. A path need not exist to be judged.
  for (const char* p : {"./data/", "data/Screen0", "/tmp/nonexistent_dir_xyz/", "..a/b", "a/..b"}) {
    EXPECT_FALSE(MIO_IsProtectedPath(p)) << p;
  }
}

TEST_F(FileTest, DeleteDirectoryRemovesTreesAndNeverFollowsLinks) {
  Mkdir("outside");
  Write("outside/precious", "keep");
  Mkdir("t");
  Mkdir("t/a");
  Mkdir("t/a/b");
  Write("t/a/b/f.json", "{}");
  Write("t/top", "");
  // Both links lead to the outside folder. A delete that followed either of them would take
  // "precious" with it.
  ASSERT_EQ(symlink(P("outside").c_str(), P("t/a/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(P("outside/precious").c_str(), P("t/filelink").c_str()), 0);
  EXPECT_TRUE(MIO_DeleteDirectory(P("t").c_str()));
  EXPECT_FALSE(Exists("t"));
  EXPECT_EQ(Read("outside/precious"), "keep");

  // A link given directly is removed itself.
  ASSERT_EQ(symlink(P("outside").c_str(), P("direct").c_str()), 0);
  EXPECT_TRUE(MIO_DeleteDirectory(P("direct").c_str()));
  EXPECT_FALSE(Exists("direct"));
  EXPECT_EQ(Read("outside/precious"), "keep");
  ASSERT_EQ(symlink(P("outside").c_str(), P("slashed").c_str()), 0);
  // With a trailing slash the system resolves a link to its target, so the slash must not decide
  // what is deleted: the link goes and the folder behind it stays.
  EXPECT_TRUE(MIO_DeleteDirectory(P("slashed/").c_str()));
  EXPECT_FALSE(Exists("slashed"));
  EXPECT_EQ(Read("outside/precious"), "keep");
  Mkdir("tree");
  Write("tree/f", "");
  EXPECT_TRUE(MIO_DeleteDirectory(P("tree//").c_str()));
  EXPECT_FALSE(Exists("tree"));

  Write("plain", "");
  EXPECT_TRUE(MIO_DeleteDirectory(P("plain").c_str()));
  EXPECT_FALSE(Exists("plain"));
  // A missing path is a success, since nothing is left to delete. MIO_DeleteFile differs: it
  // reports false for a missing name.
  EXPECT_TRUE(MIO_DeleteDirectory(P("missing").c_str()));
  // "outside/.." is the test's own root, which would take everything with it.
  EXPECT_FALSE(MIO_DeleteDirectory(P("outside/..").c_str()));
  EXPECT_TRUE(Exists("outside/precious"));
}

TEST_F(FileTest, DeleteDirectoryReportsWhatStayed) {
  Mkdir("t");
  Mkdir("t/locked");
  Write("t/locked/f", "");
  // Removing a name needs write permission on the folder that holds it, so 0555 on "locked"
  // protects f whatever f's own mode is.
  ASSERT_EQ(chmod(P("t/locked").c_str(), 0555), 0);
  if (geteuid() != 0) {
    EXPECT_FALSE(MIO_DeleteDirectory(P("t").c_str()));
  } else {
    // Permissions do not bind root: the delete runs in a child that gave root up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uid_t nobody = 65534;
    // The child's exit code tells the steps apart: 3 for a failed chown, 4 for failing to drop
    // root, 1 when the delete claimed success, 0 when it reported failure as expected. Ownership
    // is changed while still root, and the group is dropped before the user because setgid needs
    // the privilege that setuid gives away.
    EXPECT_EXIT(
        {
          for (const char* rel : {"", "t", "t/locked", "t/locked/f"})
            if (chown(P(rel).c_str(), nobody, nobody) != 0) _exit(3);
          if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(4);
          _exit(MIO_DeleteDirectory(P("t").c_str()) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  EXPECT_TRUE(Exists("t/locked/f"));
  // TearDown restores the mode of the root only, so this folder has to be made writable again here
  // or its file could not be removed.
  chmod(P("t/locked").c_str(), 0755);
}

TEST_F(FileTest, CreateDirectoryMakesParentsAndReportsFailure) {
  EXPECT_TRUE(MIO_CreateDirectory(P("a/b/c/").c_str()));
  EXPECT_TRUE(is_dir(P("a/b/c").c_str()));
  EXPECT_TRUE(MIO_CreateDirectory(P("a/b").c_str()));  // already there
  Write("file", "");
  // The parent is a plain file, so no folder can be made below it.
  EXPECT_FALSE(MIO_CreateDirectory(P("file/sub").c_str()));
  EXPECT_FALSE(MIO_CreateDirectory(nullptr));
  EXPECT_FALSE(MIO_CreateDirectory(""));
}

TEST_F(FileTest, CopyFileIsWholeOrNothing) {
  std::string big(5000, 'q');
  // The ending differs from the filling, so a copy that lost its last bytes cannot compare equal.
  big += "tail";
  Write("src.json", big);
  ASSERT_EQ(chmod(P("src.json").c_str(), 0640), 0);
  EXPECT_TRUE(MIO_CopyFile(P("src.json").c_str(), P("new/dir/dst.json").c_str()));
  EXPECT_EQ(Read("new/dir/dst.json"), big);
  struct stat st;
  ASSERT_EQ(stat(P("new/dir/dst.json").c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions, which must follow
  // the source.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Failures leave the old destination as it was and no temporary file behind.
  Write("new/dir/old.json", "old");
  EXPECT_FALSE(MIO_CopyFile(P("missing").c_str(), P("new/dir/old.json").c_str()));
  EXPECT_FALSE(MIO_CopyFile(P("new").c_str(), P("new/dir/old.json").c_str()));
  EXPECT_EQ(Read("new/dir/old.json"), "old");
  Mkdir("new/dir/adir");
  EXPECT_FALSE(MIO_CopyFile(P("src.json").c_str(), P("new/dir/adir").c_str()));
  Write("afile", "");
  EXPECT_FALSE(MIO_CopyFile(P("src.json").c_str(), P("afile/x.json").c_str()));
  // AllNames includes dot names, so a temporary file left by one of the failed copies above would
  // appear here.
  EXPECT_EQ(AllNames("new/dir"), (std::vector<std::string>{"adir", "dst.json", "old.json"}));

  // A destination that is a link is replaced, not written through.
  Write("target", "target");
  ASSERT_EQ(symlink(P("target").c_str(), P("viaLink").c_str()), 0);
  EXPECT_TRUE(MIO_CopyFile(P("src.json").c_str(), P("viaLink").c_str()));
  EXPECT_EQ(Read("target"), "target");
  // is_file judges the link itself, so this holds only if a regular file now stands where the link
  // was.
  EXPECT_TRUE(is_file(P("viaLink").c_str()));
}

TEST_F(FileTest, CopyDirectoryCopiesFilesAndFoldersOnly) {
  Mkdir("s");
  Mkdir("s/sub");
  Write("s/a.json", "A");
  Write("s/sub/b.json", "B");
  ASSERT_EQ(symlink("/etc", P("s/link").c_str()), 0);
  Mkdir("d");
  Write("d/stale", "");
  EXPECT_TRUE(MIO_CopyDirectory(P("s").c_str(), P("d").c_str()));
  EXPECT_EQ(Read("d/a.json"), "A");
  EXPECT_EQ(Read("d/sub/b.json"), "B");
  EXPECT_FALSE(Exists("d/stale"));
  EXPECT_FALSE(Exists("d/link"));

  // The destination is emptied before a copy, as "stale" showed, so copying a folder onto itself
  // must be refused before that step or the source would be lost.
  EXPECT_FALSE(MIO_CopyDirectory(P("s").c_str(), P("s").c_str()));
  EXPECT_EQ(Read("s/a.json"), "A");
  EXPECT_FALSE(MIO_CopyDirectory(P("s/a.json").c_str(), P("e").c_str()));
  EXPECT_FALSE(Exists("e"));
}

TEST_F(FileTest, MoveDirectoryReplacesFullDestination) {
  Mkdir("src");
  Write("src/new", "n");
  Mkdir("dst");
  Write("dst/old", "o");
  // rename(2) refuses a destination folder that has content, so the old content has to go first.
  // The result is a replacement, not a merge.
  EXPECT_TRUE(MIO_MoveDirectory(P("src").c_str(), P("dst").c_str()));
  EXPECT_FALSE(Exists("src"));
  EXPECT_EQ(Read("dst/new"), "n");
  EXPECT_FALSE(Exists("dst/old"));
}

TEST(FileNames, DirnameFilenameAndJoin) {
  char out[MIO_FILE_PATH_LEN];
  // The folder part keeps its final slash. A path without any slash comes back whole, while
  // MIO_GetFilename reports false for the same input.
  struct Case { const char* path; const char* dir; } dirs[] = {
      {"a/b/c.json", "a/b/"}, {"c.json", "c.json"}, {"/x", "/"}, {"a/", "a/"}};
  for (const auto& c : dirs) {
    EXPECT_TRUE(MIO_GetDirname(c.path, out));
    EXPECT_STREQ(out, c.dir) << c.path;
  }
  EXPECT_TRUE(MIO_GetFilename("a/b/c.json", out));
  EXPECT_STREQ(out, "c.json");
  EXPECT_FALSE(MIO_GetFilename("c.json", out));

  EXPECT_TRUE(get_file_path("./data/Input", "input0.json", out));
  EXPECT_STREQ(out, "./data/Input/input0.json");
  EXPECT_TRUE(get_file_path("./data/Input/", "input0.json", out));
  EXPECT_STREQ(out, "./data/Input/input0.json");
  // As many characters as the buffer has bytes, so with the terminator it is one too long even
  // before a folder is put in front.
  std::string longName(MIO_FILE_PATH_LEN, 'n');
  EXPECT_FALSE(get_file_path("./data", longName.c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(MIO_GetDirname(longName.c_str(), out));

  EXPECT_TRUE(is_special_dir("."));
  EXPECT_TRUE(is_special_dir(".."));
  EXPECT_FALSE(is_special_dir(".a"));
}

TEST_F(FileTest, TestsAndLowLevelAccess) {
  Write("f", "hello");
  Mkdir("d");
  ASSERT_EQ(symlink(P("d").c_str(), P("dl").c_str()), 0);
  EXPECT_TRUE(is_file(P("f").c_str()));
  EXPECT_FALSE(is_file(P("d").c_str()));
  EXPECT_TRUE(is_dir(P("d").c_str()));
  EXPECT_FALSE(is_dir(P("dl").c_str()));  // the link itself is judged
  EXPECT_TRUE(MIO_DirectoryExist(P("dl").c_str()));
  EXPECT_FALSE(MIO_DirectoryExist(P("f").c_str()));
  EXPECT_TRUE(MIO_FileExist(P("d").c_str()));
  EXPECT_FALSE(MIO_FileExist(P("none").c_str()));
  EXPECT_EQ(MIO_GetFileSize(P("f").c_str()), 5);
  EXPECT_EQ(MIO_GetFileSize(P("none").c_str()), -1);

  MIO_FilePtr w = MIO_OpenWriteFile(P("rec").c_str());
  ASSERT_TRUE(w);
  struct Rec { int a; char b[4]; } rec{7, "abc"};
  EXPECT_TRUE(MIO_WriteCharToSD(w.get(), 0, 3, "xyz"));
  // The pieces do not overlap: text in bytes 0 to 2, the 8-byte record in 4 to 11 and the integer
  // from 12.
  EXPECT_TRUE(MIO_WriteStructToSD(w.get(), 4, sizeof rec, &rec));
  EXPECT_TRUE(MIO_WriteIntToSD(w.get(), 12, 0x11223344));
  // Closing comes before the file is opened for reading, so that everything written is there to be
  // read. It also empties the pointer, which makes the second call harmless.
  MIO_CloseFile(w);
  MIO_CloseFile(w);  // an empty file is ignored

  MIO_FilePtr r = MIO_OpenReadFile(P("rec").c_str());
  ASSERT_TRUE(r);
  char text[4] = {};
  EXPECT_EQ(MIO_ReadCharFromSD(r.get(), 0, 3, text), 3);
  EXPECT_STREQ(text, "xyz");
  Rec back{};
  // Records and integers are counted in items, so success is 1; the character read above counts
  // bytes and gives 3. Reading past the end gives 0, a null file -1.
  EXPECT_EQ(MIO_ReadStructFromSD(r.get(), 4, sizeof back, &back), 1);
  EXPECT_EQ(back.a, 7);
  EXPECT_STREQ(back.b, "abc");
  int n = 0;
  EXPECT_EQ(MIO_ReadIntFromSD(r.get(), 12, &n), 1);
  EXPECT_EQ(n, 0x11223344);
  EXPECT_EQ(MIO_ReadIntFromSD(r.get(), 100, &n), 0);
  EXPECT_EQ(MIO_ReadCharFromSD(nullptr, 0, 3, text), -1);
  EXPECT_FALSE(MIO_WriteCharToSD(nullptr, 0, 3, "xyz"));

  EXPECT_FALSE(MIO_DeleteFile(P("d2").c_str()));
  EXPECT_TRUE(MIO_DeleteFile(P("d").c_str()));  // empty directory
}

}  // namespace

namespace {

// Writers that misbehave the way write(2) may: short writes, interruptions, no progress.
std::string gWritten;
int gCalls = 0;
ssize_t OneByteAtATime(int, const void* buf, size_t) {
  gWritten += *static_cast<const char*>(buf);
  return 1;
}
ssize_t InterruptedEveryOtherCall(int, const void* buf, size_t n) {
  // Even-numbered calls fail and odd ones take everything: the first call is interrupted and the
  // retry writes all six bytes.
  if (gCalls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  gWritten.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}
ssize_t NoProgressAfterTwo(int, const void* buf, size_t) {
  // Two calls take one byte each, hence "re" from "record". From then on 0 comes back, and a loop
  // that simply retried would never end.
  if (gCalls++ >= 2) return 0;
  gWritten += *static_cast<const char*>(buf);
  return 1;
}
ssize_t Fails(int, const void*, size_t) {
  errno = EIO;
  return -1;
}

TEST(WriteAll, GoesOnAfterShortAndInterruptedWritesAndStopsWithoutProgress) {
  const struct {
    MIO_WriteFn writer;
    bool ok;
    const char* written;
  } cases[] = {
      {OneByteAtATime, true, "record"},
      {InterruptedEveryOtherCall, true, "record"},
      {NoProgressAfterTwo, false, "re"},
      {Fails, false, ""},
  };
  for (const auto& c : cases) {
    gWritten.clear();
    gCalls = 0;
    // The descriptor -1 is never used, because none of the fake writers looks at it.
    EXPECT_EQ(MIO_WriteAll(-1, "record", 6, c.writer), c.ok) << c.written;
    EXPECT_EQ(gWritten, c.written);
  }
  // Fails would report an error if it were called, so success shows that a length of 0 never
  // reaches the writer.
  EXPECT_TRUE(MIO_WriteAll(-1, "", 0, Fails)) << "nothing to write";
}

}  // namespace
