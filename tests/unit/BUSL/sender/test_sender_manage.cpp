// Sending cards: the sender list and its broadcast groups, and the register frames a screen's
// brightness, HDR and 3D send to exactly the sending cards feeding it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "support/FakeChassis.h"

using fake::InstallDir;
using fake::Json;

namespace {

constexpr uint16_t kOutCard = 0x7B40;

std::string Outputs(int from, int to) {
  std::string s = R"({"screenInterfaces":[)";
  for (int o = from; o <= to; ++o)
    s += (o > from ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(o - from) +
         R"(,"outputId":)" + std::to_string(o) + "}";
  return s + "]}";
}

struct Frame {
  int dest, dev, code;
  uint32_t reg;
  std::vector<uint8_t> data;
};

Frame Parse(const std::vector<uint8_t>& b) {
  EXPECT_GE(b.size(), 20u);
  const uint16_t len = static_cast<uint16_t>(b[16] | b[17] << 8);
  EXPECT_EQ(b.size(), len + 20u);
  uint16_t sum = 0x5555;
  for (size_t i = 2; i < 18u + len; ++i) sum = static_cast<uint16_t>(sum + b[i]);
  EXPECT_EQ(b[18 + len] | b[19 + len] << 8, sum);
  return {b[5], b[6], b[10], static_cast<uint32_t>(b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24),
          std::vector<uint8_t>(b.begin() + 18, b.begin() + 18 + len)};
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    slots_.OutputCard(20, kOutCard, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(22, 0x7B46, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(24, 0x7B4A, PROTOCOL_TYPE_VER2);
    slots_.OutputCard(30, 0x7B48, PROTOCOL_TYPE_VER1);
    auto outputs = fake::MakeOutputs(bus_, slots_);
    outputs_ = outputs.get();
    for (uint8_t o = 0; o < 48; ++o) outputs_->SetOutputIsCreate(o, 1);
    root_->OutputManage = std::move(outputs);

    senders_.env.chassis = {&bus_, &slots_};
    senders_.env.applyGroup = [this](uint8_t* g) {
      if (applyFails) return 1;
      *g = static_cast<uint8_t>(++nextGroup);
      return 0;
    };
    senders_.env.setGroup = [this](uint8_t g, const uint8_t* s, int n) {
      groups[g] = std::vector<int>(s, s + n);
      return 0;
    };
    senders_.env.reportHDR = [this](uint8_t id) { hdrReports.push_back(id); };
    senders_.env.reportBrightness = [this](uint8_t id) { briReports.push_back(id); };

    auto list = fake::MakeScreenList(bus_, slots_);
    list->peers.outputs = outputs_;
    list->peers.senders = [this] { return &senders_; };
    list->peers.hdrSupport = [this] { return hdrSupport; };
    outputs_->screens = list.get();
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    senders_.env.screens = [this] { return list_; };
    // Screen 1 on slot 22, screen 2 on slot 24, screen 3 on the output card of slot 20.
    wall_ = MakeScreen(1, 4, 7);
    led_ = MakeScreen(2, 8, 11);
    plain_ = MakeScreen(3, 0, 1);
    senders_.Init();
    senders_.UpdateSenderList();
    bus_.Reset();
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
  }
  BUSL_ScreenManage* MakeScreen(int id, int from, int to) {
    MIO_JSONPtr s = Json(R"({"screenId":)" + std::to_string(id) + "}");
    MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":)" + std::to_string(to - from + 1) + "}}");
    MIO_JSONPtr i = Json(Outputs(from, to));
    int got = -1;
    BUSL_ScreenManage* screen = list_->CreateScreen(s.get(), m.get(), i.get(), &got);
    EXPECT_NE(screen, nullptr);
    return screen;
  }
  std::vector<std::pair<int, Frame>> Frames() {
    std::vector<std::pair<int, Frame>> out;
    for (const auto& r : bus_.Of(OUTPUTCARD_SENDERWRITE)) out.push_back({r.slot, Parse(r.bytes)});
    return out;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* outputs_ = nullptr;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_SenderManage senders_;
  BUSL_ScreenManage *wall_ = nullptr, *led_ = nullptr, *plain_ = nullptr;
  int nextGroup = 0;
  bool applyFails = false;
  int hdrSupport = 1;
  std::map<int, std::vector<int>> groups;
  std::vector<int> hdrReports, briReports;
};

}  // namespace

TEST_F(SenderTest, SendersAreNumberedInSlotOrderAndGroupedByProtocol) {
  ASSERT_EQ(senders_.GetSenderNum(), 3);
  uint8_t slot = 0, id = 0;
  const int expect[3] = {22, 24, 30};
  for (uint8_t s = 0; s < 3; ++s) {
    ASSERT_EQ(senders_.SearchSlotIdFromSenderId(s, &slot), 0);
    EXPECT_EQ(slot, expect[s]);
    ASSERT_EQ(senders_.SearchSenderIdFromSlotId(slot, &id), 0);
    EXPECT_EQ(id, s);
  }
  EXPECT_EQ(senders_.SearchSlotIdFromSenderId(3, &slot), -1);
  EXPECT_EQ(senders_.SearchSenderIdFromSlotId(20, &id), -1);
  EXPECT_EQ(groups[senders_.senderGroupId], (std::vector<int>{22, 30}));
  EXPECT_EQ(groups[senders_.n_protocol2_group_id], (std::vector<int>{24}));
  EXPECT_NE(senders_.senderGroupId, senders_.n_protocol2_group_id);

  // Pulling the card of slot 22 renumbers the rest and tells each card its new number.
  slots_.slots.erase(22);
  senders_.UpdateSenderList();
  ASSERT_EQ(senders_.SearchSlotIdFromSenderId(0, &slot), 0);
  EXPECT_EQ(slot, 24);
  const auto told = bus_.Of(OUTPUTCARD_SENDERCFG);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].slot, 24);
  EXPECT_EQ(told[0].bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(told[0].protocol, PROTOCOL_TYPE_VER2);
  EXPECT_EQ(told[1].slot, 30);
  EXPECT_EQ(told[1].bytes, std::vector<uint8_t>{1});
  EXPECT_EQ(groups[senders_.senderGroupId], (std::vector<int>{30}));
}

TEST_F(SenderTest, GroupCodes) {
  const int p1 = senders_.senderGroupId, p2 = senders_.n_protocol2_group_id;
  EXPECT_EQ(senders_.GetSenderGroupCode(0), p1);
  EXPECT_EQ(senders_.GetSenderGroupCode(1), p2);
  EXPECT_EQ(senders_.GetSenderGroupCode(2), -2);
  // A lost code is applied anew and the list rebuilt so that it is bound.
  senders_.senderGroupId = 0;
  const int fresh = senders_.GetSenderGroupCode(0);
  EXPECT_GT(fresh, p2);
  EXPECT_EQ(groups[fresh], (std::vector<int>{22, 30}));
  senders_.n_protocol2_group_id = 0;
  applyFails = true;
  EXPECT_EQ(senders_.GetSenderGroupCode(1), -2);
  slots_.slots.clear();
  senders_.UpdateSenderList();
  EXPECT_EQ(senders_.GetSenderGroupCode(0), -1);
}

TEST_F(SenderTest, BrightnessGoesOnlyToTheSendingCardsOfTheScreen) {
  const struct { int level; uint8_t wire; } cases[] = {{100, 254}, {50, 127}, {1, 2}, {0, 0}};
  for (const auto& c : cases) {
    bus_.Reset();
    wall_->brightness = static_cast<uint8_t>(c.level);
    EXPECT_EQ(wall_->SetScreenBrightness(), 0);
    const auto f = Frames();
    ASSERT_EQ(f.size(), 1u) << c.level;
    EXPECT_EQ(f[0].first, 22);
    EXPECT_EQ(f[0].second.reg, 0x02000001u);
    EXPECT_EQ(f[0].second.dev, 1);
    EXPECT_EQ(f[0].second.code, 1);
    EXPECT_EQ(f[0].second.dest, 0);
    EXPECT_EQ(f[0].second.data, std::vector<uint8_t>{c.wire}) << c.level;
    EXPECT_EQ(bus_.Of(OUTPUTCARD_SENDERWRITE)[0].model, 0x7B46);
  }
  {
    MIO_JSONPtr file(MIO_JSON_FromFile((wall_->path + "screen.json").c_str()));
    const MIO_JSON* b = file ? MIO_JSON_GetObjectItem(file.get(), "brightness") : nullptr;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->valueint, 0);
  }
  led_->brightness = 10;
  EXPECT_EQ(led_->SetScreenBrightness(), 0);
  EXPECT_EQ(Frames().back().first, 24);
  EXPECT_EQ(Frames().back().second.dest, 1);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_SENDERWRITE).back().protocol, PROTOCOL_TYPE_VER2);
  bus_.Reset();
  EXPECT_EQ(plain_->SetScreenBrightness(), -1);  // an output card has no sender id
  EXPECT_TRUE(Frames().empty());
}

