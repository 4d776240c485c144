// Self-check framework, result record, tables and the control-board, communication,
// crosspoint and fan checks.
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "MIO/MIO_Log.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"

// Runs the chassis check on one worker thread and keeps a pass, fail or untested byte per item.
// SelfCheck claims the running flag, resets the record and starts the thread, which opens the
// check switches before the tests. Board tests read files or run tools, while card tests go from
// slot to channel to a request with a protocol head. Later steps build on earlier ones: the
// crosspoint verdict decides whether the input and output lane tests run. The lookup tables here
// give report codes and switch registers.
const SelfCheckReportNode_t gReportNode[NODE_NUM] = {
    {NODE_CTRL_CARD, 100}, {NODE_INPUT_CARD, 101}, {NODE_OUTPUT_CARD, 102},
    {NODE_SENDER, 103}, {NODE_MVR, 104}, {NODE_BACK, 105}, {NODE_RUNSTATE, 200},
    {NODE_CPU, 201}, {NODE_MEMORY, 202}, {NODE_EMMC, 203},
    {NODE_AUX_IN_COMMUNICATION, 210}, {NODE_AUX_OUT_COMMUNICATION, 211}, {NODE_CP, 212},
    {NODE_AUX_VOLTAGE, 213}, {NODE_INPUT_MVR_SERDES, 220}, {NODE_OUTPUT_MVR_SERDES, 221},
    {NODE_CP_SERDES, 222}, {NODE_INNER_SERDES, 223}, {NODE_VOLTAGE, 230},
    {NODE_AUX_TEMPER, 231}, {NODE_COMMUNICATION, 232}, {NODE_FLASH, 300},
    {NODE_CLOCK_CHIP, 310}, {NODE_INTERFACE_CHIP, 320}, {NODE_DDR, 330}, {NODE_FAN, 340},
    {NODE_MCUTOFPGA, 350}, {NODE_FPGA_TEMPER, 360}, {NODE_TCA9555, 370},
    {NODE_TCA9548, 390}, {NODE_IO, 400},
};

// The index is added to the kind's base code, so NODE_FLASH with index 1 gives 300 + 1 = 301. The
// lookup compares the type field, so it does not depend on the order of the rows.
uint16_t FindReportNodeCode(int kind, int index) {
  for (const auto& n : gReportNode)
    if (n.type == kind) return static_cast<uint16_t>(n.code + index);
  return 0;
}

// switch_num says how many reg entries are real. The 0 in the one-register rows is filler and must
// not be written as an address; SWITCH_SENDER is the row that uses both.
static const SelfCheckSwitch_t kSwitches[] = {
    {SWITCH_IN, 1, {0x0200048A, 0}},
    {SWITCH_OUT, 1, {0x02000FC0, 0}},
    {SWITCH_SENDER, 2, {0x02000FC0, 0x03F0503F}},
    {SWITCH_MVR, 1, {0x02000130, 0}},
    {SWITCH_AUX, 1, {0x990, 0}},
};

const SelfCheckSwitch_t* FindSwitchRegByType(int type) {
  for (const auto& s : kSwitches)
    if (s.type == type) return &s;
  return nullptr;
}

// The output is copied before the failure test, so a caller may find partial text in result even
// when 1 comes back. An exit status such as 2 still returns 0, which leaves the caller to judge
// the words.
int executeCMD(const std::vector<std::string>& argv, std::string* result) {
  if (argv.empty() || !result) return 1;
  platform::CommandResult r = platform::RunCommand(argv, 120000);
  *result = r.output;
  // 127: the runner's child could not execute the tool.
  if (r.exitStatus < 0 || r.exitStatus == 127 || r.timedOut) {
    LOG_ERROR("popen %s error\n", argv[0].c_str());
    return 1;
  }
  return 0;
}

std::unique_ptr<BUSL_DeviceSelfCheck> BUSL_CreateDeviceSelfCheck() {
  return std::make_unique<BUSL_DeviceSelfCheck>();
}

