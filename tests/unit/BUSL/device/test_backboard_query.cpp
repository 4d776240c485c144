// Back-board query rotation, status records, fan supervision, bring-up, versions,
// auxiliary power and DMA transfers, against fake channels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "support/FakeBoardLinks.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_PowerMonitor.h"

namespace {

// Gives each test a fresh board object wired to two fake channels and a fake UART, so a test can
// script the answers and then inspect the recorded calls.
class BackBoardQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    bb = BUS_BackBoardManageCreate();
    // The channels are raw pointers to fixture members, while the UART is handed over to the
    // board. The uart pointer kept here is therefore good only as long as bb exists.
    bb->auxFPGA_A = &a;
    bb->auxFPGA_B = &b;
    auto u = std::make_unique<FakeUart>();
    uart = u.get();
    bb->aux_uart = std::move(u);
    bb->hooks.isRunning = [this] { return running.load(); };
    bb->hooks.sendReportDevice = [this] { ++reports; };
    bb->hooks.subcardModelId = [](uint8_t) { return uint16_t{0x7B40}; };
    bb->timing.phyResetGap = std::chrono::milliseconds(0);
    // The hot-plug bitmap lives outside the board object, so it is zeroed before and after each
    // test to keep slots from leaking into the next one.
    set_hpd(0);
  }
  void TearDown() override { set_hpd(0); }

  // Declaration order matters: bb comes last and is destroyed first, while the channels, flags and
  // counters that it and its hooks refer to still exist.
  FakeChannel a, b;
  FakeUart* uart = nullptr;
  std::atomic<bool> running{true};
  std::atomic<int> reports{0};
  std::unique_ptr<BUSL_BackBoardManage> bb;
};

}  // namespace

TEST_F(BackBoardQuery, RotationReadsEachBlockThroughItsChannel) {
  // Both callbacks append to this one list, so it shows the order of reads across the two
  // transports, not just within each.
  std::vector<int> codes;
  b.card = [&](const FakeChannel::Call& c, uint8_t*) {
    EXPECT_EQ(c.rw.n_slot_id, 202);
    EXPECT_EQ(c.rw.n_modelid, 0x7B87);
    EXPECT_EQ(c.rw.n_flag, Mode_MCU);
    codes.push_back(static_cast<int>(c.rw.n_addr));
    return 0;
  };
  uart->answer = [&](const FakeUart::Transfer& t, uint8_t*) {
    EXPECT_EQ(t.slot, 203);
    EXPECT_EQ(t.model, 0x7B88);
    EXPECT_EQ(t.uartChannel, 4);
    EXPECT_EQ(t.timeoutMs, 500);
    codes.push_back(static_cast<int>(t.addr));
    return 0;
  };
  // Call 1 is step 0, calls 2 to 12 are steps 1 to 11, and call 13 is step 1 again with 0x106.
  // That leaves query_step at 2.
  for (int i = 0; i < 13; ++i) bb->QueryStep();
  // Base info once, then link/presence/condition/run status by the step list, wrapping to 1.
  const std::vector<int> want = {0x0,   0x106, 0x2000, 0x106, 0x2000, 0x100, 0x106,
                                 0x2000, 0x106, 0x2000, 0x100, 0x3000, 0x106};
  EXPECT_EQ(codes, want);
  EXPECT_EQ(bb->query_step, 2);
}

TEST_F(BackBoardQuery, NotRunningReadsNothingAndKeepsTheStep) {
  running = false;
  bb->QueryStep();
  bb->QueryStep();
  EXPECT_TRUE(b.Calls().empty());
  EXPECT_TRUE(uart->Transfers().empty());
  // The step must not move while stopped, otherwise the base info read of step 0 would be skipped
  // once the board runs.
  EXPECT_EQ(bb->query_step, 0);
}

