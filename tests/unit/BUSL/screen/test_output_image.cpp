// Output picture settings: the test pattern (mode conversion, block, slot-id retry), colour
// formats, card refusals reported as failures with the file kept, the crop and the screen it
// clears, and the EDID export file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "support/CommandRunner.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;
using fake::Bytes;
using fake::Json;

namespace {

// Runs the output manager against a fake card bus and checks what reaches the card, what is
// returned and what the stored JSON file holds. The fixture creates outputs 0 and 1 on slot 20,
// then empties the bus log so that a test sees its own traffic. Most tests call setters on out_
// and compare the logged requests with the file under ./data/Output. Return conventions differ:
// the Updata, crop and EDID calls return 1 for success and 0 for refusal, while SetTestInfo and
// Func_SetImageInfo return 0 for success.
constexpr uint16_t kPlainCard = 0x7B30;

// The fake bus, with EDID reads answered from `edid` and the slot-id allotment counted.
class EdidBus : public fake::CardBus {
 public:
  // The base class runs first, so a request is logged even when the read is made to fail. A
  // nonzero readAck skips the copy and is returned in place of the base result. A request may ask
  // for at most the 256 bytes that edid holds.
  int ReadOutputCard(pro_subcard_t* pro) override {
    const int r = fake::CardBus::ReadOutputCard(pro);
    if (pro->func_code == OUTPUTCARD_INTERFACREADEDID && readAck == 0)
      std::copy(edid.begin(), edid.begin() + pro->subcard_info.data_len, pro->subcard_info.pdata);
    return readAck ? readAck : r;
  }
  int AllotSubcardSlotID() override { return ++allotments, 0; }
  std::vector<uint8_t> edid = std::vector<uint8_t>(256, 0);
  int readAck = 0;
  int allotments = 0;
};

class OutputImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outputs_ = fake::MakeOutputs(bus_, slots_);
    out_ = outputs_.get();
    slots_.OutputCard(20, kPlainCard, PROTOCOL_TYPE_VER1);
    // Differs from kPlainCard, so the model in a request shows which of the two values it was
    // taken from.
    slots_.slots[20].dataModel = 0x7B31;  // the slot record's own model id
    ASSERT_EQ(out_->CreateOutput(0), 1);
    ASSERT_EQ(out_->CreateOutput(1), 1);
    bus_.Reset();
  }
  void TearDown() override {
    // The screen list is handed a raw pointer to the outputs, so it is destroyed first.
    screens_.reset();
    outputs_.reset();
  }
  std::string File(int o) {
    return fake::InstallDir::Read("./data/Output/output" + std::to_string(o) + ".json");
  }

  fake::InstallDir dir_;
  fake::BoardInWorkingDir board_;
  EdidBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_OutputManage> outputs_;
  std::unique_ptr<BUSL_ScreenListManage> screens_;
  BUSL_OutputManage* out_ = nullptr;
};

}  // namespace

TEST(OutputTestMode, ConvertsGroupsAndIndexesToCardModes) {
  // The high byte is a group and the low byte an index in it. Group 0 maps straight through, group
  // 1 adds the index to 0x20, so 0x0103 gives 0x23, and group 2 builds on 0x10 with 2 and 3
  // swapped, so 0x0203 gives 0x12. An index past the end of its group, or an unknown group such as
  // 3, gives 0x200.
  const struct {
    uint16_t stored, card;
  } cases[] = {{0x0000, 0x00}, {0x0007, 0x07}, {0x0008, 0x200}, {0x0100, 0x20}, {0x0103, 0x23},
               {0x0107, 0x27}, {0x0108, 0x200}, {0x0200, 0x10}, {0x0202, 0x13}, {0x0203, 0x12},
               {0x0205, 0x15}, {0x0206, 0x200}, {0x0300, 0x200}, {0xFFFF, 0x200}};
  for (const auto& c : cases)
    EXPECT_EQ(output_test_mode_convert(c.stored), c.card) << std::hex << c.stored;
}