TEST_F(SenderTest, ScreenWithoutSendingCards) {
  MIO_JSONPtr hdr = Json(R"({"hdrEn":1})");
  slots_.slots.erase(22);
  senders_.UpdateSenderList();
  bus_.Reset();
  EXPECT_EQ(wall_->SetScreenBrightness(), -1);
  EXPECT_EQ(wall_->FuncSetPeakLight(10), -2);
  EXPECT_EQ(wall_->func_SetScreen3DMode(), 0);  // no sender: skipped
  EXPECT_TRUE(Frames().empty());
}

TEST_F(SenderTest, HDRWriteSendsTheDefaultsForKeysNotGiven) {
  MIO_JSONPtr hdr = Json(R"({"hdrEn":1})");
  EXPECT_EQ(led_->SetScreenHDRMode(hdr.get()), 0);
  const auto f = Frames();
  ASSERT_EQ(f.size(), 5u);
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expect = {
      {0x02200117, {88}}, {0x02200118, {0xE8, 0x03}}, {0x0220011A, {30}}, {0x0220012E, {15}},
      {0x02200129, {4}}};
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].first, 24);
    EXPECT_EQ(f[i].second.dev, 0);
    EXPECT_EQ(f[i].second.reg, expect[i].first);
    EXPECT_EQ(f[i].second.data, expect[i].second);
  }
  // A device without HDR support sends mode data 0 whatever was asked.
  bus_.Reset();
  hdrSupport = 0;
  MIO_JSONPtr hdr2 = Json(R"({"hdrEn":1,"hdrMode":2})");
  EXPECT_EQ(led_->SetScreenHDRMode(hdr2.get()), 0);
  EXPECT_EQ(Frames().at(0).second.data, std::vector<uint8_t>{0});
}