TEST_F(BackBoardQuery, FailedFirstBaseInfoIsNotRepeated) {
  b.card = [](const FakeChannel::Call&, uint8_t*) { return -2; };
  bb->QueryStep();
  // The model id is filled in even though the read returned -2, so later code can still identify
  // the board.
  EXPECT_EQ(bb->GetBaseInfo().model_id, 0x7B87);
  // Eleven more calls complete the first rotation. Base info is counted by address 0 together with
  // length 19, and the failed attempt is the single match.
  for (int i = 0; i < 11; ++i) bb->QueryStep();
  int baseReads = 0;
  for (auto& c : b.CardCalls()) baseReads += c.rw.n_addr == 0 && c.rw.n_len == 19;
  EXPECT_EQ(baseReads, 1);
}

TEST_F(BackBoardQuery, StoredBlocks) {
  BackBoard_baseInfo_t info{};
  info.hardware_version = 0x0023;
  info.model_id = 0x7B87;
  info.slot_id = 202;
  bb->Execute_read(BACKBOADR_BASEINFO, reinterpret_cast<const uint8_t*>(&info));
  // The hardware version is converted on storing: 0x0023 reads back as 0x100, while the slot id
  // passes through unchanged.
  EXPECT_EQ(bb->GetBaseInfo().hardware_version, 0x100);
  EXPECT_EQ(bb->GetBaseInfo().slot_id, 202);

  // Byte i carries slots 8*i to 8*i+7, lowest bit first. Here 0x20 in byte 6 is bit 5, which gives
  // slot 48 + 5 = 53.
  const uint8_t hpd[8] = {0x01, 0, 0, 0, 0, 0, 0x20, 0};
  bb->Execute_read(BACKBOADR_HPDSTATUS, hpd);
  EXPECT_EQ(GetHPDStatus(), (1ull << 0) | (1ull << 53));
  EXPECT_EQ(bb->flag_read_hpd, 1);

  // Layout of the block: ten fan speeds of two bytes, low byte first, so fan f starts at 2*f. Four
  // pairs of online flag and voltage follow from byte 20, so module k sits at 20 + 2*k and 21 +
  // 2*k.
  uint8_t run[28] = {};
  run[14] = 0x34;  // fan 7 = 0x1234 rpm
  run[15] = 0x12;
  run[20] = 1;
  run[21] = 120;
  run[27] = 131;
  bb->Execute_read(BACKBOADR_RUNSTATUS, run);
  const BackBoard_RunStatus_t rs = bb->GetRunStatus();
  EXPECT_EQ(rs.Fan_Speed[7], 0x1234);
  EXPECT_EQ(rs.n_power_online_0, 1);
  EXPECT_EQ(rs.n_power_voltage_0, 120);
  EXPECT_EQ(rs.n_power_voltage_3, 131);

  // The FPGA temperature is taken from the second two-byte value, so 45 must come back and not its
  // neighbours 40 or 120.
  const uint8_t cond[6] = {40, 0, 45, 0, 120, 0};
  bb->Execute_read(BACKBOADR_CONDITION, cond);
  EXPECT_EQ(bb->GetCondition().Temp_Fpga, 45);
}

TEST_F(BackBoardQuery, QueryThreadKeepsTheBitmapAcrossChangingPolls) {
  bb->timing.queryStep = std::chrono::milliseconds(1);
  // Atomic because the test thread changes it while the query thread reads it inside the UART
  // callback.
  std::atomic<uint64_t> bitmap{1ull << 20};
  uart->answer = [&](const FakeUart::Transfer& t, uint8_t* out) {
    if (t.addr == 0x2000) {
      const uint64_t m = bitmap;
      // Packs the bitmap as the block expects it, slots 0 to 7 in the first byte. Slot 20 thus
      // becomes 0x10 in byte 2.
      for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(m >> (8 * i));
    }
    return 0;
  };
  // Polls for up to five seconds and compares once more at the end, so a slow machine delays the
  // test instead of failing it at a fixed wait.
  auto waitFor = [&](uint64_t m) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (GetHPDStatus() != m && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return GetHPDStatus() == m;
  };
  bb->StartQuery();
  EXPECT_TRUE(waitFor(1ull << 20));
  bitmap = (1ull << 20) | (1ull << 22);  // a card plugged between polls
  EXPECT_TRUE(waitFor((1ull << 20) | (1ull << 22)));
  bitmap = 1ull << 22;  // and one pulled
  EXPECT_TRUE(waitFor(1ull << 22));
  // This has to happen inside the test body: the UART callback refers to the local bitmap, which
  // is gone before the fixture would destroy bb.
  bb.reset();  // stops and joins the thread
}

