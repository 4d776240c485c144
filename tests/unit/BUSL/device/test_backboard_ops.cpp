// Back-board manager card operations against fake channels: gate, presence, addressing,
// model substitution, retries and refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "support/FakeBoardLinks.h"
#include "MIO/MIO_HotPlug.h"

namespace {

// Checks what the back-board manager hands to its channels for a card or UART request, and what it
// returns. Requests pass the firmware gate, the presence check and the addressing step before they
// reach a fake, which records the call and can be told what to answer. Input operations go out on
// channel a, output and auxiliary ones on channel b, and MCU requests on the fake UART. The
// fixture starts with every slot present, all links up and the gate open, and a test then takes
// away the one condition it is about.
class BackBoardOps : public ::testing::Test {
 protected:
  void SetUp() override {
    bb = BUS_BackBoardManageCreate();
    bb->auxFPGA_A = &a;
    bb->auxFPGA_B = &b;
    auto u = std::make_unique<FakeUart>();
    uart = u.get();
    bb->aux_uart = std::move(u);
    bb->hooks.isFirmwareUpdating = [this] { return updating.load(); };
    set_hpd(~0ull);  // every slot present unless a test says otherwise
    // Link status has no setter here, so a block with all links up is fed in through Execute_read,
    // as if a poll had read it.
    PHY_LinkStatus_t up{0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF};
    bb->Execute_read(BACKBOADR_PHYLINK, reinterpret_cast<const uint8_t*>(&up));
  }
  // The presence map is global, so it is emptied to keep one test's slots from leaking into the
  // next.
  void TearDown() override { set_hpd(0); }

  static pro_subcard_t Request(FuncModel_t code, uint8_t slot, uint16_t model = 0x7B40,
                               uint16_t channel = 0, uint8_t* data = nullptr, uint32_t len = 0) {
    // Zeroing first leaves the group at 0, which means a single card; a test that wants a group
    // sets it afterwards.
    pro_subcard_t p{};
    p.func_code = code;
    p.subcard_info.model_id = model;
    p.subcard_info.slot_id = slot;
    p.subcard_info.Flag = Mode_FPGA;
    p.subcard_info.channel = channel;
    p.subcard_info.pdata = data;
    p.subcard_info.data_len = len;
    return p;
  }

  // The manager keeps plain pointers to these two. They are declared before bb and so are
  // destroyed after it.
  FakeChannel a, b;
  FakeUart* uart = nullptr;
  std::atomic<int> updating{0};
  std::unique_ptr<BUSL_BackBoardManage> bb;
};

}  // namespace

TEST_F(BackBoardOps, FirmwareGateLetsOnlyUpgradeCodesThrough) {
  uint8_t d[4] = {1, 2, 3, 4};
  updating = 1;
  struct Case {
    const char* what;
    std::function<int(pro_subcard_t*)> op;
    FuncModel_t code;
    bool sent;
    int result;
  } cases[] = {
      {"plain write, firmware code", [&](pro_subcard_t* p) { return bb->WriteOutputCard(p); }, SUBCARD_UPDATE_FILE, true, 0},
      {"plain write, other code", [&](pro_subcard_t* p) { return bb->WriteOutputCard(p); }, OUTPUTCARD_SCALERCFG, false, 0},
      {"input write, slot group code", [&](pro_subcard_t* p) { return bb->WriteInputCard(p); }, SUBCARD_SLOT_GROUP, true, 0},
      {"retry write, firmware code", [&](pro_subcard_t* p) { return bb->WriteOutputCardRetry(p, 3); }, SUBCARD_UPDATE_FILE, false, 0},
      {"no-ack write", [&](pro_subcard_t* p) { return bb->WriteOutputCardWithoutAck(p); }, SUBCARD_UPDATE_FILE, false, 0},
      {"take write", [&](pro_subcard_t* p) { return bb->WriteOutputCardForTake(p); }, OUTPUTCARD_SCALERCFG, false, 0},
      {"explicit-address write", [&](pro_subcard_t* p) { return bb->WriteCard_FPGA(p, 0x19300000); }, OUTPUTCARD_IMGCTRL, false, 0},
      {"output read", [&](pro_subcard_t* p) { return bb->ReadOutputCard(p); }, OUTPUTCARD_HPD_STATUS, true, 0},
      {"input read", [&](pro_subcard_t* p) { return bb->ReadInputCard(p); }, INPUTCARD_SRCINFO, true, 0},
      {"aux read", [&](pro_subcard_t* p) { return bb->ReadAuxCard(p); }, BACKBOADR_CONDITION, true, 0},
  };
  for (auto& c : cases) {
    a.Clear();
    b.Clear();
    pro_subcard_t p = Request(c.code, 22, 0x7B40, 0, d, 4);
    EXPECT_EQ(c.op(&p), c.result) << c.what;
    // The calls on both channels are added up because input operations use a and the others b.
    // Blocked writes also return 0, so this count is what separates sent from skipped.
    EXPECT_EQ(a.CardCalls().size() + b.CardCalls().size(), c.sent ? 1u : 0u) << c.what;
  }
  pro_subcard_t p = Request(BACKBOADR_HPDSTATUS, 203, 0x7B88, 0, d, 4);
  // Blocked UART reads and writes differ: the read reports 36, so the caller can tell that its
  // buffer was not filled, while the write reports 0.
  EXPECT_EQ(bb->ReadDataFromUart(&p), 36);
  EXPECT_EQ(bb->WriteDataToUart(&p), 0);
  EXPECT_TRUE(uart->Transfers().empty());
  b.Clear();
  bb->FpgaGlobalUpdate();
  bb->AllotSubcardSlotID();
  // Calls() also holds register writes, which is how the global update and the slot-id allotment
  // go out; CardCalls() would miss them.
  EXPECT_TRUE(b.Calls().empty());
}

