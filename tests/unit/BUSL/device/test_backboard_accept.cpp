// The back-board manager against the emulated chassis: the firmware-update gate, the global
// update latch, DMA pieces, fan duty and power reaching the MCU, bring-up registers and
// spoiled UART replies, each judged by what the chassis logged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>

#include "support/BackBoardChassisFixture.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"

namespace fs = std::filesystem;
using chassis_test::EmulatedChassis;
using chassis_test::Ints;
using chassis_test::Json;
using chassis_test::Num;
using chassis_test::Str;

namespace {

// Runs the real back-board manager against an emulated chassis and compares its return values with
// the events the chassis logged. The fixture starts the chassis with this card list, ties the
// manager's firmware gate to a real upgrade object, and polls until presence and links are known.
// Tests then call the manager, use Sync where a request may still be on its way, and count or
// inspect the logged events. The log keeps growing through a test, so counts are compared with a
// number taken earlier or include the earlier requests.
constexpr char kCards[] = R"({"cards": [
    {"slot": 3, "model_id": "0x7B00", "protocol": 1},
    {"slot": 20, "model_id": "0x7B40", "protocol": 1},
    {"slot": 22, "model_id": "0x7B40", "protocol": 1},
    {"slot": 24, "model_id": "0x7B40", "protocol": 1}],
  "mcu": {"fan_rpm": [3000, 3100, 3200, 3300, 3400, 0, 3600, 3700, 3800, 3900],
          "power": [{"online": 1, "voltage": 121}, {"online": 0, "voltage": 0},
                    {"online": 1, "voltage": 119}, {"online": 1, "voltage": 120}]}})";

class BackBoardAccept : public BackBoardChassisFixture {
 protected:
  void SetUp() override {
    StartChassis(kCards);
    // A fatal assertion inside StartChassis leaves only that function, so SetUp has to stop here
    // itself before it uses a manager that may not be there.
    if (HasFatalFailure()) return;
    // The real gate: the upgrade manager's state as the root object publishes it.
    root_box_ = BUSL_CreateVexlarBoxManageStruct();
    root_box_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
    upgrade_ = root_box_->UpgradeManage.get();
    // The global is a plain pointer to an object root_box_ owns. The gate function takes no
    // argument, so the state that upgrade_->sta sets must be reachable through this pointer.
    gpVexlarBox = root_box_.get();
    bb->hooks.isFirmwareUpdating = IsExeFirmwareUpdating;
    bb->hooks.isRunning = nullptr;
    bb->hooks.sendReportDevice = nullptr;
    // Slot 3 holds the one 0x7B00 card in kCards; the other three are 0x7B40.
    bb->hooks.subcardModelId = [](uint8_t slot) -> uint16_t { return slot == 3 ? 0x7B00 : 0x7B40; };
    Poll(12);  // presence and links as the chassis has them
  }
  void TearDown() override {
    // The manager goes first, because its gate hook and its query thread may still use the root
    // object. The global is cleared before that object is destroyed, so it never points at freed
    // memory.
    bb.reset();
    gpVexlarBox = nullptr;
    root_box_.reset();
    BackBoardChassisFixture::TearDown();
  }
  // Builds a request for the MCU, which is slot 203 with model 0x7B88. The request keeps the data
  // pointer, so the buffer must outlive the transfer.
  static pro_subcard_t McuRequest(FuncModel_t code, uint8_t* data, uint32_t len) {
    pro_subcard_t p = Request(code, 203, 0x7B88, data, len);
    p.uartChannel = UART_CH_BACKBOARD;
    return p;
  }
  // A request answered on every link: whatever was sent before it has reached the chassis
  // log by the time this returns.
  void Sync() {
    uint8_t v[10] = {};
    ASSERT_EQ(gbit_->ReadFromBackBoard(0xF00, v, 10), 0);
    ASSERT_EQ(spi_->ReadFromBackBoard(0xF00, v, 10), 0);
    uint8_t hpd[8] = {};
    pro_subcard_t r = McuRequest(BACKBOADR_HPDSTATUS, hpd, 8);
    // With sta at 1 the gate would answer this read with 36 and nothing would travel, so the gate
    // is opened for the one read and then put back. Each Sync therefore adds a UART request to the
    // log, which matters to a test that counts them.
    const uint8_t was = upgrade_->sta;
    upgrade_->sta = 0;
    ASSERT_EQ(bb->ReadDataFromUart(&r), 0);
    upgrade_->sta = was;
  }
  // The card requests logged at the address of a function (by name), in order.
  std::vector<Json> CardReqs(const std::string& func) {
    std::vector<Json> out;
    for (auto& e : chassis_->EventsOf("card_req")) {
      // One request can carry several function names, and a single match is enough. If funcs is
      // missing or is not an array, the loop starts at null and the event is left out.
      const cJSON* funcs = cJSON_GetObjectItemCaseSensitive(e.get(), "funcs");
      bool match = false;
      for (const cJSON* f = cJSON_IsArray(funcs) ? funcs->child : nullptr; f; f = f->next)
        match = match || (cJSON_IsString(f) && func == f->valuestring);
      // The event is moved out only after the loop, since funcs points into the tree that e owns.
      if (match) out.push_back(std::move(e));
    }
    return out;
  }
  size_t Count(const std::string& kind) { return chassis_->EventsOf(kind).size(); }

