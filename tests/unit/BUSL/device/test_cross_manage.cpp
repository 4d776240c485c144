// Crosspoint manager over the crosspoint driver stand-in: routes to output-card scalers, refused
// lanes, chip temperature and the crosspoint fan.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BUSL/device/BUSL_CrossManage.h"
#include "platform/CrossPointDriver.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

class CrossManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xmanageXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/sys/class/fan_class");
    std::ofstream(root_ + "/dev/cpspi") << "";
    platform::Settings s;
    s.boardRoot = root_;
    // The settings have to be in place before Init(), so that board paths resolve below the
    // temporary root.
    platform::Configure(s);
    platform::cpspi::Reset();
    cross_ = BUSL_CreateCrossManageStruct();
    cross_->Init();
  }
  void TearDown() override {
    // The manager is destroyed while its board root is still configured and present; only then are
    // the settings restored and the folder removed.
    cross_.reset();
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }
  std::string Duty() {
    // A missing file reads as an empty string, so a test that must know whether a write happened
    // has to check for the file itself.
    std::ifstream in(root_ + "/sys/class/fan_class/fan0_duty");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every sensor of chip 0 reads code: two 4-bit codes per register.
  void AllSensors(uint8_t code) {
    // Code 8 gives 8 << 4 | 8 = 0x88, the same reading in both halves. Codes must stay within 0 to
    // 15.
    platform::cpspi::SetSensorReading(0, 1, static_cast<uint8_t>(code << 4 | code));
    platform::cpspi::SetSensorReading(0, 2, static_cast<uint8_t>(code << 4 | code));
  }

  std::string root_;
  std::unique_ptr<BUSL_CrossManage> cross_;
};

}  // namespace

TEST_F(CrossManageTest, SwitchRoutesTheInputLaneToTheScalerPortOnce) {
  const auto& t = SerdesDevice;
  EXPECT_EQ(cross_->Source_Channel_Switch(0, 0, 20, 0), 1);
  EXPECT_EQ(platform::cpspi::Register(0, 1, t.SerdesOutputCard[0].dst[0]), t.SerdesInputCard[0].src0);
  EXPECT_EQ(t.SerdesOutputCard[0].dst[0], 121);  // the chip port of card 0's scaler 0
  EXPECT_EQ(t.SerdesInputCard[0].src0, 5);

  const int before = platform::cpspi::Accesses();
  // 0 also comes back from a refused or failed switch, so the access count below is what tells
  // "already in place" apart.
  EXPECT_EQ(cross_->Source_Channel_Switch(0, 0, 20, 0), 0);  // already in place
  EXPECT_EQ(platform::cpspi::Accesses(), before + 1);       // one read, no write
}

TEST_F(CrossManageTest, ARouteThatDoesNotTakeIsAFailureAndIsTriedAgainNextTime) {
  const auto& t = SerdesDevice;
  const int out = t.SerdesOutputCard[0].dst[0];
  // The register ignores writes from here on, so the route reads back unchanged and the switch
  // returns 0.
  platform::cpspi::SetRouteStuck(0, out, true);
  EXPECT_EQ(cross_->Source_Channel_Switch(0, 0, 20, 0), 0);
  EXPECT_EQ(platform::cpspi::Register(0, 1, out), 0);
  // Nothing remembers the failed route as set: once the chip takes it, it is written.
  platform::cpspi::SetRouteStuck(0, out, false);
  EXPECT_EQ(cross_->Source_Channel_Switch(0, 0, 20, 0), 1);
  EXPECT_EQ(platform::cpspi::Register(0, 1, out), t.SerdesInputCard[0].src0);
}

TEST_F(CrossManageTest, OutputCardsFromSlot40UseChip1AndTheInputsSecondLanes) {
  const auto& t = SerdesDevice;
  // Input slot 21 is entry 20; output slot 40 is card 10.
  EXPECT_EQ(cross_->Source_Channel_Switch(21, 2, 40, 7), 1);
  // Scaler 7 selects the card's eighth port, and input channel 2 of entry 20 is expected at src6
  // rather than src0.
  const int out = t.SerdesOutputCard[10].dst[7];
  EXPECT_EQ(platform::cpspi::Register(1, 1, out), t.SerdesInputCard[20].src6);
  EXPECT_TRUE(platform::cpspi::Routes(0).empty());
}

