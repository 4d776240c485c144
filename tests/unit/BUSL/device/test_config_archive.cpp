// Configuration export and import against the real zip and unzip, in an install folder of its
// own with the board's /tmp as the upload area; factory reset and the power channels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_ConfigArchive.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_HotPlug.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"
#include "support/BkgFixture.h"
#include "support/FakeBoardLinks.h"
#include "support/LogCapture.h"

using test_support::LogCapture;

namespace fs = std::filesystem;

namespace {

using bkgtest::InstallFixture;

// {relative path: content} of the regular files under root ("->target" for a link).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A root that doesn't exist gives an empty map instead of an exception, so a test can compare it
  // like any other tree.
  if (!fs::exists(root)) return out;
  // The iterator doesn't descend into linked folders by default, so a link appears as one entry
  // and nothing behind it is read. Folders get no entry of their own, so an empty folder that
  // appears or disappears doesn't show in a comparison.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test has to come first: is_regular_file() follows links, so a link to a file would
    // otherwise be recorded with its target's content.
    if (it->is_symlink()) out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = std::string(std::istreambuf_iterator<char>(std::ifstream(it->path()).rdbuf()), {});
  }
  return out;
}

// Builds an archive with Python's zipfile, which writes any member name and type: entries of
// {name, content, kind} with kind "file", "link" (content is the target) or "fifo".
void MakeZip(const std::string& path, const std::vector<std::vector<std::string>>& entries) {
  // The entries travel to Python as one JSON argument, a list of three-string lists: {"data/ower",
  // "751E", "file"} becomes [["data/ower","751E","file"]].
  std::string members = "[";
  for (const auto& e : entries) {
    // The text is just "[" (size 1) before the first entry, so the comma is written from the
    // second entry on.
    members += members.size() > 1 ? "," : "";
    members += "[";
    for (size_t i = 0; i < e.size(); ++i) {
      members += (i ? ",\"" : "\"");
      // Only the double quote is escaped, which is enough for the JSON contents used here. Names
      // and contents passed in must not hold backslashes or control characters, because json.loads
      // would misread or reject them.
      for (char c : e[i]) members += c == '"' ? std::string("\\\"") : std::string(1, c);
      members += "\"";
    }
    members += "]";
  }
  members += "]";
  // create_system 3 marks the member as made on Unix, which gives the upper 16 bits of
  // external_attr their meaning as a Unix mode; without them a link or fifo member would look like
  // a plain file. ZipInfo stores members uncompressed by default, so content bytes appear
  // unchanged in the archive.
  const char* script =
      "import json, sys, zipfile\n"
      "modes = {'file': 0o100644, 'link': 0o120777, 'fifo': 0o010644}\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for name, content, kind in json.loads(sys.argv[2]):\n"
      "        info = zipfile.ZipInfo(name)\n"
      "        info.create_system = 3\n"
      "        info.external_attr = modes[kind] << 16\n"
      "        z.writestr(info, content)\n";
  auto r = platform::RunCommand({"python3", "-c", script, path, members}, 20000, true);
  // ASSERT_EQ returns from this helper only, which is why it must be void; the calling test
  // records the failure but goes on running.
  ASSERT_EQ(r.exitStatus, 0) << r.output;
}

