// Self-check steps that let the boards test themselves: DDR memory tests, FPGA temperatures,
// the cards' internal checks and the I/O lines between cards and the auxiliary board.
#include <cstdio>
#include <string>

#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

// Runs the tests that boards and cards carry out on themselves and stores the outcomes in
// SelfCheckResult. Memory tests are started, polled and stopped one bank at a time, while the
// inner tests are started on all boards first and collected after one common wait. The I/O test
// switches the test lines on, reads them through the auxiliary board and switches them off again.
// Most steps need earlier results: Passed(slot) admits a card, and aux.communication[0] admits the
// auxiliary board, so the communication check has to come first.
static const DDRCheckReg_t kDDR[] = {
    {DDR_IN, 1, {0x020005F2}, {0x020D0802}, {0x020D0803}},
    {DDR_OUT, 2, {0x02000FF0, 0x02000FF3}, {0x02000FF1, 0x02000FF4}, {0x02000FF2, 0x02000FF5}},
    {DDR_SENDER, 3, {0x02000FF0, 0x02000FF3, 0x03F00009}, {0x02000FF1, 0x02000FF4, 0x03F0000A},
     {0x02000FF2, 0x02000FF5, 0x03F0000B}},
    {DDR_MVR, 1, {0x02000120}, {0x02000121}, {0x02000122}},
    {DDR_AUX, 1, {0x980}, {0x981}, {0x982}},
};

// The arrays of a row run in parallel: index j picks the start, status and error register of one
// memory bank. For DDR_SENDER, j = 2 gives 0x03F00009, 0x03F0000A and 0x03F0000B. DDRTest skips a
// slot when this returns null.
const DDRCheckReg_t* FindDDRRegByType(int type) {
  for (const auto& r : kDDR)
    if (r.type == type) return &r;
  return nullptr;
}

// Scales a raw reading to kelvin, subtracts 273.15 and cuts the fraction. Raw 2400 gives 295.30 -
// 273.15 = 22.15, so 22. Because of the cut, a limit of 90 still passes raw 2959 (90.93) and first
// fails at 2960 (91.05).
int SelfCheckFpgaTemperature(uint16_t raw) {
  return static_cast<int>(raw * 503.975 / 4096 - 273.15);
}

// The block is a count byte followed by three bytes per entry: kind, index, value. Returns 1 at
// the first bad entry, with the entries before it already stored in card.
int SubCardInnerResultHandle(const uint8_t* data, size_t len, SelfCheckSubCard_t* card) {
  if (!data || !card || len == 0) return 1;
  std::string line = "SubCardInnerResult: ";
  // The dump comes before validation, so a rejected block can still be seen in the output; it
  // stops at 151 bytes, the size of a full block.
  for (size_t i = 0; i < len && i < 1 + 3 * 50; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", data[i]);
    line += b;
    if (i % 9 == 8) line += "\n";
  }
  std::printf("%s\n", line.c_str());
  const int n = data[0];
  // Keeps the loop below inside data: two entries need 7 bytes, the maximum of 50 needs 151. A
  // zeroed block has count 0 and is accepted without storing anything.
  if (n > 50 || len < 1 + 3u * n) {
    LOG_DEBUG("SubCardInnerResultHandle data error");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const uint8_t kind = data[1 + 3 * i], index = data[2 + 3 * i], value = data[3 + 3 * i];
    // Stays null for an unknown kind or an index beyond the target array, which ends the parse
    // below. CPU and memory have one field each, so their index is ignored.
    uint8_t* slot = nullptr;
    switch (kind) {
      case SUB_INTF_CHIP: slot = index < 4 ? &card->intfChip[index] : nullptr; break;
      case SUB_CLOCK_CHIP: slot = index < 4 ? &card->clockChip[index] : nullptr; break;
      case SUB_STORE_CHIP: slot = index < 2 ? &card->flash[index] : nullptr; break;
      case SUB_CPU: slot = &card->cpu; break;
      case SUB_MEMORY: slot = &card->memory; break;
      case SUB_TCA9555: slot = index < 11 ? &card->tca9555[index] : nullptr; break;
      case SUB_TCA9548: slot = index < 2 ? &card->tca9548[index] : nullptr; break;
      case SUB_VOLTAGE:
        // Readings from 111 to 129 pass. Here the verdict is stored and not the value sent, so
        // continue skips the common store at the end of the loop.
        card->valtage = value <= 110 || value >= 130 ? kCheckFail : kCheckPass;
        LOG_DEBUG("SubCard inner voltage is %d  result is %d", value, card->valtage);
        continue;
      default: break;
    }
    if (!slot) {
      LOG_DEBUG("SubCardInnerResultHandle data error");
      return 1;
    }
    *slot = value;
  }
  return 0;
}

