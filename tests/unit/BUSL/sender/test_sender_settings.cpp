// Sending-card settings of one slot: direction and resolution, splice mode and the card mode of
// the 0x7B4A card, against a device manager whose back board has fake card links. Each check
// looks at what reached which card and what the slot and output files keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "support/DeviceManageFixture.h"

namespace {

constexpr uint32_t kDirectionAddr = 0x4005000;
constexpr uint32_t kSenderWriteAddr = 0x6010000;
constexpr uint32_t kTimingAddr = 0x4001000;  // version 1, channel 0; 0x20 per channel
constexpr uint32_t kTimingAddrV2 = 0x1000300;
constexpr uint32_t kRegSplice = 0xFBF0000D;
constexpr uint32_t kRegCardMode = 0x020001DA;

struct RegWrite {
  int slot, dest;
  uint32_t reg;
  Bytes data;
};

uint32_t AddrOf(const FakeChannel::Call& c) { return c.head.b_has_data_head ? c.head.n_addr : c.rw.n_addr; }

MIO_JSONPtr Json(const std::string& text) { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }

class SenderSettingsTest : public DeviceManageFixture {
 protected:
  void SetUp() override {
    DeviceManageFixture::SetUp();
    dm_ = MakeDevice();
    Card(20, 0x7B40, PROTOCOL_TYPE_VER1);  // a plain output card
    Card(22, 0x7B46, PROTOCOL_TYPE_VER1);
    Card(26, 0x7B49, PROTOCOL_TYPE_VER1);
    Card(28, 0x7B4A, PROTOCOL_TYPE_VER2);

    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = BUSL_ChassisCardAccess();
    outputs->pauses = {0, 0};
    outputs->Init("./data/Output/");
    std::filesystem::create_directories("./data/Output");
    for (int slot : {20, 22, 26, 28})
      for (int j = 0; j < 4; ++j) outputs->CreateOutput(static_cast<uint8_t>(OutputIdOfSlot(slot, j)));
    dm_->peers.outputs = outputs.get();
    root_->OutputManage = std::move(outputs);

    auto senders = BUSL_CreateSenderManageStruct();
    senders->env.chassis = BUSL_ChassisCardAccess();
    senders->UpdateSenderList();  // slot 22 is sender 0, slot 28 sender 1
    dm_->peers.senders = senders.get();
    root_->SenderManage = std::move(senders);
    gbit_.Clear();
  }
  void Card(int slot, uint16_t model, e_protocol_type_t proto) {
    BUSL_SlotManage& rec = dm_->SlotData[slot];
    rec.SubCard_BaseInfo.model_id = model;
    rec.e_protocol_type = proto;
    UpdateDeviceSlotDataOnline(dm_, slot, EN_OUT);
    hpd_ |= 1ull << gBackBord_spec[slot].hpd_bit;
    set_hpd(hpd_);
  }
  std::vector<FakeChannel::Call> Writes(int slot, uint32_t addr) {
    std::vector<FakeChannel::Call> out;
    for (auto& c : gbit_.CardCalls())
      if (c.kind == FakeChannel::kWrite && c.rw.n_slot_id == slot && AddrOf(c) == addr) out.push_back(c);
    return out;
  }
  // Register frames written to sending cards, decoded.
  std::vector<RegWrite> Registers() {
    std::vector<RegWrite> out;
    for (auto& c : gbit_.CardCalls()) {
      if (c.kind != FakeChannel::kWrite || AddrOf(c) != kSenderWriteAddr) continue;
      const Bytes& b = c.data;
      EXPECT_GE(b.size(), 20u);
      const size_t len = b[16] | b[17] << 8;
      EXPECT_EQ(b.size(), len + 20);
      EXPECT_EQ(c.rw.n_modelid, 0x7B46);
      out.push_back({c.rw.n_slot_id, b[5], static_cast<uint32_t>(b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24),
                     Bytes(b.begin() + 18, b.begin() + 18 + len)});
    }
    return out;
  }
  int TimingWrites(int slot) {
    int n = 0;
    for (int ch = 0; ch < 4; ++ch) n += static_cast<int>(Writes(slot, kTimingAddr + 0x20 * ch).size());
    return n + static_cast<int>(Writes(slot, kTimingAddrV2).size());
  }
  // The slot's file as saved.
  MIO_JSONPtr SlotFile(int slot) {
    return MIO_JSONPtr(MIO_JSON_FromFile(SlotRecordFile(dm_->path, slot).c_str()));
  }
  static int Member(const MIO_JSON* j, const char* a, const char* b = nullptr) {
    const MIO_JSON* x = j ? MIO_JSON_GetObjectItem(j, a) : nullptr;
    if (x && b) x = MIO_JSON_GetObjectItem(x, b);
    return x ? x->valueint : -12345;
  }
  // Card answers: refuse writes to this address (0: none).
  void Refuse(uint32_t addr, int slot) {
    gbit_.card = [addr, slot](const FakeChannel::Call& c, uint8_t*) {
      return AddrOf(c) == addr && c.rw.n_slot_id == slot ? 5 : 0;
    };
  }