// The install folder is the working directory; its board's /tmp is the upload area.
class ConfigArchiveTest : public InstallFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first: Dir() and the relative "data/..." paths below depend on
    // the install folder it prepares.
    InstallFixture::SetUp();
    dir_ = Dir();
    fs::create_directories(dir_ / "tools");
    // The live configuration: records with blanks and non-ASCII text in names.
    WriteText("data/ower", "751E\n");
    WriteText("data/Device/device.json", R"({"deviceId":0,"name":"Hall A"})");
    WriteText("data/BKGList/BKGImage/Bühne 1.png", "old picture");
    WriteText("data/ScreenList/Screen0/screen.json", R"({"screenId":0})");
  }
  // A tool stand-in script answering with an exit status.
  std::string Tool(const std::string& name, int status) {
    // Tool("zip14", 14) makes a script whose body is "exit 14". It writes no archive, so only the
    // exit status reaches the code under test.
    return Script(name, "exit " + std::to_string(status));
  }
  // A well-formed archive of the given data tree (relative names under data/).
  void MakeConfig(const std::string& path, const std::map<std::string, std::string>& files) {
    // The map hands its files over sorted by name, and upper case sorts before lower case:
    // "Device/device.json" becomes a member before "ower" however the caller lists them. The
    // spoiled-archive case counts on that order.
    std::vector<std::vector<std::string>> entries;
    for (const auto& [name, content] : files) entries.push_back({"data/" + name, content, "file"});
    MakeZip(path, entries);
  }
  // Collects entries whose names start with a dot, directly in the install folder and in the
  // upload area, to show that working files were cleared away. Subfolders aren't searched.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& folder : {dir_, dir_ / "board" / "tmp"})
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') out.push_back(e.path().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(ConfigArchiveTest, ExportWritesAnArchiveThatUnzipListsAndTests) {
  // An older file at the path is replaced whole, not added to.
  MakeZip(Upload("backup.zip"), {{"data/stale.json", "{}", "file"}});
  // The zip tool adds to an archive that already exists, so data/stale.json would survive if the
  // older file were handed to it as the target.
  ASSERT_EQ(BUSL_ConfigExport(Upload("backup.zip")), kGuideOk);
  auto test = platform::RunCommand({"unzip", "-tqq", Upload("backup.zip")});
  EXPECT_EQ(test.exitStatus, 0) << test.output;
  std::vector<BUSL_ZipMember> members;
  ASSERT_EQ(BUSL_ZipListMembers(Upload("backup.zip"), &members), 0);
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  for (const char* want : {"data/ower", "data/Device/device.json", "data/BKGList/BKGImage/Bühne 1.png"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_EQ(std::find(names.begin(), names.end(), "data/stale.json"), names.end());
  EXPECT_TRUE(Leftovers().empty());

  // What was exported imports again and gives the same tree.
  const auto before = Tree("data");
  // One record is changed before the import; otherwise the final comparison would pass even if the
  // import did nothing.
  WriteText("data/Device/device.json", R"({"deviceId":0,"name":"changed"})");
  ASSERT_EQ(BUSL_ConfigImport(Upload("backup.zip")), kGuideOk);
  EXPECT_EQ(Tree("data"), before);
}

TEST_F(ConfigArchiveTest, ExportRefusalsAndArchiverFailures) {
  // Lies in the install folder but not below board/tmp, and its parent folder is never created in
  // this test.
  const std::string elsewhere = (dir_ / "elsewhere" / "x.zip").string();
  struct Case {
    const char* what;
    std::string path, overrides;
    int code;
  } cases[] = {
      {"empty path", "", "", kGuideRefused},
      {"option-like path", "-x.zip", "", kGuideRefused},
      {"outside the upload area", elsewhere, "", kGuideRefused},
      {"missing folder", Upload("none/x.zip"), "", kGuideRefused},
      {"a folder at the path", (dir_ / "board" / "tmp").string(), "", kGuideRefused},
      {"medium full", Upload("full.zip"), R"({"zip":")" + Tool("zip14", 14) + "\"}", kGuideMediumFull},
      {"archiver fails", Upload("fail.zip"), R"({"zip":")" + Tool("zip3", 3) + "\"}", kGuideFailed},
      {"archiver missing", Upload("none.zip"), R"({"zip":"/nonexistent/zip"})", kGuideFailed},
  };
  // Each case brings its own tool overrides. Exit status 14 from zip maps to kGuideMediumFull,
  // while status 3 and a tool path that doesn't exist both give kGuideFailed; the path cases are
  // refused with kGuideRefused.
  for (const Case& c : cases) {
    Configure(c.overrides);
    EXPECT_EQ(BUSL_ConfigExport(c.path), c.code) << c.what;
    EXPECT_FALSE(fs::exists(elsewhere)) << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
  }
  // A failed export must not leave an archive at the requested path, where it could be taken for a
  // usable backup.
  EXPECT_FALSE(fs::exists(Upload("full.zip")));
}

