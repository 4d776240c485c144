// Screen picture settings: gamma and the colour block to every card of a screen (one block per
// card, 15 or 19 bytes by the card's protocol, one latch), the eight stored picture presets
// and the one in use, refused cards and bad requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenPicture.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "support/FakeChassis.h"

using fake::Bytes;
using fake::InstallDir;
using fake::Json;

namespace {

constexpr uint16_t kV1Card = 0x7B30, kV2Card = 0x7B40;

// Outputs 0..7: slot 20 (protocol 1) and slot 22 (protocol 2).
const char* kEightOutputs =
    R"({"screenInterfaces":[)"
    R"({"interfaceId":0,"outputId":0},{"interfaceId":1,"outputId":1},{"interfaceId":2,"outputId":2},)"
    R"({"interfaceId":3,"outputId":3},{"interfaceId":4,"outputId":4},{"interfaceId":5,"outputId":5},)"
    R"({"interfaceId":6,"outputId":6},{"interfaceId":7,"outputId":7}]})";

int Key(const MIO_JSON* j, const char* a, const char* b = nullptr, const char* c = nullptr) {
  const MIO_JSON* v = cJSON_GetObjectItemCaseSensitive(j, a);
  if (b) v = cJSON_GetObjectItemCaseSensitive(v, b);
  if (c) v = cJSON_GetObjectItemCaseSensitive(v, c);
  return v ? v->valueint : -9999;
}

MIO_JSONPtr FileJson(const std::string& file) { return MIO_JSONPtr(MIO_JSON_FromFile(file.c_str())); }

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    slots_.OutputCard(20, kV1Card, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(22, kV2Card, PROTOCOL_TYPE_VER2);
    auto outputs = fake::MakeOutputs(bus_, slots_);
    outputs_ = outputs.get();
    for (uint8_t o = 0; o < 8; ++o) outputs_->SetOutputIsCreate(o, 1);
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_);
    list->peers.outputs = outputs_;
    outputs_->screens = list.get();
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    MIO_JSONPtr s = Json(R"({"screenId":3,"general":{"name":"Wall"}})");
    MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":8}})");
    MIO_JSONPtr i = Json(kEightOutputs);
    int id = -1;
    screen_ = list_->CreateScreen(s.get(), m.get(), i.get(), &id);
    ASSERT_NE(screen_, nullptr);
    ASSERT_EQ(id, 3);
    bus_.Reset();
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
  }

  std::string OutputFile(int o) const { return outputs_->path + "output" + std::to_string(o) + ".json"; }
  std::string ScreenFile(const std::string& name) const { return screen_->path + name; }
  // Every file a picture setting may write, by name.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (int o = 0; o < 8; ++o) out.push_back(InstallDir::Read(OutputFile(o)));
    out.push_back(InstallDir::Read(ScreenFile("screen.json")));
    for (int k = 0; k < kImageQualityCount; ++k)
      out.push_back(InstallDir::Read(ScreenFile("ImageQuality/imagequality" + std::to_string(k) + ".json")));
    return out;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* outputs_ = nullptr;
  BUSL_ScreenListManage* list_ = nullptr;
  BUSL_ScreenManage* screen_ = nullptr;
};

}  // namespace

TEST_F(PictureTest, GammaGoesToEveryOutputRecordAndOnceToEachCard) {
  MIO_JSONPtr j = Json(R"({"gamma":{"gamma":300}})");
  EXPECT_TRUE(screen_->UpdataScreenGamma(j.get()));
  for (int o = 0; o < 8; ++o) EXPECT_EQ(Key(FileJson(OutputFile(o)).get(), "gamma", "gamma"), 300) << o;
  const auto sent = bus_.Of(SUBCARD_SLOT_SCREEN_GAMMA);
  ASSERT_EQ(sent.size(), 2u);
  const int slots[] = {20, 22};
  const uint16_t models[] = {kV1Card, kV2Card};
  const int protocols[] = {PROTOCOL_TYPE_VER1, PROTOCOL_TYPE_VER2};
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(sent[k].slot, slots[k]);
    EXPECT_EQ(sent[k].model, models[k]);
    EXPECT_EQ(sent[k].protocol, protocols[k]);
    EXPECT_EQ(sent[k].flag, Mode_MCU);
    EXPECT_EQ(sent[k].channel, 0);
    EXPECT_EQ(sent[k].bytes, Bytes({3, 300 & 0xFF, 300 >> 8}));
    EXPECT_EQ(sent[k].latchesBefore, 0);
  }
  EXPECT_EQ(bus_.latches, 1);
}

