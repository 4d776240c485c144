// Self-check of the serial lanes between cards: the transmitter sends the test pattern clean
// and then with forced errors; a lane is good when its receiver saw no error for the first and
// errors for the second.
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"

#include "MIO/MIO_Log.h"

// Checks serial lanes in two passes, one with a clean test pattern and one with forced errors, and
// stores a verdict per lane in SelfCheckResult. Each test sets a transmitter, runs LaneRecvTest on
// the receiver, reads the error state with LaneState and lets Verdict combine both passes.
// Afterwards both ends return to normal mode, which the next test and regular operation depend on.
// Register addresses come from this table as a base plus lane times step; kNoSerdesReg marks
// registers a link does not have, so a row suits only the calls that use its real entries.
static const SerdesCheckReg_t kSerdes[] = {
    {SERDES_INPUT_MVR, 0x903, 0x10, 0x901, 0x10, 0x902, 0x10, 0x900, 0x10, 0x904, 0x10},
    {SERDES_INTPUT_LANE, 0x02000503, 0x20, kNoSerdesReg, 0, kNoSerdesReg, 0, kNoSerdesReg, 0,
     0x02000504, 0x20},
    {SERDES_OUTPUT_LANE, 0x103, 0x10, 0x101, 0x10, 0x102, 0x10, 0x02000100, 0x10, 0x104, 0x10},
    {SERDES_MVR, kNoSerdesReg, 0, 0x02000201, 0x10, 0x02000202, 0x10, 0x02000200, 0x10,
     0x02000204, 0x10},
    {SERDES_SENDER_INNER_LANE, 0x03F05002, 0x10, 0x03F05000, 0x10, 0x03F05001, 0x10, 0x03F0500E,
     0x10, 0x03F05003, 0x10},
    {SERDES_SENDER_NET20_MVR, 0x03F05032, 0, kNoSerdesReg, 0, 0x03F05031, 0, kNoSerdesReg, 0,
     0x03F05033, 0},
};

// The callers in this file use the result without a null check, so each type they pass must keep
// its row in the table.
const SerdesCheckReg_t* FindSerdesRegByType(int type) {
  for (const auto& r : kSerdes)
    if (r.type == type) return &r;
  return nullptr;
}

// Indexed by output position, with the auxiliary board's entry last. Positions 10 to 14 and 15 to
// 19 name the same five channels, which is why OutputMvrSerdesTest sets register 0xF92 differently
// for those two groups.
static const uint8_t kMvrChannel[21] = {6, 0, 7,  1,  8,  2,  9,  3,  10, 4, 5,
                                        11, 13, 14, 15, 5, 11, 13, 14, 15, 12};

// An out-of-range type gives 0, which is also the real channel of position 1, so the result cannot
// serve as an error sign.
uint8_t FindMVRSerdesCh(int type) {
  if (type < 0 || type > AUX160T_CP) return 0;
  return kMvrChannel[type];
}

namespace {
// The values index kSend and kForce, so the order of all three must stay in step. Both test modes
// send the same pattern value 4; only the force register tells them apart.
enum LaneMode { NORMAL = 0, SPEC_TX = 1, FORCE_ERR = 2 };
constexpr uint8_t kSend[3] = {0, 4, 4};
constexpr uint8_t kForce[3] = {0, 0, 1};

// Needs both halves: a clean pass alone would also accept a receiver that never reports errors.
// States 0 and 0 fail, 1 and 1 fail, only 0 then 1 passes.
uint8_t Verdict(uint8_t clean, uint8_t forced) {
  return clean == 0 && forced == 1 ? kCheckPass : kCheckFail;
}
}  // namespace