TEST_F(ConfigArchiveTest, ImportReplacesTheTreeAndKeepsThePreviousOne) {
  // Taken before the import because this is the tree data-old.zip has to hold afterwards.
  const auto before = Tree("data");
  MakeConfig(Upload("new.zip"), {{"ower", "751E"}, {"Device/device.json", R"({"name":"Saal B"})"},
                                 {"ScreenList/Screen3/screen.json", R"({"screenId":3})"}});
  LogCapture log;
  ASSERT_EQ(BUSL_ConfigImport(Upload("new.zip")), kGuideOk);
  // The comparison is exact, so the picture and Screen0 from the set-up must be gone: an import
  // replaces the tree rather than merging into it.
  EXPECT_EQ(Tree("data"), (std::map<std::string, std::string>{
                              {"ower", "751E"}, {"Device/device.json", R"({"name":"Saal B"})"},
                              {"ScreenList/Screen3/screen.json", R"({"screenId":3})"}}));
  // data-old.zip holds the previous tree.
  fs::create_directories(dir_ / "old");
  // The relative name works because the install folder is the working directory. Members keep
  // their data/ prefix, so the previous tree appears as old/data.
  auto x = platform::RunCommand({"unzip", "-qq", "data-old.zip", "-d", (dir_ / "old").string()});
  ASSERT_EQ(x.exitStatus, 0) << x.output;
  EXPECT_EQ(Tree(dir_ / "old" / "data"), before);
  EXPECT_TRUE(Leftovers().empty());

  // Without a backup of the tree it would replace, an import changes nothing.
  const auto imported = Tree("data");
  // The backup is kept as bytes, so the check below also notices an earlier data-old.zip being
  // overwritten by a failed attempt.
  const std::string backup = ReadText("data-old.zip");
  MakeConfig(Upload("newer.zip"), {{"ower", "751E"}, {"Device/device.json", "{}"}});
  // The new archive itself is well formed; only the zip step that backs up the live tree fails,
  // with status 12. The result is kGuideRefused, not the kGuideFailed an export gives for a
  // failing archiver.
  Configure(R"({"zip":")" + Tool("zip-fails", 12) + "\"}");
  EXPECT_EQ(BUSL_ConfigImport(Upload("newer.zip")), kGuideRefused);
  EXPECT_EQ(Tree("data"), imported);
  EXPECT_EQ(ReadText("data-old.zip"), backup);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConfigArchiveTest, BadArchivesAreRefusedWithNothingExtractedOrChanged) {
  // This archive has valid content, so its refusals, both through the link and by its own path,
  // can only come from where it lies.
  const std::string outside = (dir_ / "elsewhere" / "ok.zip").string();
  MakeConfig(outside, {{"ower", "751E"}});
  fs::create_symlink(outside, Upload("link.zip"));
  MakeConfig(Upload("good.zip"), {{"ower", "751E"}, {"Device/device.json", "{}"}});
  {
    // Cut short: the end of the archive is missing.
    std::string bytes = ReadText(Upload("good.zip"));
    // The end record of a zip without a comment is 22 bytes long, so dropping 30 bytes removes it
    // whole and cuts into the central directory before it.
    std::ofstream(Upload("cut.zip"), std::ios::binary) << bytes.substr(0, bytes.size() - 30);
    // Same size, but the first member's data spoiled (it starts after the 30-byte local
    // header and its 23-byte name): the listing is sound, the extraction fails its CRC.
    bytes[53] ^= 0x5A;
    // Device/device.json sorts ahead of ower, and "data/Device/device.json" is 23 bytes long, so
    // its stored content "{}" sits at offsets 53 and 54. Changing a member name, the order or the
    // compression moves these offsets.
    bytes[54] ^= 0x5A;
    std::ofstream(Upload("spoiled.zip"), std::ios::binary) << bytes;
  }
  // In this and the next three archives a valid data/ower comes first and the offending member
  // second, so a check that stopped after the first member would let them through.
  MakeZip(Upload("absolute.zip"), {{"data/ower", "751E", "file"}, {"/etc/evil", "x", "file"}});
  MakeZip(Upload("dotdot.zip"), {{"data/ower", "751E", "file"}, {"data/../restore.py", "x", "file"}});
  // If this link were extracted, later writes below data/Device would land in /etc.
  MakeZip(Upload("link-member.zip"), {{"data/ower", "751E", "file"}, {"data/Device", "/etc", "link"}});
  MakeZip(Upload("fifo.zip"), {{"data/ower", "751E", "file"}, {"data/pipe", "", "fifo"}});
  MakeZip(Upload("no-data.zip"), {{"node/device.json", "{}", "file"}});
  MakeZip(Upload("no-owner.zip"), {{"data/Device/device.json", "{}", "file"}});
  // The content of data/ower is compared with the device's own type: 7520 is refused here, while
  // archives with 751E import in the other tests.
  MakeZip(Upload("foreign.zip"), {{"data/ower", "7520", "file"}});
  MakeZip(Upload("owner-dir.zip"), {{"data/ower/x", "751E", "file"}, {"data/ower", "", "file"}});
  std::ofstream(Upload("text.zip")) << "not an archive";
  fs::create_directories(Upload("folder.zip"));

  struct Case {
    const char* file;
    const char* log;
  } cases[] = {
      {"missing.zip", "Guide file isn't exist:"},
      {"folder.zip", "Guide file isn't exist:"},
      {"link.zip", "Guide file isn't exist:"},
      {"text.zip", "Guide file data is ERROR:"},
      {"cut.zip", "Guide file data is ERROR:"},
      {"spoiled.zip", "Guide file data is ERROR:"},
      {"absolute.zip", "member refused (absolute path): /etc/evil"},
      {"dotdot.zip", "member refused (\"..\" in name): data/../restore.py"},
      {"link-member.zip", "member refused (symbolic link): data/Device"},
      {"fifo.zip", "member refused (special file): data/pipe"},
      {"no-data.zip", "Guide file data is ERROR:"},
      {"no-owner.zip", "Guide file data has no ower:"},
      {"foreign.zip", "Guide file data does not match device type :"},
  };
  // Covers the whole install folder, including the archives in the upload area, so it must be
  // taken after the last of them has been made.
  const auto before = Tree(".");
  for (const Case& c : cases) {
    // Declared inside the loop so that a message from an earlier case can't satisfy a later one.
    LogCapture log;
    EXPECT_EQ(BUSL_ConfigImport(Upload(c.file)), kGuideRefused) << c.file;
    // All cases return the same code, so the log text is what shows that an archive was refused
    // for the intended reason.
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.file << "\n" << log.Text();
    EXPECT_EQ(Tree("."), before) << c.file;
    EXPECT_TRUE(Leftovers().empty()) << c.file;
  }
  EXPECT_FALSE(fs::exists("/etc/evil"));
  // A path outside the upload area is refused too.
  EXPECT_EQ(BUSL_ConfigImport(outside), kGuideRefused);
  EXPECT_EQ(Tree("."), before);
}