  BUSL_DeviceManage* dm_ = nullptr;
  uint64_t hpd_ = 0;
};

TEST(SenderSplice, ModeOfPictureOverOutputs) {
  const struct {
    int w, h, ow, oh, mode;
  } cases[] = {
      {3840, 2160, 960, 2160, 2},  {7680, 2160, 1920, 2160, 2}, {1920, 2160, 1920, 2160, 1},
      {1920, 4320, 1920, 2160, 3}, {1920, 6480, 1920, 2160, 4}, {1920, 8640, 1920, 2160, 5},
      {1920, 2161, 1920, 2160, 3},  // a partly filled row still counts
      {3840, 4320, 1920, 2160, 0}, {1920, 10800, 1920, 2160, 0}, {5760, 2160, 1920, 2160, 0},
      {0, 2160, 1920, 2160, 0},    {3840, 2160, 0, 2160, -1},   {3840, 2160, 960, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SenderSpliceMode(c.w, c.h, c.ow, c.oh), c.mode) << c.w << "x" << c.h << " over " << c.ow << "x" << c.oh;
}

TEST_F(SenderSettingsTest, DirectionCarriesTheStoredValuesToThatCardOnly) {
  MIO_JSONPtr res = Json(R"({"resolution":{"direction":3,"width":1920,"height":1080,"refresh":5000,"outputCount":2}})");
  for (int slot : {22, 26}) {
    std::lock_guard<std::mutex> g(dm_->SlotData[slot].lock);
    ASSERT_EQ(dm_->SlotData[slot].SlotData->JsonToDataChecked(res.get()), DAT_JSON_FITS);
  }
  const struct {
    int slot, result;
    Bytes sent;  // empty: nothing sent
  } cases[] = {
      {22, 0, {3, 0x80, 0x07, 0x38, 0x04, 0x88, 0x13}},
      {26, 0, {2, 0x80, 0x07, 0x38, 0x04, 0x88, 0x13}},  // 0x7B49: the output count
      {28, 0, {0, 0x00, 0x1E, 0x70, 0x08, 0x70, 0x17}},  // 0x7B4A defaults: 7680 x 2160 at 60 Hz
      {20, -1, {}},                                      // a plain output card takes none
      {30, -1, {}},                                      // an empty slot
      {61, -1, {}},
  };
  for (const auto& c : cases) {
    gbit_.Clear();
    EXPECT_EQ(SetSenderDirection(dm_, c.slot), c.result) << c.slot;
    std::vector<FakeChannel::Call> all;
    for (auto& call : gbit_.CardCalls()) all.push_back(call);
    if (c.sent.empty()) {
      EXPECT_TRUE(all.empty()) << c.slot;
      continue;
    }
    ASSERT_EQ(all.size(), 1u) << c.slot;
    EXPECT_EQ(all[0].rw.n_slot_id, c.slot);
    EXPECT_EQ(AddrOf(all[0]), kDirectionAddr);
    EXPECT_EQ(all[0].rw.n_flag, Mode_MCU);
    EXPECT_EQ(all[0].data, c.sent) << c.slot;
  }
  // A card that never takes it is asked five times.
  gbit_.Clear();
  Refuse(kDirectionAddr, 22);
  EXPECT_EQ(SetSenderDirection(dm_, 22), -1);
  EXPECT_EQ(Writes(22, kDirectionAddr).size(), 5u);
}

TEST_F(SenderSettingsTest, ResolutionIsKeptSentAndSplicedOverRestart) {
  MIO_JSONPtr res = Json(R"({"resolution":{"width":3840,"height":2160,"direction":1},"cardMode":0})");
  ASSERT_EQ(SetSenderResolution(dm_, 28, res.get()), 0);
  ASSERT_EQ(Writes(28, kDirectionAddr).size(), 1u);
  EXPECT_EQ(Writes(28, kDirectionAddr)[0].data, (Bytes{1, 0x00, 0x0F, 0x70, 0x08, 0x70, 0x17}));
  // 3840 over the card's 1920-wide outputs: one row of two, no splice of its own.
  auto regs = Registers();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].slot, 28);
  EXPECT_EQ(regs[0].dest, 1);
  EXPECT_EQ(regs[0].reg, kRegSplice);
  EXPECT_EQ(regs[0].data, Bytes{0});
  MIO_JSONPtr file = SlotFile(28);
  EXPECT_EQ(Member(file.get(), "resolution", "width"), 3840);
  EXPECT_EQ(Member(file.get(), "resolution", "direction"), 1);
  EXPECT_EQ(Member(file.get(), "cardMode"), 2) << "only the resolution is taken";

