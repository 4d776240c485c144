// Slot communication groups: code pool, member tables, what each card is told, and a group
// write through a real auxiliary-FPGA channel whose answers are attributed by slot.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/FakeAuxDevice.h"
#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "support/FakeBoardLinks.h"
#include "MIO/MIO_Endian.h"
#include "MIO/MIO_HotPlug.h"

namespace {

// The tests run the slot-group functions against a back board whose two auxiliary-FPGA channels
// are fakes that record what each card is sent. SetUp points the shared group environment at this
// fixture: the board comes from bb, and a card's kind is looked up in types. A test defines,
// changes or clears groups, then compares the recorded calls with the member and code tables. That
// environment outlives a single test, so TearDown has to reset it before the fixture goes away.
// The last test swaps one fake for a real channel over a simulated device and answers a group
// write slot by slot.
class SlotGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    bb = BUS_BackBoardManageCreate();
    bb->auxFPGA_A = &a;
    bb->auxFPGA_B = &b;
    set_hpd(~0ull);
    BUSL_SlotGroupEnv env;
    env.backBoard = [this] { return bb.get(); };
    env.cardInfo = [this](uint8_t slot) {
      BUSL_SlotCardInfo i;
      auto it = types.find(slot);
      // A slot missing from types counts as card type 2 with model 0x7B40, so a test lists only
      // the slots that differ.
      i.cardType = it == types.end() ? 2 : it->second;
      i.modelId = i.cardType == 1 ? 0x7B00 : 0x7B40;
      return i;
    };
    // This bounds how long a card that does not answer is retried; 30 ms keeps the failing-member
    // test short.
    env.memberBudget = std::chrono::milliseconds(30);
    CommGroupManageInit(env);
  }
  void TearDown() override {
    // The lambdas given in SetUp capture this fixture, so they are replaced before bb and types
    // are destroyed.
    CommGroupManageInit();
    MIO_SetGroupSlotsProvider(nullptr);
    set_hpd(0);
  }
  // The five codes each card was last sent, by slot.
  std::map<int, Bytes> LastTold() {
    std::map<int, Bytes> m;
    // Later entries overwrite earlier ones, so each slot keeps its last message; a slot reached on
    // both channels would show the one from b.
    for (FakeChannel* ch : {&a, &b})
      for (auto& c : ch->CardCalls()) m[c.rw.n_slot_id] = c.data;
    return m;
  }
  std::vector<uint8_t> Members(uint8_t group) {
    uint8_t m[61];
    int n = -1;
    BUSL_GetGroupSlots(group, m, &n);
    return std::vector<uint8_t>(m, m + n);
  }
  FakeChannel a, b;
  std::map<int, int> types;
  std::unique_ptr<BUSL_BackBoardManage> bb;
};

}  // namespace

TEST_F(SlotGroups, CodesAreTheLowestFree) {
  uint8_t c[3];
  // Applying alone reserves a code: no members are set, yet the three calls give 1, 2 and 3.
  for (auto& x : c) ASSERT_EQ(BUSL_ApplySlotsGroupCode(&x), 0);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 3);
  // Clearing puts code 2 back in the pool although the group never had members, and the next apply
  // takes it instead of 4.
  BUSL_ClearSlotsGroup(2);
  uint8_t again = 0;
  EXPECT_EQ(BUSL_ApplySlotsGroupCode(&again), 0);
  EXPECT_EQ(again, 2);
  // Codes 1 to 3 are taken, so these 251 calls hand out 4 to 254. The pool is then empty and the
  // next apply returns 1.
  for (int i = 3; i < 254; ++i) ASSERT_EQ(BUSL_ApplySlotsGroupCode(&again), 0);
  EXPECT_EQ(again, 254);
  EXPECT_EQ(BUSL_ApplySlotsGroupCode(&again), 1);
}