// Polls until read gives a non-zero byte or the DDR time-out passes; a failed read counts as 0.
bool BUSL_DeviceSelfCheck::WaitNonZero(const std::function<int(uint8_t*)>& read,
                                       const char* failLog, int slot) {
  // Errors do not end the wait, only a non-zero byte or the time-out does.
  const int32_t start = GetTickMs();
  for (;;) {
    uint8_t v = 0;
    const int ret = read(&v);
    if (ret != 0) {
      // failLog is the format itself, so its placeholders must fit: only the return code for a
      // negative slot, otherwise the slot and then the code.
      if (slot < 0) LOG_ERROR(failLog, ret);
      else LOG_ERROR(failLog, slot, ret);
      // Drops anything a failed read left in v, which could otherwise pass for a finished test.
      v = 0;
    }
    if (v != 0) return true;
    // Checked after the read, so there is at least one read even with a time-out of 0, and one
    // more after the last pause.
    if (GetTickMs() - start >= pauses.ddrTimeout.count()) return false;
    Sleep(pauses.pollStep);
  }
}

// Output cards split by the sender flag, because a sender has a third memory bank with registers
// of its own. Other card types give -1.
static int DDRTypeOf(const BUSL_SelfCheckCard& c) {
  if (c.cardType == 1) return DDR_IN;
  if (c.cardType == 2) return c.sender ? DDR_SENDER : DDR_OUT;
  if (c.cardType == 4) return DDR_MVR;
  return -1;
}

// Tests bank j, which must be below row.ddr_num: write 1 to start, wait for a non-zero status,
// then read the error byte, where 0 means pass. A time-out or a failed error read counts as a
// failure.
int BUSL_DeviceSelfCheck::CardDDR(int slot, const DDRCheckReg_t& row, int j) {
  const int32_t start = GetTickMs();
  CardWriteByte(slot, row.check_start[j], 1);
  uint8_t result = kCheckFail;
  const bool done = WaitNonZero(
      [&](uint8_t* v) { return CardRead(slot, row.check_status[j], v, 1); },
      "Sub card[%d] DDR test config timeout ret[0x%08x]", slot);
  if (done) {
    // Starts as an error, so only a zero that was really read can pass.
    uint8_t err = 1;
    result = CardRead(slot, row.check_err[j], &err, 1) != 0 || err != 0 ? kCheckFail : kCheckPass;
  } else {
    LOG_ERROR("Sub card[%d] test config failed start[0x%lx] end[0x%lx]", slot,
              static_cast<unsigned long>(start), static_cast<unsigned long>(GetTickMs()));
  }
  LOG_DEBUG("Sub card[%d] DDR[%d] reg [0x%08x] [0x%08x] [0x%08x]", slot, j, row.check_start[j],
            row.check_status[j], row.check_err[j]);
  LOG_DEBUG("**************Sub card[%d] DDR[%d] test result[%d]**************", slot, j, result);
  // The start register goes back to 0 after a time-out too, so the test request is not left
  // standing.
  CardWriteByte(slot, row.check_start[j], 0);
  return result;
}

// Banks are tested strictly one after another, each waiting up to pauses.ddrTimeout, so cards that
// do not answer add up: a silent sender costs three time-outs.
void BUSL_DeviceSelfCheck::DDRTest() {
  MIO_AuxFPGAClass* a = A();
  // The auxiliary board follows the same sequence as CardDDR, but through A() and its back board
  // registers instead of the card calls.
  if (a && SelfCheckResult.aux.communication[0] == kCheckPass) {
    a->WriteToBackBoardByte(0x980, 1);
    const bool done = WaitNonZero([&](uint8_t* v) { return a->ReadFromBackBoard(0x981, v, 1); },
                                  "AUX DDR test config timeout ret[0x%04x]", -1);
    uint8_t result = kCheckFail;
    if (done) {
      uint8_t err = 1;
      result = a->ReadFromBackBoard(0x982, &err, 1) != 0 || err != 0 ? kCheckFail : kCheckPass;
    } else {
      LOG_ERROR("AUX DDR test config failed");
    }
    SelfCheckResult.aux.ddrState[0] = result;
    a->WriteToBackBoardByte(0x980, 0);
    LOG_DEBUG("**************AUX DDR test result [%d]**************", result);
  }
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    const BUSL_SelfCheckCard c = Card(slot);
    const DDRCheckReg_t* row = FindDDRRegByType(DDRTypeOf(c));
    // Slots without a card that has memory to test, and cards that did not pass earlier, keep
    // their ddrState untouched.
    if (!row || !Passed(slot)) continue;
    for (int j = 0; j < row->ddr_num; ++j)
      SelfCheckResult.subCard[slot].ddrState[j] = static_cast<uint8_t>(CardDDR(slot, *row, j));
  }
}