TEST_F(BackBoardOps, PresenceAndLinkChecks) {
  uint8_t d[2] = {};
  // Every bit is set except the one for slot 22.
  set_hpd(~0ull & ~(1ull << 22));
  pro_subcard_t p = Request(OUTPUTCARD_SCALERCFG, 22, 0x7B40, 0, d, 2);
  EXPECT_EQ(bb->WriteOutputCard(&p), 0);
  EXPECT_EQ(bb->ReadOutputCard(&p), 0);
  EXPECT_TRUE(b.Calls().empty()) << "absent card: nothing sent";

  p.subcard_info.group_id = 5;  // a slot group skips the presence checks
  EXPECT_EQ(bb->WriteOutputCard(&p), 0);
  EXPECT_EQ(b.CardCalls().size(), 1u);

  b.Clear();
  set_hpd(1ull << 22);
  PHY_LinkStatus_t down{};
  bb->Execute_read(BACKBOADR_PHYLINK, reinterpret_cast<const uint8_t*>(&down));
  // The group has to go back to 0, otherwise the presence checks would be skipped and the link
  // case would prove nothing.
  p.subcard_info.group_id = 0;
  EXPECT_EQ(bb->WriteOutputCard(&p), 0);
  EXPECT_EQ(b.CardCalls().size(), 1u) << "present card with its link down is still written";

  // Slot 255 (all cards) counts as absent for the presence check.
  b.Clear();
  set_hpd(~0ull);
  p.subcard_info.slot_id = 255;
  // Group 255, unlike group 5 above, does not lift the presence check.
  p.subcard_info.group_id = 255;
  EXPECT_EQ(bb->WriteOutputCard(&p), 0);
  EXPECT_TRUE(b.Calls().empty());
}

TEST_F(BackBoardOps, PresenceBitmapChangingBetweenPolls) {
  uint8_t d[1] = {};
  pro_subcard_t p = Request(OUTPUTCARD_EN, 24, 0x7B40, 0, d, 1);
  const uint64_t maps[] = {1ull << 24, 0, 1ull << 24 | 1ull << 60};
  size_t sent = 0;
  for (uint64_t m : maps) {
    // The map is sent low byte first: slot 24 is bit 0 of byte 3, and the extra slot 60 is bit 4
    // of byte 7.
    const uint8_t block[8] = {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m >> 16),
                              static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 32), static_cast<uint8_t>(m >> 40),
                              static_cast<uint8_t>(m >> 48), static_cast<uint8_t>(m >> 56)};
    bb->Execute_read(BACKBOADR_HPDSTATUS, block);
    EXPECT_EQ(GetHPDStatus(), m);
    bb->WriteOutputCard(&p);
    // Grows only when the map just fed in has slot 24, so the expected totals are 1, 1 and 2.
    sent += (m >> 24) & 1;
    EXPECT_EQ(b.CardCalls().size(), sent);
  }
}