TEST_F(PictureTest, ACardThatRefusesFailsTheRequestAndTheOthersAreStillWritten) {
  struct Case {
    int refusingSlot, func;
  } cases[] = {{20, SUBCARD_SLOT_SCREEN_GAMMA}, {22, SUBCARD_SLOT_SCREEN_GAMMA},
               {20, SUBCARD_SLOT_SCREEN_CSC}, {22, SUBCARD_SLOT_SCREEN_CSC}};
  for (const auto& c : cases) {
    bus_.Reset();
    bus_.acks.clear();
    bus_.acks[{c.refusingSlot, c.func}] = ERR_F_TIMEOUT;
    MIO_JSONPtr gamma = Json(R"({"gamma":{"gamma":40}})");
    MIO_JSONPtr colour = Json(R"({"imageQuality":{"saturation":40}})");
    const bool ok = c.func == SUBCARD_SLOT_SCREEN_GAMMA ? screen_->UpdataScreenGamma(gamma.get())
                                                        : screen_->UpdateScreenImageQuality(colour.get());
    EXPECT_FALSE(ok) << c.refusingSlot << " " << c.func;
    EXPECT_EQ(bus_.Of(c.func).size(), 2u);
    EXPECT_EQ(bus_.latches, 1);
  }
}

TEST_F(PictureTest, BadGammaRequestsChangeNothing) {
  const std::vector<std::string> before = Files();
  for (const char* text : {R"({"gamma":{"gamma":65536}})", R"({"gamma":{"gamma":-1}})", R"({"gamma":{"gamma":"30"}})",
                           R"({"gamma":{"gamma":30.5}})", R"({"gamma":30})", R"({"gamma":{}})", R"({})"}) {
    MIO_JSONPtr j = Json(text);
    EXPECT_FALSE(screen_->UpdataScreenGamma(j.get())) << text;
  }
  EXPECT_FALSE(screen_->UpdataScreenGamma(nullptr));
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(bus_.latches, 0);
  EXPECT_EQ(Files(), before);
}