  // A 0x7B46 card has no splice mode: the direction alone.
  gbit_.Clear();
  MIO_JSONPtr small = Json(R"({"resolution":{"width":1920,"height":1080}})");
  EXPECT_EQ(SetSenderResolution(dm_, 22, small.get()), 0);
  EXPECT_EQ(Writes(22, kDirectionAddr).size(), 1u);
  EXPECT_TRUE(Registers().empty());

  // After a restart the card coming online gets what the file kept.
  BUSL_SlotManage& rec = dm_->SlotData[28];
  {
    std::lock_guard<std::mutex> g(rec.lock);
    rec.SlotData->SetObjectInt("resolution", "width", 3840 * 2);
    rec.SlotData->SetObjectInt("resolution", "direction", 0);
  }
  rec.old_modelID = 0;
  gbit_.Clear();
  ASSERT_EQ(UpdateDeviceSlotDataOnline(dm_, 28, EN_OUT), 0);
  ASSERT_EQ(Writes(28, kDirectionAddr).size(), 1u);
  EXPECT_EQ(Writes(28, kDirectionAddr)[0].data, (Bytes{1, 0x00, 0x0F, 0x70, 0x08, 0x70, 0x17}));
}

TEST_F(SenderSettingsTest, RefusedResolutionsChangeNothing) {
  const MIO_JSONPtr before = SlotFile(28);
  const char* bad[] = {
      R"({"resolution":{"width":20000}})",       // above the record's limit
      R"({"resolution":{"height":-1}})",
      R"({"resolution":{"width":"3840"}})",      // mistyped
      R"({"resolution":7})",
      R"({"width":3840})",                       // no resolution object
  };
  for (const char* text : bad) {
    gbit_.Clear();
    MIO_JSONPtr j = Json(text);
    EXPECT_EQ(SetSenderResolution(dm_, 28, j.get()), -1) << text;
    EXPECT_TRUE(gbit_.CardCalls().empty()) << text;
    EXPECT_EQ(MIO_JSON_Compare(SlotFile(28).get(), before.get()), 1) << text;
  }
  MIO_JSONPtr good = Json(R"({"resolution":{"width":3840}})");
  EXPECT_EQ(SetSenderResolution(dm_, 28, nullptr), -1);
  EXPECT_EQ(SetSenderResolution(dm_, 61, good.get()), -1);
  EXPECT_EQ(SetSenderResolution(dm_, 20, good.get()), -1) << "a plain output card";
  EXPECT_TRUE(gbit_.CardCalls().empty());

  // A card that refuses the direction keeps the previous resolution, and so does the file.
  Refuse(kDirectionAddr, 28);
  EXPECT_EQ(SetSenderResolution(dm_, 28, good.get()), -1);
  EXPECT_EQ(dm_->SlotData[28].RecordObjectInt("resolution", "width", 0), 7680);
  EXPECT_EQ(Member(SlotFile(28).get(), "resolution", "width"), 7680);
  EXPECT_TRUE(Registers().empty()) << "no splice after a refused direction";
}