TEST_F(BackBoardOps, AddressesHeadsAndWireModel) {
  uint8_t d[12] = {};
  // Version 1: base + step x channel.
  pro_subcard_t p = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B4A, 3, d, 12);
  bb->WriteOutputCard(&p);
  // Version 2 to the MCU of a marker row: marker address and a data head.
  p = Request(OUTPUTCARD_REG_TIMING, 20, 0x7B48, 1, d, 12);
  p.subcard_info.Flag = Mode_MCU;
  p.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER2;
  bb->WriteOutputCard(&p);
  // The auxiliary-board read keeps its model id.
  p = Request(BACKBOADR_CONDITION, 202, 0x7B4A, 0, d, 6);
  bb->ReadAuxCard(&p);
  // Explicit address, version 1, MCU target.
  p = Request(OUTPUTCARD_IMGCTRL, 255, 0x7B40, 0, d, 4);
  p.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER2;
  bb->WriteCard_FPGA(&p, 0x19300000);
  auto calls = b.CardCalls();
  ASSERT_EQ(calls.size(), 4u);
  // Base 0x2001000 plus three steps of 0x200 for channel 3.
  EXPECT_EQ(calls[0].rw.n_addr, 0x2001600u);
  // 0x7B4A goes out as 0x7B46, and so does 0x7B48 in the next call; the auxiliary-board read
  // further down keeps 0x7B4A.
  EXPECT_EQ(calls[0].rw.n_modelid, 0x7B46);
  EXPECT_FALSE(calls[0].head.b_has_data_head);
  EXPECT_EQ(calls[1].rw.n_addr, 0xEF000000u);
  EXPECT_EQ(calls[1].rw.n_modelid, 0x7B46);
  EXPECT_TRUE(calls[1].head.b_has_data_head);
  // The frame itself goes to the marker address, so the real register address and the length of 12
  // travel in the data head.
  EXPECT_EQ(calls[1].head.n_addr, 0x2000940u);
  EXPECT_EQ(calls[1].head.n_len, 12);
  EXPECT_EQ(calls[2].kind, FakeChannel::kRead);
  EXPECT_EQ(calls[2].rw.n_modelid, 0x7B4A);
  EXPECT_EQ(calls[2].rw.n_addr, 0x100u);
  EXPECT_EQ(calls[3].rw.n_addr, 0x19300000u);
  EXPECT_EQ(calls[3].rw.e_protocol_type, PROTOCOL_TYPE_VER1);
  // The request asked for Mode_FPGA and version 2; the explicit-address write replaces both. It
  // also goes out to slot 255, which the plain write treats as absent.
  EXPECT_EQ(calls[3].rw.n_flag, Mode_MCU);
  EXPECT_EQ(calls[3].rw.n_group_id, 0);
}

