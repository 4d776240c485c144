// The self-check against an in-process card model: cards that remember what they are written,
// lanes whose receivers see the pattern of the last transmitter, DDR, temperature, internal and
// I/O answers, and failures set per test and slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "support/FakeBoardLinks.h"

namespace {

// Model keeps one value per slot, so a slot has at most one fault at a time; Card and PatternState
// look it up while they build an answer.
enum class Fault {
  None, Comm, DdrError, DdrStuck, Hot, LaneStuck0, LaneStuck1, InnerItem, IoLine, Mute
};

// One model answers for all slots on both channels. The mutex m guards its maps and the
// transmitter pair; F and PatternState take no lock themselves and rely on Card holding it.
struct Model {
  std::map<int, BUSL_SelfCheckCard> cards;
  std::map<std::pair<int, uint32_t>, uint8_t> mem;  // (slot, address) -> last byte written
  std::map<int, int> temperature;                   // whole degrees per slot
  std::map<int, Fault> fault;
  // One pair serves the whole chassis: the last transmitter written decides what a sound receiver
  // sees, whatever the route. Lane results therefore say nothing about routing, which the tests
  // read from the recorded switches.
  uint8_t txSend = 0, txForce = 0;
  std::mutex m;

  Fault F(int slot) {
    auto it = fault.find(slot);
    return it == fault.end() ? Fault::None : it->second;
  }
  // The second range repeats every 0x20, so lane 4 sends at 0x02000583 and forces at 0x02000584.
  // For 0x02000503 the second subtraction wraps to 0xFFFFFFFF, whose remainder is 31, so it
  // matches as send alone.
  static bool IsTx(uint32_t a) {
    const uint32_t out = a & 0xF;  // output lane send 0x1n3 / force 0x1n4
    return (a >= 0x103 && a <= 0x1F4 && (out == 3 || out == 4)) ||
           (a >= 0x02000503 && a <= 0x020005F4 && ((a - 0x02000503) % 0x20 == 0 ||
                                                   (a - 0x02000504) % 0x20 == 0)) ||
           (a >= 0x03F05002 && a <= 0x03F05033 && (out == 2 || out == 3));
  }
  // Expects an address that IsTx has accepted and just tells force from send. The deciding digit
  // changes with the range: 0x114 is force, but so is 0x03F05013, where 3 and not 4 marks it.
  static bool IsForce(uint32_t a) {
    return (a < 0x02000000 && (a & 0xF) == 4) || (a >= 0x02000504 && a < 0x03000000 &&
                                                 (a - 0x02000504) % 0x20 == 0) ||
           (a >= 0x03F05000 && (a & 0xF) == 3);
  }
  // Where a version-2 card is asked for its temperature.
  static uint32_t TempHead() {
    // The address is taken from get_protocol_tlv_info, so the model follows what that function
    // gives for a two-byte read. Without a data head it falls back to 29, the address Card accepts
    // for the plain protocol too.
    st_rw_subcard_t rw{};
    rw.e_protocol_type = PROTOCOL_TYPE_VER2;
    rw.n_flag = Mode_MCU;
    rw.n_len = 2;
    st_tlv_data_head_t head{};
    get_protocol_tlv_info(OUTPUTCARD_PROTOCOL2_BASICINFO, 16, &rw, &head);
    return head.b_has_data_head ? head.n_addr : 29;
  }
  // The auxiliary board's transmitter registers of its multiviewer lanes.
  void AuxWrite(uint32_t addr, const uint8_t* d, uint16_t len) {
    std::lock_guard<std::mutex> g(m);
    // These writes land in the same pair as the cards' transmitters, so a card that receives from
    // the board sees its pattern through PatternState like any other.
    if (len == 1 && addr >= 0x903 && addr <= 0x9F4 && ((addr & 0xF) == 3 || (addr & 0xF) == 4))
      ((addr & 0xF) == 4 ? txForce : txSend) = d[0];
  }
  // A stuck lane ignores the transmitter. Otherwise the state is 0 for send 4 with force 0, and 1
  // for any other pair, including the cleared pair 0 and 0.
  uint8_t PatternState(int slot) {
    if (F(slot) == Fault::LaneStuck0) return 0;
    if (F(slot) == Fault::LaneStuck1) return 1;
    return txSend == 4 && txForce == 0 ? 0 : 1;
  }