TEST_F(BackBoardQuery, AnMcuThatDoesNotAnswerKeepsTheLastPicture) {
  // 0x50 in byte 2 sets bits 4 and 6, which are slots 20 and 22.
  const uint8_t hpd[8] = {0, 0, 0x50, 0, 0, 0, 0, 0};
  bb->Execute_read(BACKBOADR_HPDSTATUS, hpd);
  uart->answer = [](const FakeUart::Transfer&, uint8_t*) { return -2; };
  // Twelve calls cover a whole rotation with its four reads of 0x2000. Each of them fails, and
  // none may clear or overwrite the stored bitmap.
  for (int i = 0; i < 12; ++i) bb->QueryStep();
  EXPECT_EQ(GetHPDStatus(), (1ull << 20) | (1ull << 22));
}

TEST_F(BackBoardQuery, FanFaultAfterTenStandstillsAndItsClearing) {
  bb->fan_input_set_speed = 30;
  bb->fan_output_set_speed = 10;
  uint8_t run[28] = {};
  // Sets the low byte of each speed, so nine fans turn at 100 and fan 7 stands still.
  for (int f = 0; f < 10; ++f) run[2 * f] = f == 7 ? 0 : 100;
  bb->Execute_read(BACKBOADR_RUNSTATUS, run);
  // Each call counts one standstill for fan 7. Nine stay below the limit, and the tenth call below
  // raises the fault and sends one report.
  for (int i = 0; i < 9; ++i) bb->GetFanStatus(0);
  EXPECT_EQ(bb->GetFanFault(7), 0);
  EXPECT_EQ(reports, 0);
  bb->GetFanStatus(0);
  EXPECT_EQ(bb->GetFanFault(7), 1);
  EXPECT_EQ(reports, 1);
  bb->GetFanStatus(0);  // still standing: no new report
  EXPECT_EQ(reports, 1);
  // Byte 14 is the low byte of fan 7. A single non-zero reading clears the fault at once, and the
  // clearing is reported as well.
  run[14] = 50;
  bb->Execute_read(BACKBOADR_RUNSTATUS, run);
  bb->GetFanStatus(0);
  EXPECT_EQ(bb->GetFanFault(7), 0);
  EXPECT_EQ(reports, 2);
  bb->GetFanStatus(0);  // healthy fans report nothing
  EXPECT_EQ(reports, 2);
}

TEST_F(BackBoardQuery, FanSpeedWritesTheLargerWish) {
  bb->fan_input_set_speed = 35;
  bb->fan_output_set_speed = 50;
  // The duty comes from the two stored wishes, max(35, 50) = 50, and not from the arguments 99 and
  // 9. It is sent ten times in one write.
  bb->ConfigFanSpeed(0, 99, 9);
  bb->ConfigFanSpeed(255, 99, 9);  // ignored
  auto t = uart->Transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].write);
  EXPECT_EQ(t[0].addr, 0x3100u);
  EXPECT_EQ(t[0].data, Bytes(10, 50));
  EXPECT_EQ(t[0].uartChannel, 4);
  EXPECT_EQ(t[0].slot, 203);
}