TEST_F(SlotGroups, DefineTellsEveryMemberItsCodes) {
  const uint8_t first[] = {20, 22};
  ASSERT_EQ(BUSL_SetSlotsGroup(9, first, 2), 0);
  const uint8_t members[] = {20, 22, 3};
  types[3] = 1;  // an input card goes over the input channel
  ASSERT_EQ(BUSL_SetSlotsGroup(7, members, 3), 0);
  auto told = LastTold();
  // A card is sent its whole table of five codes, in the order it joined and not sorted, with 0xFF
  // in the unused places.
  EXPECT_EQ(told[20], (Bytes{9, 7, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(told[3], (Bytes{7, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(a.CardCalls().size(), 1u);
  const auto call = a.CardCalls()[0];
  EXPECT_EQ(call.rw.n_addr, 0x1000u);
  EXPECT_EQ(call.rw.n_flag, Mode_MCU);
  EXPECT_EQ(Members(7), (std::vector<uint8_t>{20, 22, 3}));
  uint8_t codes[5];
  int n = 0;
  BUSL_GetSlotGroupCodes(20, codes, &n);
  EXPECT_EQ(n, 2);
}

TEST_F(SlotGroups, AFullCardRefusesTheWholeGroup) {
  // Five groups fill every code place of slot 22, so a sixth has nowhere to go.
  for (uint8_t g = 1; g <= 5; ++g) {
    const uint8_t s[] = {22};
    ASSERT_EQ(BUSL_SetSlotsGroup(g, s, 1), 0);
  }
  b.Clear();
  const uint8_t members[] = {20, 22, 24};
  EXPECT_EQ(BUSL_SetSlotsGroup(7, members, 3), 1);
  // Slots 20 and 24 still have room but hear nothing either: the full card is found before any
  // card is told, so no half-defined group is left.
  EXPECT_TRUE(b.CardCalls().empty());
  EXPECT_TRUE(Members(7).empty());
  uint8_t codes[5];
  int n = 0;
  BUSL_GetSlotGroupCodes(20, codes, &n);
  EXPECT_EQ(n, 0);
}

TEST_F(SlotGroups, RedefiningMovesTheMembers) {
  const uint8_t old[] = {20, 22, 24};
  ASSERT_EQ(BUSL_SetSlotsGroup(7, old, 3), 0);
  b.Clear();
  const uint8_t now[] = {20, 26};
  ASSERT_EQ(BUSL_SetSlotsGroup(7, now, 2), 0);
  // First every old member is told it left, then the new ones are told they joined.
  auto calls = b.CardCalls();
  // Three leave messages and two join messages. Slot 20 is in both lists and is still told twice,
  // first an empty table and then code 7.
  ASSERT_EQ(calls.size(), 5u);
  const int order[] = {20, 22, 24, 20, 26};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].rw.n_slot_id, order[i]) << i;
  EXPECT_EQ(calls[0].data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(calls[3].data, (Bytes{7, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Members(7), (std::vector<uint8_t>{20, 26}));
}

TEST_F(SlotGroups, DisableClearAndIllegalCodes) {
  const uint8_t m[] = {20, 22, 24};
  ASSERT_EQ(BUSL_SetSlotsGroup(7, m, 3), 0);
  BUSL_DisableSlotsGroupMember(7, 24);
  EXPECT_EQ(Members(7), (std::vector<uint8_t>{20, 22}));
  EXPECT_TRUE(Members(8).empty());
  b.Clear();
  BUSL_ClearSlotsGroup(255);
  BUSL_ClearSlotsGroup(0);
  EXPECT_TRUE(b.CardCalls().empty());
  EXPECT_EQ(Members(7).size(), 2u);
  BUSL_ClearSlotsGroup(7);
  // Three messages go out although the list shows two members, so the disabled slot 24 is still
  // reached when the group is cleared.
  EXPECT_EQ(b.CardCalls().size(), 3u);
  EXPECT_TRUE(Members(7).empty());
  // Codes 0 and 255, a slot past the chassis and too many members are refused.
  const uint8_t bad[] = {61};
  EXPECT_EQ(BUSL_SetSlotsGroup(0, m, 3), 1);
  EXPECT_EQ(BUSL_SetSlotsGroup(255, m, 3), 1);
  EXPECT_EQ(BUSL_SetSlotsGroup(7, bad, 1), 1);
  std::vector<uint8_t> many(62, 20);
  EXPECT_EQ(BUSL_SetSlotsGroup(7, many.data(), 62), 1);
}

TEST_F(SlotGroups, MembersThatFailOrAreNoCardsCount) {
  types[40] = 0;  // not an input or output card: skipped at once
  int attempts = 0;
  b.card = [&](const FakeChannel::Call& c, uint8_t*) {
    if (c.rw.n_slot_id != 22) return 0;
    ++attempts;
    return -2;  // never answers: repeated until the budget is spent
  };
  const uint8_t m[] = {20, 22, 40};
  EXPECT_EQ(BUSL_SetSlotsGroup(7, m, 3), 0);  // one member worked
  // Only a lower bound is checked, because the number of repeats depends on how many fit into the
  // time budget.
  EXPECT_GE(attempts, 1);
  // Slot 22 never answers and 40 is skipped, so no member worked and the result is 1.
  const uint8_t dead[] = {22, 40};
  EXPECT_EQ(BUSL_SetSlotsGroup(8, dead, 2), 1);
  EXPECT_EQ(Members(8).size(), 2u) << "the group stays defined";
}

namespace {

// Builds one card's answer as the device would deliver it: an 8-byte header, then a 15-byte frame.
// For seq 1, ack 0 and slot 20 the bytes from index 2 add up to 0xD7; with 0x5555 that makes
// 0x562C, stored as 2C 56.
Bytes Relay(uint8_t seq, uint8_t ack, uint8_t slot) {
  Bytes f = {0xAA, 0x55, seq, ack, 0x46, 0x7B, 0x00, slot, 0x00, 0, 0, 1, 0};
  uint32_t s = 0;
  for (size_t i = 2; i < f.size(); ++i) s += f[i];
  const uint16_t cs = static_cast<uint16_t>(s + 0x5555);
  f.push_back(static_cast<uint8_t>(cs));
  f.push_back(static_cast<uint8_t>(cs >> 8));
  Bytes p(8);
  p[0] = 0xFD;
  MIO_PutLe32(&p[1], 0x10000);
  p[5] = 1;
  // The length is taken after the two checksum bytes are appended, so it says 15 and not 13.
  MIO_PutLe16(&p[6], static_cast<uint16_t>(f.size()));
  p.insert(p.end(), f.begin(), f.end());
  return p;
}

}  // namespace

TEST_F(SlotGroups, GroupWriteReachesEveryMemberWithOneRequest) {
  const uint8_t m[] = {20, 22, 24};
  ASSERT_EQ(BUSL_SetSlotsGroup(7, m, 3), 0);

  // Declared before the channel that uses it, so it is destroyed after it.
  FakeAuxDevice dev(1500);
  MIO_AuxFPGAClassPrivate::Timing t;
  t.response = std::chrono::milliseconds(200);
  t.registerWritePause = t.allCardsPause = std::chrono::microseconds(0);
  t.idleRead = std::chrono::milliseconds(1);
  MIO_AuxFPGAClassPrivate gbit("gbit", &dev, nullptr, t);
  bb->auxFPGA_B = &gbit;
  int frames = 0;
  dev.onWrite = [&](const Bytes& pkt) {
    ++frames;
    // The frame starts after the 8-byte header. Its sequence number is copied into each answer so
    // the channel can match them to this request.
    const uint8_t seq = pkt[8 + 2];
    EXPECT_EQ(pkt[8 + 5], 7) << "group field";
    // Members answer in their own order; 22 refuses.
    for (uint8_t s : {24, 22, 20}) dev.Inject(Relay(seq, s == 22 ? 3 : 0, s));
  };
  uint8_t data[4] = {1, 2, 3, 4};
  pro_subcard_t p{};
  p.func_code = OUTPUTCARD_SCALERCFG;
  p.subcard_info.model_id = 0x7B40;
  p.subcard_info.slot_id = 20;
  p.subcard_info.data_len = 4;
  p.subcard_info.pdata = data;
  const int handle = bb->WriteOutputCardGroup(7, &p);
  EXPECT_EQ(frames, 1);
  ASSERT_GE(handle, 512);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 20), 0);
  // A refusal comes back as 0x100 plus the card's own code, here 3. Slot 26 below is no member and
  // gives -101.
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 22), 0x103);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 24), 0);
  EXPECT_EQ(BUSL_AuxGetSubCardAck(handle, 26), -101);
  // gbit is a local, so the board must get the fake back before it goes out of scope.
  bb->auxFPGA_B = &b;
}
