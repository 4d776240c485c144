// The multiviewer mode chosen from the cards present and what it sends to the input cards,
// the multiviewer card and auxiliary FPGA A; the output-slot flag on auxiliary FPGA B.
#include <gtest/gtest.h>

#include <string>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_HotPlug.h"
#include "support/DeviceManageFixture.h"
#include "support/FakeBoardLinks.h"

namespace {

// Auxiliary FPGA A whose mode register reads back something else a given number of times.
class StubbornChannel : public FakeChannel {
 public:
  // Counts the false readbacks still to come; a test sets it just before the call it wants to
  // disturb.
  int mismatches = 0;
  int ReadFromBackBoard(uint32_t addr, uint8_t* data, uint16_t len) override {
    // The base class does the read first, so the call is recorded and its status returned
    // unchanged. Only the data shows that the register didn't take the value.
    const int r = FakeChannel::ReadFromBackBoard(addr, data, len);
    if (addr == 3992 && mismatches > 0) {
      --mismatches;
      // Inverting every bit guarantees a mismatch whatever was written: 0x5A reads back as 0xA5.
      data[0] ^= 0xFF;
    }
    return r;
  }
};

class MVRMode : public DeviceManageFixture {
 protected:
  void SetUp() override {
    DeviceManageFixture::SetUp();
    // The factory must be set before MakeDevice() for the device to get these fake channels. They
    // are fixture members, and the back board only receives pointers to them.
    BUSL_DeviceManage::BackBoardFactory = [this] {
      auto bb = BUS_BackBoardManageCreate();
      bb->auxFPGA_A = &auxA_;
      bb->auxFPGA_B = &gbit_;
      return bb;
    };
    dm_ = MakeDevice();
  }
  // Makes a slot look occupied: model and card type in the slot record, the protocol version, then
  // the presence bit. A card is "removed" by calling this again with EN_IDLE; its presence bit
  // stays set.
  void Card(int slot, int type, uint16_t model) {
    BUSL_SlotManage& rec = dm_->SlotData[slot];
    {
      // The lock covers the model and the shared slot data only and is released before the
      // presence bits are published.
      std::lock_guard<std::mutex> g(rec.lock);
      rec.SubCard_BaseInfo.model_id = model;
      if (rec.SlotData) rec.SlotData->SetInt("cardType", type);
    }
    rec.card_type = static_cast<uint8_t>(type);
    rec.e_protocol_type = PROTOCOL_TYPE_VER1;
    // The constant has to be 64 bits wide, because slots go up to 60 here.
    hpd_ |= 1ull << slot;
    set_hpd(hpd_);
  }
  // Card writes of a function address on a channel, as {slot, bytes}.
  static std::vector<std::pair<int, Bytes>> Writes(FakeChannel& ch, uint32_t addr) {
    // Results keep the order of sending, so a comparison with an expected vector checks slots,
    // contents, order and the absence of extra writes at once.
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& c : ch.CardCalls())
      if (c.kind == FakeChannel::kWrite && c.rw.n_addr == addr) out.push_back({c.rw.n_slot_id, c.data});
    return out;
  }
  static std::vector<std::pair<uint32_t, Bytes>> RegWrites(FakeChannel& ch) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& c : ch.Calls())
      if (c.kind == FakeChannel::kRegWrite) out.push_back({c.reg, c.data});
    return out;
  }
  void Clear() {
    auxA_.Clear();
    gbit_.Clear();
  }
  static constexpr uint32_t kInputMvrCfg = 0x4000000;
  static constexpr uint32_t kMvrJson = 0x9001000;

  StubbornChannel auxA_;
  BUSL_DeviceManage* dm_ = nullptr;
  uint64_t hpd_ = 0;
};

TEST_F(MVRMode, AnInputCardFromSlot16OnFixesTheMode) {
  // The size bytes are two little-endian 16-bit values: E0 01 0E 01 is 480 and 270, F0 00 87 00 is
  // 240 and 135. An input card in slot 16 therefore halves both and also changes the first byte
  // for the auxiliary FPGA.
  struct Case {
    int slot;
    Bytes size, aux;
    std::string json;
  } cases[] = {
      {15, {0xE0, 0x01, 0x0E, 0x01}, {0x5A, 0x5A}, R"({"cmd":"mvr-cfg","mvr_mode":"unfixed"})"},
      {16, {0xF0, 0x00, 0x87, 0x00}, {0x00, 0x5A}, R"({"cmd":"mvr-cfg","mvr_mode":"fixed"})"},
  };
  Card(60, EN_MVR, 0x7B47);
  Card(30, EN_OUT, 0x7B40);  // not an input model: gets nothing
  for (const Case& c : cases) {
    Card(c.slot, EN_IN, 0x7B00);
    // Idles the other of the two slots; in the second case the card left in slot 15 would
    // otherwise receive the size as well.
    Card(c.slot == 15 ? 16 : 15, EN_IDLE, 0x7501);
    Clear();
    EXPECT_EQ(dm_->updateMVRInfo(1), 0) << c.slot;
    EXPECT_EQ(Writes(auxA_, kInputMvrCfg), (std::vector<std::pair<int, Bytes>>{{c.slot, c.size}})) << c.slot;
    auto json = Writes(gbit_, kMvrJson);
    ASSERT_EQ(json.size(), 1u) << c.slot;
    EXPECT_EQ(json[0].first, 60);
    EXPECT_EQ(std::string(json[0].second.begin(), json[0].second.end()), c.json);
    EXPECT_EQ(RegWrites(auxA_), (std::vector<std::pair<uint32_t, Bytes>>{{3992, c.aux}})) << c.slot;
  }
}