void BUSL_DeviceSelfCheck::DDRTempTest() {
  MIO_AuxFPGAClass* a = A();
  if (a && SelfCheckResult.aux.communication[0] == kCheckPass) {
    // Up to three attempts, ended by the first good read. If all fail, ddrTemp[0] keeps its former
    // value.
    for (int i = 0; i < 3; ++i) {
      uint8_t raw[2] = {};
      if (a->ReadFromBackBoard(0xFE0, raw, 2) != 0) continue;
      const int t = SelfCheckFpgaTemperature(static_cast<uint16_t>(raw[0] | raw[1] << 8));
      SelfCheckResult.aux.ddrTemp[0] = t > 90 ? kCheckFail : kCheckPass;
      LOG_DEBUG("**************AUX temp test temperature[%d] result[%d]**************", t,
                SelfCheckResult.aux.ddrTemp[0]);
      break;
    }
  }
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    const BUSL_SelfCheckCard c = Card(slot);
    if ((c.cardType != 1 && c.cardType != 2 && c.cardType != 4) || !Passed(slot)) continue;
    SelfCheckSubCard_t& s = SelfCheckResult.subCard[slot];
    // Input cards are held to 85 degrees, the other types to 100; a reading equal to the limit
    // still passes.
    const int limit = c.cardType == 1 ? 85 : 100;
    uint8_t raw[2] = {};
    // The protocol version decides both the function code and the argument after it, so the two
    // choices have to change together.
    const bool v2 = c.protocol == PROTOCOL_TYPE_VER2;
    if (CardFuncRead(slot, v2 ? OUTPUTCARD_PROTOCOL2_BASICINFO : READ_SUB_TEMP, v2 ? 16 : 0, 29,
                     raw, 2, 3) == 0) {
      // The low byte comes first. This value is compared as it is, without
      // SelfCheckFpgaTemperature, unlike the second sensor of a sender below.
      const int t = raw[0] | raw[1] << 8;
      s.ddrTemp[0] = t > limit ? kCheckFail : kCheckPass;
      LOG_DEBUG("Sub card[%d] temp test temperature[%d] result[%d]", slot, t, s.ddrTemp[0]);
    }
    if (c.cardType == 2 && c.sender) {
      // Set to fail beforehand, so an unreadable second sensor counts as a failure, whereas
      // ddrTemp[0] is left alone when its read fails.
      s.ddrTemp[1] = kCheckFail;
      if (CardFuncRead(slot, OUTPUTCARD_TEMP2_CODE, 0, 0x03F00000, raw, 2, 3) == 0) {
        const int t = SelfCheckFpgaTemperature(static_cast<uint16_t>(raw[0] | raw[1] << 8));
        s.ddrTemp[1] = t > limit ? kCheckFail : kCheckPass;
        LOG_DEBUG("Sub card[%d] temp test temperature2[%d] result[%d]", slot, t, s.ddrTemp[1]);
      }
    }
  }
}

