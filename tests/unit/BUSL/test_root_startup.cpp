// The root's start-up walk: order of the managers, progress values, the sub-card wait.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// An install folder as working directory, a board root beside it, and a root object in
// gpVexlarBox that records each start-up step with the progress at that moment.
class RootStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "root-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so dir_ is taken from it only
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "inst" / "data");
    fs::create_directories(dir_ / "board");
    oldCwd_ = fs::current_path();
    // The managers use paths such as ./data/Input/, so the working directory must be the install
    // folder before the root is created.
    fs::current_path(dir_ / "inst");
    platform::Settings s;
    s.boardRoot = (dir_ / "board").string();
    s.auxLink = "udp";
    platform::Configure(s);
    // A back board without links: nothing goes out to the emulated chassis's ports.
    BUSL_DeviceManage::BackBoardFactory = [] { return BUS_BackBoardManageCreate(); };
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->ProtocolPorts = BUSL_ProtocolPorts{0, 0, 0, 0};  // the daemon's ports may be in use
    // Free functions such as SetDeviceInitStatus find the root through this plain pointer; root_
    // keeps the ownership.
    gpVexlarBox = root_.get();
    root_->OnStartupStep = [this](const char* step) {
      // The first steps run before DeviceManage exists, and -1 marks them apart from a real
      // progress value.
      const int rate = root_->DeviceManage ? root_->DeviceManage->InitStatus.rate.load() : -1;
      steps_.emplace_back(step, rate);
    };
  }
  // The global pointer is cleared before the root is destroyed, so nobody can reach a dead object
  // through it. The old working directory is restored before the tree that holds the current one
  // is removed.
  void TearDown() override {
    gpVexlarBox = nullptr;
    root_.reset();
    BUSL_DeviceManage::BackBoardFactory = nullptr;
    fs::current_path(oldCwd_);
    platform::Configure(platform::Settings{});
    fs::remove_all(dir_);
  }

  std::vector<std::string> StepNames() const {
    std::vector<std::string> names;
    for (const auto& s : steps_) names.push_back(s.first);
    return names;
  }
  // Gives the progress at the first record of a step. A step that never ran gives -2, which
  // differs from the -1 of a step that ran without a device manager.
  int RateAt(const std::string& step) const {
    for (const auto& s : steps_)
      if (s.first == step) return s.second;
    return -2;
  }

  fs::path dir_, oldCwd_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  std::vector<std::pair<std::string, int>> steps_;
};

// The list is compared as a whole, so an added, missing or moved step fails the tests that use it.
// The five entries before DeviceManage are those that run without a progress value.
const std::vector<std::string> kOrder = {
    "InputManage", "InputGroupManage", "IPCListManage", "OutputManage",  "IPCCard",
    "DeviceManage", "CrossManage",     "WebListener",   "ClockChip",     "SlotGroups",
    "ScalerManage", "BKGListManage",   "WaitSubOnline", "SendImg4Bug",   "SenderManage",
    "HDRAndGenlock", "ScreenListManage", "MVR_Manage",  "UpgradeManage", "PresetListManage",
    "ActiveReport", "Listeners",       "Loaded",        "Threads"};

}  // namespace