// Writes one byte to a card register and returns the acknowledge, 0 for success, or -1 if the card
// type has no channel.
int BUSL_DeviceSelfCheck::LaneWrite(int slot, uint32_t addr, uint8_t v, uint8_t flag,
                                    e_protocol_type_t protocol) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  st_rw_subcard_t rw{};
  rw.e_protocol_type = protocol;
  // Every sender card is addressed with the model id of 0x7B46, whatever its own model is;
  // LaneRead has to do the same.
  rw.n_modelid = GetSubcardCommunicateModelId(c.sender ? 0x7B46 : c.modelId);
  rw.n_slot_id = static_cast<uint8_t>(slot);
  rw.n_flag = flag;
  rw.n_addr = addr;
  rw.n_len = 1;
  rw.parr_buff = &v;
  st_tlv_data_head_t head{};
  set_protocol_tlv_info(kAddrMarker, &rw, &head);
  return ch->WriteToSubCard(&rw, &head).n_ack;
}

// Counterpart of LaneWrite. With no channel it returns -1 and leaves *v as the caller set it, so
// the result must be checked first.
int BUSL_DeviceSelfCheck::LaneRead(int slot, uint32_t addr, uint8_t* v, uint8_t flag,
                                   e_protocol_type_t protocol) {
  const BUSL_SelfCheckCard c = Card(slot);
  MIO_AuxFPGAClass* ch = ChannelOf(c.cardType);
  if (!ch) return -1;
  st_rw_subcard_t rw{};
  rw.e_protocol_type = protocol;
  rw.n_modelid = GetSubcardCommunicateModelId(c.sender ? 0x7B46 : c.modelId);
  rw.n_slot_id = static_cast<uint8_t>(slot);
  rw.n_flag = flag;
  rw.n_addr = addr;
  rw.n_len = 1;
  rw.parr_buff = v;
  st_tlv_data_head_t head{};
  set_protocol_tlv_info(kAddrMarker, &rw, &head);
  return ch->ReadFromSubCard(&rw, &head).n_ack;
}

// Sets the transmit pattern and error forcing of one lane, or of lanes 0 to 3 when lane is 255.
// mode must be a LaneMode value, as it indexes the two tables directly.
void BUSL_DeviceSelfCheck::OutputLaneSendDataSet(int slot, int mode, int lane) {
  const BUSL_SelfCheckCard c = Card(slot);
  const int first = lane == 255 ? 0 : lane, count = lane == 255 ? 4 : 1;
  for (int l = first; l < first + count; ++l) {
    const SerdesCheckReg_t* row = FindSerdesRegByType(SERDES_OUTPUT_LANE);
    int rl = l;
    uint8_t flag = Mode_FPGA;
    e_protocol_type_t protocol = PROTOCOL_TYPE_VER1;
    // Lane 12 of model 0x7B48 has its own single register pair, hence index 0, and is reached with
    // the MCU flag and the card's own protocol instead of the FPGA flag and version 1.
    if (c.modelId == 0x7B48 && l == 12) {
      row = FindSerdesRegByType(SERDES_SENDER_NET20_MVR);
      rl = 0;
      flag = Mode_MCU;
      protocol = c.protocol;
    }
    // With the output row's step of 0x10, lane 5 lies 0x50 above the base address.
    const uint32_t send = row->send_addr + rl * row->send_step;
    const uint32_t force = row->force_err + rl * row->force_step;
    LOG_DEBUG("Output mvr %d lane ch[%d] set addr[0x%08x][%d]", slot, l, send, kSend[mode]);
    LaneWrite(slot, send, kSend[mode], flag, protocol);
    LOG_DEBUG("Output mvr %d lane ch[%d] set addr[0x%08x][%d]", slot, l, force, kForce[mode]);
    LaneWrite(slot, force, kForce[mode], flag, protocol);
  }
  // One update closes the whole batch, so a call for several lanes does not update after each of
  // them.
  GlobalUpdate();
}