TEST_F(MVRMode, AnUnchangedModeIsSentOnlyWhenForced) {
  Card(60, EN_MVR, 0x7B47);
  Card(21, EN_IN, 0x7B3F);
  // The input card in slot 21 makes the mode "fixed". This call stores it, so the next unforced
  // one finds nothing to send.
  EXPECT_EQ(dm_->updateMVRInfo(0), 0);
  Clear();
  EXPECT_EQ(dm_->updateMVRInfo(0), 0);
  EXPECT_TRUE(auxA_.Calls().empty());
  EXPECT_TRUE(gbit_.Calls().empty());
  EXPECT_EQ(dm_->updateMVRInfo(1), 0);
  EXPECT_EQ(Writes(gbit_, kMvrJson).size(), 1u);
  // The input card leaves: the mode goes back to full size on the next unforced call.
  Card(21, EN_IDLE, 0x7501);
  Clear();
  EXPECT_EQ(dm_->updateMVRInfo(0), 0);
  EXPECT_EQ(RegWrites(auxA_), (std::vector<std::pair<uint32_t, Bytes>>{{3992, {0x5A, 0x5A}}}));
}

TEST_F(MVRMode, FailuresKeepTheOldModeSoTheNextCallSendsAgain) {
  EXPECT_EQ(dm_->updateMVRInfo(1), 254) << "no multiviewer card";
  EXPECT_TRUE(gbit_.Calls().empty());

  Card(60, EN_MVR, 0x7B47);
  // The link answers 7 for the multiviewer JSON alone, so the failure is confined to that step.
  gbit_.card = [](const FakeChannel::Call& c, uint8_t*) { return c.rw.n_addr == kMvrJson ? 7 : 0; };
  EXPECT_EQ(dm_->updateMVRInfo(0), 253);
  EXPECT_TRUE(RegWrites(auxA_).empty()) << "the auxiliary FPGA waits for the card";
  gbit_.card = nullptr;

  // Three false readbacks use up all three tries, and the call gives up with 252.
  auxA_.mismatches = 3;
  Clear();
  EXPECT_EQ(dm_->updateMVRInfo(0), 252);
  auto regs = RegWrites(auxA_);
  // Three attempts at the mode register are followed by three writes to register 4080, which
  // appear only after the last attempt has failed.
  ASSERT_EQ(regs.size(), 6u);
  using Regs = std::vector<std::pair<uint32_t, Bytes>>;
  const Regs pulse{{4080, {1}}, {4080, {0}}, {4080, {1}}};
  EXPECT_EQ(Regs(regs.begin() + 3, regs.end()), pulse);

  auxA_.mismatches = 2;  // taken on the third try
  Clear();
  EXPECT_EQ(dm_->updateMVRInfo(0), 0);
  // Three mode writes and nothing more: a success on the last try doesn't trigger the 1, 0, 1
  // pulse.
  EXPECT_EQ(RegWrites(auxA_).size(), 3u);
  Clear();
  // Unforced and silent, which shows that the mode is stored only after both the card and the FPGA
  // accepted it; the earlier failures left it open.
  EXPECT_EQ(dm_->updateMVRInfo(0), 0);
  EXPECT_TRUE(gbit_.Calls().empty()) << "stored once everything was taken";
}

TEST_F(MVRMode, OutputSlotFlagFollowsSlots50To59) {
  // The flag depends on slot and model together: 0x7B41 sets it in slot 52 but not in slot 48, and
  // 0x7B4B doesn't set it even in slot 54. Clearing writes a second register, 3986, as well.
  struct Case {
    int slot;
    uint16_t model;
    std::vector<std::pair<uint32_t, Bytes>> regs;
  } cases[] = {
      {52, 0x7B41, {{3985, {1}}}},
      {58, 0x7B4A, {{3985, {1}}}},
      {48, 0x7B41, {{3985, {0}}, {3986, {0}}}},
      {54, 0x7B4B, {{3985, {0}}, {3986, {0}}}},
  };
  for (const Case& c : cases) {
    Card(c.slot, EN_OUT, c.model);
    gbit_.Clear();
    EXPECT_EQ(dm_->updata_output_mvr_aux(), 0);
    EXPECT_EQ(RegWrites(gbit_), c.regs) << c.slot;
    // The slot is emptied again so that the card can't keep the flag set for the following cases.
    Card(c.slot, EN_IDLE, 0x7501);
  }
}

}  // namespace