TEST_F(BackBoardQuery, BringUpRegistersAndFeedVoltage) {
  b.regs[0xF00] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  bb->ReadAuxFPGAVersion();
  EXPECT_EQ(gAuxfpgaBVer[0], 1);
  EXPECT_EQ(gAuxfpgaBVer[10], 11);
  bb->ResetAuxPHY();
  // Only writes to 0xF80 are counted, so other register traffic on either channel does not disturb
  // the expected two per channel.
  int resetsA = 0, resetsB = 0;
  for (auto& c : a.Calls()) resetsA += c.kind == FakeChannel::kRegWrite && c.reg == 0xF80;
  for (auto& c : b.Calls()) resetsB += c.kind == FakeChannel::kRegWrite && c.reg == 0xF80;
  EXPECT_EQ(resetsA, 2);
  EXPECT_EQ(resetsB, 2);

  b.Clear();
  EXPECT_EQ(bb->ResetAuxFeedVol(), 0);  // the fake keeps what was written: reads 1
  // Two calls mean one write and one read back: the value read is already 1, so no second try
  // follows.
  EXPECT_EQ(b.Calls().size(), 2u);
  // A register that never reads 1: ten tries, then failure.
  struct StuckAtZero : FakeChannel {
    // The override answers without recording the read, which is why the call list below holds
    // writes only.
    int ReadFromBackBoard(uint32_t, uint8_t* data, uint16_t len) override {
      memset(data, 0, len);
      return 0;
    }
  } stuck;
  bb->auxFPGA_B = &stuck;
  EXPECT_EQ(bb->ResetAuxFeedVol(), 1);
  EXPECT_EQ(stuck.Calls().size(), 10u);  // the ten writes
  // stuck is a local and ends before bb does, so the board must be pointed back at the fixture's
  // channel.
  bb->auxFPGA_B = &b;
}

namespace {

// The auxiliary board's version blocks: remarks with version numbers, the internal version
// text and the two FPGA version registers.
void ServeVersions(FakeChannel& b, FakeChannel& a, const char* mcuText, uint8_t goldenByte) {
  // Keeps only the pointer to the text, so the caller's string must outlive the callback. The
  // string literals used below do.
  b.card = [mcuText](const FakeChannel::Call& c, uint8_t* out) {
    // Clearing the block first ends the copied texts with a NUL, since the memcpy calls below do
    // not copy one.
    memset(out, 0, c.rw.n_len);
    // The mask ignores bits 8 to 11, which carry the channel number. 0x18300200 therefore matches
    // and yields channel 2, while 0x18201000 yields channel 0.
    if (c.rw.n_addr == 0x18201000 || (c.rw.n_addr & 0xFFFFF0FF) == 0x18300000) {
      const uint8_t ch = static_cast<uint8_t>((c.rw.n_addr >> 8) & 0xF);
      out[4] = 1; out[5] = 2; out[6] = ch; out[7] = 40;  // "1.2.<ch>.40"
      snprintf(reinterpret_cast<char*>(out + 8), 120, "brief %d", ch);
    } else if (c.rw.n_addr == 0x18400000) {
      memcpy(out, mcuText, strlen(mcuText));
      // This second text at offset 32 is present in every scenario, so the word boot there must
      // not mark the board. Only the text at offset 0 decides.
      memcpy(out + 32, "boot_1.0", 8);
    }
    return 0;
  };
  // Bytes 4 to 8 are printed as hex digits after "20": 21 05 10 01 02 becomes 202105100102. In the
  // B register, byte 10 is 0x9A either way, so goldenByte in byte 11 selects the prefix app or
  // golden.
  a.regs[0xF00] = {0, 0, 0, 0, 0x21, 0x05, 0x10, 0x01, 0x02, 0};
  b.regs[0xF00] = {0, 0, 0, 0, 0x21, 0x05, 0x10, 0x01, 0x02, 0, 0x9A, goldenByte};
}

}  // namespace

TEST_F(BackBoardQuery, VersionsOfTheAuxiliaryBoard) {
  ServeVersions(b, a, "app_mcu_1.0", 0x00);
  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_EQ(bb->status, 0);
  EXPECT_STREQ(bb->BackCardVersion[2].internalver, "app202105100102");
  EXPECT_STREQ(bb->BackCardVersion[3].internalver, "app202105100102");
  EXPECT_EQ(std::string(bb->BackCardVersion[1].internalver, 11), "app_mcu_1.0");
  EXPECT_EQ(std::string(bb->BackCardVersion[1].version, 8), "1.2.0.40");  // 8 characters, no NUL
  EXPECT_EQ(std::string(bb->BackCardVersion[3].version, 8), "1.2.2.40");
  // Entry 0 ends up as entry 1's version and brief.
  EXPECT_EQ(std::string(bb->BackCardVersion[0].version, 8), std::string(bb->BackCardVersion[1].version, 8));
  EXPECT_STREQ(bb->BackCardVersion[0].brief, "brief 0");
  // Done: the next call reads nothing.
  b.Clear();
  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_TRUE(b.Calls().empty());
}