// Like the output version, but 255 means all eight lanes, and the writes always use the MCU flag
// with the card's protocol.
void BUSL_DeviceSelfCheck::InputLaneSendDataSet(int slot, int mode, int lane) {
  const SerdesCheckReg_t* row = FindSerdesRegByType(SERDES_INTPUT_LANE);
  const BUSL_SelfCheckCard c = Card(slot);
  const int first = lane == 255 ? 0 : lane, count = lane == 255 ? 8 : 1;
  for (int l = first; l < first + count; ++l) {
    const uint32_t send = row->send_addr + l * row->send_step;
    const uint32_t force = row->force_err + l * row->force_step;
    LOG_DEBUG("Input%d lane ch[%d] set addr[0x%08x][%d]", slot, l, send, kSend[mode]);
    LaneWrite(slot, send, kSend[mode], Mode_MCU, c.protocol);
    LOG_DEBUG("Input%d lane ch[%d] set addr[0x%08x][%d]", slot, l, force, kForce[mode]);
    LaneWrite(slot, force, kForce[mode], Mode_MCU, c.protocol);
  }
  GlobalUpdate();
}

void BUSL_DeviceSelfCheck::AuxMvrSendDataSet(int mode) {
  const SerdesCheckReg_t* row = FindSerdesRegByType(SERDES_INPUT_MVR);
  MIO_AuxFPGAClass* a = A();
  // The auxiliary board's transmitter is always lane 2 of this row, two steps above the base.
  const uint32_t send = row->send_addr + 2 * row->send_step;
  const uint32_t force = row->force_err + 2 * row->force_step;
  LOG_DEBUG("input mvr data set aux addr [0x%08x]\n", send);
  if (a) a->WriteToBackBoardByte(send, kSend[mode]);
  LOG_DEBUG("input mvr data set aux addr [0x%08x]\n", force);
  if (a) a->WriteToBackBoardByte(force, kForce[mode]);
  GlobalUpdate();
}

// For each lane, selects pattern 4 on the receiver, the value the transmitters send, then holds
// reset at 1 for the wait and releases it. Lanes go one by one, so 16 lanes take 16 waits. The
// receivers stay in test mode until LaneRecvNormal.
void BUSL_DeviceSelfCheck::LaneRecvTest(int slot, int rowType, int lanes, int firstLane,
                                        uint8_t flag, e_protocol_type_t protocol,
                                        std::chrono::microseconds wait) {
  const SerdesCheckReg_t* row = FindSerdesRegByType(rowType);
  for (int l = firstLane; l < firstLane + lanes; ++l) {
    LaneWrite(slot, row->recv_addr + l * row->recv_step, 4, flag, protocol);
    LaneWrite(slot, row->reset_addr + l * row->reset_step, 1, flag, protocol);
    // The reset has to be in force before the wait starts, hence an update here and another after
    // the release.
    GlobalUpdate();
    Sleep(wait);
    LaneWrite(slot, row->reset_addr + l * row->reset_step, 0, flag, protocol);
    GlobalUpdate();
  }
}

// Ends what LaneRecvTest set up: pattern selection and reset both go to 0 on the same lanes, with
// a single update since nothing is timed here.
void BUSL_DeviceSelfCheck::LaneRecvNormal(int slot, int rowType, int lanes, int firstLane,
                                          uint8_t flag, e_protocol_type_t protocol) {
  const SerdesCheckReg_t* row = FindSerdesRegByType(rowType);
  for (int l = firstLane; l < firstLane + lanes; ++l) {
    LaneWrite(slot, row->recv_addr + l * row->recv_step, 0, flag, protocol);
    LaneWrite(slot, row->reset_addr + l * row->reset_step, 0, flag, protocol);
  }
  GlobalUpdate();
}