// The mode is the Unix mode with its file type bits; 0 stands for a member without one, which is
// then judged by name alone. ".." counts only as a whole path component, so "data/..x" passes
// while "data/x/.." doesn't, and backslashes don't hide it. An empty name is refused.
TEST(ZipMembers, NamesThatMustNotBeExtracted) {
  struct Case {
    const char* name;
    uint32_t mode;
    bool refused;
  } cases[] = {
      {"data/ower", 0100644, false},  {"data/", 040755, false},        {"data/a b/ü.json", 0, false},
      {"data/..x", 0100644, false},   {"/data/ower", 0100644, true},   {"data/../x", 0100644, true},
      {"..", 040755, true},           {"data/x/..", 040755, true},     {"data\\..\\x", 0, true},
      {"data/l", 0120777, true},      {"data/dev", 020644, true},      {"", 0, true},
  };
  // A null result means the member may be extracted; a refused member yields a non-null reason.
  for (const Case& c : cases)
    EXPECT_EQ(BUSL_ZipMemberRefusal({c.name, c.mode}) != nullptr, c.refused) << c.name;
}

TEST_F(ConfigArchiveTest, FactoryResetMarkersAndTools) {
  // One recording script serves for every tool. It is linked under each tool's name, and the log
  // lines expected below start with that name, followed by the arguments separated by tabs.
  const fs::path standin = fs::path(MW_SOURCE_DIR) / "src" / "platform" / "standins" / "record-tool";
  for (const char* t : {"sysconfig", "python3.6"}) fs::create_symlink(standin, dir_ / "tools" / t);
  const std::string calls = (dir_ / "tools" / "calls.log").string();
  setenv("MW_TOOL_LOG", calls.c_str(), 1);
  // The keys are the commands as the code under test calls them, one by bare name and one by full
  // path; the values are the links made above.
  Configure(R"({"sysconfig":")" + (dir_ / "tools" / "sysconfig").string() +
            R"(","/usr/bin/python3.6":")" + (dir_ / "tools" / "python3.6").string() + "\"}");
  struct Case {
    int type;
    bool edid, settings;
    std::string calls;
  } cases[] = {
      {5, false, false, ""},
      {1, false, true, "python3.6\t./restore.py\n"},
      {0, true, true,
       "sysconfig\tset\tethmode_eth1\t0\nsysconfig\tset\tipaddr_eth1\t192.168.0.10\n"
       "sysconfig\tset\tnetmask_eth1\t255.255.255.0\nsysconfig\tset\tgateway_eth1\t192.168.0.1\n"
       "python3.6\t./restore.py\tall\npython3.6\t./restore.py\n"},
  };
  // Type 5 does nothing and still returns 0, type 1 sets the settings marker and runs the script
  // once, and type 0 sets both markers, resets the eth1 values and runs the script twice.
  for (const Case& c : cases) {
    // Markers and log are removed before each case, since leftovers from the previous one would
    // look like results of this one.
    fs::remove("data/restore_factory");
    fs::remove("data/restore_factory_edid");
    fs::remove(calls);
    EXPECT_EQ(BUSL_RestoreFactory(c.type), 0) << c.type;
    EXPECT_EQ(fs::exists("data/restore_factory_edid"), c.edid) << c.type;
    EXPECT_EQ(fs::exists("data/restore_factory"), c.settings) << c.type;
    // The log is compared as a whole, which fixes the order too: network settings first, then the
    // script with "all", then without.
    EXPECT_EQ(ReadText(calls), c.calls) << c.type;
  }
  EXPECT_EQ(ReadText(dir_ / "tools" / "sysconfig.txt"),
            "ethmode_eth1=0\nipaddr_eth1=192.168.0.10\nnetmask_eth1=255.255.255.0\ngateway_eth1=192.168.0.1\n");
  // A marker that cannot be made is a failure, and the restore script is not run.
  fs::remove("data/restore_factory");
  // A folder now occupies the marker's path, so no regular file can be created there.
  fs::create_directories("data/restore_factory");
  fs::remove(calls);
  EXPECT_EQ(BUSL_RestoreFactory(1), 7);
  EXPECT_EQ(ReadText(calls), "");
  // The environment belongs to the whole process, so the variable would otherwise still be set for
  // later tests.
  unsetenv("MW_TOOL_LOG");
}