// The explicit-address operations always speak version 1, so a slot whose version is not yet
// known (a card that has not answered its probe) is still reached.
TEST_F(BackBoardOps, ExplicitAddressOperationsSendVersion1WhateverTheSlotsVersion) {
  uint8_t d[4] = {};
  struct Op {
    const char* what;
    std::function<int(pro_subcard_t*)> run;
    FakeChannel::Kind kind;
    // The write turns the flag into Mode_MCU, while the read goes out as Mode_FPGA.
    uint8_t flag;
  } ops[] = {
      {"WriteCard_FPGA", [&](pro_subcard_t* p) { return bb->WriteCard_FPGA(p, 0x19300000); },
       FakeChannel::kWrite, Mode_MCU},
      {"ReadOutputCard_FPGA", [&](pro_subcard_t* p) { return bb->ReadOutputCard_FPGA(p, 0x19300000); },
       FakeChannel::kRead, Mode_FPGA},
  };
  // PROTOCOL_TYPE_NUM is the enum's end marker and not a version; here it stands for a slot whose
  // version is unknown.
  for (e_protocol_type_t proto : {PROTOCOL_TYPE_VER1, PROTOCOL_TYPE_VER2, PROTOCOL_TYPE_NUM}) {
    for (const Op& op : ops) {
      b.Clear();
      pro_subcard_t p = Request(OUTPUTCARD_IMGCTRL, 22, 0x7B40, 0, d, 4);
      p.subcard_info.e_protocol_type = proto;
      EXPECT_EQ(op.run(&p), 0) << op.what << " protocol " << proto;
      auto calls = b.CardCalls();
      ASSERT_EQ(calls.size(), 1u) << op.what << " protocol " << proto;
      EXPECT_EQ(calls[0].kind, op.kind) << op.what;
      EXPECT_EQ(calls[0].rw.e_protocol_type, PROTOCOL_TYPE_VER1) << op.what << " protocol " << proto;
      EXPECT_EQ(calls[0].rw.n_addr, 0x19300000u) << op.what;
      EXPECT_EQ(calls[0].rw.n_flag, op.flag) << op.what;
      EXPECT_FALSE(calls[0].head.b_has_data_head) << op.what;
    }
  }
  // Operations that use the slot's own version still refuse one that is not a version.
  pro_subcard_t p = Request(OUTPUTCARD_IMGCTRL, 22, 0x7B40, 0, d, 4);
  p.subcard_info.e_protocol_type = PROTOCOL_TYPE_NUM;
  b.Clear();
  EXPECT_EQ(bb->WriteOutputCard(&p), -1);
  EXPECT_TRUE(b.CardCalls().empty());
}

TEST_F(BackBoardOps, UnframableRequestsAreRefused) {
  uint8_t d[4] = {};
  pro_subcard_t noRow = Request(OUTPUTCARD_ICCHIPTYPE, 20, 0x7B40, 0, d, 4);
  // The buffer has only 4 bytes, so the length of 65600 must be refused before anything is copied
  // from it.
  pro_subcard_t tooLong = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, 0, d, 65600);
  pro_subcard_t badProtocol = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, 0, d, 4);
  badProtocol.subcard_info.e_protocol_type = PROTOCOL_TYPE_NUM;
  // All three are refused with -1 before any channel is touched, whichever operation they are
  // given to.
  for (pro_subcard_t* p : {&noRow, &tooLong, &badProtocol}) {
    EXPECT_EQ(bb->WriteOutputCard(p), -1);
    EXPECT_EQ(bb->WriteInputCard(p), -1);
    EXPECT_EQ(bb->WriteDataToUart(p), -1);
    EXPECT_EQ(bb->ReadInputCard(p), 0xFF);  // low 8 bits of -1
  }
  EXPECT_TRUE(a.Calls().empty());
  EXPECT_TRUE(b.Calls().empty());
  EXPECT_TRUE(uart->Transfers().empty());
}

TEST_F(BackBoardOps, RetryAndLowByteResults) {
  b.card = [](const FakeChannel::Call&, uint8_t*) { return -2; };
  uint8_t d[2] = {};
  pro_subcard_t p = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, 0, d, 2);
  // Each of the three attempts fails, and the last error is returned in full, not cut to its low
  // byte.
  EXPECT_EQ(bb->WriteOutputCardRetry(&p, 3), -2);
  EXPECT_EQ(b.CardCalls().size(), 3u);
  b.Clear();
  EXPECT_EQ(bb->WriteOutputCardRetry(&p, 0), -2);
  EXPECT_EQ(b.CardCalls().size(), 1u) << "at least one attempt";

  int answers = 0;
  // The first attempt is answered with 0x105 and the second with 0, so the retry stops after two
  // of the five allowed tries.
  b.card = [&](const FakeChannel::Call&, uint8_t*) { return ++answers < 2 ? 0x105 : 0; };
  b.Clear();
  EXPECT_EQ(bb->WriteOutputCardRetry(&p, 5), 0);
  EXPECT_EQ(b.CardCalls().size(), 2u);

  b.card = [](const FakeChannel::Call&, uint8_t*) { return -2; };
  // Card reads and the take write return only the low 8 bits: -2 becomes 0xFE here, and 0x126
  // becomes 0x26 below. The input write returns 0x126 whole.
  EXPECT_EQ(bb->ReadOutputCard(&p), 0xFE);
  EXPECT_EQ(bb->WriteOutputCardForTake(&p), 0xFE);
  // The input operations use channel a even though this request names slot 20; the operation picks
  // the channel, not the slot.
  a.card = [](const FakeChannel::Call&, uint8_t*) { return 0x126; };
  EXPECT_EQ(bb->ReadInputCard(&p), 0x26);
  EXPECT_EQ(bb->WriteInputCard(&p), 0x126);
}