TEST_F(RootStartupTest, DebugModeWalksEveryStepWithoutWaiting) {
  // The flag must be set before Init, which reads it while walking the steps and then leaves out
  // the sub-card wait.
  root_->IsDebug = 1;
  root_->Init();

  EXPECT_EQ(StepNames(), kOrder);
  EXPECT_EQ(RateAt("InputManage"), -1) << "no device manager yet";
  EXPECT_EQ(RateAt("DeviceManage"), 30);
  EXPECT_EQ(RateAt("WaitSubOnline"), 30) << "debug mode never reports 89";
  EXPECT_EQ(RateAt("SendImg4Bug"), 90);
  EXPECT_EQ(RateAt("Listeners"), 90);
  EXPECT_EQ(RateAt("Loaded"), 100);

  EXPECT_EQ(root_->IsRunning, 1);
  EXPECT_EQ(root_->DeviceType, 7);
  EXPECT_EQ(root_->BoxManage_LoadFinshFlag, 1);
  EXPECT_EQ(root_->DeviceManage->send_flag, 0u) << "only the slot scan or the wait sets it";
  EXPECT_EQ(root_->InputManage->path, "./data/Input/");
  // Each input's folder is its manager's path plus its index: ./data/Input/ and input159/.
  EXPECT_EQ(root_->InputManage->InputData[159].path, "./data/Input/input159/");
  EXPECT_EQ(root_->InputGroupManage->path, "./data/InputGroup/");
  EXPECT_EQ(root_->IPCListManage->path, "./data/IPC/");
  EXPECT_EQ(root_->OutputManage->path, "./data/Output/");
  EXPECT_TRUE(root_->IPCCard);
  EXPECT_EQ(root_->DeviceManage->path, "./data/Device/");
  EXPECT_TRUE(root_->CrossManage);
  for (int i = 0; i < BUSL_SCALER_POOL_COUNT; ++i) {
    ASSERT_TRUE(root_->ScalerManage[i]) << i;
    EXPECT_EQ(root_->ScalerManage[i]->CardIndex, i);
    // The cast makes a stored -1 and a stored 255 compare alike, so the check does not depend on
    // the field's sign.
    EXPECT_EQ(static_cast<uint8_t>(root_->ScalerManage[i]->ScalerData[15].ScreenID), 255);
  }
  EXPECT_EQ(root_->BKGListManage->path, "./data/BKGList/");
  EXPECT_TRUE(root_->SenderManage);
  EXPECT_EQ(root_->ScreenListManage->path, "./data/ScreenList/");
  // The root must hold the very object the instance function returns, not a second one.
  EXPECT_EQ(root_->MVR_Manage.get(), BUSL_GetMVRManageInstance());
  EXPECT_TRUE(root_->UpgradeManage);
  EXPECT_EQ(IsExeFirmwareUpdating(), 0);
  EXPECT_EQ(root_->PresetListManage->path, "./data/preset");
  EXPECT_TRUE(root_->InputManage->thread_hotBackup.joinable());
  // The device manager reaches its peers through plain pointers. Comparing addresses shows that it
  // sees the root's own managers, flags and semaphore, so a later change in the root is visible to
  // it.
  const BUSL_DevicePeers& peers = root_->DeviceManage->peers;
  EXPECT_EQ(peers.inputs, root_->InputManage.get());
  EXPECT_EQ(peers.outputs, root_->OutputManage.get());
  EXPECT_EQ(peers.screens, root_->ScreenListManage.get());
  EXPECT_EQ(peers.senders, root_->SenderManage.get());
  EXPECT_EQ(peers.reports, root_->ActiveReportManage.get());
  EXPECT_EQ(peers.running, &root_->IsRunning);
  EXPECT_EQ(peers.fixedPosition, &root_->fixed_position);
  EXPECT_EQ(peers.subCardsOnline, &root_->semSubCardOnlineFlag);

  // Absolute board paths are placed under the configured board root, while the timeout marker
  // below is looked for in the working directory.
  std::ifstream power(dir_ / "board/run/Vexlar/power_state");
  std::string text((std::istreambuf_iterator<char>(power)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "on\n");
  EXPECT_FALSE(fs::exists("timeout.aaaa"));
}

TEST_F(RootStartupTest, SubCardsOnlineEndTheWaitAtOnce) {
  root_->SubCardWaitMs = 60000;
  // A semaphore keeps a release that comes early, so it does not matter whether this thread runs
  // before or after Init starts to wait.
  std::thread poll([this] { root_->semSubCardOnlineFlag.release(); });
  const auto start = std::chrono::steady_clock::now();
  root_->Init();
  poll.join();
  // Half of the configured 60 seconds: a wait that ran to its end fails, and a slow machine still
  // has ample room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(RateAt("WaitSubOnline"), 89);
  EXPECT_EQ(RateAt("SendImg4Bug"), 90);
  EXPECT_EQ(RateAt("Loaded"), 100);
  EXPECT_EQ(root_->DeviceManage->send_flag, 1u);
  EXPECT_FALSE(fs::exists("timeout.aaaa"));
}

TEST_F(RootStartupTest, WaitTimeoutWithoutBackBoardContinues) {
  // Nobody releases the semaphore here, so the short wait runs out. The walk must still complete,
  // with the same progress and send_flag as when the cards come online.
  root_->SubCardWaitMs = 50;
  root_->Init();
  EXPECT_EQ(StepNames(), kOrder);
  EXPECT_EQ(RateAt("WaitSubOnline"), 89);
  EXPECT_EQ(RateAt("Loaded"), 100);
  EXPECT_EQ(root_->DeviceManage->send_flag, 1u);
  // An unreadable back board counts as unhealthy: no recovery, no timeout marker.
  EXPECT_FALSE(fs::exists("timeout.aaaa"));
}

TEST_F(RootStartupTest, ImageClearRunsOncePerRoot) {
  // The first call does the work and returns 500, and later calls return 0. Init contains this
  // step as well, and the last call shows that it does not arm the clear again.
  EXPECT_EQ(root_->SendImg4Bug(), 500);
  EXPECT_EQ(root_->SendImg4Bug(), 0);
  root_->IsDebug = 1;
  root_->Init();
  EXPECT_EQ(root_->SendImg4Bug(), 0);
}

TEST_F(RootStartupTest, DeviceIdComesFromTheDeviceRecord) {
  fs::create_directories("data/Device");
  // The temporary stream closes at the end of this statement, so the record is complete on disk
  // before Init reads it.
  std::ofstream("data/Device/device.json") << R"({"deviceId": 1, "name": "x"})";
  root_->IsDebug = 1;
  root_->Init();
  EXPECT_EQ(root_->DeviceID, SLAVE);
}

TEST_F(RootStartupTest, FirstProgressFollowsOwnRecoveryMarkers) {
  // The second marker counts only together with the first: none gives 30, the first 50, both 70,
  // and the second alone 30 again.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> links;
    int rate;
  } cases[] = {
      {{}, {}, 30},
      {{"reset_phy_G_flag1"}, {}, 50},
      {{"reset_phy_G_flag1", "reset_phy_G_flag2"}, {}, 70},
      {{"reset_phy_G_flag2"}, {}, 30},
      // Planted links do not count.
      {{"target"}, {"reset_phy_G_flag1"}, 30},
  };
  // Init is not run here; a bare device manager is enough, because the function under test stores
  // its result there by way of gpVexlarBox.
  root_->DeviceManage = BUSL_CreateDeviceManageStruct();
  const fs::path tmp = dir_ / "board/tmp";
  for (const auto& c : cases) {
    // The folder is rebuilt for each case, otherwise markers from the case before would raise the
    // progress.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    for (const auto& f : c.files) std::ofstream(tmp / f) << "";
    // The link points at a regular file that exists, so a test that followed links would take it
    // for a marker and give 50.
    for (const auto& l : c.links) fs::create_symlink(tmp / "target", tmp / l);
    SetDeviceInitStatusDefault();
    EXPECT_EQ(root_->DeviceManage->InitStatus.rate, c.rate) << c.files.size();
  }
}