// Starts the test on every board before waiting, so all of them share one pauses.innerWait instead
// of needing one each.
void BUSL_DeviceSelfCheck::SubCardInnerTest() {
  const uint8_t one = 1;
  MIO_AuxFPGAClass* b = B();
  bool auxStarted = false;
  // The auxiliary board answers as slot 202 behind FPGA B.
  auto auxRequest = [](uint8_t* data, uint16_t len) {
    st_rw_subcard_t rw{};
    rw.e_protocol_type = PROTOCOL_TYPE_VER1;
    rw.n_modelid = 0x7B87;  // the auxiliary board's own model id
    rw.n_slot_id = 202;
    rw.n_flag = Mode_MCU;
    // Start and result use the same address: writing one byte with value 1 starts the test,
    // reading 512 bytes fetches the result block.
    rw.n_addr = GetFuncProtocolAddr(0, SELF_CHECK, 0, 0, 0, PROTOCOL_TYPE_VER1);
    rw.n_len = len;
    rw.parr_buff = data;
    return rw;
  };
  if (b && SelfCheckResult.aux.communication[0] == kCheckPass) {
    for (int i = 0; i < 3 && !auxStarted; ++i) {
      uint8_t v = one;
      st_rw_subcard_t rw = auxRequest(&v, 1);
      st_tlv_data_head_t head{};
      get_protocol_tlv_info(SELF_CHECK, 0, &rw, &head);
      auxStarted = b->WriteToSubCard(&rw, &head).n_ack == 0;
    }
    if (auxStarted) LOG_DEBUG("AUX inner test start config done");
  }
  // Remembers who accepted the start, so that only those cards are asked for a result after the
  // wait.
  bool started[kSelfCheckSlots] = {};
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    const BUSL_SelfCheckCard c = Card(slot);
    if ((c.cardType != 1 && c.cardType != 2 && c.cardType != 4) || !Passed(slot)) continue;
    const uint32_t addr = GetFuncProtocolAddr(c.modelId, SELF_CHECK, 0, 0, 0, c.protocol);
    if (CardFuncWrite(slot, SELF_CHECK, 0, addr, &one, 1, 3) == 0) {
      started[slot] = true;
      LOG_DEBUG("SubCard[%d] inner test config done", slot);
    }
  }
  uint8_t mcuOn = 1;
  if (peers.mcuStart) peers.mcuStart(1, &mcuOn);
  Sleep(pauses.innerWait);
  // Shared by all reads and cleared before each, so entries of the previous board cannot be
  // credited to the next.
  std::vector<uint8_t> block(512);
  if (auxStarted) {
    std::fill(block.begin(), block.end(), 0);
    st_rw_subcard_t rw = auxRequest(block.data(), 512);
    st_tlv_data_head_t head{};
    get_protocol_tlv_info(SELF_CHECK, 0, &rw, &head);
    // b needs no check here, since auxStarted becomes true only after a write through it.
    if (b->ReadFromSubCard(&rw, &head).n_ack == 0) {
      LOG_DEBUG("AUX inner test  get result done");
      SubCardInnerResultHandle(block.data(), block.size(), &SelfCheckResult.aux);
    }
  }
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    if (!started[slot]) continue;
    const BUSL_SelfCheckCard c = Card(slot);
    std::fill(block.begin(), block.end(), 0);
    const uint32_t addr = GetFuncProtocolAddr(c.modelId, SELF_CHECK, 0, 0, 0, c.protocol);
    const int ret = CardFuncRead(slot, SELF_CHECK, 0, addr, block.data(), 512, 1);
    LOG_DEBUG("SubCard[%d] inner test read ret%d", slot, ret);
    if (ret == 0) SubCardInnerResultHandle(block.data(), block.size(), &SelfCheckResult.subCard[slot]);
  }
  if (peers.mcuRead) {
    std::vector<uint8_t> mcu(256, 0);
    if (peers.mcuRead(256, mcu.data()) == 0)
      SubCardInnerResultHandle(mcu.data(), mcu.size(), &SelfCheckResult.back_mcu);
  }
}

namespace {
// Where one card type keeps its line state and its test enable, each with the function code used
// to reach it.
struct IoRegs {
  uint32_t state;
  int stateFunc;
  uint32_t enable;
  int enableFunc;
};
// Returns false and leaves *r unset for types without test lines, so callers must check before
// using it.
bool IoRegsOf(int cardType, IoRegs* r) {
  if (cardType == 1) *r = {0x020D0804, SELF_CHECK_IO_VS_IN_CODE, 0x0200048B, SELF_CHECK_IO_IN_EN_CODE};
  else if (cardType == 2) *r = {0x02000FE1, SELF_CHECK_IO_VS_OUT_CODE, 0x02000FC1, SELF_CHECK_IO_OUT_EN_CODE};
  else if (cardType == 4) *r = {0x020C09A0, SELF_CHECK_IO_VS_MVR_CODE, 0x02000138, SELF_CHECK_IO_MVR_EN_CODE};
  else return false;
  return true;
}
uint8_t Line(uint8_t b, int k) { return (b >> k & 1) == 0 ? 1 : 0; }
}  // namespace

