// The back-board manager's polling, versions, power and group writes against the emulated
// chassis.
#include <signal.h>
#include <sys/wait.h>

#include "support/BackBoardChassisFixture.h"

namespace {

constexpr char kCards[] = R"({"cards": [
    {"slot": 20, "model_id": "0x7B40", "protocol": 1},
    {"slot": 22, "model_id": "0x7B40", "protocol": 1},
    {"slot": 3, "model_id": "0x7B00", "protocol": 1}]})";

class BackBoardWithChassis : public BackBoardChassisFixture {
 protected:
  void SetUp() override {
    StartChassis(kCards);
    if (!HasFatalFailure()) bb->hooks = {};
  }
};

}  // namespace

TEST_F(BackBoardWithChassis, QueryCardsVersionsAndPower) {
  Poll(12);
  EXPECT_EQ(bb->GetBaseInfo().model_id, 0x7B87);
  EXPECT_EQ(bb->GetBaseInfo().slot_id, 202);
  EXPECT_GE(bb->GetBaseInfo().hardware_version, 0x100);
  const uint64_t cards = (1ull << 3) | (1ull << 20) | (1ull << 22);
  EXPECT_EQ(GetHPDStatus() & cards, cards);
  EXPECT_EQ(bb->flag_read_hpd, 1);

  uint8_t en = 1;
  pro_subcard_t w = Request(OUTPUTCARD_EN, 20, 0x7B40, &en, 1);
  w.subcard_info.Flag = Mode_FPGA;
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  // The card's base information as the chassis holds it: model 0x7B00 at 16, slot 3 at 18.
  std::string hex(70, '0');
  hex.replace(32, 6, "007b03");
  chassis_->Control(R"({"cmd": "set_mem", "slot": 3, "target": "mcu", "addr": 0, "data": ")" + hex + "\"}");
  uint8_t info[35] = {};
  pro_subcard_t r = Request(INPUTCARD_BASICINFO, 3, 0xFFFF, info, 35);
  EXPECT_EQ(bb->ReadInputCard(&r), 0);
  EXPECT_EQ(info[16] | (info[17] << 8), 0x7B00);
  EXPECT_EQ(info[18], 3);
  bb->FpgaGlobalUpdate();

  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_EQ(bb->status, 0);
  EXPECT_EQ(bb->ResetAuxFeedVol(), 0);
  EXPECT_EQ(bb->AuxPowerSet(1), 0);

  auto mcu = BUSL_CreatBackMcuStruct();
  mcu->backBoard = [this] { return bb.get(); };
  EXPECT_EQ(mcu->read_base_info(), 0);
  EXPECT_EQ(mcu->back_mcu_info.model_id, 0x7B88);
  // Power off slot 22: the next presence poll drops it and writes to it are skipped.
  uint8_t off = 0;
  EXPECT_EQ(mcu->power_ctl(22, 1, &off), 0);
  Poll(12);
  EXPECT_FALSE(GetHPDStatus() & (1ull << 22));
  EXPECT_TRUE(GetHPDStatus() & (1ull << 20));
  ExpectNoViolations();
}

TEST_F(BackBoardWithChassis, SilentMcuLateCardAndGroupWrite) {
  Poll(12);
  // An MCU that does not answer: the read times out, the picture stays.
  const uint64_t before = GetHPDStatus();
  EXPECT_NE(chassis_->Control(R"({"cmd": "fault", "kind": "drop", "link": "uart", "count": 1})")
                .find("true"), std::string::npos);
  uint8_t hpd[8] = {};
  pro_subcard_t r = Request(BACKBOADR_HPDSTATUS, 203, 0x7B88, hpd, 8);
  r.uartChannel = UART_CH_BACKBOARD;
  EXPECT_EQ(bb->ReadDataFromUart(&r), -2);
  EXPECT_EQ(GetHPDStatus(), before);
  EXPECT_EQ(bb->ReadDataFromUart(&r), 0) << "the next request is answered again";

  // A card that answers late, and one whose first answer carries a stale sequence.
  uint8_t en = 1;
  pro_subcard_t w = Request(OUTPUTCARD_EN, 20, 0x7B40, &en, 1);
  w.subcard_info.Flag = Mode_FPGA;
  chassis_->Control(R"({"cmd": "fault", "kind": "delay", "link": "gbit", "slot": 20, "ms": 300, "count": 1})");
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  chassis_->Control(R"({"cmd": "fault", "kind": "wrong_seq", "link": "gbit", "slot": 20, "count": 1})");
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);

  // A group of the two output cards: one frame, an answer from each.
  GroupsOfOutputCards();
  const uint8_t members[] = {20, 22};
  EXPECT_EQ(BUSL_SetSlotsGroup(7, members, 2), 0);
  pro_subcard_t g = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, &en, 1);
  g.subcard_info.Flag = Mode_FPGA;
  EXPECT_EQ(bb->WriteOutputCardGroup(7, &g), 0);
  chassis_->Control(R"({"cmd": "fault", "kind": "refuse", "link": "gbit", "slot": 22, "ack": 4, "count": 1})");
  const int handle = bb->WriteOutputCardGroup(7, &g);
  ASSERT_GE(handle, 512);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 20), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 22), 0x104);
  ExpectNoViolations();
}

// The teardown check is only as good as what it reads: a write the chassis holds against the
// daemon, sent just before, is there, once.
TEST_F(BackBoardWithChassis, AWriteOutsideEveryFunctionIsAcknowledgedAndReported) {
  Poll(12);
  uint8_t en = 1;
  pro_subcard_t w = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, &en, 1);
  w.subcard_info.Flag = Mode_FPGA;
  w.subcard_info.channel = 64;  // past the last scaler: 0x2009000 is no function's address
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  const std::string problems = chassis_->Problems();
  EXPECT_NE(problems.find("0x2009000, which is no function"), std::string::npos) << problems;
  EXPECT_EQ(chassis_->Problems(), "") << "reported once";
}

TEST_F(BackBoardWithChassis, AChassisThatEndsDuringTheTestIsReported) {
  Poll(12);
  const pid_t pid = chassis_->pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);  // ended, left for Problems()
  EXPECT_NE(chassis_->Problems().find("stopped during the test"), std::string::npos);
  EXPECT_EQ(chassis_->Problems(), "") << "reported once";
}