TEST_F(BackBoardOps, UartOperationsAndTheirVariants) {
  uint8_t d[10] = {};
  pro_subcard_t p = Request(BACKBOADR_POWER_ADDR, 203, 0x7B88, 5, d, 1);
  p.uartChannel = UART_CH_BACKBOARD;
  p.subcard_info.Flag = Mode_MCU;
  p.subcard_info.group_id = 9;  // UART frames always carry group 0
  bb->WriteDataToUart(&p);
  bb->ReadDataFromUart(&p);
  bb->WriteDataToUartWithTimeout(&p, 1000);
  bb->ReadDataFromUartWithTimeout(&p, 1000);
  bb->WriteDataToUartFormer(&p);
  bb->ReadDataFromUartFormer(&p);
  auto t = uart->Transfers();
  ASSERT_EQ(t.size(), 6u);
  // One row per call above, in the same order: the plain pair waits 500 ms, the second pair uses
  // the timeout it was given, and the Former pair uses frame variant 1 with 200 ms.
  const struct { bool write; int variant, timeout; } want[] = {
      {true, 0, 500}, {false, 0, 500}, {true, 0, 1000}, {false, 0, 1000}, {true, 1, 200}, {false, 1, 200}};
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].write, want[i].write) << i;
    EXPECT_EQ(t[i].variant, want[i].variant) << i;
    EXPECT_EQ(t[i].timeoutMs, want[i].timeout) << i;
    EXPECT_EQ(t[i].addr, 0x2105u) << i;
    EXPECT_EQ(t[i].uartChannel, 4) << i;
    EXPECT_EQ(t[i].group, 0) << i;
    EXPECT_EQ(t[i].slot, 203) << i;
    EXPECT_EQ(t[i].model, 0x7B88) << i;
    EXPECT_EQ(t[i].len, 1) << i;
  }
  uart->answer = [](const FakeUart::Transfer&, uint8_t*) { return -3; };
  // UART reads pass a negative result on unchanged, unlike the card reads, which would give 0xFD.
  EXPECT_EQ(bb->ReadDataFromUart(&p), -3);
}

TEST_F(BackBoardOps, GlobalUpdateAndSlotIdAllotment) {
  bb->FpgaGlobalUpdate();
  bb->AllotSubcardSlotID();
  auto calls = b.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // One global update is two writes to the same register, 0x00 and then 0xFF, and their order is
  // part of the check. The third call is the slot-id allotment.
  EXPECT_EQ(calls[0].reg, 0xFF0u);
  EXPECT_EQ(calls[0].data, Bytes{0x00});
  EXPECT_EQ(calls[1].reg, 0xFF0u);
  EXPECT_EQ(calls[1].data, Bytes{0xFF});
  EXPECT_EQ(calls[2].reg, 0x2FFFEu);
  EXPECT_EQ(calls[2].data, Bytes{0xFE});
  EXPECT_TRUE(a.Calls().empty());
}

TEST_F(BackBoardOps, LinkStatusPerSlot) {
  PHY_LinkStatus_t phy{};
  phy.OutputPHY = 1u << 1;    // slot 22
  phy.InputPHY = 1u << 3;     // slot 3
  phy.InputPHY_Ex = 1u << 0;  // bit 32: slot 45
  bb->Execute_read(BACKBOADR_PHYLINK, reinterpret_cast<const uint8_t*>(&phy));
  // Slot 60 counts as up on the output side although no bit is set for it, while 61 does not. Slot
  // 22 is down when asked for as an input, because its bit is in the output word, and a direction
  // of 2 gives 0.
  struct Case { int in_out, slot, up; } cases[] = {
      {1, 60, 1}, {1, 21, 0}, {1, 22, 1}, {1, 20, 0}, {0, 3, 1}, {0, 4, 0},
      {0, 45, 1}, {0, 47, 0}, {0, 22, 0}, {2, 3, 0},  {1, 61, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(bb->GetSubcardLinkSta(c.in_out, c.slot), c.up) << c.in_out << " " << c.slot;
}
