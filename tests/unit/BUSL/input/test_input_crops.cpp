// Input records and crops without cards: numbering, crops kept in pixels and rates, their files,
// and requests the records refuse leaving them as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BUSL/input/BUSL_InputManage.h"
#include "MIO/MIO_JSON.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;

namespace {

// The returned pointer owns the parsed tree. In Json(...).get() the tree lasts until the full
// expression ends, so it is valid for that one call.
MIO_JSONPtr Json(const char* text) { return MIO_JSONPtr(MIO_JSON_Parse(text)); }

// Each TEST_F starts with a new InstallDir and one created input, kId, at 1920 x 1080. CropCreate
// returns the new id and Rect reads its pixels; a second manager on the same folder shows what the
// files kept.
class InputCrops : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = BUSL_CreateInputManageStruct();
    inputs_->Init("./data/Input/");
    inputs_->SetInputIsCreatr(kId, 1);
    SetActive(1920, 1080);
  }
  void SetActive(uint16_t w, uint16_t h) {
    input_source_info_t s;
    s.timing_state = 1;
    s.HActive = w;
    s.VActive = h;
    inputs_->SourceSet(kId, &s);
  }
  size_pos_info_t Rect(int crop) {
    size_pos_info_t r;
    EXPECT_EQ(inputs_->CropSearch(kId, crop, &r), 0);
    return r;
  }
  static constexpr int kId = 81;  // slot 21, interface 1
  fake::InstallDir dir_;
  std::unique_ptr<BUSL_InputManage> inputs_;
};