TEST_F(RootStartupTest, ProgressBeforeTheDeviceManagerIsOnlyLogged) {
  // The first call finds a root without a device manager, the second no root at all. Both must
  // return without a crash and without creating a manager.
  SetDeviceInitStatus(90);
  gpVexlarBox = nullptr;
  SetDeviceInitStatus(90);
  EXPECT_FALSE(root_->DeviceManage);
}

TEST_F(RootStartupTest, SelfCheckRunsOnTheRootsManagers) {
  root_->IsDebug = 1;
  root_->Init();
  BUSL_DeviceSelfCheck& check = *root_->DeviceManage->SelfCheckData;
  BUSL_SelfCheckPauses& w = check.pauses;
  // All pauses are zero so that the check runs through at once instead of waiting for hardware to
  // settle.
  w.cpuSample = w.fanSettle = w.innerWait = w.ioWait = w.routeSettle = std::chrono::milliseconds(0);
  w.ddrTimeout = std::chrono::milliseconds(0);
  // No command is really started: each one reports status 1 and leaves its output untouched, which
  // leads to the 255 for emmc below.
  check.peers.run = [](const std::vector<std::string>&, std::string*) { return 1; };

  ASSERT_EQ(root_->DeviceManage->SelfCheck(), 0);
  // The check goes on after SelfCheck has returned, so its results may be read only after the
  // join.
  check.Join();
  EXPECT_EQ(root_->DeviceManage->isSelfChecking(), 0);
  const SelfCheckResult_t& r = check.SelfCheckResult;
  EXPECT_EQ(r.processState, 0);
  // A back board without links fails its communication; no slot holds a card.
  EXPECT_EQ(r.aux.communication[0], 1);
  EXPECT_EQ(r.aux.communication[1], 1);
  EXPECT_EQ(r.crossPoint, 0) << "the crosspoint keeps a route it was given";
  EXPECT_EQ(r.subCard[22].communication[0], 255);
  EXPECT_EQ(r.mainCtrl.emmc, 255) << "a listing that did not run proves nothing";
}