TEST_F(CrossManageTest, LanesOutsideTheTablesAreRefusedWithoutTouchingTheChips) {
  // Slot 20 has no input lanes, input channels run from 0 to 3, slots 21 and 60 hold no output
  // card, and scalers run from 0 to 15.
  struct Case {
    int in_slot, in_ch, out_slot, scaler;
  } cases[] = {{255, 0, 20, 0}, {20, 0, 20, 0}, {0, 4, 20, 0}, {0, -1, 20, 0},
               {0, 0, 21, 0},   {0, 0, 60, 0},  {0, 0, 20, 16}, {0, 0, 20, -1}};
  const int before = platform::cpspi::Accesses();
  for (const auto& c : cases)
    EXPECT_EQ(cross_->Source_Channel_Switch(c.in_slot, c.in_ch, c.out_slot, c.scaler), 0)
        << c.in_slot << " " << c.in_ch << " " << c.out_slot << " " << c.scaler;
  // An unchanged count shows that the arguments are checked before any chip register is even read.
  EXPECT_EQ(platform::cpspi::Accesses(), before);
}

TEST(CrossFan, TemperatureCodesAndDutySteps) {
  EXPECT_EQ(CrossTempFromCode(0), -45);
  EXPECT_EQ(CrossTempFromCode(6), 28);
  EXPECT_EQ(CrossTempFromCode(15), 135);
  // Code 16 lies past the last 4-bit code and yields a fixed 50 instead of reading beyond the
  // table.
  EXPECT_EQ(CrossTempFromCode(16), 50);
  // Pairs such as 9 and 10 pin a boundary from both sides. The step doesn't simply rise with
  // temperature: 9 degrees gives 3, while 10 gives 1.
  struct Case {
    int t, step;
  } cases[] = {{-45, 3}, {9, 3}, {10, 1}, {28, 3}, {43, 5}, {57, 7}, {73, 9}, {80, 10}, {81, 10}, {135, 10}};
  for (const auto& c : cases) EXPECT_EQ(CrossFanStep(c.t), c.step) << c.t;
}

TEST_F(CrossManageTest, FanDutyIsWrittenOnlyWhenTheStepChanges) {
  AllSensors(8);  // 57 degrees: 68 % -> step 7
  cross_->CrosspointTempFanHandle(0);
  EXPECT_EQ(cross_->temp, 57);
  EXPECT_EQ(Duty(), "7");

  // With the file gone, any new write would recreate it, even one with the same value.
  fs::remove(root_ + "/sys/class/fan_class/fan0_duty");
  // Register 1 still holds 0x88, so the maximum stays at code 8, 57 degrees and step 7, and
  // nothing needs writing.
  platform::cpspi::SetSensorReading(0, 2, 0x77);  // hottest sensor still code 8
  cross_->CrosspointTempFanHandle(0);
  EXPECT_FALSE(fs::exists(root_ + "/sys/class/fan_class/fan0_duty"));

  AllSensors(5);  // 5 degrees: 30 % -> step 3
  cross_->CrosspointTempFanHandle(0);
  EXPECT_EQ(cross_->temp, 5);
  EXPECT_EQ(Duty(), "3");
  EXPECT_EQ(cross_->fan_speed_set, 3);
}

TEST_F(CrossManageTest, FanSpeedIsReadFromItsBoardFile) {
  std::ofstream(root_ + "/sys/class/fan_class/fan0_speed") << "2450\n";
  // The return value only reports success; the speed itself, parsed without the newline, is left
  // in fan_speed_read.
  EXPECT_EQ(cross_->GetCrossFanSpeed(), 1);
  EXPECT_EQ(cross_->fan_speed_read, 2450);
}