// The power channels go to the back-board MCU over the auxiliary UART.
TEST_F(ConfigArchiveTest, PowerChannelsGoToTheBackBoardMcu) {
  FakeChannel spi, gbit;
  // Ownership passes to the back board through aux_uart.reset() below. The raw pointer is kept to
  // inspect the traffic and is valid only while root is alive.
  auto* uart = new FakeUart;
  // The factory captures this test's locals by reference, so it has to be cleared before they go
  // out of scope.
  BUSL_DeviceManage::BackBoardFactory = [&] {
    auto bb = BUS_BackBoardManageCreate();
    bb->auxFPGA_A = &spi;
    bb->auxFPGA_B = &gbit;
    bb->aux_uart.reset(uart);
    return bb;
  };
  auto root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  root->DeviceManage = BUSL_CreateDeviceManageStruct();
  root->DeviceManage->Init("./data/Device/");
  // Drops whatever Init() sent, so that the transfers counted below come from the power calls
  // alone.
  uart->Clear();
  const fs::path standin = fs::path(MW_SOURCE_DIR) / "src" / "platform" / "standins" / "record-tool";
  fs::create_symlink(standin, dir_ / "tools" / "fw_setenv");
  const std::string calls = (dir_ / "tools" / "calls.log").string();
  setenv("MW_TOOL_LOG", calls.c_str(), 1);
  Configure(R"({"fw_setenv":")" + (dir_ / "tools" / "fw_setenv").string() + "\"}");

  // Channel 63, status 2 and channel -1 are each just outside the accepted range; they return 0
  // and send nothing.
  EXPECT_EQ(SetSubPowerStatus(root->DeviceManage.get(), 63, 1), 0);
  EXPECT_EQ(SetSubPowerStatus(root->DeviceManage.get(), 5, 2), 0);
  EXPECT_EQ(SetSubPowerStatus(root->DeviceManage.get(), -1, 0), 0);
  EXPECT_TRUE(uart->Transfers().empty());
  EXPECT_EQ(SetSubPowerStatus(root->DeviceManage.get(), 5, 1), 1);
  EXPECT_EQ(SetAllSubCardPower(root->DeviceManage.get(), 0), 0);
  const auto t = uart->Transfers();
  // One transfer from the single call on channel 5 plus one for each of the 63 channels, 0 to 62.
  ASSERT_EQ(t.size(), 64u);
  EXPECT_TRUE(t[0].write);
  EXPECT_EQ(t[0].data, Bytes{1});
  for (int ch = 0; ch < 63; ++ch) {
    EXPECT_TRUE(t[1 + ch].write) << ch;
    EXPECT_EQ(t[1 + ch].data, Bytes{0}) << ch;
    // Addresses are checked relative to channel 0, so the test fixes consecutive registers without
    // naming the base: channel 62 lies 62 above the first.
    EXPECT_EQ(t[1 + ch].addr - t[1].addr, static_cast<uint32_t>(ch)) << ch;
  }
  EXPECT_EQ(ReadText(calls), "fw_setenv\trestore_factory_enable\t1\n");
  unsetenv("MW_TOOL_LOG");
  // The box goes first, while the fake channels its back board points to still exist; then the
  // global pointer and the factory are cleared so that neither dangles in later tests.
  root.reset();
  gpVexlarBox = nullptr;
  BUSL_DeviceManage::BackBoardFactory = nullptr;
}

}  // namespace