TEST_F(OutputImageTest, TestPatternGoesToTheFpgaCountedDownAndIsNotSaved) {
  const std::string before = File(1);
  preset_test_pattern_t t;
  t.mode = 0x0203;
  t.bright = 1;
  t.grid = 9;
  t.speed = 0;
  EXPECT_EQ(out_->SetTestInfo(1, &t), 0);
  const auto sent = bus_.Of(OUTPUTCARD_INTFTESTPATTERN);
  ASSERT_EQ(sent.size(), 1u);
  // Mode 0x0203 converts to 0x12 and goes out as two bytes, low byte first. Bright 1 arrives as 2
  // and speed 0 as 3, both three minus the given value, while grid 9 passes unchanged.
  EXPECT_EQ(sent[0].bytes, Bytes({0x12, 0x00, 2, 9, 3}));
  EXPECT_EQ(sent[0].flag, Mode_FPGA);
  EXPECT_EQ(sent[0].channel, 1);
  EXPECT_EQ(sent[0].protocol, PROTOCOL_TYPE_VER1);
  EXPECT_EQ(sent[0].model, 0x7B31);
  // The record in memory keeps the mode as it was given, not the 0x12 sent to the card.
  EXPECT_EQ(out_->OutputData[1].output->GetObjectInt("testPattern", "testPattern", 0), 0x0203);
  EXPECT_EQ(File(1), before);

  // A card that reports a wrong slot id gets the slot ids again and the pattern once more.
  bus_.Reset();
  // The ack stays set, so the repeat fails too: two sends, one allotment, and the refusal is
  // returned instead of a third attempt.
  bus_.acks[{20, OUTPUTCARD_INTFTESTPATTERN}] = ERR_F_SUBCARD_SLOTIDERR;
  EXPECT_EQ(out_->SetTestInfo(1, &t), ERR_F_SUBCARD_SLOTIDERR);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFTESTPATTERN).size(), 2u);
  EXPECT_EQ(bus_.allotments, 1);

  bus_.Reset();
  EXPECT_EQ(out_->SetTestInfo(2, &t), ERR_F_IDERROR);   // not created
  EXPECT_EQ(out_->SetTestInfo(80, &t), ERR_F_IDERROR);
  EXPECT_TRUE(bus_.requests.empty());
}

TEST_F(OutputImageTest, ColourFormatPairsTheCardsLackAreRefusedBeforeTheyAreStored) {
  const std::string before = File(0);
  EXPECT_EQ(out_->UpdataOutputGeneral(Json(R"({"general":{"colorSpace":0,"sampleRate":1}})").get(), 0), 0);
  EXPECT_EQ(out_->UpdataOutputGeneral(Json(R"({"general":{"colorSpace":2}})").get(), 0), 0);
  EXPECT_EQ(File(0), before);
  EXPECT_TRUE(bus_.requests.empty());
  // The reset that follows drops whatever this call sent, so the next checks start from an empty
  // log.
  EXPECT_EQ(out_->Func_SetImageInfo(0), 0);  // the stored pair is still the good one
  bus_.Reset();

  // Depth alone is stored, not sent; a supported pair is sent.
  EXPECT_EQ(out_->UpdataOutputGeneral(Json(R"({"general":{"colorDepth":10}})").get(), 0), 1);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(out_->UpdataOutputGeneral(Json(R"({"general":{"colorSpace":1,"sampleRate":1}})").get(), 0), 1);
  // The 10 in the last byte is the depth stored by the earlier call: a colour update sends the
  // merged settings, not just the members in its own JSON.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFATTR).at(0).bytes, Bytes({0, 2, 10}));
}

