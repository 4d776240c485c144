// Output requests through the real back-board manager onto a fake auxiliary-FPGA channel:
// card register addresses, wire model ids, frame versions and the global latch.
#include <gtest/gtest.h>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/FakeBoardLinks.h"
#include "support/FakeChassis.h"
#include "MIO/MIO_HotPlug.h"

namespace {

class OutputOverBackBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    bb_ = BUS_BackBoardManageCreate();
    bb_->auxFPGA_A = &a_;
    bb_->auxFPGA_B = &b_;
    set_hpd(~0ull);
    PHY_LinkStatus_t up{0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF};
    bb_->Execute_read(BACKBOADR_PHYLINK, reinterpret_cast<const uint8_t*>(&up));
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    out_ = outputs.get();
    root_->OutputManage = std::move(outputs);
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
    set_hpd(0);
  }

  fake::InstallDir dir_;
  FakeChannel a_, b_;
  std::unique_ptr<BUSL_BackBoardManage> bb_;
  BUSL_BackBoardCardBus bus_{nullptr};
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* out_ = nullptr;
};

}  // namespace

TEST_F(OutputOverBackBoard, TimingReachesTheCardsMcuRegisterInBothVersions) {
  bus_ = BUSL_BackBoardCardBus(bb_.get());
  slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
  slots_.OutputCard(24, 0x7B4A, PROTOCOL_TYPE_VER2);
  ASSERT_EQ(out_->CreateOutput(5), 1);  // slot 22, channel 1
  ASSERT_EQ(out_->CreateOutput(11), 1); // slot 24, channel 3

  std::vector<FakeChannel::Call> timing;
  for (const auto& c : b_.CardCalls())
    if (c.rw.n_len == 21 || c.rw.n_len == 22) timing.push_back(c);
  ASSERT_EQ(timing.size(), 2u);
  EXPECT_EQ(timing[0].rw.n_slot_id, 22);
  EXPECT_EQ(timing[0].rw.n_flag, Mode_MCU);
  EXPECT_EQ(timing[0].rw.n_addr, 0x4001000u + 0x20u * 1);
  EXPECT_EQ(timing[0].rw.e_protocol_type, PROTOCOL_TYPE_VER1);
  EXPECT_EQ(timing[0].rw.n_modelid, 0x7B30);
  EXPECT_EQ(timing[1].rw.n_slot_id, 24);
  EXPECT_EQ(timing[1].rw.n_addr, 0x1000300u);
  EXPECT_EQ(timing[1].rw.e_protocol_type, PROTOCOL_TYPE_VER2);
  EXPECT_EQ(timing[1].rw.n_modelid, 0x7B46);  // 0x7B4A talks as 0x7B46
  EXPECT_EQ(timing[1].data[0], 3);             // the channel inside the version-2 block

  // Each creation ends with the global latch: register 0xFF0 written 0, then 0xFF.
  int latches = 0;
  for (const auto& c : b_.Calls())
    if (c.kind == FakeChannel::kRegWrite && c.reg == 0xFF0 && c.data == Bytes{0xFF}) ++latches;
  EXPECT_EQ(latches, 2);
}

TEST_F(OutputOverBackBoard, AbsentCardGetsNothing) {
  bus_ = BUSL_BackBoardCardBus(bb_.get());
  set_hpd(~0ull & ~(1ull << 22));
  slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
  ASSERT_EQ(out_->CreateOutput(5), 1);
  EXPECT_TRUE(b_.CardCalls().empty());
}

// The daemon's card access reads the device manager's slot records and sends through its
// back-board manager.
TEST_F(OutputOverBackBoard, DaemonAccessUsesTheDeviceManagersRecordsAndBackBoard) {
  auto dm = BUSL_CreateDeviceManageStruct();
  BUSL_SlotManage& rec = dm->SlotData[22];
  rec.SubCard_BaseInfo.model_id = 0x7B4A;
  rec.e_protocol_type = PROTOCOL_TYPE_VER2;
  rec.IntefaceData[1].interface_type = 6;
  rec.IntefaceData[1].interface_type_old = 4;
  dm->BackBoardData = std::move(bb_);
  FakeChannel& wire = b_;
  root_->DeviceManage = std::move(dm);

  const BUSL_CardAccess daemon = BUSL_ChassisCardAccess();
  EXPECT_TRUE(daemon.slots->Present());
  EXPECT_EQ(daemon.slots->ModelId(22), 0x7B4A);
  EXPECT_EQ(daemon.slots->ProtocolType(22), PROTOCOL_TYPE_VER2);
  EXPECT_EQ(daemon.slots->ProtocolType(24), PROTOCOL_TYPE_VER1);  // not known yet: version 1
  EXPECT_EQ(daemon.slots->InterfaceType(22, 1), 6);
  EXPECT_EQ(daemon.slots->InterfaceTypeOld(22, 1), 4);
  EXPECT_EQ(daemon.slots->ModelId(99), 0x7501);

  uint8_t byte = 1;
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_INTFFIXEDPOSITION;
  pro.subcard_info.slot_id = 22;
  pro.subcard_info.model_id = 0x7B4A;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.pdata = &byte;
  pro.subcard_info.data_len = 1;
  EXPECT_EQ(daemon.bus->WriteOutputCard(&pro), 0);
  ASSERT_EQ(wire.CardCalls().size(), 1u);
  EXPECT_EQ(wire.CardCalls()[0].rw.n_slot_id, 22);
  root_->DeviceManage.reset();
}
