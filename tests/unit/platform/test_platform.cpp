// Installation settings, the command runner and the writer-preferring reader-writer lock.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/CommandRunner.h"
#include "MIO/MIO_RwLock.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// The settings are process-wide, so they are reset to defaults both before and after each test; a
// boardRoot left set would otherwise change the paths that later tests in the same process
// resolve.
class PlatformSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "platform-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // dir_ can only be taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    platform::Configure(platform::Settings{});
  }
  void TearDown() override {
    platform::Configure(platform::Settings{});
    fs::remove_all(dir_);
  }
  // Each call overwrites the same platform.json. The temporary stream closes at the end of its
  // statement, so the text is on disk before the path is returned to Load.
  std::string File(const std::string& text) {
    const fs::path p = dir_ / "platform.json";
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

}  // namespace

TEST_F(PlatformSettingsTest, MissingFileKeepsTheBoardsOwnValues) {
  // An absent file counts as success, unlike an unparsable one, for which Load returns false.
  EXPECT_TRUE(platform::Load((dir_ / "absent.json").string()));
  const platform::Settings& s = platform::Get();
  EXPECT_EQ(s.boardRoot, "");
  EXPECT_EQ(s.auxLink, "hardware");
  EXPECT_FALSE(platform::AuxLinkIsUdp());
  EXPECT_EQ(s.auxTestHost, "127.0.0.1");
  EXPECT_EQ(s.subCardWaitMs, 120000);
  EXPECT_EQ(platform::Path("/dev/ttyS1"), "/dev/ttyS1");
  EXPECT_EQ(platform::Path("/tmp/reset_phy_G_flag1"), "/tmp/reset_phy_G_flag1");
}

