// The self-check over the real channels against the emulated chassis, which checks every field
// it is sent: every test runs, failures set on the chassis come back exactly, and no card is left
// in a test mode.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "support/BackBoardChassisFixture.h"

namespace {

// This list and cards_ in SetUp() describe the same chassis, once for the emulator and once for
// the check. Slots, models and protocols have to be changed in both together.
constexpr char kCards[] = R"({"cards": [
    {"slot": 1, "model_id": "0x7B00", "protocol": 1},
    {"slot": 3, "model_id": "0x7B00", "protocol": 1},
    {"slot": 22, "model_id": "0x7B40", "protocol": 1},
    {"slot": 30, "model_id": "0x7B48", "protocol": 1},
    {"slot": 44, "model_id": "0x7B4A", "protocol": 2},
    {"slot": 60, "model_id": "0x7B47", "protocol": 1}]})";

class SelfCheckChassis : public BackBoardChassisFixture {
 protected:
  void SetUp() override {
    StartChassis(kCards);
    // A fatal assertion inside StartChassis ends that function alone, so without this return the
    // next line would use bb after a failed start.
    if (HasFatalFailure()) return;
    bb->hooks = {};
    cards_[1] = {1, 0x7B00, PROTOCOL_TYPE_VER1, false};
    cards_[3] = {1, 0x7B00, PROTOCOL_TYPE_VER1, false};
    cards_[22] = {2, 0x7B40, PROTOCOL_TYPE_VER1, false};
    cards_[30] = {2, 0x7B48, PROTOCOL_TYPE_VER1, true};
    cards_[44] = {2, 0x7B4A, PROTOCOL_TYPE_VER2, true};
    cards_[60] = {4, 0x7B47, PROTOCOL_TYPE_VER1, false};
    mcu_ = BUSL_CreatBackMcuStruct();
    // The pointer is fetched at each call and not stored, so the controller object follows
    // whatever bb holds at that time.
    mcu_->backBoard = [this] { return bb.get(); };
    check_ = BUSL_CreateDeviceSelfCheck();
    BUSL_SelfCheckPeers& p = check_->peers;
    p.auxA = [this] { return bb->auxFPGA_A; };
    p.auxB = [this] { return bb->auxFPGA_B; };
    p.card = [this](int slot) {
      auto it = cards_.find(slot);
      return it == cards_.end() ? BUSL_SelfCheckCard{} : it->second;
    };
    p.globalUpdate = [this] { return bb->FpgaGlobalUpdate(); };
    // Only notes the route and tells whether it changed; no switching command goes to the chassis
    // from here.
    p.crossSwitch = [this](int is, int ic, int os, int sc) {
      auto& r = routes_[{os, sc}];
      if (r == std::make_pair(is, ic)) return 0;
      r = {is, ic};
      return 1;
    };
    p.mcuStart = [this](uint16_t len, uint8_t* d) { return mcu_->self_check_start(len, d); };
    p.mcuRead = [this](uint16_t len, uint8_t* d) { return mcu_->self_check_read(len, d); };
    p.fanStatus = [](int) { return uint8_t{0}; };
    p.power = [](int) { return BUSL_SelfCheckPower{true, 12.0f}; };
    // The host's own tools are replaced by passing output, so the result does not depend on the
    // machine. Anything other than df and memtester gets the process list.
    p.run = [](const std::vector<std::string>& argv, std::string* out) {
      if (argv[0] == "df") *out = "Filesystem Use% Mounted\n/dev/root 10% /\n";
      else if (argv[0] == "memtester") *out = "  Stuck Address : ok\n";
      else *out = "MasterProcess_V Q7N_GUI Vexlar-daemon.sh powerprocess gunicorn start_video.sh\n";
      return 0;
    };
    p.reapplyScreens = [this] { ++reapplied_; };
    BUSL_SelfCheckPauses& w = check_->pauses;
    w.cpuSample = w.fanSettle = w.innerWait = w.ioWait = w.routeSettle = std::chrono::milliseconds(0);
    // Ten times the limit of the model tests. procStat and procMeminfo keep their defaults here,
    // and ExpectAllPass does not look at mainCtrl.
    w.ddrTimeout = std::chrono::milliseconds(300);
    w.mvrTxSettle = std::chrono::milliseconds(0);
    w.laneWait = w.laneWaitShort = std::chrono::microseconds(0);
  }
  void TearDown() override {
    // The check goes before the base class takes the chassis down, because its callbacks reach
    // through bb.
    check_.reset();
    BackBoardChassisFixture::TearDown();
  }
  SelfCheckResult_t Run() {
    EXPECT_EQ(check_->SelfCheck(), 0);
    check_->Join();
    return check_->SelfCheckResult;
  }
  void ExpectNoTestModeLeft() {
    // Asks the chassis itself, not the check, and searches for the exact text of an empty list, so
    // the spacing matters. The whole state is printed on a mismatch.
    const std::string state = chassis_->Control(R"({"cmd": "selfcheck_state"})");
    EXPECT_NE(state.find("\"test_modes\": []"), std::string::npos) << state;
  }

  std::map<int, BUSL_SelfCheckCard> cards_;
  std::map<std::pair<int, int>, std::pair<int, int>> routes_;
  std::unique_ptr<BUSL_BackMcuManage> mcu_;
  std::unique_ptr<BUSL_DeviceSelfCheck> check_;
  int reapplied_ = 0;
};