// Returns the lane's error state, or initial if the read fails. readFailed is only ever set to
// true, so one flag can collect failures over several calls if the caller clears it first.
uint8_t BUSL_DeviceSelfCheck::LaneState(int slot, int rowType, int lane, uint8_t flag,
                                        e_protocol_type_t protocol, uint8_t initial,
                                        bool* readFailed) {
  const SerdesCheckReg_t* row = FindSerdesRegByType(rowType);
  uint8_t v = initial;
  if (LaneRead(slot, row->state_addr + lane * row->state_step, &v, flag, protocol) != 0) {
    if (rowType == SERDES_OUTPUT_LANE)
      LOG_ERROR("OutputLaneTestRead timeout slot[%d] channel[%d]", slot, lane);
    else if (rowType == SERDES_SENDER_INNER_LANE)
      LOG_ERROR("SenderLaneTestRead timeout slot[%d] channel[%d]", slot, lane);
    if (readFailed) *readFailed = true;
    // Returns initial and not v, which a failed read may have altered.
    return initial;
  }
  return v;
}

// The multiviewer card's receiver on channel, fed by the given transmitter (the auxiliary board
// for source slot -1, else the output card's lane 12).
void BUSL_DeviceSelfCheck::MvrLaneTest(int source, uint8_t channel, uint8_t* verdict,
                                       const char* name) {
  // The multiviewer card is expected in slot 60; both callers check its type before coming here.
  const int mvr = 60;
  const e_protocol_type_t mp = Card(mvr).protocol;
  auto tx = [&](int mode) {
    if (source < 0) AuxMvrSendDataSet(mode);
    else OutputLaneSendDataSet(source, mode, 12);
  };
  bool failed = false;
  uint8_t state[2];
  // The first pass sends the clean pattern, the second adds forced errors. The receiver goes back
  // to normal after each pass, the transmitter only after both.
  for (int k = 0; k < 2; ++k) {
    tx(k == 0 ? SPEC_TX : FORCE_ERR);
    // Only needed when the transmitter changes from normal data to the pattern; the second pass
    // keeps that pattern and just adds errors.
    if (k == 0) Sleep(pauses.mvrTxSettle);
    LaneRecvTest(mvr, SERDES_MVR, 1, channel, Mode_MCU, mp, pauses.laneWaitShort);
    state[k] = LaneState(mvr, SERDES_MVR, channel, Mode_MCU, mp, kCheckUntested, &failed);
    LaneRecvNormal(mvr, SERDES_MVR, 1, channel, Mode_MCU, mp);
  }
  tx(NORMAL);
  *verdict = Verdict(state[0], state[1]);
  if (failed) LOG_DEBUG("%s ERROR", name);
  LOG_DEBUG("**************%s state[%d %d] result[%d]**************", name, state[0], state[1],
            *verdict);
}

void BUSL_DeviceSelfCheck::InputMvrSerdesTest() {
  // Without a multiviewer card the test ends here and inputMvrSerdes keeps its earlier value.
  if (Card(60).cardType != 4) return;
  MvrLaneTest(-1, FindMVRSerdesCh(AUX160T_CP), &SelfCheckResult.inputMvrSerdes,
              "InputMvrSerdesTest");
}

void BUSL_DeviceSelfCheck::OutputMvrSerdesTest() {
  if (Card(60).cardType != 4) return;
  MIO_AuxFPGAClass* b = B();
  if (b) b->WriteToBackBoardByte(0xF91, 0);
  for (int slot = 20; slot <= 58; slot += 2) {
    if (Card(slot).cardType != 2) continue;
    // Slots 40 to 48 and 50 to 58 share multiviewer channels, and this register takes 0 for the
    // first group and 7 for the second. It must be written before the lane is tested.
    if (b && slot >= 40 && slot <= 48) b->WriteToBackBoardByte(0xF92, 0);
    if (b && slot >= 50) b->WriteToBackBoardByte(0xF92, 7);
    // Slot 44 is position 12 and slot 54 is position 17; both map to channel 13, so only the value
    // in 0xF92 differs between them.
    const int pos = (slot - 20) / 2;
    const uint8_t ch = FindMVRSerdesCh(pos);
    LOG_DEBUG("slotid[%d] Output[%d]  mvrch[%d]", slot, pos, ch);
    MvrLaneTest(slot, ch, &SelfCheckResult.subCard[slot].mvrSerdes, "OutputMvrSerdesTest");
  }
  // Puts the register back to 0, as the last slots may have left it at 7.
  if (b) b->WriteToBackBoardByte(0xF92, 0);
}

