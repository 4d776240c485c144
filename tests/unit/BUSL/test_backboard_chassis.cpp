// The back-board manager with its real channels (UDP test devices, auxiliary UART on a
// pseudo-terminal) against the emulated chassis, which checks every field it is sent. Skipped
// when the chassis cannot be started here.
#include <gtest/gtest.h>

#include <filesystem>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BackMcuManage.h"
#include "BUSL_SlotGroup.h"
#include "EmulatedChassis.h"
#include "MIO_AuxFPGAClass.h"
#include "MIO_HotPlug.h"
#include "MIO_IODevice_dummy.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// The tests use slots 20 and 22 as output cards of one model, so they can form a group, and slot 3
// as the input card.
constexpr char kCards[] = R"({"cards": [
    {"slot": 20, "model_id": "0x7B40", "protocol": 1},
    {"slot": 22, "model_id": "0x7B40", "protocol": 1},
    {"slot": 3, "model_id": "0x7B00", "protocol": 1}]})";

using Chassis = chassis_test::EmulatedChassis;

// The pointers form a chain without ownership: bb refers to gbit_ and spi_, and these refer to the
// UDP devices. The fixture owns every link, so each must outlive the one that points at it.
class BackBoardWithChassis : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bbchassisXXXXXX";
    root_ = mkdtemp(tmpl);
    chassis_ = std::make_unique<Chassis>(root_, kCards);
    // A skip leaves SetUp here with the later pointers still null. TearDown runs all the same, and
    // resetting an empty unique_ptr does nothing.
    if (!chassis_->Ready()) GTEST_SKIP() << "emulated chassis not available";
    platform::Settings s;
    // The chassis and the platform settings get the same root, so both sides work in one directory
    // tree.
    s.boardRoot = root_;
    platform::Configure(s);
    gbitDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->gbit());
    spiDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->spi());
    ASSERT_TRUE(gbitDev_ && spiDev_);
    gbit_ = std::make_unique<MIO_AuxFPGAClassPrivate>("gbit", gbitDev_.get(), nullptr);
    spi_ = std::make_unique<MIO_AuxFPGAClassPrivate>("spi", spiDev_.get(), nullptr);
    bb = BUS_BackBoardManageCreate();
    bb->hooks = {};
    bb->auxFPGA_A = spi_.get();
    bb->auxFPGA_B = gbit_.get();
    bb->aux_uart = MIO_AuxUartCreate();
    bb->aux_uart->Init();
    ASSERT_TRUE(bb->aux_uart->com0->GetIsOpen());
    // Card presence is kept outside bb, so it is cleared here; otherwise cards from an earlier
    // test would count as found without any poll.
    set_hpd(0);
  }
  // Users go before what they use: bb, then the two channels, then their devices, then the
  // chassis. What follows is state that outlives the fixture, and the group manager is set up
  // afresh because the group test gives it a lambda that captures this object.
  void TearDown() override {
    bb.reset();
    gbit_.reset();
    spi_.reset();
    gbitDev_.reset();
    spiDev_.reset();
    chassis_.reset();
    set_hpd(0);
    CommGroupManageInit();
    MIO_SetGroupSlotsProvider(nullptr);
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }
  void Poll(int steps) {
    for (int i = 0; i < steps; ++i) bb->QueryStep();
  }
  // Builds a request marked for the MCU; callers that write to an output card's FPGA change Flag
  // afterwards. The data pointer is borrowed, so the buffer has to live until the request has been
  // used.
  static pro_subcard_t Request(FuncModel_t code, uint8_t slot, uint16_t model, uint8_t* data, uint32_t len) {
    pro_subcard_t p{};
    p.func_code = code;
    p.subcard_info.model_id = model;
    p.subcard_info.slot_id = slot;
    p.subcard_info.Flag = Mode_MCU;
    p.subcard_info.pdata = data;
    p.subcard_info.data_len = len;
    return p;
  }
  // Searches the chassis's event text for the quoted word and prints all events on failure, so the
  // offending field can be read from the test output.
  void ExpectNoViolations() {
    EXPECT_EQ(chassis_->Events().find("\"violation\""), std::string::npos) << chassis_->Events();
  }

  std::string root_;
  std::unique_ptr<Chassis> chassis_;
  std::unique_ptr<MIO_IODevice_dummy> gbitDev_, spiDev_;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> gbit_, spi_;
  std::unique_ptr<BUSL_BackBoardManage> bb;
};

}  // namespace