// Fills in the two file paths as defaults, which the owner may replace before the first check.
// selfCheckInit marks a check as running, so processState has to be cleared after it.
BUSL_DeviceSelfCheck::BUSL_DeviceSelfCheck() {
  pauses.procStat = platform::Path("/proc/stat");
  pauses.procMeminfo = platform::Path("/proc/meminfo");
  // A record that was never run reads as finished with every item untested.
  selfCheckInit();
  SelfCheckResult.processState = 0;
}

BUSL_DeviceSelfCheck::~BUSL_DeviceSelfCheck() { Join(); }

// The mutex keeps this join and the one in SelfCheck from acting on the same std::thread at once.
// The worker itself must not call this, as it would wait for its own end.
void BUSL_DeviceSelfCheck::Join() {
  std::lock_guard<std::mutex> g(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

// The record consists of bytes only, so filling it with 0xFF sets each status to kCheckUntested.
// Items that a run skips, such as those of empty slots, therefore read 255 and not an old result.
void BUSL_DeviceSelfCheck::selfCheckInit() {
  std::memset(&SelfCheckResult, 0xFF, sizeof SelfCheckResult);
  SelfCheckResult.processState = 1;
  SelfCheckResult.subCardNum = 0;
  SelfCheckResult.aux.CardType = 3;
  SelfCheckResult.aux.slotId = 202;
  SelfCheckResult.back_mcu.CardType = 4;
}

int BUSL_DeviceSelfCheck::isSelfChecking() const { return running_.load() ? 1 : 0; }

// The order matters: the running flag is claimed before the record is touched, so a refused call
// cannot wipe the results of the check in progress. Of two simultaneous callers the exchange lets
// one through, and the other gets kBusy.
int BUSL_DeviceSelfCheck::SelfCheck() {
  // During an upgrade the explicit-address writes are not sent, so every test would judge
  // stale memory.
  if (peers.firmwareUpdating && peers.firmwareUpdating()) {
    LOG_DEBUG("check refused: firmware upgrade running");
    return kUpgrading;
  }
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return kBusy;
  std::lock_guard<std::mutex> g(thread_mutex_);
  // Assigning to a std::thread that is still joinable ends the program, so the finished worker
  // must be joined before the new one is stored.
  if (thread_.joinable()) thread_.join();  // the last check has ended: only its join is left
  selfCheckInit();
  thread_ = std::thread([this] { thread_SelfCheckFunc(); });
  return 0;
}

// Takes microseconds so that the millisecond pauses convert without loss. A pause of zero returns
// at once, which lets tests run without waiting.
void BUSL_DeviceSelfCheck::Sleep(std::chrono::microseconds d) const {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

// The result is cleared first, so text from an earlier command cannot be parsed as this one's. A
// runner in peers takes the place of executeCMD and must keep the same return convention.
int BUSL_DeviceSelfCheck::Run(const std::vector<std::string>& argv, std::string* result) const {
  result->clear();
  if (peers.run) return peers.run(argv, result);
  return executeCMD(argv, result);
}

// An out-of-range slot or an absent peer gives the default card with cardType 0. ChannelOf then
// finds no channel, and the transfer functions return -1 without sending anything.
BUSL_SelfCheckCard BUSL_DeviceSelfCheck::Card(int slot) const {
  if (!peers.card || slot < 0 || slot >= kSelfCheckSlots) return {};
  return peers.card(slot);
}

MIO_AuxFPGAClass* BUSL_DeviceSelfCheck::A() const { return peers.auxA ? peers.auxA() : nullptr; }
MIO_AuxFPGAClass* BUSL_DeviceSelfCheck::B() const { return peers.auxB ? peers.auxB() : nullptr; }

MIO_AuxFPGAClass* BUSL_DeviceSelfCheck::ChannelOf(int cardType) const {
  if (cardType == 1) return A();
  if (cardType == 2 || cardType == 4) return B();
  return nullptr;
}

// Indexes the record directly, so the slot must lie in 0 to 60. The answer means something only
// after SelfCheckSubCommunication; before that the byte is 255 and this returns false.
bool BUSL_DeviceSelfCheck::Passed(int slot) const {
  return SelfCheckResult.subCard[slot].communication[0] == kCheckPass;
}

void BUSL_DeviceSelfCheck::thread_SelfCheckFunc() {
  SelfCheckResult_t& r = SelfCheckResult;
  LOG_DEBUG("SelfCheck start");
  LOG_DEBUG("SelfCheck Open all switch");
  OpenAllCardCheckSwitch();
  LOG_DEBUG("main check ------------------>");
  r.mainCtrl.cpu = MainCtrlCheckCPU();
  r.mainCtrl.emmc = MainCtrlCheckEMMC();
  r.mainCtrl.memery = MainCtrlCheckMemory();
  r.mainCtrl.runstate = MainCtrlCheckRunState();
  r.mainCtrl.voltage = MainCtrlCheckVoltage();
  LOG_DEBUG("aux communication check ------------------>");
  SelfCheckAuxCommunication();
  LOG_DEBUG("sub communication check ------------------>");
  SelfCheckSubCommunication();
  SelfCheckCrossPoint();
  // An untested crosspoint (255) skips the lane tests just as a failed one does, and their items
  // stay at 255.
  if (r.crossPoint == kCheckPass) {
    LOG_DEBUG("InputLaneSerdes check ------------------>");
    InputLaneSerdesTest();
    LOG_DEBUG("OutputLaneSerdes check ------------------>");
    OutputLaneSerdesTest();
  }
  LOG_DEBUG("MVR serdes check ------------------>");
  // The multiviewer tests depend on a card of type 4 being reported in slot 60, the last slot of
  // the table.
  if (Card(60).cardType == 4) {
    LOG_DEBUG("INPUT MVR serdes check ------------------>");
    InputMvrSerdesTest();
    LOG_DEBUG("OUTPUT MVR serdes check ------------------>");
    OutputMvrSerdesTest();
  } else {
    LOG_DEBUG("MVR is not online");
  }
  LOG_DEBUG("Sender card inner serdes check ------------------>");
  SenderSerdesTest();
  LOG_DEBUG("DDR check ------------------>");
  DDRTest();
  LOG_DEBUG("DDR temp check ------------------>");
  DDRTempTest();
  LOG_DEBUG("Sub card inner check ------------------>");
  SubCardInnerTest();
  LOG_DEBUG("FAN  check ------------------>");
  SelfCheckFan();
  LOG_DEBUG("IO  check ------------------>");
  SubCardIOTest();
  // The lane tests changed crosspoint routes and card modes: bring the screens back.
  if (peers.reapplyScreens) peers.reapplyScreens();
  // Cleared only after the screens have been reapplied, so the record does not read as finished
  // while routes are still being restored.
  r.processState = 0;
  LOG_DEBUG("SelfCheck finish");
  // This must stay the last step. Once the flag drops, another SelfCheck may reset the record, and
  // a later write from this thread would spoil the new run, for example by clearing its
  // processState.
  running_.store(false);
}

// ---- card access ----

static st_rw_subcard_t CardRequest(const BUSL_SelfCheckCard& c, int slot, uint32_t addr,
                                   uint8_t* data, uint16_t len) {
  // The request stores only the data pointer, so the buffer must outlive the transfer. Every
  // sending card is addressed through model 0x7B46, whatever its own model id is.
  st_rw_subcard_t rw{};
  rw.e_protocol_type = c.protocol;
  rw.n_modelid = GetSubcardCommunicateModelId(c.sender ? 0x7B46 : c.modelId);
  rw.n_group_id = 0;
  rw.n_slot_id = static_cast<uint8_t>(slot);
  rw.n_flag = Mode_MCU;
  rw.n_addr = addr;
  rw.n_len = len;
  rw.parr_buff = data;
  return rw;
}

int BUSL_DeviceSelfCheck::CardWrite(int slot, uint32_t addr, const uint8_t* data, uint16_t len) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  // The request needs a writable pointer, so the caller's const data is copied into a buffer that
  // lives until the transfer returns.
  std::vector<uint8_t> buf(data, data + len);
  st_rw_subcard_t rw = CardRequest(c, slot, addr, buf.data(), len);
  st_tlv_data_head_t head{};
  set_protocol_tlv_info(kAddrMarker, &rw, &head);
  return ch->WriteToSubCard(&rw, &head).n_ack;
}

int BUSL_DeviceSelfCheck::CardRead(int slot, uint32_t addr, uint8_t* data, uint16_t len) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  st_rw_subcard_t rw = CardRequest(c, slot, addr, data, len);
  st_tlv_data_head_t head{};
  set_protocol_tlv_info(kAddrMarker, &rw, &head);
  return ch->ReadFromSubCard(&rw, &head).n_ack;
}

// Repeats the transfer until the acknowledge is 0 or the tries are used up, and returns the last
// acknowledge. With tries at 0 nothing is sent and the result is -1.
int BUSL_DeviceSelfCheck::CardFuncWrite(int slot, int func, uint16_t chn, uint32_t addr,
                                        const uint8_t* data, uint16_t len, int tries) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  int ack = -1;
  for (int i = 0; i < tries && ack != 0; ++i) {
    // The buffer, request and head are built anew for each try, so nothing a failed transfer may
    // have changed is carried into the next.
    std::vector<uint8_t> buf(data, data + len);
    st_rw_subcard_t rw = CardRequest(c, slot, addr, buf.data(), len);
    st_tlv_data_head_t head{};
    get_protocol_tlv_info(func, chn, &rw, &head);
    ack = ch->WriteToSubCard(&rw, &head).n_ack;
  }
  return ack;
}