TEST_F(PictureTest, OnlyTheGroupsGivenAreSentTheOthersAsAllOnes) {
  MIO_JSONPtr j = Json(R"({"deviceId":0,"screenId":3,"gamma":{"gamma":7},"imageQuality":{"brightness":{"all":60,"R":61,"G":62,"B":63}}})");
  EXPECT_TRUE(screen_->UpdateScreenImageQuality(j.get()));
  const auto sent = bus_.Of(SUBCARD_SLOT_SCREEN_CSC);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].slot, 20);
  EXPECT_EQ(sent[0].bytes, Bytes({3, 60, 61, 62, 63, 0xFF, 0xFF, 255, 255, 255, 255, 0, 255, 0xFF, 0xFF}));
  EXPECT_EQ(sent[1].slot, 22);
  EXPECT_EQ(sent[1].bytes,
            Bytes({3, 0, 0, 60, 61, 62, 63, 255, 255, 255, 255, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
  for (const auto& r : sent) {
    EXPECT_EQ(r.flag, Mode_MCU);
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.latchesBefore, 0);
  }
  EXPECT_EQ(bus_.latches, 1);
  // The preset in use (mode 0, eye care 0: the first) and every output keep the new values.
  MIO_JSONPtr stored = FileJson(ScreenFile("ImageQuality/imagequality0.json"));
  EXPECT_EQ(Key(stored.get(), "imageQuality", "brightness", "G"), 62);
  EXPECT_EQ(Key(stored.get(), "imageQuality", "contrast", "all"), 50);
  for (int o = 0; o < 8; ++o) EXPECT_EQ(Key(FileJson(OutputFile(o)).get(), "imageQuality", "brightness", "B"), 63);
  // Nothing but the picture goes into the output records.
  EXPECT_EQ(Key(FileJson(OutputFile(5)).get(), "gamma", "gamma"), 100);
}

TEST_F(PictureTest, EveryGroupGivenIsSentWithANegativeHue) {
  MIO_JSONPtr j = Json(R"({"imageQuality":{"brightness":{"all":10,"R":11,"G":12,"B":13},)"
                       R"("contrast":{"all":20,"R":21,"G":22,"B":23},"saturation":30,"hue":-90,"colorTemperature":9300}})");
  EXPECT_TRUE(screen_->UpdateScreenImageQuality(j.get()));
  const auto sent = bus_.Of(SUBCARD_SLOT_SCREEN_CSC);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Bytes({3, 10, 11, 12, 13, 9300 & 0xFF, 9300 >> 8, 20, 21, 22, 23, 0, 30, 0xA6, 0xFF}));
  EXPECT_EQ(sent[1].bytes,
            Bytes({3, 0, 0, 10, 11, 12, 13, 20, 21, 22, 23, 30, 0xA6, 0xFF, 9300 & 0xFF, 9300 >> 8, 0, 0, 0}));
}

TEST_F(PictureTest, SwitchingTheModeRecallsTheStoredPreset) {
  // Mode 2 with the eye care in use (0): the fifth preset, contrast 55 and 8700 K.
  MIO_JSONPtr j = Json(R"({"imageQuality":{"imageQualityMode":2}})");
  EXPECT_TRUE(screen_->UpdateScreenImageQuality(j.get()));
  EXPECT_EQ(Key(FileJson(ScreenFile("screen.json")).get(), "usedImageQualityMode"), 2);
  const auto sent = bus_.Of(SUBCARD_SLOT_SCREEN_CSC);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Bytes({3, 50, 50, 50, 50, 8700 & 0xFF, 8700 >> 8, 55, 55, 55, 55, 0, 50, 0, 0}));
  EXPECT_EQ(screen_->UsedImageQualityIndex(), 4);

  // Eye care on top of it: the sixth.
  bus_.Reset();
  MIO_JSONPtr eye = Json(R"({"imageQuality":{"eyeCare":true}})");
  EXPECT_TRUE(screen_->UpdateScreenImageQuality(eye.get()));
  EXPECT_EQ(Key(FileJson(ScreenFile("screen.json")).get(), "usedEyeCare"), 1);
  ASSERT_EQ(bus_.Of(SUBCARD_SLOT_SCREEN_CSC).size(), 2u);
  EXPECT_EQ(bus_.Of(SUBCARD_SLOT_SCREEN_CSC)[0].bytes[5], 5000 & 0xFF);

  // A new set of outputs gets the preset in use.
  bus_.Reset();
  MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":1}})");
  MIO_JSONPtr i = Json(R"({"screenInterfaces":[{"interfaceId":0,"outputId":6}]})");
  screen_->UpdateScreenOutMode(m.get(), i.get());
  const auto after = bus_.Of(SUBCARD_SLOT_SCREEN_CSC);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].slot, 22);
  EXPECT_EQ(after[0].bytes,
            Bytes({3, 0, 0, 50, 50, 50, 50, 55, 55, 55, 55, 50, 0, 0, 5000 & 0xFF, 5000 >> 8, 0, 0, 0}));
}