static bool IsSenderModel(uint16_t m) { return m == 0x7B46 || m == 0x7B48 || m == 0x7B4A; }

// Checks the link inside sender cards: output lanes 4 to 7 transmit, and the inner receivers 0 to
// 3 of the same card report the state.
void BUSL_DeviceSelfCheck::SenderSerdesTest() {
  for (int slot = 20; slot <= 58; slot += 2) {
    const BUSL_SelfCheckCard c = Card(slot);
    if (c.cardType != 2 || !IsSenderModel(c.modelId) || !Passed(slot)) continue;
    uint8_t state[2][4];
    for (int k = 0; k < 2; ++k) {
      for (int l = 4; l < 8; ++l) OutputLaneSendDataSet(slot, k == 0 ? SPEC_TX : FORCE_ERR, l);
      LaneRecvTest(slot, SERDES_SENDER_INNER_LANE, 4, 0, Mode_MCU, c.protocol,
                   pauses.laneWaitShort);
      // A further pause after the resets are released, so the receivers have watched the pattern
      // for a while before their state is read.
      Sleep(pauses.laneWait);
      for (int l = 0; l < 4; ++l)
        state[k][l] = LaneState(slot, SERDES_SENDER_INNER_LANE, l, Mode_MCU, c.protocol, 0, nullptr);
    }
    for (int l = 0; l < 4; ++l) {
      SelfCheckResult.subCard[slot].innerSerdes[l] = Verdict(state[0][l], state[1][l]);
      LOG_DEBUG("**************SenderInnerSerdesTest state[%d %d] result[%d]**************",
                state[0][l], state[1][l], SelfCheckResult.subCard[slot].innerSerdes[l]);
    }
    // Both ends are on the same card, so transmitter and receivers are restored before moving to
    // the next slot.
    for (int l = 4; l < 8; ++l) OutputLaneSendDataSet(slot, NORMAL, l);
    LaneRecvNormal(slot, SERDES_SENDER_INNER_LANE, 4, 0, Mode_MCU, c.protocol);
  }
}

// Chooses the time each receiver lane is held in reset; sender cards use the short wait.
static std::chrono::microseconds RecvWait(const BUSL_SelfCheckCard& c,
                                          const BUSL_SelfCheckPauses& p) {
  return c.sender ? p.laneWaitShort : p.laneWait;
}