TEST_F(BackBoardQuery, BootOrGoldenImagesMarkTheBoard) {
  ServeVersions(b, a, "boot_v1", 0x00);
  // A boot image is a completed read with a bad result. The board stays marked with status 1, yet
  // the next call returns 0 without touching the channel.
  EXPECT_EQ(bb->BackCardVersionDeal(), -3);
  EXPECT_EQ(bb->status, 1);
  b.Clear();
  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_TRUE(b.Calls().empty());

  // A second board object is needed because the first one has finished its version reads and would
  // not look at the new answers.
  auto other = BUS_BackBoardManageCreate();
  other->auxFPGA_A = &a;
  other->auxFPGA_B = &b;
  ServeVersions(b, a, "app_mcu", 0x9A);
  EXPECT_EQ(other->BackCardVersionDeal(), -5);
  EXPECT_STREQ(other->BackCardVersion[3].internalver, "golden202105100102");
  EXPECT_EQ(other->status, 1);
}

TEST_F(BackBoardQuery, FailedVersionReadIsTriedAgainLater) {
  ServeVersions(b, a, "app", 0);
  b.regs[0xF00] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // FPGA B version all zero
  // Unlike a boot image, an all-zero FPGA version counts as a failed read. The next call reads
  // again, and success also takes status back to 0.
  EXPECT_EQ(bb->BackCardVersionDeal(), -2);
  EXPECT_EQ(bb->status, 1);
  b.regs[0xF00] = {0, 0, 0, 0, 0x21, 0x05, 0x10, 0x01, 0x02, 0, 0, 0};
  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_EQ(bb->status, 0);
}

TEST_F(BackBoardQuery, AuxiliaryPowerCommand) {
  EXPECT_EQ(bb->AuxPowerSet(5), 0);  // out of range: logged, sent all the same
  auto t = uart->Transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].variant, 1);
  EXPECT_EQ(t[0].uartChannel, 7);
  EXPECT_EQ(t[0].addr, 0x1000u);
  EXPECT_EQ(t[0].data, Bytes{5});
  EXPECT_EQ(t[0].timeoutMs, 200);
  uart->Clear();
  uart->answer = [](const FakeUart::Transfer&, uint8_t*) { return -2; };
  EXPECT_EQ(bb->AuxPowerSet(1), 1);
  // A command that gets no answer is sent three times in total before 1 is returned.
  EXPECT_EQ(uart->Transfers().size(), 3u);
}

