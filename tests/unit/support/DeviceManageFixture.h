// A device manager with a back board of fake links (FakeBoardLinks.h), in an install folder
// of its own with the templates of runtime/node; the root object is gpVexlarBox while a test
// runs. MakeDevice builds and initialises the device manager without starting its threads.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_HotPlug.h"
#include "platform/Platform.h"
#include "support/FakeBoardLinks.h"

class DeviceManageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dev-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "inst" / "data" / "Device");
    std::filesystem::create_directories(dir_ / "board" / "tmp");
    std::filesystem::copy(std::filesystem::path(MW_SOURCE_DIR) / "runtime" / "node",
                          dir_ / "inst" / "node", std::filesystem::copy_options::recursive);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "inst");
    platform::Settings s;
    s.boardRoot = (dir_ / "board").string();
    platform::Configure(s);
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->IsRunning = 1;
    gpVexlarBox = root_.get();
    BUSL_DeviceManage::BackBoardFactory = [this] {
      auto bb = BUS_BackBoardManageCreate();
      bb->auxFPGA_A = &spi_;
      bb->auxFPGA_B = &gbit_;
      return bb;
    };
    set_hpd(0);
  }
  void TearDown() override {
    if (root_->DeviceManage) root_->DeviceManage->StopThreads();
    gpVexlarBox = nullptr;
    root_.reset();
    BUSL_DeviceManage::BackBoardFactory = nullptr;
    set_hpd(0);
    std::filesystem::current_path(oldCwd_);
    platform::Configure(platform::Settings{});
    std::filesystem::remove_all(dir_);
  }

  // A device manager whose threads do not run: the test drives the scans itself. Its peers are
  // the root's flags, as the root hands them; managers join them where a test makes one.
  BUSL_DeviceManage* MakeDevice() {
    auto dm = BUSL_CreateDeviceManageStruct();
    dm->peers.running = &root_->IsRunning;
    dm->peers.subCardsOnline = &root_->semSubCardOnlineFlag;
    dm->peers.firmwareUpdating = IsExeFirmwareUpdating;
    dm->Init("./data/Device/");
    root_->DeviceManage = std::move(dm);
    return root_->DeviceManage.get();
  }
  std::filesystem::path dir_, oldCwd_;
  FakeChannel spi_, gbit_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
};