TEST_F(SenderTest, ThreeDFramesInOrder) {
  MIO_JSONPtr j = Json(R"({"screen3D":{"enable":1,"type":0,"LeftFirstThenRight":1,)"
                       R"("startPointLeftright":300,"Emitter":7,"delayTimeMs":1,"delayTimeUs":500}})");
  EXPECT_EQ(led_->SetScreen3DMode(j.get()), 0);
  const auto f = Frames();
  ASSERT_EQ(f.size(), 7u);
  const std::vector<std::tuple<int, uint32_t, std::vector<uint8_t>>> expect = {
      {0, 0x02000039, {168}},
      {0, 0x02000042, {40}},
      {0, 0x02000041, {100}},
      {0, 0x02000089, {0x2C, 0x01, 0, 0, 0, 0, 0, 0}},
      {0, 0x020001E3, {5, 5, 5, 5}},
      {4, 0x02000001, {7}},
      {4, 0x02000002, {0x6C, 0xDC, 0x02}}};
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].second.dev, std::get<0>(expect[i])) << i;
    EXPECT_EQ(f[i].second.reg, std::get<1>(expect[i])) << i;
    EXPECT_EQ(f[i].second.data, std::get<2>(expect[i])) << i;
  }
  // The first refused register stops the rest.
  bus_.Reset();
  int n = 0;
  bus_.answer = [&n](const fake::CardRequest&) { return ++n == 3 ? 5 : 0; };
  EXPECT_EQ(led_->func_SetScreen3DMode(), -2);
  EXPECT_EQ(Frames().size(), 3u);
  // A slot whose card is no sending card ends the operation.
  bus_.answer = nullptr;
  slots_.slots[24].model = kOutCard;
  EXPECT_EQ(led_->func_SetScreen3DMode(), -3);
}

TEST_F(SenderTest, MirrorsFromTheCardSideReachTheScreens) {
  EXPECT_EQ(senders_.UpdateHDRMode(kSenderAll, 2), 0);
  EXPECT_EQ(hdrReports, (std::vector<int>{1, 2}));  // slots 22 and 24; slot 30 feeds no screen
  EXPECT_EQ(led_->ScreenData->GetObjectInt("screenHDR", "hdrMode", 0), 2);
  EXPECT_EQ(wall_->ScreenData->GetObjectInt("screenHDR", "hdrEn", 0), 1);
  EXPECT_EQ(senders_.UpdateHDRPeakLight(1, 1200), 0);
  EXPECT_EQ(led_->ScreenData->GetObjectInt("screenHDR", "peakLight", 0), 1200);
  EXPECT_EQ(senders_.UpdateHDRLowGray(7, 3), -1);
  EXPECT_EQ(senders_.UpdateGlobalBrightness(0, 40), 0);
  EXPECT_EQ(wall_->brightness, 40);
  EXPECT_EQ(briReports, std::vector<int>{1});
  EXPECT_EQ(senders_.UpdateGlobalBrightness(2, 40), -1);  // slot 30 feeds no screen
  EXPECT_EQ(senders_.UpdateGlobalBrightness(9, 40), -1);
  EXPECT_TRUE(Frames().empty());
}

TEST(SenderFrame, LayoutAndBounds) {
  uint8_t buf[300];
  const uint8_t d = 0x5A;
  ASSERT_EQ(combination_3th(0, 3, 1, 0x03100109, &d, 1, buf), 21);
  const std::vector<uint8_t> want = {0x55, 0xAA, 0, 0, 0xFE, 3, 0, 0xFF, 0xFF, 0xFF, 1, 0,
                                     0x09, 0x01, 0x10, 0x03, 1, 0, 0x5A};
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 19), want);
  int sum = 0x5555;
  for (int i = 2; i < 19; ++i) sum += buf[i];
  EXPECT_EQ(buf[19] | buf[20] << 8, sum & 0xFFFF);
  EXPECT_EQ(combination_3th(0, 3, 1, 0, &d, 1, nullptr), 0);
  std::vector<uint8_t> big(300);
  EXPECT_EQ(combination_3th(0, 3, 1, 0, big.data(), 238, buf), 0);
  EXPECT_EQ(combination_3th(0, 3, 1, 0, big.data(), 237, buf), 257);
}
