// The back-board manager with its real channels (UDP test devices, auxiliary UART on a
// pseudo-terminal) against the emulated chassis, which checks every field it is sent. A chassis
// that does not start fails the test (python3 is a build dependency), and so does every
// violation it logged, checked again at teardown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_BackMcuManage.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "support/EmulatedChassis.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_IODevice_dummy.h"
#include "platform/Platform.h"

class BackBoardChassisFixture : public ::testing::Test {
 protected:
  // Starts the chassis with `cards` under a fresh board root and builds `bb` on its links,
  // with its default hooks; the caller checks HasFatalFailure() afterwards.
  void StartChassis(const char* cards) {
    char tmpl[] = "/tmp/bbchassisXXXXXX";
    root_ = mkdtemp(tmpl);
    chassis_ = std::make_unique<chassis_test::EmulatedChassis>(root_, cards);
    ASSERT_TRUE(chassis_->Ready()) << chassis_->StartFailure();
    platform::Settings s;
    s.boardRoot = root_;
    platform::Configure(s);
    gbitDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->gbit());
    spiDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->spi());
    ASSERT_TRUE(gbitDev_ && spiDev_);
    gbit_ = std::make_unique<MIO_AuxFPGAClassPrivate>("gbit", gbitDev_.get(), nullptr);
    spi_ = std::make_unique<MIO_AuxFPGAClassPrivate>("spi", spiDev_.get(), nullptr);
    bb = BUS_BackBoardManageCreate();
    bb->auxFPGA_A = spi_.get();
    bb->auxFPGA_B = gbit_.get();
    bb->aux_uart = MIO_AuxUartCreate();
    bb->aux_uart->Init();
    ASSERT_TRUE(bb->aux_uart->com0->GetIsOpen());
    set_hpd(0);
  }
  void TearDown() override {
    bb.reset();  // its query thread may still be sending
    if (chassis_) ExpectNoViolations();
    gbit_.reset();
    spi_.reset();
    gbitDev_.reset();
    spiDev_.reset();
    chassis_.reset();
    set_hpd(0);
    CommGroupManageInit();
    MIO_SetGroupSlotsProvider(nullptr);
    platform::Configure(platform::Settings{});
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  void Poll(int steps) {
    for (int i = 0; i < steps; ++i) bb->QueryStep();
  }
  static pro_subcard_t Request(FuncModel_t code, uint8_t slot, uint16_t model, uint8_t* data,
                               uint32_t len) {
    pro_subcard_t p{};
    p.func_code = code;
    p.subcard_info.model_id = model;
    p.subcard_info.slot_id = slot;
    p.subcard_info.Flag = Mode_MCU;
    p.subcard_info.pdata = data;
    p.subcard_info.data_len = len;
    return p;
  }
  // Fails the test with every violation the chassis logged so far.
  void ExpectNoViolations() {
    const std::string problems = chassis_->Problems();
    if (!problems.empty()) ADD_FAILURE() << "the emulated chassis logged:\n" << problems;
  }
  // Slot groups go over `bb`, and every member reads as an output card (model 0x7B40).
  void GroupsOfOutputCards() {
    BUSL_SlotGroupEnv env;
    env.backBoard = [this] { return bb.get(); };
    env.cardInfo = [](uint8_t) {
      BUSL_SlotCardInfo i;
      i.modelId = 0x7B40;
      i.cardType = 2;
      return i;
    };
    CommGroupManageInit(env);
  }

  std::string root_;
  std::unique_ptr<chassis_test::EmulatedChassis> chassis_;
  std::unique_ptr<MIO_IODevice_dummy> gbitDev_, spiDev_;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> gbit_, spi_;
  std::unique_ptr<BUSL_BackBoardManage> bb;
};