int BUSL_DeviceSelfCheck::CardFuncRead(int slot, int func, uint16_t chn, uint32_t addr,
                                       uint8_t* data, uint16_t len, int tries) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  int ack = -1;
  // Each try reads into the caller's buffer, so its content should be used only when 0 is
  // returned.
  for (int i = 0; i < tries && ack != 0; ++i) {
    st_rw_subcard_t rw = CardRequest(c, slot, addr, data, len);
    st_tlv_data_head_t head{};
    get_protocol_tlv_info(func, chn, &rw, &head);
    ack = ch->ReadFromSubCard(&rw, &head).n_ack;
  }
  return ack;
}

void BUSL_DeviceSelfCheck::GlobalUpdate() {
  if (peers.globalUpdate) peers.globalUpdate();
}

// ---- switches ----

void BUSL_DeviceSelfCheck::OpenAllCardCheckSwitch() {
  const uint8_t on = 0x5A;
  // The result is used without a null test because kSwitches has a SWITCH_AUX row; that row must
  // stay.
  const uint32_t auxReg = FindSwitchRegByType(SWITCH_AUX)->reg[0];
  for (MIO_AuxFPGAClass* ch : {A(), B()}) {
    int ret = -1;
    // Up to three tries for each channel. A null channel keeps ret at -1 and ends in the error
    // log, and the remaining switches are still opened.
    for (int i = 0; i < 3 && ret != 0; ++i) ret = ch ? ch->WriteToBackBoard(auxReg, &on, 1) : -1;
    if (ret != 0) LOG_ERROR("Aux card check switch open failed");
  }
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    const BUSL_SelfCheckCard c = Card(slot);
    const SelfCheckSwitch_t* sw = nullptr;
    // Sending cards also report cardType 2, so the sender flag has to choose between the
    // one-register and the two-register row.
    if (c.cardType == 2) sw = FindSwitchRegByType(c.sender ? SWITCH_SENDER : SWITCH_OUT);
    else if (c.cardType == 1) sw = FindSwitchRegByType(SWITCH_IN);
    else if (c.cardType == 4) sw = FindSwitchRegByType(SWITCH_MVR);
    if (!sw) continue;
    for (int k = 0; k < sw->switch_num; ++k) {
      int ret = -1;
      // A failed register is logged and the loop goes on, so one silent card does not keep the
      // others from being switched.
      for (int i = 0; i < 3 && ret != 0; ++i) ret = CardWrite(slot, sw->reg[k], &on, 1);
      if (ret != 0) LOG_ERROR("Sub card[%d] check switch open failed", slot);
    }
  }
}