TEST_F(PictureTest, NoPresetForThePairInUseSendsNothing) {
  // No preset holds mode 3 with eye care 1 any more.
  screen_->imagequality[7]->SetObjectInt("imageQuality", "imageQualityMode", 0);
  MIO_JSONPtr j = Json(R"({"imageQuality":{"imageQualityMode":3,"eyeCare":1}})");
  EXPECT_FALSE(screen_->UpdateScreenImageQuality(j.get()));
  EXPECT_TRUE(bus_.requests.empty());
  MIO_JSONPtr screen = FileJson(ScreenFile("screen.json"));
  EXPECT_EQ(Key(screen.get(), "usedImageQualityMode"), 3);
  EXPECT_EQ(Key(screen.get(), "usedEyeCare"), 1);
}

TEST_F(PictureTest, BadImageQualityRequestsChangeNothing) {
  const std::vector<std::string> before = Files();
  for (const char* text :
       {R"({"imageQuality":{"imageQualityMode":4}})", R"({"imageQuality":{"eyeCare":2}})",
        R"({"imageQuality":{"brightness":{"all":101}}})", R"({"imageQuality":{"brightness":"high"}})",
        R"({"imageQuality":{"imageQualityMode":1,"saturation":-1}})", R"({"imageQuality":{"hue":"x"}})",
        R"({"imageQuality":{"colorTemperature":999}})", R"({"imageQuality":7})", R"({"imageQuality":{}})",
        R"({"imageQuality":{"sharpness":3}})", R"({})"}) {
    MIO_JSONPtr j = Json(text);
    EXPECT_FALSE(screen_->UpdateScreenImageQuality(j.get())) << text;
  }
  EXPECT_FALSE(screen_->UpdateScreenImageQuality(nullptr));
  EXPECT_FALSE(UpdateScreenInterfaceImageQuality(*screen_, Json(R"({"gamma":{"gamma":1}})").get()));
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(Files(), before);
}

TEST_F(PictureTest, ScreenWithoutValidOutputsWritesNoCard) {
  for (uint8_t o = 0; o < 8; ++o) outputs_->SetOutputIsCreate(o, 0);
  MIO_JSONPtr g = Json(R"({"gamma":{"gamma":30}})");
  EXPECT_TRUE(screen_->UpdataScreenGamma(g.get()));
  MIO_JSONPtr q = Json(R"({"imageQuality":{"saturation":30}})");
  EXPECT_TRUE(screen_->UpdateScreenImageQuality(q.get()));
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(bus_.latches, 0);
}

TEST_F(PictureTest, ScreenOsdEntry) {
  MIO_JSONPtr j = Json(R"({"words":{"enable":1}})");
  EXPECT_EQ(screen_->UpdateScreenOSD(j.get()), -1);  // a text without "chars"
  EXPECT_EQ(screen_->UpdateScreenOSD(nullptr), -1);
  EXPECT_TRUE(bus_.requests.empty());
  screen_->OSD.reset();
  EXPECT_EQ(screen_->UpdateScreenOSD(j.get()), 0);
  EXPECT_TRUE(bus_.requests.empty());
}

TEST_F(PictureTest, ANewSetOfOutputsGetsTheStoredGamma) {
  // The screen command keeps the screen's own value; the outputs follow it.
  ASSERT_TRUE(screen_->ScreenData->SetInt("gamma", 260));
  bus_.Reset();
  MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":1}})");
  MIO_JSONPtr i = Json(R"({"screenInterfaces":[{"interfaceId":0,"outputId":6}]})");
  screen_->UpdateScreenOutMode(m.get(), i.get());
  const auto sent = bus_.Of(SUBCARD_SLOT_SCREEN_GAMMA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].slot, 22);
  EXPECT_EQ(sent[0].bytes, Bytes({3, 260 & 0xFF, 260 >> 8}));
  EXPECT_EQ(Key(FileJson(OutputFile(6)).get(), "gamma", "gamma"), 260);
  // The gamma write locks the screen itself: had the output-mode change still held the lock,
  // the call would never have come back.
}