// First reads the state the cards report themselves, then enables the test lines, reads them at
// the auxiliary board and disables them. IO[0], and IO[1] of a type 4 card, come from the first
// part, the remaining entries from the second.
void BUSL_DeviceSelfCheck::SubCardIOTest() {
  MIO_AuxFPGAClass* b = B();
  if (SelfCheckResult.aux.communication[0] == kCheckPass) {
    for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
      const BUSL_SelfCheckCard c = Card(slot);
      IoRegs r;
      if (!IoRegsOf(c.cardType, &r)) continue;
      uint8_t vs[2] = {};
      if (CardFuncRead(slot, r.stateFunc, 0, r.state, vs, 2, 3) != 0) continue;
      SelfCheckSubCard_t& s = SelfCheckResult.subCard[slot];
      s.IO[0] = Line(vs[0], 0);
      if (c.cardType == 4) {
        s.IO[1] = Line(vs[1], 0);
        LOG_DEBUG("IOTEST mvr[0] vs is %d", s.IO[0]);
        LOG_DEBUG("IOTEST mvr[1] vs is %d", s.IO[1]);
      } else {
        LOG_DEBUG("IOTEST SubCard[%d] vs is %d", slot, s.IO[0]);
      }
    }
  }
  // Used with 1 before and 0 after the measurement. A card that refuses the write is only missing
  // from the log lines; the others are still set.
  auto setEnables = [&](uint8_t v) {
    for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
      const BUSL_SelfCheckCard c = Card(slot);
      IoRegs r;
      if (!IoRegsOf(c.cardType, &r) || !Passed(slot)) continue;
      if (CardFuncWrite(slot, r.enableFunc, 0, r.enable, &v, 1, 3) == 0) {
        if (v) LOG_DEBUG("IOTEST  SubCard[%d] config done", slot);
        else LOG_DEBUG("IOTEST  SubCard[%d] close done", slot);
      }
    }
  };
  // Tries the write up to three times; without B() it ends as a failure.
  auto auxIo = [&](uint8_t v) {
    int ret = -1;
    for (int i = 0; i < 3 && ret != 0; ++i) ret = b ? b->WriteToBackBoard(0x998, &v, 1) : -1;
    return ret == 0;
  };
  setEnables(1);
  if (auxIo(1)) LOG_DEBUG("IOTEST Aux card config ok");
  else LOG_ERROR("IOTEST Aux card config failed");
  // Gives the lines time to settle after both ends were enabled; reading sooner could catch the
  // old levels.
  Sleep(pauses.ioWait);
  // One byte per slot, indexed by slot number, with a card's lines in its low bits.
  uint8_t lines[kSelfCheckSlots] = {};
  int ret = -1;
  for (int i = 0; i < 3 && ret != 0; ++i) ret = b ? b->ReadFromBackBoard(0xA00, lines, sizeof lines) : -1;
  // If all three reads fail, the IO entries stay as they were, but the enables are still taken
  // back below.
  if (ret == 0) {
    for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
      const BUSL_SelfCheckCard c = Card(slot);
      if (!Passed(slot)) continue;
      SelfCheckSubCard_t& s = SelfCheckResult.subCard[slot];
      const uint8_t v = lines[slot];
      if (c.cardType == 1) {
        s.IO[1] = Line(v, 0);
        LOG_DEBUG("IOTEST input %d card int io is %d", slot, s.IO[1]);
      } else if (c.cardType == 2) {
        s.IO[1] = Line(v, 0);
        s.IO[2] = Line(v, 1);
        LOG_DEBUG("IOTEST output %d card io[1] int io is %d", slot, s.IO[1]);
        LOG_DEBUG("IOTEST output %d card io[2] int io is %d", slot, s.IO[2]);
        // Model 0x7B4A is given results for two lines only; its IO[3] to IO[5] are not written
        // here.
        if (c.modelId != 0x7B4A) {
          s.IO[3] = Line(v, 2);
          s.IO[4] = Line(v, 3);
          s.IO[5] = Line(v, 4);
          LOG_DEBUG("IOTEST output %d card io[3] int io is %d", slot, s.IO[3]);
          LOG_DEBUG("IOTEST output %d card io[4] int io is %d", slot, s.IO[4]);
          LOG_DEBUG("IOTEST output %d card io[5] int io is %d", slot, s.IO[5]);
        }
      } else if (c.cardType == 4) {
        // IO[0] and IO[1] already hold this card's own two states, so its line at the auxiliary
        // board goes to IO[2].
        s.IO[2] = Line(v, 0);
        LOG_DEBUG("IOTEST mvr io[2] is %d", s.IO[2]);
      }
    }
  }
  // Undoes the set-up in reverse order, the auxiliary board first and then the cards, and also
  // runs after a failed read.
  if (auxIo(0)) LOG_DEBUG("IOTEST Aux card close ok");
  else LOG_ERROR("IOTEST Aux card slose failed");
  setEnables(0);
}