  // Reads are told apart by length first and by address second, so the order of the branches is
  // part of the model. A read that no branch claims falls through to the lane state at the end.
  int Card(const FakeChannel::Call& c, uint8_t* out) {
    std::lock_guard<std::mutex> g(m);
    const int slot = c.rw.n_slot_id;
    // A version-2 call with a data head carries its register address in that head; the other calls
    // carry it in rw.n_addr. All branches below use this one resolved address.
    const uint32_t addr = c.rw.e_protocol_type == PROTOCOL_TYPE_VER2 && c.head.b_has_data_head
                              ? c.head.n_addr : c.rw.n_addr;
    if (c.kind != FakeChannel::kRead) {
      // Bytes are stored one address at a time, so a block written in one call can be read back
      // and TestModeRegister can judge each register by itself.
      for (size_t i = 0; i < c.data.size(); ++i) mem[{slot, static_cast<uint32_t>(addr + i)}] = c.data[i];
      if (c.data.size() == 1 && IsTx(addr)) (IsForce(addr) ? txForce : txSend) = c.data[0];
      return F(slot) == Fault::Mute ? -2 : 0;
    }
    if (F(slot) == Fault::Mute) return -2;
    const BUSL_SelfCheckCard card = cards.count(slot) ? cards[slot] : BUSL_SelfCheckCard{};
    const uint16_t n = c.rw.n_len;
    // The branches below set only the bytes that matter; the others must read 0, such as the high
    // byte of a temperature.
    std::memset(out, 0, n);
    auto memAt = [&](uint32_t a) {
      auto it = mem.find({slot, a});
      return it == mem.end() ? uint8_t{0} : it->second;
    };
    if (n == 10) {  // communication read-back
      for (int i = 0; i < 10; ++i) out[i] = memAt(addr + i);
      // One flipped bit in the fourth byte, with a successful return code: the check has to
      // compare the data to notice this fault.
      if (F(slot) == Fault::Comm) out[3] ^= 1;
      return 0;
    }
    if (n == 512) {  // internal test result block
      // The first byte counts the items, then each item takes three bytes: kind, index, value.
      // This block holds chip 0 good, voltage 120 and expander 10 good, which AllPass expects as
      // three zero bytes.
      const uint8_t ok[] = {3, SUB_INTF_CHIP, 0, 0, SUB_VOLTAGE, 0, 120, SUB_TCA9555, 10, 0};
      // Two items: chip 0 is good and clock chip 1 reports 1. Voltage and expander are not listed,
      // so their result bytes stay 255 under this fault.
      const uint8_t bad[] = {2, SUB_INTF_CHIP, 0, 0, SUB_CLOCK_CHIP, 1, 1};
      if (F(slot) == Fault::InnerItem) std::memcpy(out, bad, sizeof bad);
      else std::memcpy(out, ok, sizeof ok);
      return 0;
    }
    if (n == 2 && (addr == 29 || addr == TempHead())) {
      // A temperature set by the test wins over the fault. Without one, Hot gives 101 and a sound
      // card gives 40.
      const int t = temperature.count(slot) ? temperature[slot] : (F(slot) == Fault::Hot ? 101 : 40);
      out[0] = static_cast<uint8_t>(t);
      return 0;
    }
    if (n == 2 && addr == 0x03F00000) {
      // The raw value goes out low byte first: 2731 is 0x0AAB, so the bytes are 0xAB and 0x0A.
      out[0] = 2731 & 0xFF, out[1] = 2731 >> 8;  // 62 degrees
      return 0;
    }
    // This must stay below the two temperature branches, which are two-byte reads as well and
    // would otherwise be answered as line states.
    if (n == 2) {  // I/O line states: bit 0 set is a good line
      out[0] = out[1] = F(slot) == Fault::IoLine ? 0 : 1;
      return 0;
    }
    // DDR status and error registers.
    static const std::set<uint32_t> status = {0x020D0802, 0x02000FF1, 0x02000FF4, 0x03F0000A,
                                              0x02000121};
    static const std::set<uint32_t> error = {0x020D0803, 0x02000FF2, 0x02000FF5, 0x03F0000B,
                                             0x02000122};
    if (status.count(addr)) {
      // A type 4 card finishes its DDR test at 0x02000121 alone. At the status register of another
      // card kind it keeps reading 0, which looks like a test that does not end.
      if (card.cardType == 4 && addr != 0x02000121) return 0;
      out[0] = F(slot) == Fault::DdrStuck ? 0 : 1;
      return 0;
    }
    if (error.count(addr)) {
      // The error shows at a single register, that of an output card's second DDR, so the expected
      // failure is ddrState[1] while ddrState[0] still passes.
      out[0] = F(slot) == Fault::DdrError && addr == 0x02000FF5 ? 1 : 0;
      return 0;
    }
    // Lane state registers.
    out[0] = PatternState(slot);
    return 0;
  }
};

// The registers that hold a card in a test mode, and the board's own.
bool TestModeRegister(int slot, uint32_t a, const std::map<int, BUSL_SelfCheckCard>& cards) {
  // These registers count on whatever card they were written to. The rules further down depend on
  // the card type or on an address range.
  static const std::set<uint32_t> fixed = {0x0200048B, 0x02000FC1, 0x02000138, 0x020005F2,
                                           0x02000FF0, 0x02000FF3, 0x03F00009};
  if (fixed.count(a)) return true;
  if (Model::IsTx(a)) return true;
  auto it = cards.find(slot);
  // A slot without a card gets type 0, so the two rules tied to a card type do not apply to it.
  const int type = it == cards.end() ? 0 : it->second.cardType;
  if (type == 2 && a < 0x200 && (a & 0xF) >= 1 && (a & 0xF) <= 2) return true;   // recv / reset
  // The multiviewer card's receivers lie 0x10 apart: channel 13 has its registers at 0x020002D1
  // and 0x020002D2.
  if (type == 4 && a >= 0x02000201 && a <= 0x020002F2 && ((a & 0xF) == 1 || (a & 0xF) == 2))
    return true;
  // Low digits 0 and 1 complete this range; digits 2 and 3 are the transmitters that IsTx has
  // already caught.
  if (a >= 0x03F05000 && a <= 0x03F05031 && ((a & 0xF) <= 1)) return true;
  return false;
}

// FPGA A: its register writes reach the lane model.
class AuxA : public FakeChannel {
 public:
  Model* model = nullptr;
  int WriteToBackBoard(uint32_t addr, const uint8_t* d, uint16_t len) override {
    // The model takes its own lock here. The base class must get the write too, since
    // ExpectNoCardInTestMode reads the board's registers from regs.
    if (model) model->AuxWrite(addr, d, len);
    return FakeChannel::WriteToBackBoard(addr, d, len);
  }
};

// Members are public because the setup functions in ControlBoardChecks reach them through a
// SelfCheckTest reference, which protected access would refuse inside a derived test class.
class SelfCheckTest : public ::testing::Test {
 public:
  // The table tests call this again for every case, on top of the call by GoogleTest, so it has to
  // clear what the previous round left in the model, the channels and the counters.
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing, and deleting,
    // each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("selfcheck" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    WriteFile("stat", "cpu  100 0 100 800 0 0\n");
    WriteFile("meminfo", "MemTotal:  4000000 kB\nMemFree:  500000 kB\n");
    model.mem.clear();
    model.fault.clear();
    model.temperature.clear();
    model.txSend = model.txForce = 0;
    routes.clear();
    switches.clear();
    a.Clear();
    b.Clear();
    a.regs.clear();
    b.regs.clear();
    upgrading = reapplied = 0;
    tools.clear();
    dfUse = "50%";
    // The backspaces imitate the progress display that memtester prints before its verdict; the
    // check must still recognise the ok behind them.
    memtesterOut = "  Stuck Address       : ok\n  Random Value        : \b\b\bok\n";
    psOut = "/bin/MasterProcess_V\n./Q7N_GUI\nsh Vexlar-daemon.sh\npowerprocess\ngunicorn app\nsh start_video.sh\n";
    // The set covers both protocol versions, plain and sending output cards, and two input cards.
    // Tests rely on the slots: 1 is the lowest input card, 44 the highest output card, 60 the
    // multiviewer receiver.
    model.cards[1] = {1, 0x7400, PROTOCOL_TYPE_VER1, false};
    model.cards[3] = {1, 0x7401, PROTOCOL_TYPE_VER2, false};
    model.cards[22] = {2, 0x7B40, PROTOCOL_TYPE_VER1, false};
    model.cards[30] = {2, 0x7B48, PROTOCOL_TYPE_VER1, true};
    model.cards[44] = {2, 0x7B4A, PROTOCOL_TYPE_VER2, true};
    model.cards[60] = {4, 0x7B47, PROTOCOL_TYPE_VER1, false};
    a.card = [this](const FakeChannel::Call& c, uint8_t* o) { return model.Card(c, o); };
    a.model = &model;
    // Both channels must lead to the same cards: slot 1 is written through a and slot 60 through
    // b, and a transmitter set on one side has to be seen on the other.
    b.card = a.card;
    a.regs[0x981] = {1};
    a.regs[0x982] = {0};
    a.regs[0xFE0] = {2731 & 0xFF, 2731 >> 8};
    b.regs[0xA00] = Bytes(61, 0xFF);
    check = BUSL_CreateDeviceSelfCheck();
    BUSL_SelfCheckPeers& p = check->peers;
    p.auxA = [this] { return &a; };
    p.auxB = [this] { return &b; };
    p.card = [this](int slot) {
      std::lock_guard<std::mutex> g(model.m);
      return model.cards.count(slot) ? model.cards[slot] : BUSL_SelfCheckCard{};
    };
    p.globalUpdate = [] { return 0; };
    // Returns 1 if the route changed and 0 if it was already set. Each request is recorded in
    // switches before that comparison, so repeated ones appear there too.
    p.crossSwitch = [this](int is, int ic, int os, int sc) {
      std::lock_guard<std::mutex> g(model.m);
      switches.push_back({is, ic, os, sc});
      // A key used for the first time starts as {0, 0}, so a first request counts as a change
      // unless it asks for input slot 0, channel 0.
      auto& r = routes[{os, sc}];
      if (r == std::make_pair(is, ic)) return 0;
      r = {is, ic};
      return 1;
    };
    p.mcuStart = [](uint16_t, uint8_t*) { return 0; };
    p.mcuRead = [](uint16_t, uint8_t* d) {
      // A block with one item in the layout of the cards' result blocks: the CPU is good. That is
      // why AllPass sets back_mcu.cpu and leaves the controller's other items at 255.
      d[0] = 1, d[1] = SUB_CPU, d[2] = 0, d[3] = 0;
      return 0;
    };
    p.fanStatus = [](int) { return uint8_t{0}; };
    p.power = [](int i) { return BUSL_SelfCheckPower{i < 2, 12.0f}; };
    p.firmwareUpdating = [this] { return upgrading; };
    p.reapplyScreens = [this] { ++reapplied; };
    p.run = [this](const std::vector<std::string>& argv, std::string* out) {
      bool ok = false;
      *out = Tool(argv, &ok);
      return ok ? 0 : 1;
    };
    BUSL_SelfCheckPauses& w = check->pauses;
    w.cpuSample = w.fanSettle = w.innerWait = w.ioWait = w.routeSettle = std::chrono::milliseconds(0);
    // Unlike the other waits this one cannot be 0: polling needs some time to see a finished test,
    // and a stuck DDR costs each run this long.
    w.ddrTimeout = std::chrono::milliseconds(30);
    w.pollStep = std::chrono::milliseconds(1);
    w.laneWait = w.laneWaitShort = std::chrono::microseconds(0);
    w.mvrTxSettle = std::chrono::milliseconds(0);
    w.procStat = (dir_ / "stat").string();
    w.procMeminfo = (dir_ / "meminfo").string();
  }
  void TearDown() override {
    // The check goes first, while everything its callbacks use still exists. Member order alone
    // would destroy toolMutex and toolCv before it, as they are declared later.
    check.reset();
    std::filesystem::remove_all(dir_);
  }
  void WriteFile(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  std::string Tool(const std::vector<std::string>& argv, bool* ok) {
    {
      // The call is recorded before it blocks. Waiting releases the mutex, so a test can clear
      // holdTools while the check is stopped inside a tool.
      std::unique_lock<std::mutex> g(toolMutex);
      tools.push_back(argv[0]);
      toolCv.wait(g, [this] { return !holdTools; });
    }
    *ok = true;
    if (argv[0] == "df") return "Filesystem Size Used Avail Use% Mounted\n/dev/root 8G 4G 4G " + dfUse + " /\n";
    if (argv[0] == "memtester") return memtesterOut;
    if (argv[0] == "ps") return psOut;
    *ok = false;
    return "";
  }
  SelfCheckResult_t RunToEnd() {
    EXPECT_EQ(check->SelfCheck(), 0);
    // SelfCheck() returns while the work goes on; the result is complete, and may be copied, after
    // Join().
    check->Join();
    EXPECT_EQ(check->isSelfChecking(), 0);
    return check->SelfCheckResult;
  }
  // Every test-mode register of every card holds 0 again.
  void ExpectNoCardInTestMode() {
    std::lock_guard<std::mutex> g(model.m);
    // The map holds written registers only, so this proves that whatever was switched on was
    // switched off again, and says nothing about registers nobody wrote.
    for (const auto& [key, v] : model.mem) {
      if (!TestModeRegister(key.first, key.second, model.cards)) continue;
      EXPECT_EQ(v, 0) << "slot " << key.first << " register 0x" << std::hex << key.second;
    }
    // A register with no entry would compare as empty and not as one zero byte, so these lines
    // also demand that the register was set.
    for (uint32_t r : {0x998u}) EXPECT_EQ(b.regs[r], Bytes{0});
    for (uint32_t r : {0x980u, 0x923u, 0x924u}) EXPECT_EQ(a.regs[r], Bytes{0}) << std::hex << r;
  }

  std::filesystem::path dir_;
  Model model;
  AuxA a;
  FakeChannel b;
  std::map<std::pair<int, int>, std::pair<int, int>> routes;
  std::vector<std::array<int, 4>> switches;
  std::unique_ptr<BUSL_DeviceSelfCheck> check;
  int upgrading = 0;
  int reapplied = 0;
  std::string dfUse, memtesterOut, psOut;
  std::mutex toolMutex;
  std::condition_variable toolCv;
  bool holdTools = false;
  std::vector<std::string> tools;
};

// The bytes every test of a sound chassis sets; the rest stays 255.
SelfCheckResult_t AllPass(const std::map<int, BUSL_SelfCheckCard>& cards) {
  SelfCheckResult_t r;
  // 0 is a pass, 1 a failure and 255 untested. Starting from 255 makes a result byte that a check
  // sets without need show up as a difference.
  std::memset(&r, 0xFF, sizeof r);
  r.processState = 0;
  r.subCardNum = 0;
  r.mainCtrl = {0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) r.fan[i] = {static_cast<uint8_t>(i), 0};
  r.crossPoint = 0;
  r.inputMvrSerdes = 0;
  r.aux.slotId = 202, r.aux.CardType = 3;
  r.aux.communication[0] = r.aux.communication[1] = 0;
  r.aux.ddrState[0] = 0, r.aux.ddrTemp[0] = 0;
  r.aux.intfChip[0] = 0, r.aux.valtage = 0, r.aux.tca9555[10] = 0;
  r.back_mcu.CardType = 4, r.back_mcu.cpu = 0;
  for (const auto& [slot, c] : cards) {
    SelfCheckSubCard_t& s = r.subCard[slot];
    s.slotId = static_cast<uint8_t>(slot);
    // The record numbers the card kinds differently from the card description: 1 becomes 0, 2
    // becomes 1 and 4 becomes 2.
    s.CardType = c.cardType == 1 ? 0 : c.cardType == 2 ? 1 : 2;
    s.communication[0] = 0;
    s.intfChip[0] = 0, s.valtage = 0, s.tca9555[10] = 0;
    s.ddrTemp[0] = 0;
    s.IO[0] = 0;
    if (c.cardType == 1) {
      s.ddrState[0] = 0;
      for (int l = 0; l < 4; ++l) s.intfSerdes[l] = 0;
      s.IO[1] = 0;
    } else if (c.cardType == 2) {
      s.ddrState[0] = s.ddrState[1] = 0;
      // A sending card has a third DDR, a second temperature sensor and, below, four internal
      // lanes more than a plain output card.
      if (c.sender) s.ddrState[2] = 0, s.ddrTemp[1] = 0;
      for (int l = 0; l < 16; ++l) s.intfSerdes[l] = 0;
      if (c.sender) for (int l = 0; l < 4; ++l) s.innerSerdes[l] = 0;
      s.mvrSerdes = 0;
      s.IO[1] = s.IO[2] = 0;
      // Model 0x7B4A has three I/O results; its other three bytes must stay untested.
      if (c.modelId != 0x7B4A) s.IO[3] = s.IO[4] = s.IO[5] = 0;
    } else {
      s.ddrState[0] = 0;
      s.IO[1] = s.IO[2] = 0;
    }
  }
  return r;
}

// Compares byte by byte and names each mismatch, so a failed test shows the slot and the offset
// inside its record. An empty string means the records are equal.
std::string Differences(const SelfCheckResult_t& want, const SelfCheckResult_t& got) {
  std::string out;
  const auto* w = reinterpret_cast<const uint8_t*>(&want);
  const auto* g = reinterpret_cast<const uint8_t*>(&got);
  const size_t cardStart = offsetof(SelfCheckResult_t, subCard);
  for (size_t i = 0; i < sizeof want; ++i) {
    if (w[i] == g[i]) continue;
    // Bytes before and behind the card table are reported by their plain offset, since dividing
    // them by the card size would give a false slot.
    if (i >= cardStart && i < cardStart + sizeof want.subCard)
      out += "slot " + std::to_string((i - cardStart) / sizeof(SelfCheckSubCard_t)) + " byte " +
             std::to_string((i - cardStart) % sizeof(SelfCheckSubCard_t));
    else
      out += "byte " + std::to_string(i);
    out += ": want " + std::to_string(w[i]) + " got " + std::to_string(g[i]) + "\n";
  }
  return out;
}

TEST_F(SelfCheckTest, SoundChassisPassesEveryTestLeavesNoCardInTestModeAndReappliesScreens) {
  const SelfCheckResult_t got = RunToEnd();
  EXPECT_EQ(Differences(AllPass(model.cards), got), "");
  ExpectNoCardInTestMode();
  EXPECT_EQ(reapplied, 1);
}

TEST_F(SelfCheckTest, ReportsExactlyTheFailuresSet) {
  struct Case {
    const char* name;
    int slot;
    Fault fault;
    // Edits a record that starts as AllPass. What the function does not touch must still pass, so
    // a fault that leaks into another card fails the case.
    std::function<void(SelfCheckResult_t&, const std::map<int, BUSL_SelfCheckCard>&)> expect;
  };
  // A card that fails communication is left out of every later card test (the multiviewer
  // lane test and the line-state read take every card).
  auto commFailed = [](int slot) {
    return [slot](SelfCheckResult_t& r, const std::map<int, BUSL_SelfCheckCard>& cards) {
      SelfCheckSubCard_t& s = r.subCard[slot];
      // The copy is needed because the fill below wipes the values that survive. For input slot 3
      // mvrSerdes is 255 already; for slot 30 the pass from the multiviewer test is kept.
      const SelfCheckSubCard_t keep = s;
      std::memset(&s, 0xFF, sizeof s);
      s.slotId = keep.slotId, s.CardType = keep.CardType, s.communication[0] = 1;
      s.IO[0] = keep.IO[0];
      s.mvrSerdes = keep.mvrSerdes;
      (void)cards;
    };
  };
  const std::vector<Case> cases = {
      {"input communication", 3, Fault::Comm, commFailed(3)},
      {"sending card communication", 30, Fault::Comm, commFailed(30)},
      {"second DDR error", 22, Fault::DdrError,
       [](SelfCheckResult_t& r, auto&) { r.subCard[22].ddrState[1] = 1; }},
      {"DDR that never finishes", 3, Fault::DdrStuck,
       [](SelfCheckResult_t& r, auto&) { r.subCard[3].ddrState[0] = 1; }},
      {"hot output card", 22, Fault::Hot,
       [](SelfCheckResult_t& r, auto&) { r.subCard[22].ddrTemp[0] = 1; }},
      {"output lanes stuck at 0", 22, Fault::LaneStuck0,
       [](SelfCheckResult_t& r, auto&) {
         // All sixteen lanes fail, but mvrSerdes still passes: in that test the receiver is slot
         // 60 and this card only transmits.
         for (int l = 0; l < 16; ++l) r.subCard[22].intfSerdes[l] = 1;
       }},
      {"multiviewer receiver stuck at 1", 60, Fault::LaneStuck1,
       [](SelfCheckResult_t& r, auto&) {
         // Slot 60 receives for the board's lane and for all output cards, so one stuck receiver
         // fails the shared result and each output card's own.
         r.inputMvrSerdes = 1;
         for (int s : {22, 30, 44}) r.subCard[s].mvrSerdes = 1;
       }},
      {"internal clock chip", 44, Fault::InnerItem,
       [](SelfCheckResult_t& r, auto&) {
         SelfCheckSubCard_t& s = r.subCard[44];
         s.clockChip[1] = 1, s.valtage = 255, s.tca9555[10] = 255;
       }},
      {"I/O line", 60, Fault::IoLine,
       [](SelfCheckResult_t& r, auto&) { r.subCard[60].IO[0] = r.subCard[60].IO[1] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Has to follow SetUp(), which clears the fault map.
    model.fault[c.slot] = c.fault;
    const SelfCheckResult_t got = RunToEnd();
    SelfCheckResult_t want = AllPass(model.cards);
    c.expect(want, model.cards);
    EXPECT_EQ(Differences(want, got), "");
    ExpectNoCardInTestMode();
    TearDown();
  }
}

TEST_F(SelfCheckTest, CardThatStopsAnsweringIsStillTakenOutOfItsTestModes) {
  // Answers the communication test, then nothing more.
  int reads = 0;
  // The model handles the call before the answer is dropped, and writes are not refused, so the
  // clean-up writes still reach mem for the final check. The counter moves on reads of slot 1
  // alone.
  a.card = [&](const FakeChannel::Call& c, uint8_t* o) {
    const int ret = model.Card(c, o);
    if (c.rw.n_slot_id == 1 && c.kind == FakeChannel::kRead && ++reads > 1) return -2;
    return ret;
  };
  const SelfCheckResult_t got = RunToEnd();
  EXPECT_EQ(got.subCard[1].communication[0], 0);
  // A read error during a test counts as a failure, not as untested, and does not keep the run
  // from finishing.
  EXPECT_EQ(got.subCard[1].ddrState[0], 1);
  ExpectNoCardInTestMode();
  EXPECT_EQ(got.processState, 0);
}

TEST_F(SelfCheckTest, SecondStartWhileRunningIsRefusedAndProgressIsVisible) {
  {
    std::lock_guard<std::mutex> g(toolMutex);
    // Set before the start, so the run stops at its first tool and cannot end before the checks
    // below have looked at it.
    holdTools = true;
  }
  ASSERT_EQ(check->SelfCheck(), 0);
  EXPECT_EQ(check->isSelfChecking(), 1);
  EXPECT_EQ(check->SelfCheckResult.processState, 1);
  EXPECT_EQ(check->SelfCheck(), BUSL_DeviceSelfCheck::kBusy);
  // The refused start must leave the running check's progress alone.
  EXPECT_EQ(check->SelfCheckResult.processState, 1);
  {
    std::lock_guard<std::mutex> g(toolMutex);
    // The flag changes under the mutex that the waiting tool uses, so the wake-up that follows
    // cannot be missed.
    holdTools = false;
  }
  toolCv.notify_all();
  check->Join();
  EXPECT_EQ(check->isSelfChecking(), 0);
  EXPECT_EQ(check->SelfCheckResult.processState, 0);
  EXPECT_EQ(check->SelfCheck(), 0);  // a finished check can be started again
  check->Join();
}

TEST_F(SelfCheckTest, StartDuringFirmwareUpgradeIsRefusedWithNothingTouched) {
  upgrading = 1;
  const SelfCheckResult_t before = check->SelfCheckResult;
  EXPECT_EQ(check->SelfCheck(), BUSL_DeviceSelfCheck::kUpgrading);
  EXPECT_EQ(check->isSelfChecking(), 0);
  EXPECT_EQ(std::memcmp(&before, &check->SelfCheckResult, sizeof before), 0);
  EXPECT_TRUE(a.Calls().empty());
  EXPECT_TRUE(b.Calls().empty());
}

TEST_F(SelfCheckTest, NeverRunRecordReadsFinishedAndUntested) {
  EXPECT_EQ(check->SelfCheckResult.processState, 0);
  EXPECT_EQ(check->SelfCheckResult.subCard[5].CardType, 255);
  EXPECT_EQ(check->SelfCheckResult.mainCtrl.cpu, 255);
}

TEST_F(SelfCheckTest, AuxFpgaAFailureSkipsTheBoardStepsButNotTheCards) {
  a.card = [this](const FakeChannel::Call& c, uint8_t* o) { return model.Card(c, o); };
  // Register reads of FPGA A at 0x100000 come back spoiled.
  struct Spoil : FakeChannel {
    int ReadFromBackBoard(uint32_t addr, uint8_t* d, uint16_t n) override {
      // The write stays intact and the call succeeds; just one bit of the value read back is
      // wrong.
      const int r = FakeChannel::ReadFromBackBoard(addr, d, n);
      if (addr == 0x100000) d[0] ^= 1;
      return r;
    }
  } spoilt;
  spoilt.card = a.card;
  // The good register values are copied so that the 255s below come from the skipped steps and not
  // from a board without data. The object outlives the run because RunToEnd() joins.
  spoilt.regs = a.regs;
  check->peers.auxA = [&] { return &spoilt; };
  const SelfCheckResult_t got = RunToEnd();
  EXPECT_EQ(got.aux.communication[0], 1);
  EXPECT_EQ(got.aux.ddrState[0], 255);
  EXPECT_EQ(got.aux.ddrTemp[0], 255);
  EXPECT_EQ(got.aux.intfChip[0], 255);
  EXPECT_EQ(got.subCard[22].IO[0], 255);  // line states need the board
  EXPECT_EQ(got.subCard[22].ddrState[0], 0);
  EXPECT_EQ(got.subCard[22].ddrTemp[0], 0);
  EXPECT_EQ(got.subCard[22].intfChip[0], 0);
}

TEST_F(SelfCheckTest, BoardDdrThatNeverFinishesFailsAndIsStopped) {
  // The finished flag stays 0, so the board's DDR test runs into ddrTimeout. It must then be
  // stopped through 0x980, and the cards' own DDR tests must go on.
  a.regs[0x981] = {0};
  const SelfCheckResult_t got = RunToEnd();
  EXPECT_EQ(got.aux.ddrState[0], 1);
  EXPECT_EQ(a.regs[0x980], Bytes{0});
  EXPECT_EQ(got.subCard[22].ddrState[0], 0);
}

TEST_F(SelfCheckTest, TemperatureLimitsDependOnCardKind) {
  // The same 86 degrees is too hot for the input card in slot 1 and still allowed for the output
  // card in slot 22.
  model.temperature[1] = 86;
  model.temperature[22] = 86;
  const SelfCheckResult_t got = RunToEnd();
  EXPECT_EQ(got.subCard[1].ddrTemp[0], 1);
  EXPECT_EQ(got.subCard[22].ddrTemp[0], 0);
  EXPECT_EQ(got.subCard[30].ddrTemp[1], 0);  // 62 degrees from the raw sensor
}

TEST_F(SelfCheckTest, OutputCardsToMultiviewerUseTheirChannelAndBank) {
  model.cards[54] = {2, 0x7B40, PROTOCOL_TYPE_VER1, false};
  RunToEnd();
  // Slot 44 and slot 54 share multiviewer channel 13; the bank register tells them apart.
  int bank = -1;
  std::vector<std::pair<int, uint32_t>> seen;
  for (const auto& c : b.Calls()) {
    if (c.kind == FakeChannel::kRegWrite && c.reg == 0xF92) bank = c.data[0];
    if (c.kind == FakeChannel::kWrite && c.rw.n_slot_id == 60 && c.rw.n_addr == 0x02000202 + 13 * 0x10 &&
        c.data == Bytes{1})
      seen.push_back({bank, c.rw.n_addr});
  }
  ASSERT_EQ(seen.size(), 4u);  // two patterns each for slot 44 and slot 54
  // Entries 0 and 1 belong to slot 44 in bank 0, entries 2 and 3 to slot 54 in bank 7. The bank
  // must be back at 0 after the run.
  EXPECT_EQ(seen[0].first, 0);
  EXPECT_EQ(seen[2].first, 7);
  EXPECT_EQ(b.regs[0xF92], Bytes{0});
}

TEST_F(SelfCheckTest, OutputLanesAreFedFromTheLaneTheirChipReaches) {
  RunToEnd();
  // Transmitter lane of the first input card (slot 1) for output slots below and above 40.
  std::vector<uint32_t> specTx;
  for (const auto& c : a.Calls())
    if (c.kind == FakeChannel::kWrite && c.rw.n_slot_id == 1 && c.data == Bytes{4} &&
        (c.rw.n_addr == 0x02000503 || c.rw.n_addr == 0x02000503 + 4 * 0x20))
      specTx.push_back(c.rw.n_addr);
  ASSERT_FALSE(specTx.empty());
  // Lane 4 at 0x02000583 has to be used at least once; feeding all output slots from lane 0 would
  // fail here.
  EXPECT_NE(std::find(specTx.begin(), specTx.end(), 0x02000503 + 4 * 0x20), specTx.end());
  // The input-lane test receives on the highest output card that answered; the output-lane
  // test sends from the lowest input card.
  auto switched = [&](std::array<int, 4> s) {
    return std::find(switches.begin(), switches.end(), s) != switches.end();
  };
  // The order is input slot, input channel, output slot, output channel: slot 3 channel 3 must go
  // to slot 44, not to 22.
  EXPECT_TRUE(switched({3, 3, 44, 3}));
  EXPECT_FALSE(switched({3, 3, 22, 3}));
  EXPECT_TRUE(switched({1, 0, 22, 15}));
  EXPECT_FALSE(switched({3, 0, 22, 15}));
}

TEST(SelfCheckInnerBlock, StoresItemsUntilTheFirstBadOne) {
  struct Case {
    const char* name;
    Bytes block;
    int result;
    std::function<void(SelfCheckSubCard_t&)> want;
  };
  // In the second case intfChip[1] and flash[1] are stored before kind 5 ends the block with 1. In
  // the last, five items would need 16 bytes and four are given, so nothing is stored. A bad
  // voltage is a valid item and returns 0.
  const std::vector<Case> cases = {
      {"count 51", Bytes{51, 0, 0, 0}, 1, [](SelfCheckSubCard_t&) {}},
      {"third item kind 5", Bytes{3, 0, 1, 0, 3, 1, 1, 5, 0, 0}, 1,
       [](SelfCheckSubCard_t& s) { s.intfChip[1] = 0, s.flash[1] = 1; }},
      {"expander index 11", Bytes{1, 8, 11, 0}, 1, [](SelfCheckSubCard_t&) {}},
      {"expander index 10", Bytes{1, 8, 10, 0}, 0, [](SelfCheckSubCard_t& s) { s.tca9555[10] = 0; }},
      {"voltage 110 fails", Bytes{1, 2, 0, 110}, 0, [](SelfCheckSubCard_t& s) { s.valtage = 1; }},
      {"voltage 129 passes", Bytes{1, 2, 0, 129}, 0, [](SelfCheckSubCard_t& s) { s.valtage = 0; }},
      {"count beyond the data", Bytes{5, 6, 0, 1}, 1, [](SelfCheckSubCard_t&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfCheckSubCard_t got, want;
    // Both records start at 255, so the comparison also catches a write to a field that the block
    // does not name.
    std::memset(&got, 0xFF, sizeof got);
    std::memset(&want, 0xFF, sizeof want);
    c.want(want);
    EXPECT_EQ(SubCardInnerResultHandle(c.block.data(), c.block.size(), &got), c.result);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
}

TEST(SelfCheckTables, TemperatureFormulaAndReportCodes) {
  EXPECT_EQ(SelfCheckFpgaTemperature(2731), 62);
  EXPECT_EQ(FindReportNodeCode(NODE_IO, 3), 403);
  EXPECT_EQ(FindReportNodeCode(NODE_NUM, 0), 0);
  // Inputs 12 and 17 give the same channel, so the channel alone does not identify a transmitter
  // and the bank register is needed too.
  EXPECT_EQ(FindMVRSerdesCh(12), 13);
  EXPECT_EQ(FindMVRSerdesCh(17), 13);
  EXPECT_EQ(FindMVRSerdesCh(AUX160T_CP), 12);
  EXPECT_EQ(FindDDRRegByType(DDR_SENDER)->ddr_num, 3);
  EXPECT_EQ(FindSwitchRegByType(SWITCH_SENDER)->reg[1], 0x03F0503Fu);
}

TEST_F(SelfCheckTest, ControlBoardChecks) {
  struct Case {
    const char* name;
    std::function<void(SelfCheckTest&)> setup;
    uint8_t runstate, memory, cpu, emmc, voltage;
    bool memtesterRuns;
  };
  const std::vector<Case> cases = {
      {"sound", [](SelfCheckTest&) {}, 0, 0, 0, 0, 0, true},
      {"MemTotal 1999999 fails without a test",
       [](SelfCheckTest& t) { t.WriteFile("meminfo", "MemTotal: 1999999 kB\nMemFree: 500000 kB\n"); },
       0, 1, 0, 0, 0, false},
      {"memtester reports a failure",
       [](SelfCheckTest& t) { t.memtesterOut = "  Stuck Address : ok\n  Bit Flip : FAILURE\n"; },
       0, 1, 0, 0, 0, true},
      {"disk 91 % full", [](SelfCheckTest& t) { t.dfUse = "91%"; }, 0, 0, 0, 1, 0, true},
      {"a process missing", [](SelfCheckTest& t) { t.psOut = "gunicorn\n"; }, 1, 0, 0, 0, 0, true},
      {"supply at 10.9 V",
       [](SelfCheckTest& t) {
         // Monitor 1 is the one present here, and its 10.9 V is enough to fail the whole supply
         // check.
         t.check->peers.power = [](int i) { return BUSL_SelfCheckPower{i == 1, 10.9f}; };
       },
       0, 0, 0, 0, 1, true},
      {"absent monitor at 0 V is ignored, 13.0 V passes",
       [](SelfCheckTest& t) {
         t.check->peers.power = [](int i) { return BUSL_SelfCheckPower{i == 0, i == 0 ? 13.0f : 0.0f}; };
       },
       0, 0, 0, 0, 0, true},
      {"tools that cannot run prove nothing",
       [](SelfCheckTest& t) {
         // Run state, memory and disk need a tool and stay 255. CPU load comes from a file and
         // voltage from a callback, so both still pass.
         t.check->peers.run = [](const std::vector<std::string>&, std::string*) { return 1; };
       },
       255, 255, 0, 255, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(*this);
    check->SelfCheckResult.mainCtrl = {9, 9, 9, 9, 9};
    const SelfCheckMainCtrl_t m = {check->MainCtrlCheckRunState(), check->MainCtrlCheckMemory(),
                                   check->MainCtrlCheckCPU(), check->MainCtrlCheckEMMC(),
                                   check->MainCtrlCheckVoltage()};
    EXPECT_EQ(m.runstate, c.runstate);
    EXPECT_EQ(m.memery, c.memory);
    EXPECT_EQ(m.cpu, c.cpu);
    EXPECT_EQ(m.emmc, c.emmc);
    EXPECT_EQ(m.voltage, c.voltage);
    EXPECT_EQ(std::count(tools.begin(), tools.end(), "memtester"), c.memtesterRuns ? 1 : 0);
    TearDown();
  }
}

TEST_F(SelfCheckTest, CpuLoadIsJudgedOverTheSampleInterval) {
  // A file that does not change gives no ticks: counted as idle, not a division by zero.
  EXPECT_EQ(check->MainCtrlCheckCPU(), 0);
  // Text that cannot be parsed gives untested, not a failure.
  WriteFile("stat", "garbage\n");
  EXPECT_EQ(check->MainCtrlCheckCPU(), 255);
}

}  // namespace

namespace {

TEST(ExecuteCMD, RunsArgumentListsWithoutAShell) {
  std::string out;
  // A shell would replace $(id) and split at the semicolon; here the text must come back
  // unchanged.
  EXPECT_EQ(executeCMD({"echo", "$(id); 50%"}, &out), 0);
  EXPECT_EQ(out, "$(id); 50%\n") << "no shell may read the arguments";
  // A tool that ran and failed has still run: its words are judged, not its status.
  EXPECT_EQ(executeCMD({"false"}, &out), 0);
  // The return value tells whether the program could be started: 1 for a missing file or an empty
  // list.
  EXPECT_EQ(executeCMD({"/nonexistent/memtester", "10M", "1"}, &out), 1);
  EXPECT_EQ(executeCMD({}, &out), 1);
}

}  // namespace