  std::unique_ptr<BUSL_VexlarBoxManage> root_box_;
  BUSL_UpgradeManage* upgrade_ = nullptr;
};

}  // namespace

TEST_F(BackBoardAccept, FirmwareUpdateLetsOnlyTheUpgradeCodesReachTheCards) {
  uint8_t d[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  upgrade_->sta = 1;
  ASSERT_NE(IsExeFirmwareUpdating(), 0);
  const size_t latchesBefore = Count("latch");
  // A blocked write returns 0 just like one that was sent, so result alone cannot tell them apart;
  // reaches is judged from the chassis log. The upgrade file code is blocked in the retried and
  // no-ack writes, although the plain writes let upgrade codes through.
  struct Case {
    const char* what;
    std::function<int(pro_subcard_t*)> op;
    FuncModel_t code;
    uint8_t slot;
    const char* func;  // as the chassis names what it got
    bool reaches;
    int result;
  } cases[] = {
      {"output write, upgrade info", [&](pro_subcard_t* p) { return bb->WriteOutputCard(p); },
       SUBCARD_UPDATE_INFO, 20, "SUBCARD_UPDATE_INFO", true, 0},
      {"output write, scaler", [&](pro_subcard_t* p) { return bb->WriteOutputCard(p); },
       OUTPUTCARD_SCALERCFG, 20, "OUTPUTCARD_SCALERCFG", false, 0},
      {"input write, slot groups", [&](pro_subcard_t* p) { return bb->WriteInputCard(p); },
       SUBCARD_SLOT_GROUP, 3, "SUBCARD_SLOT_GROUP", true, 0},
      {"aux write, upgrade info", [&](pro_subcard_t* p) { return bb->WriteAuxCard(p); },
       SUBCARD_UPDATE_INFO, 22, "SUBCARD_UPDATE_INFO", true, 0},
      {"retried write, upgrade file", [&](pro_subcard_t* p) { return bb->WriteOutputCardRetry(p, 3); },
       SUBCARD_UPDATE_FILE, 24, "SUBCARD_UPDATE_FILE", false, 0},
      {"write without ack, upgrade file", [&](pro_subcard_t* p) { return bb->WriteOutputCardWithoutAck(p); },
       SUBCARD_UPDATE_FILE, 22, "SUBCARD_UPDATE_FILE", false, 0},
      {"output read, never gated", [&](pro_subcard_t* p) { return bb->ReadOutputCard(p); },
       SUBCARD_UPDATE_STATUS, 24, "SUBCARD_UPDATE_STATUS", true, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The baseline is taken anew for each case because two cases share SUBCARD_UPDATE_INFO and two
    // share SUBCARD_UPDATE_FILE.
    const size_t before = CardReqs(c.func).size();
    const bool read = c.code == SUBCARD_UPDATE_STATUS;
    pro_subcard_t p = Request(c.code, c.slot, c.slot == 3 ? 0x7B00 : 0x7B40, d, read ? 4 : 5);
    EXPECT_EQ(c.op(&p), c.result);
    // Without this, a missing event could simply be a request that has not arrived yet, and the
    // blocked cases would prove nothing.
    Sync();
    auto got = CardReqs(c.func);
    ASSERT_EQ(got.size(), before + (c.reaches ? 1 : 0));
    if (c.reaches) {
      EXPECT_EQ(Num(got.back().get(), "slot"), c.slot);
      // The input card in slot 3 is reached over SPI and the output slots over the gigabit link.
      EXPECT_EQ(Str(got.back().get(), "link"), c.slot == 3 ? "spi" : "gbit") << "through its channel";
    }
  }
  // UART: blocked reads report 36, blocked writes 0, upgrade codes still travel.
  const size_t uartBefore = Count("uart_req");
  uint8_t status[4] = {};
  pro_subcard_t hpd = McuRequest(BACKBOADR_HPDSTATUS, status, 8);
  EXPECT_EQ(bb->ReadDataFromUart(&hpd), 36);
  pro_subcard_t fan = McuRequest(FAN1_STATUS, d, 5);
  EXPECT_EQ(bb->WriteDataToUart(&fan), 0);
  EXPECT_EQ(Count("uart_req"), uartBefore) << "nothing on the UART while blocked";
  pro_subcard_t up = McuRequest(SUBCARD_UPDATE_STATUS, status, 4);
  EXPECT_EQ(bb->ReadDataFromUart(&up), 0);
  EXPECT_EQ(Count("uart_req"), uartBefore + 1);
  // The latch and the slot-id allotment have no exemption.
  EXPECT_EQ(bb->FpgaGlobalUpdate(), 0);
  EXPECT_EQ(bb->AllotSubcardSlotID(), 0);
  Sync();
  // Both calls returned 0 while blocked, so the unchanged latch count and the absence of a write
  // to 0x2FFFE are what show that the gate held.
  EXPECT_EQ(Count("latch"), latchesBefore);
  for (auto& e : chassis_->EventsOf("reg_write")) EXPECT_NE(Num(e.get(), "addr"), 0x2FFFE);

  // The upgrade over: the same scaler write goes out and the global update latches it.
  upgrade_->sta = 0;
  // Same function and slot as the blocked scaler case above, so the one new request comes from
  // clearing sta.
  pro_subcard_t scaler = Request(OUTPUTCARD_SCALERCFG, 20, 0x7B40, d, 5);
  const size_t scalers = CardReqs("OUTPUTCARD_SCALERCFG").size();
  EXPECT_EQ(bb->WriteOutputCard(&scaler), 0);
  EXPECT_EQ(CardReqs("OUTPUTCARD_SCALERCFG").size(), scalers + 1);
  EXPECT_EQ(bb->FpgaGlobalUpdate(), 0);
  Sync();
  EXPECT_EQ(Count("latch"), latchesBefore + 1);
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, DmaTransfersReachTheOutputCardInPieces) {
  std::vector<uint8_t> picture(2500);
  std::iota(picture.begin(), picture.end(), 0);  // byte i is i mod 256
  DMAData dma;
  // 25 x 25 pixels at 4 bytes each give the 2500 bytes of the picture. In the config request 25
  // appears as 19000000 and the address 0x00400000 as 00004000, both low byte first.
  dma.mem_addr = 0x00400000;
  dma.width = 25;
  dma.height = 25;
  dma.data = picture.data();
  dma.data_len = static_cast<uint32_t>(picture.size());
  dma.slot_id = 22;
  dma.hp_bank_dma_en = 1;
  EXPECT_EQ(bb->SendDMAdata2Subcard(&dma, 4), 0);
  Sync();
  auto cfg = CardReqs("OUTPUTCARD_DMACFG");
  ASSERT_EQ(cfg.size(), 1u) << chassis_->Events();
  EXPECT_EQ(Num(cfg[0].get(), "slot"), 22);
  // width, height, data width, address (u32 LE each), enable, high-performance bank.
  EXPECT_EQ(Str(cfg[0].get(), "data"), "19000000" "19000000" "04000000" "00004000" "01" "01");
  auto pieces = CardReqs("OUTPUTCARD_DMADATA");
  ASSERT_EQ(pieces.size(), 3u);
  // 2500 bytes are cut at 1024: 1024 + 1024 + 452.
  const size_t sizes[] = {1024, 1024, 452};
  size_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Num(pieces[i].get(), "slot"), 22);
    EXPECT_EQ(Num(pieces[i].get(), "group"), 0);
    EXPECT_EQ(Num(pieces[i].get(), "len"), sizes[i]);
    // The expected hex text is built from the picture at a running offset, so a byte lost or
    // repeated at a cut shows up. The buffer b holds two digits and the terminating zero.
    std::string want;
    char b[3];
    for (size_t k = 0; k < sizes[i]; ++k) {
      snprintf(b, sizeof b, "%02x", picture[offset + k]);
      want += b;
    }
    EXPECT_EQ(Str(pieces[i].get(), "data"), want);
    offset += sizes[i];
  }

  // A record without data or none at all sends nothing.
  dma.data = nullptr;
  // The two refusals have different codes: 2 for a record whose data is null, 1 for a null record.
  EXPECT_EQ(bb->SendDMAdata2Subcard(&dma, 4), 2);
  EXPECT_EQ(bb->SendDMAdata2Subcard(nullptr, 4), 1);

  // To a group of two cards: each piece once, relayed to both members.
  GroupsOfOutputCards();
  const uint8_t members[] = {20, 24};
  ASSERT_EQ(BUSL_SetSlotsGroup(9, members, 2), 0);
  dma.data = picture.data();
  dma.data_len = 1500;
  dma.slot_id = 20;
  EXPECT_EQ(bb->SendDMAData2SubcardGroup(9, &dma), 0);
  Sync();
  pieces = CardReqs("OUTPUTCARD_DMADATA");
  // The log still holds the three pieces from the single-card transfer. 1500 bytes add two more,
  // 1024 + 476, and not four, because one request serves both group members.
  ASSERT_EQ(pieces.size(), 5u);
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(Num(pieces[i].get(), "group"), 9);
    EXPECT_EQ(Ints(pieces[i].get(), "targets"), (std::vector<int>{20, 24}));
  }
  EXPECT_EQ(Num(pieces[3].get(), "len"), 1024);
  EXPECT_EQ(Num(pieces[4].get(), "len"), 476);
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, FanDutyAndPowerReachTheChassisAndItsStatusComesBack) {
  // The run status as the MCU reports it: fan speeds and the power modules.
  const BackBoard_RunStatus_t rs = bb->GetRunStatus();
  // Fan 5 stands still in kCards; the fault check further down depends on that.
  EXPECT_EQ(rs.Fan_Speed[0], 3000);
  EXPECT_EQ(rs.Fan_Speed[5], 0);
  EXPECT_EQ(rs.Fan_Speed[9], 3900);
  // Laid out as online and voltage pairs, in the order of the power list in kCards.
  const uint8_t power[8] = {rs.n_power_online_0, rs.n_power_voltage_0, rs.n_power_online_1,
                            rs.n_power_voltage_1, rs.n_power_online_2, rs.n_power_voltage_2,
                            rs.n_power_online_3, rs.n_power_voltage_3};
  EXPECT_EQ(std::vector<uint8_t>(power, power + 8), (std::vector<uint8_t>{1, 121, 0, 0, 1, 119, 1, 120}));
  // Both start at 9, a value the chassis does not report, so an output left unwritten would be
  // noticed. Index 2 counts from zero and means the third module, at 119.
  uint8_t online = 9, volt = 9;
  ASSERT_TRUE(BUSL_PowerRunStatusSource(bb.get())(2, &online, &volt));
  EXPECT_EQ(online, 1);
  EXPECT_EQ(volt, 119);

  // The fan duty: the larger wish, ten times, to the MCU.
  bb->fan_input_set_speed = 35;
  bb->fan_output_set_speed = 50;
  bb->ConfigFanSpeed(0, 0, 0);
  auto duty = chassis_->EventsOf("fan_duty");
  ASSERT_EQ(duty.size(), 1u);
  // The wishes are 35 and 50, so 50 is sent for all ten fans.
  EXPECT_EQ(Ints(duty[0].get(), "duty"), std::vector<int>(10, 50));

  // A fan that stands while it should turn: faulty at the tenth look, fine once it turns.
  for (int i = 0; i < 10; ++i) bb->GetFanStatus(0);
  EXPECT_EQ(bb->GetFanFault(5), 1);
  EXPECT_EQ(bb->GetFanFault(4), 0);
  // Fan 5 now turns at 3500. The manager sees it only after the poll has fetched a new run status,
  // and then a single look clears the fault.
  ASSERT_TRUE(chassis_->Ok(R"({"cmd": "mcu", "fan_rpm": [3000, 3100, 3200, 3300, 3400, 3500, 3600, 3700, 3800, 3900]})"));
  Poll(12);  // one cycle holds one run-status read
  bb->GetFanStatus(0);
  EXPECT_EQ(bb->GetFanFault(5), 0);

  // Card power through the MCU, and the auxiliary power command.
  auto mcu = BUSL_CreatBackMcuStruct();
  mcu->backBoard = [this] { return bb.get(); };
  uint8_t off = 0;
  // The first argument is the card slot and the data byte the wanted state, here 0 for off.
  EXPECT_EQ(mcu->power_ctl(24, 1, &off), 0);
  auto power_ev = chassis_->EventsOf("slot_power");
  ASSERT_EQ(power_ev.size(), 1u);
  EXPECT_EQ(Num(power_ev[0].get(), "slot"), 24);
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(power_ev[0].get(), "on")));
  // The power command does not touch the presence map itself; slot 24 loses its bit when the next
  // poll reads the map.
  Poll(12);
  EXPECT_FALSE(GetHPDStatus() & (1ull << 24)) << "the powered-off card left the presence map";
  EXPECT_EQ(bb->AuxPowerSet(2), 0);
  auto aux = chassis_->EventsOf("aux_power");
  ASSERT_EQ(aux.size(), 1u);
  EXPECT_EQ(Num(aux[0].get(), "type"), 2);
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, BringUpReadsTheVersionAndAllotsSlotIds) {
  // The version buffer is global, so it is cleared first to make sure that the bytes checked below
  // come from this read.
  memset(gAuxfpgaBVer, 0, sizeof gAuxfpgaBVer);
  bb->ReadAuxFPGAVersion();
  // Bytes 4 to 8 are the version date and number written as hex digits: 21 06 01 01 03 is the tail
  // of "app202106010103", expected below for entry 3.
  const uint8_t wantB[11] = {0, 0, 0, 0, 0x21, 0x06, 0x01, 0x01, 0x03, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(gAuxfpgaBVer, gAuxfpgaBVer + 11), std::vector<uint8_t>(wantB, wantB + 11));
  EXPECT_EQ(bb->ResetAuxFeedVol(), 0);
  EXPECT_EQ(bb->AllotSubcardSlotID(), 0);
  Sync();
  // Other register writes may be in the log as well, so any one entry with the right address, data
  // and link is enough.
  bool allotted = false;
  for (auto& e : chassis_->EventsOf("reg_write"))
    if (Num(e.get(), "addr") == 0x2FFFE && Str(e.get(), "data") == "fe" && Str(e.get(), "link") == "gbit")
      allotted = true;
  EXPECT_TRUE(allotted);
  EXPECT_EQ(bb->BackCardVersionDeal(), 0);
  EXPECT_EQ(std::string(bb->BackCardVersion[3].internalver), "app202106010103");
  EXPECT_EQ(std::string(bb->BackCardVersion[2].internalver), "app202105100102");
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, SpoiledMcuRepliesAreRefusedAndTheNextReadIsClean) {
  // A negative result means that no usable reply came, a positive one is the MCU's own refusal
  // code passed on. A reply with a foreign label is skipped and the right one is still accepted in
  // the same read, hence 0. The late reply comes after 700 ms, beyond the 500 ms this read waits.
  struct Case {
    const char* what;
    const char* fault;
    int result;
  } cases[] = {
      {"no answer", R"("kind": "drop")", -2},
      {"bad checksum", R"("kind": "bad_checksum")", -2},
      {"cut short", R"("kind": "short", "len": 12)", -2},
      {"reply of another label first", R"("kind": "wrong_seq")", 0},
      {"refused by the MCU", R"("kind": "refuse", "ack": 5)", 5},
      {"oversized", R"("kind": "overlong")", -2},
      {"late", R"("kind": "delay", "ms": 700)", -2},
  };
  const uint64_t expected = GetHPDStatus();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With count 1 only the next UART request is spoiled, so the second read in the loop meets a
    // healthy MCU.
    ASSERT_TRUE(chassis_->Ok(std::string(R"({"cmd": "fault", "link": "uart", "slot": 203, "count": 1, )") +
                             c.fault + "}"));
    uint8_t hpd[8];
    // The filler makes a partly copied reply visible: after a failed read all eight bytes must
    // still be 0xEE.
    memset(hpd, 0xEE, sizeof hpd);
    pro_subcard_t r = McuRequest(BACKBOADR_HPDSTATUS, hpd, 8);
    EXPECT_EQ(bb->ReadDataFromUart(&r), c.result);
    uint64_t got = 0;
    memcpy(&got, hpd, 8);
    if (c.result == 0) {
      EXPECT_EQ(got, expected);
    } else if (c.result < 0) {
      EXPECT_EQ(got, 0xEEEEEEEEEEEEEEEEull) << "buffer untouched";
    }
    memset(hpd, 0, sizeof hpd);
    // After the late case the old reply may still come in here; it must not be taken for the
    // answer to this request.
    EXPECT_EQ(bb->ReadDataFromUart(&r), 0) << "the next read is answered and not fooled";
    memcpy(&got, hpd, 8);
    EXPECT_EQ(got, expected);
  }
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, PresenceChangingBetweenPollsGatesTheWrites) {
  uint8_t en = 1;
  pro_subcard_t w = Request(OUTPUTCARD_EN, 20, 0x7B40, &en, 1);
  w.subcard_info.Flag = Mode_FPGA;
  // Counts requests of any function to slot 20; adding the comparison adds 1 for a match and 0
  // otherwise.
  auto toSlot20 = [this] {
    size_t n = 0;
    for (auto& e : chassis_->EventsOf("card_req")) n += Num(e.get(), "slot") == 20;
    return n;
  };
  ASSERT_TRUE(GetHPDStatus() & (1ull << 20));
  const size_t before = toSlot20();
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  EXPECT_EQ(toSlot20(), before + 1);

  // Pulled between two polls: the next poll drops it and writes to it are skipped as done.
  ASSERT_TRUE(chassis_->Ok(R"({"cmd": "unplug", "slot": 20})"));
  Poll(12);
  EXPECT_FALSE(GetHPDStatus() & (1ull << 20));
  EXPECT_TRUE(GetHPDStatus() & (1ull << 22));
  // To the caller a skipped write or read looks like success, so the count after Sync is the real
  // check.
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  EXPECT_EQ(bb->ReadOutputCard(&w), 0);
  Sync();
  EXPECT_EQ(toSlot20(), before + 1) << "nothing sent to the empty slot";

  // Plugged in again: written again.
  ASSERT_TRUE(chassis_->Ok(R"({"cmd": "plug", "slot": 20})"));
  Poll(12);
  EXPECT_TRUE(GetHPDStatus() & (1ull << 20));
  EXPECT_EQ(bb->WriteOutputCard(&w), 0);
  EXPECT_EQ(toSlot20(), before + 2);
  ExpectNoViolations();
}