TEST(InputNumbering, SlotsInterfacesAndDefaultNames) {
  struct Case { int id, slot; const char* name; };
  // The slot is not always id / 4: 79 / 4 gives the expected 19, but 80 / 4 is 20 where 21 is
  // wanted. Names count from one, so slot 19 and interface 79 % 4 = 3 read 20-4. Ids outside 0 to
  // 159 answer -1.
  const Case cases[] = {{0, 0, "input 1-1"}, {79, 19, "input 20-4"}, {80, 21, "input 22-1"},
                        {159, 59, "input 60-4"}, {160, -1, nullptr}, {-1, -1, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(BUSL_InputSlotOf(c.id), c.slot) << c.id;
    if (c.name) {
      EXPECT_EQ(BUSL_InputDefaultName(c.id), c.name) << c.id;
    }
  }
  vedio_timing_t t{};
  ASSERT_TRUE(BUSL_InputDefaultTiming(1, &t));
  const int htotal = t.HTotal, vfront = t.VFrontporch;  // packed fields: copied before use
  EXPECT_EQ((std::pair<int, int>(htotal, vfront)), (std::pair<int, int>(4000, 3)));
  EXPECT_FALSE(BUSL_InputDefaultTiming(3, &t));
}

TEST(CropRates, RatesAndPixels) {
  // Rates count in 100000ths of the full size: 960 * 100000 / 1920 = 50000.
  EXPECT_EQ(CropRate(960, 1920), 50000u);
  EXPECT_EQ(CropPixels(50000, 3840), 1920u);
  // 33333.3 is cut to 33333. Back in pixels that is 0.99999, which plain truncation would turn
  // into 0.
  EXPECT_EQ(CropRate(1, 3), 33333u);
  EXPECT_EQ(CropPixels(33333, 3), 1u);  // the 0.00005 keeps a third of 3 at 1
  EXPECT_EQ(CropPixels(250000, 1920), 1920u);  // never past the size
  EXPECT_EQ(CropRate(5, 0), 0u);
}

TEST_F(InputCrops, FollowTheResolutionAndComeBackFromTheirFiles) {
  auto req = Json(R"({"name":"Right \u00e9","x":960,"y":0,"width":960,"height":1080})");
  ASSERT_EQ(inputs_->CropCreate(req.get(), kId), 0);
  ASSERT_EQ(inputs_->CropCreate(Json(R"({"name":"All"})").get(), kId), 1);
  const std::string file = "./data/Input/input81/crop/crop0.json";
  MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(stored.get(), "x_rate"), 50000);
  EXPECT_EQ(Rect(1).h_width, 1920u);  // no rectangle given: the whole picture

  // The stored rate 50000 now stands for 1920 of 3840 pixels, so start and width double without a
  // new request.
  SetActive(3840, 2160);
  ASSERT_EQ(inputs_->CropsUpdataAll(kId), 0);
  EXPECT_EQ(Rect(0).h_start, 1920);
  EXPECT_EQ(Rect(0).h_width, 1920u);
  const size_pos_info_t whole = Rect(255);
  EXPECT_EQ((std::pair<uint32_t, int>(whole.h_width, whole.h_start)), (std::pair<uint32_t, int>(3840, 0)));

  // A restart reads both back at the size known then (none yet: 1920 x 1080).
  auto again = BUSL_CreateInputManageStruct();
  again->Init("./data/Input/");
  ASSERT_EQ(again->CropGetNums(kId), 2);
  BUSL_InputCropManage c;
  ASSERT_EQ(again->CropSearchOrder(kId, 0, &c), 0);
  EXPECT_STREQ(c.name, "Right \u00e9");
  // The start is 960 here although inputs_ holds 1920 by now: the file has the rate, and 50000 of
  // 1920 is 960.
  EXPECT_EQ((std::pair<int, uint32_t>(c.crop.h_start, c.crop.h_width)), (std::pair<int, uint32_t>(960, 960)));

  ASSERT_EQ(inputs_->CropDelete(kId, 0), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(inputs_->CropDelete(kId, 0), -1);
  EXPECT_EQ(inputs_->CropGetUnuseId(kId), 0);
}

TEST_F(InputCrops, AStartPastTheEdgeLoadsAtZero) {
  // Written before the new manager's Init, which reads the folder. 80000 of 1920 starts at 1536,
  // and 50000 gives a width of 960, so the crop would end at 2496.
  fake::InstallDir::Write("./data/Input/input81/crop/crop4.json",
                          R"({"name":"edge","cropId":4,"x_rate":80000,"y_rate":0,"h_rate":50000,"v_rate":100000})");
  fake::InstallDir::Write("./data/Input/input81/crop/crop9.json", R"({"name":"no id"})");
  fake::InstallDir::Write("./data/Input/input81/crop/notes.json", R"({"name":"x","cropId":5})");
  auto again = BUSL_CreateInputManageStruct();
  again->Init("./data/Input/");
  ASSERT_EQ(again->CropGetNums(kId), 1);  // a file without an id, or not named crop<n>, is skipped
  size_pos_info_t r;
  ASSERT_EQ(again->CropSearch(kId, 4, &r), 0);
  EXPECT_EQ(r.h_start, 1536);  // no measured size yet: nothing to hold it against
  input_source_info_t s;
  s.HActive = 1920;
  s.VActive = 1080;
  again->SourceSet(kId, &s);
  // With a measured size the crop must fit: 1536 + 960 is past 1920, so the start drops to 0 and
  // the width stays 960.
  ASSERT_EQ(again->CropsUpdataAll(kId), 0);
  ASSERT_EQ(again->CropSearch(kId, 4, &r), 0);
  EXPECT_EQ((std::pair<int, uint32_t>(r.h_start, r.h_width)), (std::pair<int, uint32_t>(0, 960)));
}

TEST_F(InputCrops, RefusedRequestsLeaveEverythingAsItWas) {
  ASSERT_EQ(inputs_->CropCreate(Json(R"({"name":"keep","x":10})").get(), kId), 0);
  const std::string file = "./data/Input/input81/crop/crop0.json";
  const std::string before = fake::InstallDir::Read(file);
  struct Case { const char* what; const char* json; int create, update; };
  // -2 stands for a wrong JSON type, -16 for a value out of bounds, such as the name of 34
  // characters. The last text is no raw string because its escape must become a single byte.
  const Case cases[] = {
      {"mistyped", R"({"x":"10"})", -2, -2},
      {"negative start", R"({"x":-1})", -16, -16},
      {"name too long", R"({"name":"0123456789012345678901234567890123"})", -16, -16},
      {"object for a number", R"({"width":{"a":1}})", -2, -2},
      {"name not UTF-8", "{\"name\":\"caf\xe9\"}", -16, -16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inputs_->CropCreate(Json(c.json).get(), kId), c.create) << c.what;
    EXPECT_EQ(inputs_->CropUpdata(Json(c.json).get(), kId, 0), c.update) << c.what;
  }
  EXPECT_EQ(inputs_->CropGetNums(kId), 1);
  EXPECT_EQ(fake::InstallDir::Read(file), before);
  // The codes tell the causes apart: -5 for no such crop, -3 for an input id past 159, -4 for a
  // valid input that was not created.
  EXPECT_EQ(inputs_->CropUpdata(Json(R"({"x":1})").get(), kId, 7), -5);
  EXPECT_EQ(inputs_->CropUpdata(Json(R"({"x":1})").get(), 160, 0), -3);
  EXPECT_EQ(inputs_->CropUpdata(Json(R"({"x":1})").get(), 3, 0), -4);  // input not created
  // CropCreate reports a missing input as 255, so a check for negative results alone would take it
  // for a crop id.
  EXPECT_EQ(inputs_->CropCreate(Json("{}").get(), 3), 255);
  EXPECT_EQ(inputs_->CropCreate(Json("{}").get(), 160), 255);
}

TEST_F(InputCrops, The256thCropIsRefused) {
  // Ids are handed out without gaps up to kInputCropIdMax inclusive. 255 is never a crop: it means
  // the whole picture to CropSearch and no free id from CropGetUnuseId.
  for (int i = 0; i <= kInputCropIdMax; ++i) ASSERT_EQ(inputs_->CropCreate(Json("{}").get(), kId), i);
  EXPECT_EQ(inputs_->CropCreate(Json("{}").get(), kId), -5);
  EXPECT_EQ(inputs_->CropGetUnuseId(kId), 255);
}

TEST_F(InputCrops, GeneralUpdatesAreCheckedBeforeAnythingChanges) {
  const auto rec = [&] { return MIO_JSONPtr(inputs_->RecordJson(kId)); };
  MIO_JSONPtr before = rec();
  EXPECT_EQ(inputs_->UpdataInputGeneral(Json(R"({"general":{"name":7}})").get(), kId), -2);
  EXPECT_EQ(inputs_->UpdataInputGeneral(Json(R"({"general":{"cscMode":999}})").get(), kId), -16);
  // An input not created answers -16 here, where CropUpdata answers -4.
  EXPECT_EQ(inputs_->UpdataInputGeneral(Json(R"({"general":{"name":"x"}})").get(), 3), -16);
  EXPECT_EQ(MIO_JSON_Compare(before.get(), rec().get()), 1);
  EXPECT_EQ(inputs_->UpdataInputGeneral(nullptr, kId), 0);
}

}  // namespace