TEST_F(SenderSettingsTest, SpliceNeedsAnOutputWithASize) {
  BUSL_OutputManage* outputs = root_->OutputManage.get();
  const uint8_t first = static_cast<uint8_t>(OutputIdOfSlot(28, 0));
  outputs->PermitWrite(first);
  outputs->OutputData[first].timing.HActive = 0;
  outputs->PermitRelease(first);
  EXPECT_EQ(set_sender_splice_mode(dm_, 28), -1);
  EXPECT_TRUE(gbit_.CardCalls().empty());
  EXPECT_EQ(set_sender_splice_mode(dm_, 22), 0) << "not a 0x7B4A card: nothing to do";
  EXPECT_EQ(set_sender_splice_mode(dm_, 61), -1);
  EXPECT_TRUE(gbit_.CardCalls().empty());
}

TEST_F(SenderSettingsTest, CardModeSetGivesTheOutputsTheModesTiming) {
  BUSL_OutputManage* outputs = root_->OutputManage.get();
  const struct {
    int mode;
    uint8_t wire;
    uint16_t outWidth;
    int width;
  } cases[] = {{EN_CARD_MODE_REPLICATION, 0x55, 960, 3840},
               {EN_CARD_MODE_INDEPENDENT, 0xAA, 1920, 7680},  // independent: 7680 x 2160
               {EN_CARD_MODE_BACKUP, 0x00, 960, 3840}};
  const std::string software = dm_->SenderFlashData->SlotDir(28) + "software";
  for (const auto& c : cases) {
    gbit_.Clear();
    ASSERT_EQ(dm_->SenderFlashData->WriteSoftwareData(28, 0, 8, Bytes(8, 0xEE).data()), 0);
    ASSERT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_SET, c.mode), 0) << c.mode;
    const auto regs = Registers();
    ASSERT_EQ(regs.size(), 2u) << c.mode;
    EXPECT_EQ(regs[0].reg, kRegCardMode);
    EXPECT_EQ(regs[0].data, Bytes{c.wire});
    EXPECT_EQ(regs[0].dest, 1);
    EXPECT_EQ(regs[1].reg, kRegSplice);
    EXPECT_EQ(regs[1].data, Bytes{2}) << "four outputs side by side";
    EXPECT_EQ(TimingWrites(28), 4) << c.mode;
    EXPECT_EQ(TimingWrites(22), 0);
    // The head of the card's kept software area is cleared, the rest stays.
    Bytes kept(8);
    ASSERT_EQ(dm_->SenderFlashData->ReadSoftwareData(28, 0, 8, kept.data()), 0);
    EXPECT_EQ(kept, (Bytes{0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE})) << software;
    for (int j = 0; j < 4; ++j) {
      const uint8_t o = static_cast<uint8_t>(OutputIdOfSlot(28, j));
      uint16_t w = 0, h = 0;
      outputs->GetOutputHV(o, &w, &h);
      EXPECT_EQ(w, c.outWidth);
      EXPECT_EQ(h, 2160);
      MIO_JSONPtr out(MIO_JSON_FromFile(("./data/Output/output" + std::to_string(o) + ".json").c_str()));
      EXPECT_EQ(Member(out.get(), "cardMode"), c.mode) << o;
      EXPECT_EQ(Member(out.get(), "timing", "refreshRate"), 6000) << o;
    }
    MIO_JSONPtr file = SlotFile(28);
    EXPECT_EQ(Member(file.get(), "cardMode"), c.mode);
    EXPECT_EQ(Member(file.get(), "resolution", "width"), c.width);
    EXPECT_EQ(Member(file.get(), "resolution", "height"), 2160);
    EXPECT_EQ(Member(file.get(), "resolution", "refresh"), 6000);
  }
  // The stored mode again: the register alone.
  gbit_.Clear();
  EXPECT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_SET, EN_CARD_MODE_BACKUP), 0);
  ASSERT_EQ(Registers().size(), 1u);
  EXPECT_EQ(Registers()[0].reg, kRegCardMode);
  EXPECT_EQ(TimingWrites(28), 0);
  // A restore writes the register and the splice mode, and stores nothing.
  gbit_.Clear();
  EXPECT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_RESTORE, EN_CARD_MODE_INDEPENDENT), 0);
  ASSERT_EQ(Registers().size(), 2u);
  EXPECT_EQ(Registers()[0].data, Bytes{0xAA});
  EXPECT_EQ(Registers()[1].reg, kRegSplice);
  EXPECT_EQ(TimingWrites(28), 0);
  EXPECT_EQ(Member(SlotFile(28).get(), "cardMode"), EN_CARD_MODE_BACKUP);
}