TEST_F(OutputImageTest, CardRefusalFailsTheUpdateAndTheFileKeepsTheValue) {
  BUSL_OutputManage* out = out_;
  const struct Case {
    int func;
    std::function<int(const MIO_JSON*)> op;
    const char* json;
    const char* stored;
  } cases[] = {
      {OUTPUTCARD_INTFCSCCFG, [out](const MIO_JSON* j) { return out->UpdataOutputImageQuality(j, 0); },
       R"({"imageQuality":{"saturation":70}})", R"("saturation":70)"},
      {OUTPUTCARD_INTFGAMMACFG, [out](const MIO_JSON* j) { return out->UpdataOutputGamma(j, 0); },
       R"({"gamma":{"gamma":22}})", R"("gamma":{"gamma":22})"},
      {OUTPUTCARD_INTFATTR, [out](const MIO_JSON* j) { return out->UpdataOutputGeneral(j, 0); },
       R"({"general":{"colorSpace":1}})", R"("colorSpace":1)"},
      {OUTPUTCARD_INTFRESCFG, [out](const MIO_JSON* j) { return out->UpdataOutputTiming(j, 0); },
       R"({"timing":{"refreshRate":5000}})", R"("refreshRate":5000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The refusal is keyed by slot and function code, so it hits the one request this case is
    // about.
    bus_.acks[{20, c.func}] = 0x101;
    EXPECT_EQ(c.op(Json(c.json).get()), 0);
    EXPECT_NE(File(0).find(c.stored), std::string::npos);
    bus_.acks.clear();
    // The value is already in the file by now, yet the same request has to succeed once the card
    // accepts it.
    EXPECT_EQ(c.op(Json(c.json).get()), 1);
  }
  // A member of the wrong type or out of range changes nothing.
  const std::string before = File(0);
  // The snapshot was taken after the table ran, so it already holds saturation 70 and refresh rate
  // 5000.
  for (const char* bad : {R"({"imageQuality":{"saturation":"a"}})", R"({"imageQuality":{"hue":900}})"})
    EXPECT_EQ(out_->UpdataOutputImageQuality(Json(bad).get(), 0), 0) << bad;
  EXPECT_EQ(out_->UpdataOutputTiming(Json(R"({"timing":{"refreshRate":-1}})").get(), 0), 0);
  EXPECT_EQ(File(0), before);
}

TEST_F(OutputImageTest, CropIsStoredAndClearsOnlyTheScreenShowingTheOutput) {
  screens_ = fake::MakeScreenList(bus_, slots_);
  // Both directions are needed: the list looks up outputs, and the crop call finds the screen to
  // clear through out_->screens.
  screens_->peers.outputs = out_;
  out_->screens = screens_.get();
  int id = -1;
  ASSERT_NE(screens_->CreateScreen(Json(R"({"screenId":-1})").get(), Json(R"({"mosaic":{"row":1,"column":1}})").get(),
                                   Json(R"({"screenInterfaces":[{"interfaceId":0,"outputId":1}]})").get(), &id),
            nullptr);
  bus_.Reset();

  // Output 0 has no screen: stored, nothing sent.
  EXPECT_EQ(out_->SetOutputCrop(0, Json(R"({"crop":{"enable":1,"x":8,"y":4,"width":960,"height":540}})").get()), 1);
  CropData c;
  ASSERT_EQ(out_->GetOutputCrop(0, &c), 1);
  EXPECT_EQ(std::vector<int>({c.crop_en, c.crop_x, c.crop_y, c.crop_width, c.crop_height}),
            std::vector<int>({1, 8, 4, 960, 540}));
  EXPECT_NE(File(0).find(R"("crop":{"enable":1,"x":8,"y":4,"width":960,"height":540})"), std::string::npos);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(bus_.latches, 0);

  // Output 1's screen is cleared: its effect block goes out zeroed and the cards are latched.
  EXPECT_EQ(out_->SetOutputCrop(1, Json(R"({"crop":{"enable":1}})").get()), 1);
  EXPECT_FALSE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());
  EXPECT_GE(bus_.latches, 1);
  EXPECT_NE(screens_->SearchScreen(id), nullptr);  // cleared, not deleted

  bus_.Reset();
  EXPECT_EQ(out_->SetOutputCrop(2, Json(R"({"crop":{"enable":1}})").get()), 0);    // not created
  EXPECT_EQ(out_->SetOutputCrop(80, Json(R"({"crop":{"enable":1}})").get()), 0);
  // A negative width refuses the request, and the empty bus log below shows that nothing was sent
  // for it.
  EXPECT_EQ(out_->SetOutputCrop(0, Json(R"({"crop":{"width":-5}})").get()), 0);
  EXPECT_EQ(out_->SetOutputCrop(0, nullptr), 0);
  EXPECT_TRUE(bus_.requests.empty());
}

TEST_F(OutputImageTest, EdidExportWritesTheDumpOfWhatTheCardRead) {
  // A falling pattern, 255 down to 0, makes a shifted, reversed or zero-filled dump differ from
  // the expected text.
  for (int i = 0; i < 256; ++i) bus_.edid[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
  EDID_File_Info f;
  ASSERT_EQ(out_->GetOuputReadEDID(1, &f), 1);
  // Slot and interface are counted from one in the file name: output 1 is slot 20, channel 1,
  // hence 21_2.
  const std::string path = fs::current_path().string() + "/tmp/EDID_Export_output21_2.dat";
  EXPECT_STREQ(f.name, path.c_str());
  // The struct returns just the path; its data and hash stay empty, and the content is in the
  // file.
  EXPECT_EQ(f.data[0], '\0');
  EXPECT_EQ(f.hash, 0);
  EXPECT_EQ(fake::InstallDir::Read(path), EdidDumpText(bus_.edid.data()));
  const auto read = bus_.Of(OUTPUTCARD_INTERFACREADEDID);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].op, "read");
  EXPECT_EQ(read[0].flag, Mode_MCU);
  EXPECT_EQ(read[0].channel, 1);
  EXPECT_EQ(read[0].bytes.size(), 256u);

  // A failed read leaves no file of zeros behind; nor does an output without its card.
  bus_.readAck = 0x102;
  EXPECT_EQ(out_->GetOuputReadEDID(0, &f), 0);
  EXPECT_FALSE(fs::exists("./tmp/EDID_Export_output21_1.dat"));
  bus_.readAck = 0;
  // Output 2 was not created in SetUp; its file would have been named 21_3.
  EXPECT_EQ(out_->GetOuputReadEDID(2, &f), 0);
  EXPECT_EQ(out_->GetOuputReadEDID(80, &f), 0);
  EXPECT_FALSE(fs::exists("./tmp/EDID_Export_output21_3.dat"));
}