// ---- control board ----

static bool ReadCpuLine(const std::string& path, unsigned long long* total,
                        unsigned long long* idle) {
  // Uses the first four counters of the summary line; the total is their sum, and later fields
  // such as iowait are left out. The label must be exactly "cpu", which rejects a per-core line
  // such as "cpu0".
  std::ifstream f(path);
  std::string cpu;
  unsigned long long user = 0, nice = 0, sys = 0, id = 0;
  if (!(f >> cpu >> user >> nice >> sys >> id) || cpu != "cpu") return false;
  *total = user + nice + sys + id;
  *idle = id;
  return true;
}

// Looks for one interval with a load below 90 percent and passes at the first. Only ten busy
// intervals in a row fail, so a short peak does no harm. With the default pause a failing run
// takes 19 waits, about 19 seconds.
uint8_t BUSL_DeviceSelfCheck::MainCtrlCheckCPU() {
  for (int sample = 0; sample < 10; ++sample) {
    if (sample > 0) Sleep(pauses.cpuSample);
    unsigned long long t1, i1, t2, i2;
    if (!ReadCpuLine(pauses.procStat, &t1, &i1)) return kCheckUntested;
    Sleep(pauses.cpuSample);
    if (!ReadCpuLine(pauses.procStat, &t2, &i2)) return kCheckUntested;
    // The counters grow from boot, so the load comes from differences. With 400 ticks passed and
    // 100 of them idle, it is 100 - 100 * 100 / 400 = 75, a pass; with 20 idle it is 95, and the
    // next sample is taken.
    const long long dt = static_cast<long long>(t2 - t1), di = static_cast<long long>(i2 - i1);
    LOG_DEBUG("time total[%llu] idle[%llu] total[%llu] idle[%llu] gap[%lld %lld]", t1, i1, t2, i2,
              dt, di);
    // No ticks in the interval: nothing was busy.
    const double load = dt > 0 ? 100.0 - static_cast<double>(di) * 100.0 / static_cast<double>(dt) : 0.0;
    LOG_DEBUG("cpu occupy percent %f", load);
    if (load < 90) return kCheckPass;
  }
  return kCheckFail;
}