TEST_F(SenderSettingsTest, CardModeRefusalsAndFailedWrites) {
  const struct {
    int slot, operation, mode;
  } bad[] = {{28, 2, 0}, {28, -1, 0}, {28, 0, 3}, {28, 0, -1}, {28, 1, 3}, {61, 0, 0},
             {20, 0, 0} /* no sending card */, {26, 0, 0} /* 0x7B49 has no sender id */};
  for (const auto& c : bad) {
    gbit_.Clear();
    EXPECT_EQ(func_set_sender_card_mode(dm_, c.slot, c.operation, c.mode), -1) << c.slot << "/" << c.operation << "/" << c.mode;
    EXPECT_TRUE(gbit_.CardCalls().empty());
  }
  // The card refuses the mode register: nothing further, nothing stored.
  gbit_.Clear();
  Refuse(kSenderWriteAddr, 28);
  EXPECT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_SET, EN_CARD_MODE_BACKUP), -1);
  EXPECT_EQ(TimingWrites(28), 0);
  EXPECT_EQ(Member(SlotFile(28).get(), "cardMode"), EN_CARD_MODE_INDEPENDENT);

  // An output that refuses its timing: the mode is not stored, so the next set does it all.
  Refuse(kTimingAddrV2, 28);
  EXPECT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_SET, EN_CARD_MODE_BACKUP), -1);
  EXPECT_EQ(dm_->SlotData[28].RecordInt("cardMode", -1), EN_CARD_MODE_INDEPENDENT);
  EXPECT_EQ(Member(SlotFile(28).get(), "cardMode"), EN_CARD_MODE_INDEPENDENT);
  EXPECT_EQ(Member(SlotFile(28).get(), "resolution", "width"), 7680);
  gbit_.card = nullptr;
  gbit_.Clear();
  EXPECT_EQ(func_set_sender_card_mode(dm_, 28, EN_OPR_CARD_MODE_SET, EN_CARD_MODE_BACKUP), 0);
  EXPECT_EQ(TimingWrites(28), 4);
  EXPECT_EQ(Member(SlotFile(28).get(), "cardMode"), EN_CARD_MODE_BACKUP);
}

}  // namespace

namespace {

TEST_F(SenderSettingsTest, ColourDepthOutsideItsRangeIsRefused) {
  const struct {
    int depth, result;
    Bytes wire;  // empty: nothing sent
  } cases[] = {{2, 0, {120}}, {1, 0, {90}}, {0, 0, {0}}, {3, -1, {}}, {-1, -1, {}}, {255, -1, {}}};
  for (const auto& c : cases) {
    dm_->SlotData[22].SlotData->SetInt("SenderColorDepth", 1);
    gbit_.Clear();
    EXPECT_EQ(SetSenderColorDepth(dm_, 22, c.depth), c.result) << c.depth;
    const auto regs = Registers();
    if (c.wire.empty()) {
      EXPECT_TRUE(gbit_.CardCalls().empty()) << c.depth;
      EXPECT_EQ(dm_->SlotData[22].RecordInt("SenderColorDepth", -1), 1) << c.depth;
      continue;
    }
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].reg, 0x03100109u);
    EXPECT_EQ(regs[0].data, c.wire);
    EXPECT_EQ(dm_->SlotData[22].RecordInt("SenderColorDepth", -1), c.depth);
  }
}

TEST_F(SenderSettingsTest, ToolColourDepthMapsEachValueOnItsOwn) {
  // 120 on one slot must not leak into another slot's unknown value.
  EXPECT_EQ(sync_kdt_set_sender_colordepth(dm_, 22, 120), 0);
  EXPECT_EQ(dm_->SlotData[22].RecordInt("SenderColorDepth", -1), 2);
  EXPECT_EQ(sync_kdt_set_sender_colordepth(dm_, 28, 7), 0);
  EXPECT_EQ(dm_->SlotData[28].RecordInt("SenderColorDepth", -1), 0);
  EXPECT_EQ(sync_kdt_set_sender_colordepth(dm_, 28, 90), 0);
  EXPECT_EQ(Member(SlotFile(28).get(), "SenderColorDepth"), 1);
  EXPECT_EQ(sync_kdt_set_sender_colordepth(dm_, 61, 90), -1);
  EXPECT_TRUE(Registers().empty()) << "the tool already wrote the card";
}

}  // namespace