// Uses a single output card as receiver for all input cards, so that card is restored once at the
// end, while each input card is restored after its own test.
void BUSL_DeviceSelfCheck::InputLaneSerdesTest() {
  int out = -1;
  // Searches downwards, so the highest usable output slot is taken; without one the input results
  // stay unwritten.
  for (int slot = 58; slot >= 20 && out < 0; slot -= 2)
    if (Card(slot).cardType == 2 && Passed(slot)) out = slot;
  if (out < 0) {
    LOG_DEBUG("InputLaneSerdesTest error :no output card");
    return;
  }
  LOG_DEBUG("InputLaneSerdesTest use output[%d]", out);
  const BUSL_SelfCheckCard oc = Card(out);
  bool tested = false;
  for (int slot = 0; slot < kSelfCheckSlots; ++slot) {
    if (Card(slot).cardType != 1 || !Passed(slot)) continue;
    tested = true;
    uint8_t state[2][4];
    // All eight transmit lanes carry the pattern, although only four routed channels are judged.
    InputLaneSendDataSet(slot, SPEC_TX, 255);
    // Routes input channel c to output channel c, so receiver lane c stands for the input's
    // channel c in the results.
    for (int c = 0; c < 4; ++c)
      if (peers.crossSwitch) peers.crossSwitch(slot, c, out, c);
    Sleep(pauses.routeSettle);
    for (int k = 0; k < 2; ++k) {
      // The first pass needs no call here, because the clean pattern was switched on before the
      // routing.
      if (k == 1) InputLaneSendDataSet(slot, FORCE_ERR, 255);
      LaneRecvTest(out, SERDES_OUTPUT_LANE, 16, 0, Mode_MCU, oc.protocol,
                   RecvWait(oc, pauses));
      Sleep(pauses.laneWait);
      for (int l = 0; l < 4; ++l)
        state[k][l] = LaneState(out, SERDES_OUTPUT_LANE, l, Mode_MCU, oc.protocol, 0, nullptr);
    }
    for (int c = 0; c < 4; ++c) {
      SelfCheckResult.subCard[slot].intfSerdes[c] = Verdict(state[0][c], state[1][c]);
      LOG_DEBUG("**************Input%d Serdes[%d] state[%d %d] result[%d]**************", slot, c,
                state[0][c], state[1][c], SelfCheckResult.subCard[slot].intfSerdes[c]);
    }
    InputLaneSendDataSet(slot, NORMAL, 255);
  }
  if (tested) LaneRecvNormal(out, SERDES_OUTPUT_LANE, 16, 0, Mode_MCU, oc.protocol);
}

// Reverses the roles: the first usable input card is the transmitter for every output card, which
// is why one missing input card ends the whole test.
void BUSL_DeviceSelfCheck::OutputLaneSerdesTest() {
  int in = -1;
  for (int slot = 0; slot < kSelfCheckSlots && in < 0; ++slot)
    if (Card(slot).cardType == 1 && Passed(slot)) in = slot;
  if (in < 0) return;
  LOG_DEBUG("OutputLaneSerdesTest use input[%d]", in);
  for (int slot = 20; slot <= 58; slot += 2) {
    const BUSL_SelfCheckCard oc = Card(slot);
    if (oc.cardType != 2 || !Passed(slot)) continue;
    // The transmit lane depends on the output slot: lane 4 for slots 40 and up, lane 0 below. The
    // same lane must be used again for the forced errors and the return to normal.
    const int lane = slot >= 40 ? 4 : 0;
    uint8_t state[2][16];
    InputLaneSendDataSet(in, SPEC_TX, lane);
    // Input channel 0 is routed to all 16 channels of the output card, so a single source
    // exercises every receiver lane.
    for (int s = 0; s < 16; ++s)
      if (peers.crossSwitch) peers.crossSwitch(in, 0, slot, s);
    Sleep(pauses.routeSettle);
    for (int k = 0; k < 2; ++k) {
      if (k == 1) InputLaneSendDataSet(in, FORCE_ERR, lane);
      LaneRecvTest(slot, SERDES_OUTPUT_LANE, 16, 0, Mode_MCU, oc.protocol,
                   RecvWait(oc, pauses));
      Sleep(pauses.laneWait);
      for (int l = 0; l < 16; ++l)
        state[k][l] = LaneState(slot, SERDES_OUTPUT_LANE, l, Mode_MCU, oc.protocol, 0, nullptr);
    }
    for (int c = 0; c < 16; ++c) {
      SelfCheckResult.subCard[slot].intfSerdes[c] = Verdict(state[0][c], state[1][c]);
      LOG_DEBUG("**************Output%d Serdes[%d] state[%d %d] result[%d]**************", slot,
                c, state[0][c], state[1][c], SelfCheckResult.subCard[slot].intfSerdes[c]);
    }
    InputLaneSendDataSet(in, NORMAL, lane);
    // Each round has a different receiver card, so its lanes are restored here and not after the
    // loop as in InputLaneSerdesTest.
    LaneRecvNormal(slot, SERDES_OUTPUT_LANE, 16, 0, Mode_MCU, oc.protocol);
    Sleep(pauses.laneWait);
  }
}