// Runs of separators produce no empty words, so column padding does not shift the field positions.
// A NUL byte also separates, because strchr finds the terminator of seps.
static std::vector<std::string> Words(const std::string& s, const char* seps) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : s) {
    if (std::strchr(seps, ch)) {
      if (!w.empty()) out.push_back(w), w.clear();
    } else {
      w += ch;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

uint8_t BUSL_DeviceSelfCheck::MainCtrlCheckEMMC() {
  std::string out;
  if (Run({platform::Path("df"), "-l", "-h"}, &out) != 0) return kCheckUntested;  // no proof of free space
  // The use percentage of the first file system: second line, last field but one.
  std::istringstream lines(out);
  std::string line;
  // Drops the heading line, so that the next getline fetches the first file system.
  std::getline(lines, line);
  if (!std::getline(lines, line)) return kCheckUntested;
  const std::vector<std::string> f = Words(line, " \t\r\n");
  if (f.size() < 2) return kCheckUntested;
  // Counting from the end finds the percentage before the mount point. From "/dev/root 7.1G 5.2G
  // 1.6G 77% /" it takes "77%", and atoi stops at the sign and gives 77. Exactly 90 still passes.
  const int percent = std::atoi(f[f.size() - 2].c_str());
  LOG_DEBUG("emmc occupy percent is %d", percent);
  return percent > 90 ? kCheckFail : kCheckPass;
}

uint8_t BUSL_DeviceSelfCheck::MainCtrlCheckMemory() {
  std::ifstream f(pauses.procMeminfo);
  std::string key, unit;
  unsigned long total = 0, free = 0;
  // Relies on /proc/meminfo starting with MemTotal and then MemFree, both in kB; the keys
  // themselves are not compared.
  if (!(f >> key >> total >> unit >> key >> free)) return kCheckUntested;
  LOG_DEBUG("Memory info ====total:%u  idle:%u====\n", static_cast<unsigned>(total),
            static_cast<unsigned>(free));
  if (free < 1000 || total <= 1999999) return kCheckFail;
  // The test size in megabytes follows the free memory, with a ceiling of 10: 5500 kB free gives
  // 5, 20000 kB gives 10. The check above guarantees at least 1000 kB, so the size is never 0.
  const unsigned long n = free > 9999 ? 10 : free / 1000;
  // The tester's exit status says nothing more than its words; one that did not run proved
  // nothing.
  std::string out;
  if (Run({platform::Path("memtester"), std::to_string(n) + "M", "1"}, &out) != 0) return kCheckUntested;
  // Of every line with ": " the last field; the tester's progress output uses backspaces.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(": ") == std::string::npos) continue;
    const std::vector<std::string> fields = Words(line, " \b\r");
    if (fields.empty()) continue;
    LOG_DEBUG("result : %s", fields.back().c_str());
    // The first line whose last field lacks "ok" decides the whole test as failed.
    if (fields.back().find("ok") == std::string::npos) return kCheckFail;
  }
  return kCheckPass;
}

uint8_t BUSL_DeviceSelfCheck::MainCtrlCheckRunState() {
  static const char* const kProcesses[] = {"MasterProcess_V", "Q7N_GUI", "Vexlar-daemon.sh",
                                           "powerprocess", "gunicorn", "start_video.sh"};
  std::string out;
  // The full command lines are listed because a script such as start_video.sh usually runs under
  // its interpreter's name and appears only among the arguments. The trailing "=" suppresses the
  // heading.
  if (Run({platform::Path("ps"), "-e", "-o", "args="}, &out) != 0) return kCheckUntested;
  for (const char* name : kProcesses) {
    if (out.find(name) == std::string::npos) {
      LOG_DEBUG("MainCtrl process <%s> is not running", name);
      return kCheckFail;
    }
  }
  return kCheckPass;
}

uint8_t BUSL_DeviceSelfCheck::MainCtrlCheckVoltage() {
  BUSL_SelfCheckPower p[4];
  for (int i = 0; i < 4; ++i)
    if (peers.power) p[i] = peers.power(i);
  LOG_DEBUG("power state 1>[online:%d][vol:%f] 2>[online:%d][vol:%f]", p[0].online,
            static_cast<double>(p[0].volts), p[1].online, static_cast<double>(p[1].volts));
  LOG_DEBUG("power state 3>[online:%d][vol:%f] 4>[online:%d][vol:%f]", p[2].online,
            static_cast<double>(p[2].volts), p[3].online, static_cast<double>(p[3].volts));
  static const char* const kText[] = {"Power A is error", "Power B is error", "Power C is error",
                                      "Power D is error"};
  uint8_t result = kCheckPass;
  for (int i = 0; i < 4; ++i) {
    // Monitors that are offline are not judged. Both limits are included, so 11.0 and 13.0 volts
    // pass, and the loop goes on after a bad one so that each faulty supply is logged.
    if (p[i].online && (p[i].volts < 11.0f || p[i].volts > 13.0f)) {
      LOG_DEBUG("%s", kText[i]);
      result = kCheckFail;
    }
  }
  return result;
}

// ---- communication ----

static const uint8_t kPattern[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

void BUSL_DeviceSelfCheck::SelfCheckAuxCommunication() {
  MIO_AuxFPGAClass* chans[2] = {A(), B()};
  static const char* const kFail[2] = {"AuxFPGA_A communication failed [0x%04x]",
                                       "AuxFPGA_B communication failed [0x%04x]"};
  for (int k = 0; k < 2; ++k) {
    // Starts as zeros, which differ from the pattern, so a read that leaves the buffer untouched
    // cannot pass the comparison.
    uint8_t back[10] = {};
    int ret = -1;
    if (chans[k]) {
      // The result of the write is not looked at: the verdict rests on the read's return value and
      // on the bytes that come back.
      chans[k]->WriteToBackBoard(0x100000, kPattern, sizeof kPattern);
      ret = chans[k]->ReadFromBackBoard(0x100000, back, sizeof back);
    }
    if (ret != 0) LOG_ERROR(kFail[k], ret);
    SelfCheckResult.aux.communication[k] =
        ret == 0 && std::memcmp(back, kPattern, sizeof back) == 0 ? kCheckPass : kCheckFail;
  }
  LOG_DEBUG("AuxFPGA  communication result A[%d] B[%d]", SelfCheckResult.aux.communication[0],
            SelfCheckResult.aux.communication[1]);
}

// Writes the pattern to a register block chosen by card type and reads it back. The record numbers
// types differently from the slot: 1, 2 and 4 become 0, 1 and 2. Slots with another type are
// skipped and keep 255 throughout.
void BUSL_DeviceSelfCheck::SelfCheckSubCommunication() {
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    const BUSL_SelfCheckCard c = Card(slot);
    uint32_t addr;
    SelfCheckSubCard_t& s = SelfCheckResult.subCard[slot];
    if (c.cardType == 1) s.CardType = 0, addr = 0x02000120;
    else if (c.cardType == 2) s.CardType = 1, addr = 0x02000200;
    else if (c.cardType == 4) s.CardType = 2, addr = 0x02100000;
    else continue;
    s.slotId = static_cast<uint8_t>(slot);
    uint8_t back[10] = {};
    const int w = CardWrite(slot, addr, kPattern, sizeof kPattern);
    const int r = CardRead(slot, addr, back, sizeof back);
    s.communication[0] =
        w == 0 && r == 0 && std::memcmp(back, kPattern, sizeof back) == 0 ? kCheckPass : kCheckFail;
    LOG_DEBUG("**************Sub card[%d] communication test result [%d]**************", slot,
              s.communication[0]);
  }
}

void BUSL_DeviceSelfCheck::SelfCheckCrossPoint() {
  uint8_t result = kCheckUntested;
  if (peers.crossSwitch) {
    peers.crossSwitch(1, 1, 22, 1);
    // The first call puts the route in place, so the second should find it there and return 0. A
    // second 1 means that the route did not hold, which is recorded as a failure.
    result = peers.crossSwitch(1, 1, 22, 1) != 0 ? kCheckFail : kCheckPass;
  }
  SelfCheckResult.crossPoint = result;
  LOG_DEBUG("**************cross point check result [%d]**************", result);
}

void BUSL_DeviceSelfCheck::SelfCheckFan() {
  // The wait comes once, before the first reading, and gives the fans time to settle.
  Sleep(pauses.fanSettle);
  for (int i = 0; i < 10; ++i) {
    SelfCheckResult.fan[i].fan_pos = static_cast<uint8_t>(i);
    // The peer's status byte is stored unchanged, so it must already use the 0, 1 and 255
    // convention.
    SelfCheckResult.fan[i].status = peers.fanStatus ? peers.fanStatus(i) : kCheckUntested;
    LOG_DEBUG("**************fan check result[%d] **************", SelfCheckResult.fan[i].status);
  }
}
