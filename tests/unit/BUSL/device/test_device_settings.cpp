// Genlock rate measurement and selection, the video-out enable of the sending cards, and the
// rounding helper, against a device manager whose back board has fake card links.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "BUSL/device/BUSL_BackBoardBits.h"
#include "support/DeviceManageFixture.h"

namespace {

TEST(Genlock, SyncPeriodCountsGiveTheRateInHundredthsOfAHertz) {
  const struct {
    uint32_t count;
    uint16_t rate;
  } cases[] = {
      {2083333, 6000}, {2500000, 5000}, {1000000, 12500}, {8333333, 1500},
      {999999, 0},     {8333334, 0},    {0, 0},           {2085000, 5995},
  };
  for (const auto& c : cases) EXPECT_EQ(GenlockFreqOfCount(c.count), c.rate) << c.count;
}

TEST(DeviceSettings, UpToIntByBaseRoundsUpToAMultiple) {
  const struct {
    uint8_t base;
    int value, result;
  } cases[] = {{64, 65, 128}, {64, 128, 128}, {64, 0, 0}, {1, 7, 7}, {255, 256, 510},
               // No multiple of nothing: the value stands rather than a division by zero.
               {0, 5, 5}};
  for (const auto& c : cases) EXPECT_EQ(UpToIntByBase(c.base, c.value), c.result) << int(c.base);
}

class DeviceSettingsTest : public DeviceManageFixture {
 protected:
  void SetUp() override {
    DeviceManageFixture::SetUp();
    dm_ = MakeDevice();
    gbit_.Clear();
  }
  // A present card of that model in the slot, recorded as an output-side card.
  void Card(int slot, uint16_t model) {
    BUSL_SlotManage& rec = dm_->SlotData[slot];
    {
      std::lock_guard<std::mutex> g(rec.lock);
      rec.SubCard_BaseInfo.model_id = model;
      if (rec.SlotData) rec.SlotData->SetInt("cardType", EN_OUT);
    }
    hpd_ |= 1ull << gBackBord_spec[slot].hpd_bit;
    set_hpd(hpd_);
  }
  std::vector<FakeChannel::Call> Writes(int slot) {
    std::vector<FakeChannel::Call> out;
    for (auto& c : gbit_.CardCalls())
      if (c.kind == FakeChannel::kWrite && c.rw.n_slot_id == slot) out.push_back(c);
    return out;
  }

  BUSL_DeviceManage* dm_ = nullptr;
  uint64_t hpd_ = 0;
};

TEST_F(DeviceSettingsTest, ASendingCardThatRefusesVideoOutLeavesTheOthersEnabled) {
  Card(20, 0x7B40);  // an output card: not asked
  Card(24, 0x7B46);
  Card(26, 0x7B48);
  gbit_.card = [](const FakeChannel::Call& c, uint8_t*) { return c.rw.n_slot_id == 24 ? 1 : 0; };
  EXPECT_EQ(dm_->SetDeviceVideoOutEn(1), -1);
  EXPECT_EQ(Writes(24).size(), 2u) << "one retry";
  const auto later = Writes(26);
  ASSERT_EQ(later.size(), 1u) << "the card after the refusing one is still enabled";
  EXPECT_EQ(later[0].data, Bytes{1});
  EXPECT_TRUE(Writes(20).empty());
}

TEST_F(DeviceSettingsTest, StoredWorkModeIsReadOnlyWhenItIsAMode) {
  const struct {
    const char* file;  // nullptr: no file
    uint8_t mode;
  } cases[] = {{nullptr, 0},
               {R"({"deviceId":0,"mode":1})", 1},
               {R"({"deviceId":0,"mode":0})", 0},
               {R"({"deviceId":0})", 0},
               {R"({"deviceId":0,"mode":7})", 0},
               {R"({"deviceId":0,"mode":"1"})", 0},
               {R"({"deviceId":0,"mo)", 0}};
  for (const auto& c : cases) {
    std::filesystem::remove("data/Device/deviceWorkMode.json");
    if (c.file) std::ofstream("data/Device/deviceWorkMode.json") << c.file;
    dm_->WorkMode = 9;
    EXPECT_EQ(dm_->LoadDeviceWorkMode(), 0);
    EXPECT_EQ(dm_->WorkMode.load(), c.mode) << (c.file ? c.file : "no file");
  }
}

TEST_F(DeviceSettingsTest, ExternalRateReadAndSelectionWrite) {
  uint16_t freq = 1234;
  // No answer from the register: the rate is left as it was.
  EXPECT_EQ(dm_->GetExteranlGenlockFreq(&freq), 0);
  EXPECT_EQ(freq, 1234);
  gbit_.regs[304] = {0x15, 0xCA, 0x1F, 0x00};  // 2083333
  EXPECT_EQ(dm_->GetExteranlGenlockFreq(&freq), 1);
  EXPECT_EQ(freq, 6000);

  // Input 37 is on input card 9: selection byte 10 for all 80 interfaces, then a latch.
  dm_->GenlockInfo.input_id = 37;
  gbit_.Clear();
  EXPECT_EQ(dm_->SetAUXGenlockALLSelect(1), 1);
  auto calls = gbit_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].reg, 32u);
  EXPECT_EQ(calls[0].data, Bytes(80, 10));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const auto& c) { return c.reg == 0xFF0 && c.data == Bytes{0xFF}; }));
  gbit_.Clear();
  EXPECT_EQ(dm_->SetAUXGenlockALLSelect(0), 1);
  EXPECT_EQ(gbit_.Calls().at(0).data, Bytes(80, 0));
}

}  // namespace