// Every byte a sound chassis of these cards passes.
void ExpectAllPass(const SelfCheckResult_t& r, const std::map<int, BUSL_SelfCheckCard>& cards,
                   const std::set<std::pair<int, std::string>>& failed) {
  // Turns the set of injected faults into the expected byte: fail if this slot and test are in it,
  // pass otherwise.
  auto want = [&](int slot, const char* what) {
    return failed.count({slot, what}) ? kCheckFail : kCheckPass;
  };
  EXPECT_EQ(r.processState, 0);
  EXPECT_EQ(r.crossPoint, 0);
  EXPECT_EQ(r.aux.communication[0], 0);
  EXPECT_EQ(r.aux.communication[1], 0);
  EXPECT_EQ(r.aux.ddrState[0], 0);
  EXPECT_EQ(r.aux.ddrTemp[0], want(202, "temperature"));
  EXPECT_EQ(r.aux.intfChip[0], 0);
  // A sound result block lists no clock chip, so the byte stays 255 and becomes 1 with the
  // internal fault. It does not read 0 in either case.
  EXPECT_EQ(r.back_mcu.clockChip[0], failed.count({203, "internal"}) ? 1 : 255);
  EXPECT_EQ(r.back_mcu.valtage, 0);
  EXPECT_EQ(r.inputMvrSerdes, want(60, "lane"));
  for (const auto& [slot, c] : cards) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const SelfCheckSubCard_t& s = r.subCard[slot];
    EXPECT_EQ(s.communication[0], want(slot, "communication"));
    // A card that failed communication is left out of later tests, so its remaining bytes are not
    // compared.
    if (failed.count({slot, "communication"})) continue;
    EXPECT_EQ(s.ddrState[0], want(slot, "ddr"));
    EXPECT_EQ(s.ddrTemp[0], want(slot, "temperature"));
    EXPECT_EQ(s.valtage, 0);
    EXPECT_EQ(s.clockChip[0], failed.count({slot, "internal"}) ? 1 : 255);
    EXPECT_EQ(s.IO[0], want(slot, "io_line"));
    // On the type 4 card the second I/O byte follows the line fault like the first; on the other
    // cards it follows the internal one.
    EXPECT_EQ(s.IO[1], c.cardType == 4 ? want(slot, "io_line") : want(slot, "io_int"));
    if (c.cardType == 1) {
      for (int l = 0; l < 4; ++l) EXPECT_EQ(s.intfSerdes[l], 0) << l;
    } else if (c.cardType == 2) {
      for (int l = 0; l < 16; ++l) EXPECT_EQ(s.intfSerdes[l], want(slot, "lane")) << l;
      // This depends on the receiver in slot 60, not on the card's own lanes: a lane fault on slot
      // 22 leaves it at pass.
      EXPECT_EQ(s.mvrSerdes, want(60, "lane"));
      if (c.sender) {
        for (int l = 0; l < 4; ++l) EXPECT_EQ(s.innerSerdes[l], want(slot, "lane")) << l;
      }
      EXPECT_EQ(s.IO[2], want(slot, "io_int"));
      EXPECT_EQ(s.IO[3], c.modelId == 0x7B4A ? 255 : want(slot, "io_int"));
    } else {
      EXPECT_EQ(s.IO[2], want(slot, "io_int"));
    }
  }
  EXPECT_EQ(r.subCard[5].communication[0], 255);
}

TEST_F(SelfCheckChassis, RunsEveryTestAndNamesExactlyTheFailuresSet) {
  ASSERT_FALSE(HasFatalFailure());
  // The empty first entry is the run without a fault. Slots 202 and 203 are the auxiliary board
  // and the back controller, which have no entry in cards_.
  const std::vector<std::pair<int, std::string>> cases = {
      {}, {3, "communication"}, {22, "ddr"}, {1, "temperature"}, {202, "temperature"},
      {22, "lane"}, {30, "lane"}, {44, "internal"}, {203, "internal"}, {60, "io_line"},
      {22, "io_int"}, {3, "io_int"}};
  for (const auto& [slot, test] : cases) {
    SCOPED_TRACE(test + " on " + std::to_string(slot));
    // The chassis stays up for all rounds, so the fault of the previous one has to be removed
    // first.
    chassis_->Control(R"({"cmd": "selfcheck_clear"})");
    std::set<std::pair<int, std::string>> failed;
    if (!test.empty()) {
      // For {22, "ddr"} the pieces join to {"cmd": "selfcheck_fail", "test": "ddr", "slot": 22}. A
      // refused command stops the test, as the round would then prove nothing.
      ASSERT_TRUE(chassis_->Ok(R"({"cmd": "selfcheck_fail", "test": ")" + test +
                               R"(", "slot": )" + std::to_string(slot) + "}"));
      failed.insert({slot, test});
    }
    ExpectAllPass(Run(), cards_, failed);
    ExpectNoTestModeLeft();
    ExpectNoViolations();
  }
  // One reapply for each of the twelve entries, counted over all rounds because SetUp() runs once
  // here.
  EXPECT_EQ(reapplied_, 12);
}

TEST_F(SelfCheckChassis, CardThatStopsAnsweringIsStillTakenOutOfItsTestModes) {
  ASSERT_FALSE(HasFatalFailure());
  // Slot 22 passes its communication test, then its DDR status never answers.
  ASSERT_TRUE(chassis_->Ok(R"({"cmd": "fault", "kind": "drop", "slot": 22, "op": "read", "addr": "0x02000FF1"})"));
  const SelfCheckResult_t r = Run();
  EXPECT_EQ(r.subCard[22].communication[0], 0);
  EXPECT_EQ(r.subCard[22].ddrState[0], 1);
  // Just the first DDR's status register is silent; the second DDR has its own at 0x02000FF4 and
  // must still be tested and pass.
  EXPECT_EQ(r.subCard[22].ddrState[1], 0);
  ExpectNoTestModeLeft();
}

}  // namespace