TEST_F(BackBoardWithChassis, QueryCardsVersionsAndPower) {
  Poll(12);
  EXPECT_EQ(bb->GetBaseInfo().model_id, 0x7B87);
  EXPECT_EQ(bb->GetBaseInfo().slot_id, 202);
  EXPECT_GE(bb->GetBaseInfo().hardware_version, 0x100);
  // Bits 3, 20 and 22 give 0x500008. Masking the status with it lets other bits differ without
  // failing the test.
  const uint64_t cards = (1ull << 3) | (1ull << 20) | (1ull << 22);
  EXPECT_EQ(GetHPDStatus() & cards, cards);
  EXPECT_EQ(bb->flag_read_hpd, 1);

  uint8_t en = 1;
  pro_subcard_t w = Request(OUTPUTCARD_EN, 20, 0x7B40, &en, 1);
  w.subcard_info.Flag = Mode_FPGA;
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  // The card's base information as the chassis holds it: model 0x7B00 at 16, slot 3 at 18.
  std::string hex(70, '0');
  // Two digits make one byte, so byte 16 starts at digit 32 and the six digits fill bytes 16 to
  // 18. The model is stored low byte first: 0x00 | 0x7B << 8 is 0x7B00, followed by slot 3.
  hex.replace(32, 6, "007b03");
  chassis_->Control(R"({"cmd": "set_mem", "slot": 3, "target": "mcu", "addr": 0, "data": ")" + hex + "\"}");
  uint8_t info[35] = {};
  // The request carries model 0xFFFF, not the card's own 0x7B00, and the read must still succeed.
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
  // The reply is checked because a fault that was not armed would make the timeout check below
  // meaningless. With a count of 1 only the next request is dropped.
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
  // The write must wait longer than these 300 ms, since a late answer still has to end in 0.
  chassis_->Control(R"({"cmd": "fault", "kind": "delay", "link": "gbit", "slot": 20, "ms": 300, "count": 1})");
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  chassis_->Control(R"({"cmd": "fault", "kind": "wrong_seq", "link": "gbit", "slot": 20, "count": 1})");
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);

  // A group of the two output cards: one frame, an answer from each.
  BUSL_SlotGroupEnv env;
  env.backBoard = [this] { return bb.get(); };
  // The callback describes every slot alike, so both members pass as the same kind of card.
  env.cardInfo = [](uint8_t) {
    BUSL_SlotCardInfo i;
    i.modelId = 0x7B40;
    i.cardType = 2;
    return i;
  };
  CommGroupManageInit(env);
  const uint8_t members[] = {20, 22};
  EXPECT_EQ(BUSL_SetSlotsGroup(7, members, 2), 0);
  pro_subcard_t g = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, &en, 1);
  g.subcard_info.Flag = Mode_FPGA;
  EXPECT_EQ(bb->WriteOutputCardGroup(7, &g), 0);
  chassis_->Control(R"({"cmd": "fault", "kind": "refuse", "link": "gbit", "slot": 22, "ack": 4, "count": 1})");
  const int handle = bb->WriteOutputCardGroup(7, &g);
  // A fully accepted group write returned 0 above; with a refusal the result is a handle of at
  // least 512 for asking after each card. Slot 20 still reports 0, while slot 22 reports its ack 4
  // on top of 0x100.
  ASSERT_GE(handle, 512);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 20), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 22), 0x104);
  ExpectNoViolations();
}