TEST_F(BackBoardAccept, QueryThreadPacesItsReadsAndKeepsTheStatus) {
  // The polls in SetUp have already logged reads; the thread's own events start at this index.
  const size_t from = chassis_->EventsOf().size();
  bb->StartQuery();  // the daemon's own pace
  std::vector<double> times;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until six reads are logged, or at most 10 seconds on a slow machine. The list is rebuilt
  // from the whole log on each pass, so no read is counted twice.
  while (times.size() < 6 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    times.clear();
    auto all = chassis_->EventsOf();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string kind = Str(all[i].get(), "kind");
      // Status reads go out on two paths, to the MCU over UART and to the auxiliary board in slot
      // 202, and the pace applies to both together.
      if (kind == "uart_req" || (kind == "card_req" && Num(all[i].get(), "slot") == 202))
        times.push_back(Num(all[i].get(), "t"));
    }
  }
  bb.reset();  // stops and joins the thread
  ASSERT_GE(times.size(), 6u);
  for (size_t i = 1; i < times.size(); ++i) {
    // The 5 ms below the nominal 100 allow for jitter in when the chassis stamps a request.
    EXPECT_GE(times[i] - times[i - 1], 95.0) << "read " << i << ": one status read per 100 ms";
  }
  // The presence map is global state and outlives the manager that filled it.
  EXPECT_TRUE(GetHPDStatus() & (1ull << 20));
}