TEST_F(BackBoardQuery, DmaTransferInPieces) {
  set_hpd(1ull << 24);
  std::vector<uint8_t> pic(2500);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i);
  DMAData dma;
  dma.mem_addr = 0x100000;
  // 25 x 25 pixels at 4 bytes each make exactly the 2500 bytes of data_len.
  dma.width = 25;
  dma.height = 25;
  dma.data = pic.data();
  dma.data_len = 2500;
  dma.slot_id = 24;
  dma.hp_bank_dma_en = 1;
  EXPECT_EQ(bb->SendDMAdata2Subcard(&dma, 4), 0);
  // One configuration write comes first, then the data in pieces of at most 1024 bytes: 1024 +
  // 1024 + 452 = 2500.
  auto calls = b.CardCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, FakeChannel::kWrite);
  EXPECT_EQ(calls[0].rw.n_addr, 0xD00u);
  ASSERT_EQ(calls[0].data.size(), 18u);
  _image_dma_info_t cfg;
  memcpy(&cfg, calls[0].data.data(), 18);
  EXPECT_EQ(cfg.pic_width, 25u);
  EXPECT_EQ(cfg.data_width, 4u);
  EXPECT_EQ(cfg.addr, 0x100000u);
  EXPECT_EQ(cfg.en, 1);
  EXPECT_EQ(cfg.hp_bank_dma_en, 1);
  const size_t sizes[] = {1024, 1024, 452};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[1 + i].kind, FakeChannel::kNoAckWait);
    EXPECT_EQ(calls[1 + i].wait_us, 100u);
    // The address is the same for each piece; it does not advance with the data already sent.
    EXPECT_EQ(calls[1 + i].rw.n_addr, 0x100000u);
    EXPECT_EQ(calls[1 + i].data.size(), sizes[i]);
  }
  EXPECT_EQ(calls[3].data.front(), static_cast<uint8_t>(2048));

  // A descriptor without data gives 2 and a null pointer gives 1, so callers can tell the two
  // apart.
  DMAData empty;
  EXPECT_EQ(bb->SendDMAdata2Subcard(&empty, 4), 2);
  EXPECT_EQ(bb->SendDMAdata2Subcard(nullptr, 4), 1);

  // A configuration the card refuses stops the transfer before any data.
  b.Clear();
  b.card = [](const FakeChannel::Call&, uint8_t*) { return 0x103; };
  EXPECT_EQ(bb->SendDMAdata2Subcard(&dma, 4), 3);
  EXPECT_EQ(b.CardCalls().size(), 1u);
  // A piece the channel could not send is reported.
  b.Clear();
  // Only the data pieces fail here. The result becomes 0xFF, but the configuration and all three
  // pieces still go out, four calls in total.
  b.card = [](const FakeChannel::Call& c, uint8_t*) { return c.kind == FakeChannel::kNoAckWait ? -1 : 0; };
  EXPECT_EQ(bb->SendDMAdata2Subcard(&dma, 4), 0xFF);
  EXPECT_EQ(b.CardCalls().size(), 4u) << "every piece is still sent";
}

TEST_F(BackBoardQuery, GroupDmaStopsAtTheThirdFailedPiece) {
  // Exactly ten full pieces. The ten calls expected below show that the group transfer sends no
  // configuration write of its own.
  std::vector<uint8_t> pic(10 * 1024);
  DMAData dma;
  dma.data = pic.data();
  dma.data_len = static_cast<uint32_t>(pic.size());
  dma.slot_id = 20;
  EXPECT_EQ(bb->SendDMAData2SubcardGroup(7, &dma), 0);
  auto calls = b.CardCalls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].rw.n_group_id, 7);
  b.Clear();
  b.card = [](const FakeChannel::Call&, uint8_t*) { return -1; };
  EXPECT_EQ(bb->SendDMAData2SubcardGroup(7, &dma), 0xFF);
  // Unlike the single-card transfer, the group transfer gives up early: the third failure ends it
  // with seven pieces unsent.
  EXPECT_EQ(b.CardCalls().size(), 3u);
}

TEST_F(BackBoardQuery, PowerModulesReadTheRunStatus) {
  uint8_t run[28] = {};
  // Module 2 has its pair at 20 + 2*2 = 24 and 25. The voltage is in tenths of a volt, so 135
  // reads as 13.5.
  run[24] = 1;    // module 2 present
  run[25] = 135;  // at 13.5 V
  bb->Execute_read(BACKBOADR_RUNSTATUS, run);
  auto mod = MIO_Cus800ClassCreate();
  mod->Init2(2);
  // The source is built from a plain pointer to the board, so bb must outlive the module that uses
  // it.
  mod->runStatus = BUSL_PowerRunStatusSource(bb.get());
  int changes = 0;
  mod->reportDevice = [&] { ++changes; };
  EXPECT_TRUE(mod->Cus800ReadVout());
  EXPECT_EQ(mod->online, 1);
  EXPECT_EQ(mod->status, 1);
  EXPECT_FLOAT_EQ(mod->v_out, 13.5f);
  EXPECT_EQ(changes, 1);
  mod->Init2(4 & 3);
  // The run status holds modules 0 to 3, so asking for module 4 must be refused rather than read
  // past the pairs.
  EXPECT_FALSE(BUSL_PowerRunStatusSource(bb.get())(4, run, run));
}