TEST_F(PlatformSettingsTest, KeysAreReadAndEachIsOptional) {
  ASSERT_TRUE(platform::Load(File(
      R"({"boardRoot": "/b//", "auxLink": "udp", "auxTestHost": "127.1.2.3",
          "subCardWaitMs": 2500})")));
  // Trailing slashes are dropped from the root, so "/b//" joined with "/dev/spidev2.0" gives
  // "/b/dev/spidev2.0".
  EXPECT_EQ(platform::Get().boardRoot, "/b");
  EXPECT_TRUE(platform::AuxLinkIsUdp());
  EXPECT_EQ(platform::Get().auxTestHost, "127.1.2.3");
  EXPECT_EQ(platform::Get().subCardWaitMs, 2500);

  // A key of the wrong type or out of range keeps its default; the others still apply.
  ASSERT_TRUE(platform::Load(File(
      R"({"boardRoot": 5, "auxLink": "udp", "subCardWaitMs": 3600001})")));
  // The earlier load had set "/b"; getting "" here shows that a successful load starts again from
  // the defaults instead of layering over the previous values.
  EXPECT_EQ(platform::Get().boardRoot, "");
  EXPECT_TRUE(platform::AuxLinkIsUdp());
  EXPECT_EQ(platform::Get().subCardWaitMs, 120000);
  ASSERT_TRUE(platform::Load(File(R"({"subCardWaitMs": -1})")));
  EXPECT_EQ(platform::Get().subCardWaitMs, 120000);
  EXPECT_FALSE(platform::AuxLinkIsUdp());
}

TEST_F(PlatformSettingsTest, BrokenFileIsReportedAndChangesNothing) {
  ASSERT_TRUE(platform::Load(File(R"({"boardRoot": "/b", "auxLink": "udp"})")));
  // A cut-off object, two valid JSON values that are not objects, and an empty file. The values of
  // the load before must survive each of them, so a failed load does not fall back to defaults
  // either.
  for (const char* text : {"{\"boardRoot\": ", "[1, 2]", "\"udp\"", ""}) {
    EXPECT_FALSE(platform::Load(File(text))) << text;
    EXPECT_EQ(platform::Get().boardRoot, "/b") << text;
    EXPECT_TRUE(platform::AuxLinkIsUdp()) << text;
  }
}

TEST_F(PlatformSettingsTest, PathsBelowTheBoardFoldersTakeTheBoardRoot) {
  ASSERT_TRUE(platform::Load(File(
      R"({"boardRoot": "/b", "/dev/ttyS1": "/x/pty3", "uploadArea": "/u:/v", "eth0": "veth1",
          "/dev/ttyS2": 7})")));
  struct Case { const char* key; const char* board; const char* want; } cases[] = {
      {"/sys/class/fan_class/fan0_duty", "/sys/class/fan_class/fan0_duty",
       "/b/sys/class/fan_class/fan0_duty"},
      {"/dev/spidev2.0", "/dev/spidev2.0", "/b/dev/spidev2.0"},
      {"/run/Vexlar/power_state", "/run/Vexlar/power_state", "/b/run/Vexlar/power_state"},
      {"/tmp/reset_phy_flag1", "/tmp/reset_phy_flag1", "/b/tmp/reset_phy_flag1"},
      {"/mnt/usb1", "/mnt/usb1", "/b/mnt/usb1"},
      {"/tmp", "/tmp", "/b/tmp"},
      // Not below a board folder: tools, the install tree, look-alike names.
      {"/usr/Vexlar/bin/daemon.log", "/usr/Vexlar/bin/daemon.log", "/usr/Vexlar/bin/daemon.log"},
      {"./device_test.json", "./device_test.json", "./device_test.json"},
      {"/tmpfoo", "/tmpfoo", "/tmpfoo"},
      {"/devices", "/devices", "/devices"},
      // A string under the key wins over the board value; anything else is no override.
      {"/dev/ttyS1", "/dev/ttyS1", "/x/pty3"},
      {"/dev/ttyS2", "/dev/ttyS2", "/b/dev/ttyS2"},
      {"uploadArea", "", "/u:/v"},
      {"eth0", "eth0", "veth1"},
      {"crossFanSpeed", "/sys/class/fan_class/fan0_speed", "/b/sys/class/fan_class/fan0_speed"},
  };
  // The key is looked up first and a string found there is returned without the root, so
  // "/dev/ttyS1" gives "/x/pty3", not "/b/x/pty3". Otherwise the second argument is used, prefixed
  // only when it lies in a board folder matched as a whole path component: "/tmp" is, "/tmpfoo" is
  // not.
  for (const Case& c : cases) EXPECT_EQ(platform::Path(c.key, c.board), c.want) << c.key;
}

TEST(CommandRunner, ArgumentsReachTheToolAsGiven) {
  // Shell syntax in an argument stays text: nothing is expanded, split or run.
  const std::string tricky = "a b;echo injected $(id) `id` > /dev/null | *";
  // printf reuses its format for every further argument, so each one ends in a bar; an argument
  // split at its spaces would show up as extra bars.
  platform::CommandResult r = platform::RunCommand({"printf", "%s|", tricky, "second"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, tricky + "|second|");

  struct Case { std::vector<std::string> argv; bool err; int status; const char* out; } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, false, 3, "out\n"},
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\nerr\n"},
      {{"/nonexistent/tool"}, false, 127, ""},
      {{}, false, -1, ""},
  };
  for (const Case& c : cases) {
    // The last argument decides whether standard error joins the output. A tool that cannot be
    // started gives 127, as in a shell, and an empty argument list gives -1.
    r = platform::RunCommand(c.argv, 0, c.err);
    EXPECT_EQ(r.exitStatus, c.status) << (c.argv.empty() ? "" : c.argv.back());
    EXPECT_EQ(r.output, c.out) << (c.argv.empty() ? "" : c.argv.back());
  }
}

TEST(CommandRunner, ToolOverItsTimeIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  platform::CommandResult r = platform::RunCommand({"sleep", "30"}, 200);
  EXPECT_TRUE(r.timedOut);
  // An empty argument list also yields -1, so only timedOut tells the two cases apart.
  EXPECT_EQ(r.exitStatus, -1);
  // Ended by the kill, long before the tool would have finished by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(RwLock, WaitingWriterHoldsBackNewReaders) {
  MIO_RwLock lock;
  // This read lock keeps the writer blocked until the test releases it below.
  lock.ReadLock();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.WriteLock();
    wrote = true;
    lock.Unlock();
  });
  // Once the writer waits, a new reader must not get in ahead of it. A reader-preferring
  // lock would let every try through and the loop would run out.
  bool heldBack = false;
  // Nothing signals that the writer has begun to wait, so the test polls, with a deadline that
  // turns a wrong lock into a failure instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!heldBack && std::chrono::steady_clock::now() < until) {
    // The try calls return 0 when the lock was taken and non-zero when it was refused.
    if (lock.TryReadLock() != 0) {
      heldBack = true;
    } else {
      // A read lock gained here must be given back, or the single Unlock after the loop would not
      // let the writer in and join would block.
      lock.Unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(heldBack);
  EXPECT_FALSE(wrote);
  lock.Unlock();
  writer.join();
  EXPECT_TRUE(wrote);
  // Free again: readers share, a writer excludes.
  EXPECT_EQ(lock.TryReadLock(), 0);
  EXPECT_EQ(lock.TryReadLock(), 0);
  EXPECT_NE(lock.TryWriteLock(), 0);
  // Both shared holds need their own Unlock before the write attempt can succeed.
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.TryWriteLock(), 0);
  EXPECT_NE(lock.TryReadLock(), 0);
  lock.Unlock();
}
