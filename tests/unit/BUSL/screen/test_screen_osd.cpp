// Screen OSD: text and picture split over the outputs they cross, the blocks and DMA sent to
// each card, hot-plug re-sends, and refusals that leave the OSD on display as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"
#include "support/FakeBKGPort.h"
#include "support/FakeChassis.h"
#include "support/FakeLayerChassis.h"

namespace {

namespace fs = std::filesystem;
using fake::U16;
using fake::U32;

// Two outputs side by side: output 0 on slot 20 and output 4 on slot 22, 1920 x 1080 each.
const char* kTwoOutputs =
    R"({"screenInterfaces":[)"
    R"({"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
    R"({"interfaceId":1,"outputId":4,"x":1920,"y":0,"width":1920,"height":1080}]})";

MIO_JSONPtr Json(const std::string& s) { return MIO_JSONPtr(MIO_JSON_Parse(s.c_str())); }

// A file that can't be opened gives an empty string, so comparisons against earlier content still
// fail properly.
std::string ReadFile(const std::string& f) {
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a real screen and its OSD against two fakes. Blocks and DMA of the OSD's split go to port_,
// while switch-off blocks and opacity go to bus_, so the tests look in both.
class ScreenOSDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings s;
    s.boardRoot = fs::current_path() / "board";
    fs::create_directories(s.boardRoot + "/tmp");
    // Settings are global, so TearDown() puts the defaults back. The board root moves the upload
    // area to board/tmp in the test's own folder, where Upload() builds its paths.
    platform::Configure(s);
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER1);
    slots_.OutputCard(22, 0x7B30, PROTOCOL_TYPE_VER1);
    auto outputs = fake::MakeOutputs(bus_, slots_);
    // Outputs 0 to 7 are the four channels of each of the two cards.
    for (uint8_t o = 0; o < 8; ++o) outputs->SetOutputIsCreate(o, 1);
    auto list = fake::MakeScreenList(bus_, slots_);
    list->peers.outputs = outputs.get();
    outputs->screens = list.get();
    root_->OutputManage = std::move(outputs);
    BUSL_ScreenListManage* l = list.get();
    root_->ScreenListManage = std::move(list);
    MIO_JSONPtr sj = Json(R"({"screenId":2,"general":{"name":"Wall"}})");
    MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":2}})");
    MIO_JSONPtr i = Json(kTwoOutputs);
    int id = -1;
    screen_ = l->CreateScreen(sj.get(), m.get(), i.get(), &id);
    ASSERT_NE(screen_, nullptr);
    ASSERT_NE(screen_->OSD, nullptr);
    chassis_.outputs[0] = {1920, 1080};
    chassis_.outputs[4] = {1920, 1080};
    // The OSD is given raw pointers to env_ and to the fonts below. Both belong to the fixture and
    // outlive the screen, because TearDown() destroys the root first.
    osd().env = &env_;
    fonts_ = busl_create_font_manage_struct();
    fonts_->arr_font_info[0].n_id = 0;
    std::snprintf(fonts_->arr_font_info[0].arr_path, 256, "%s", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    osd().fonts = fonts_.get();
    // Drops what the creation sent, so the tests count only their own requests.
    bus_.Reset();
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
    platform::Configure(platform::Settings{});
  }
  BUSL_ScreenOSDManage& osd() { return *screen_->OSD; }
  // Returns 0 when the OSD was accepted and a negative code when it was refused. Malformed JSON in
  // a test is reported here, so it can't pass for a refusal.
  int Update(const std::string& json) {
    MIO_JSONPtr j = Json(json);
    EXPECT_TRUE(j) << json;
    return screen_->UpdateScreenOSD(j.get());
  }
  std::string TextFile() const { return screen_->path + "ScreenOSD.json"; }
  std::vector<fake::BKGRequest> Blocks(int func) { return port_.Of("write", func); }
  std::string Upload(const std::string& name) const { return (fs::current_path() / "board" / "tmp" / name).string(); }

  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  FakeLayerChassis chassis_;
  fake::BKGPort port_;
  BUSL_BKGSplitEnv env_{&chassis_, &port_, nullptr};
  std::unique_ptr<font_manage_t> fonts_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenManage* screen_ = nullptr;
};

// The window runs from column 100 to 1100 and so stays inside the 1920 columns of output 0.
constexpr const char* kText =
    R"({"type":0,"enable":1,"x":100,"y":200,"width":1000,"height":64,)"
    R"("words":{"chars":"Hall A – Bühne","fontPercent":50,"fontColor":{"A":100,"R":255,"G":16,"B":1}}})";

TEST_F(ScreenOSDTest, TextInsideOneOutputGoesToThatCard) {
  ASSERT_EQ(Update(kText), 0);
  // The old text went off first, through every output of the screen.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_OSDWORD).size(), 2u);
  // Switching off is a block of 37 zero bytes, sent over bus_ and not over the port.
  for (const auto& r : bus_.Of(OUTPUTCARD_OSDWORD)) EXPECT_EQ(r.bytes, std::vector<uint8_t>(37, 0));

  // Static text in a 1000-column window: a 1024-column bitmap, 1024 / 8 x 64 bytes.
  std::vector<uint8_t> expected(1024 / 8 * 64);
  // Draws the expected bitmap with the same routine, so the test compares placement and
  // parameters, not glyph shapes. The font size 32 is 50 percent of the 64-row window.
  ASSERT_EQ(DrawFont(1024, 64, 32, L"Hall A – Bühne", expected.data(), expected.size(), 0, 100, En_LeftAlignment, 24,
                     fonts_.get()),
            0);
  auto dma = port_.Of("dmadata");
  ASSERT_EQ(dma.size(), 1u);
  EXPECT_EQ(dma[0].dma.slot_id, 20);
  EXPECT_EQ(dma[0].dma.mem_addr, 0x2000000u);
  // The DMA width counts units of 32 columns: 1024 / 32 = 32.
  EXPECT_EQ(dma[0].dma.width, 1024u >> 5);
  EXPECT_EQ(dma[0].dma.height, 64u);
  EXPECT_EQ(dma[0].channel, 1024);  // data width
  // A single card gets its data directly; the group configuration is only for text that crosses
  // cards.
  EXPECT_TRUE(port_.Of("dmacfg").empty());
  ASSERT_EQ(std::vector<uint8_t>(dma[0].dma.data, dma[0].dma.data + dma[0].dma.data_len), expected);

  auto blocks = Blocks(OUTPUTCARD_OSDWORD);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& b = blocks[0].bytes;
  ASSERT_EQ(b.size(), 37u);
  EXPECT_EQ(blocks[0].slot, 20);
  EXPECT_EQ(blocks[0].channel, 0);
  EXPECT_EQ(U32(b, 0), 1024u);
  EXPECT_EQ(U16(b, 4), 1000);
  EXPECT_EQ(U16(b, 6), 64);
  EXPECT_EQ(U32(b, 8), 0x2000000u);
  EXPECT_EQ(b[16], 128);
  EXPECT_EQ(U16(b, 17), 100);
  EXPECT_EQ(U16(b, 19), 200);
  // The right edge uses the window's 1000 columns, not the 1024 of the bitmap: 100 + 1000 = 1100.
  // The bottom is 200 + 64 = 264.
  EXPECT_EQ(U16(b, 21), 1100);
  EXPECT_EQ(U16(b, 23), 264);
  EXPECT_EQ(U32(b, 25), 0x80FF1001u);  // A x 128 / 100, R, G, B
  EXPECT_EQ(U32(b, 29) >> 24, 0u);     // no background
  EXPECT_EQ(b[33], 1);
  EXPECT_EQ(osd().word_blender_head.size(), 1u);
  EXPECT_NE(ReadFile(TextFile()).find("Hall A – Bühne"), std::string::npos);
}

// The window covers columns 1800 to 2200 and the outputs meet at 1920, so it splits into 120 and
// 280 columns. Both cards get the whole bitmap in one group transfer, and each block says where in
// it that card starts.
TEST_F(ScreenOSDTest, TextAcrossTwoCardsUsesASlotGroupAndHotPlugResends) {
  ASSERT_EQ(Update(R"({"type":0,"enable":1,"x":1800,"y":0,"width":400,"height":64,"words":{"chars":"ab","speed":3}})"),
            0);
  auto cfg = port_.Of("dmacfg");
  ASSERT_EQ(cfg.size(), 2u);
  EXPECT_EQ(cfg[0].dma.slot_id, 20);
  EXPECT_EQ(cfg[1].dma.slot_id, 22);
  EXPECT_EQ(cfg[1].dma.mem_addr, 0x2000000u);  // channel 0 of its own card
  auto group = port_.Of("group");
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0].slots, (std::vector<int>{20, 22}));
  EXPECT_EQ(port_.Of("dmagroup").size(), 1u);
  auto blocks = Blocks(OUTPUTCARD_OSDWORD);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(U16(blocks[0].bytes, 4), 120);   // 1800..1919 on the first output
  EXPECT_EQ(U16(blocks[0].bytes, 17), 1800);
  EXPECT_EQ(U16(blocks[1].bytes, 4), 280);   // the rest from column 0 of the second
  EXPECT_EQ(U16(blocks[1].bytes, 17), 0);
  EXPECT_EQ(U16(blocks[1].bytes, 12), 120);  // starting 120 columns into the bitmap
  EXPECT_EQ(U16(blocks[1].bytes, 14), 6);    // speed x 2

  port_.Reset();
  // A hot-plug is answered in two steps: the blocks are sent disabled first, and the copies kept
  // in word_blender_head, with enable set, are sent by the second call.
  ASSERT_EQ(osd().Func_ScreenHotPlugOSDHandle(), 1);
  blocks = Blocks(OUTPUTCARD_OSDWORD);
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& r : blocks) EXPECT_EQ(r.bytes[33], 0) << "hot-plug blocks go out disabled";
  ASSERT_EQ(osd().word_blender_head.size(), 2u);
  port_.Reset();
  osd().SendScreenHotPlugBlender();
  blocks = Blocks(OUTPUTCARD_OSDWORD);
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& r : blocks) EXPECT_EQ(r.bytes[33], 1) << "the kept copies switch it on";
}

// A text is shown first, then each bad request has to leave the cards, the stored file and the
// kept blocks untouched.
TEST_F(ScreenOSDTest, RefusedTextsLeaveTheShownOSDAlone) {
  ASSERT_EQ(Update(kText), 0);
  const std::string stored = ReadFile(TextFile());
  struct Case {
    const char* what;
    std::string json;
    int rc;
  };
  const std::string big(1025, 'x');
  // The codes differ by cause: -1 for missing, mistyped or out-of-range values, -2 for a text that
  // doesn't fit when isJudge is set, -3 for a text that is too long or a font that isn't there.
  // The UTF-8 rows are ordinary literals because a raw string would not turn \xC3 into a byte. C3
  // lacks its second byte, and C0 AF is an overlong slash.
  const Case cases[] = {
      {"no chars", R"({"type":0,"enable":1,"words":{"font":0}})", -1},
      {"broken UTF-8", "{\"type\":0,\"enable\":1,\"words\":{\"chars\":\"ab\xC3\"}}", -1},
      {"overlong UTF-8", "{\"type\":0,\"enable\":1,\"words\":{\"chars\":\"\xC0\xAF\"}}", -1},
      {"text too long", R"({"type":0,"enable":1,"words":{"chars":")" + big + R"("}})", -3},
      {"font size 0", R"({"type":0,"enable":1,"words":{"chars":"a","fontPercent":0}})", -1},
      {"window too high", R"({"type":0,"enable":1,"height":5000,"words":{"chars":"a"}})", -1},
      {"bitmap larger than the card's text memory", R"({"type":0,"enable":1,"width":32768,"height":1024,"words":{"chars":"a"}})", -1},
      {"no such font", R"({"type":0,"enable":1,"words":{"chars":"a","font":7}})", -3},
      {"font out of range", R"({"type":0,"enable":1,"words":{"chars":"a","font":30}})", -1},
      {"does not fit", R"({"type":0,"enable":1,"isJudge":1,"height":1000,"words":{"chars":")" + std::string(200, 'W') + R"(","fontPercent":100}})", -2},
      {"type mistyped", R"({"type":"text","words":{"chars":"a"}})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus_.Reset();
    port_.Reset();
    EXPECT_EQ(Update(c.json), c.rc);
    // Not even the switch-off of the old text may go out, so all checks have to come before the
    // first send.
    EXPECT_TRUE(bus_.requests.empty());
    EXPECT_TRUE(port_.log.empty());
    EXPECT_EQ(ReadFile(TextFile()), stored);
    EXPECT_EQ(osd().word_enable, 1);
    EXPECT_EQ(osd().word_blender_head.size(), 1u);
  }
}

// The block makes the card show its text memory, so it is withheld when the bitmap didn't get
// there. The transfer is tried once and not repeated.
TEST_F(ScreenOSDTest, RefusedDMASendsNoBlock) {
  port_.dmaDataFail = 1;
  EXPECT_EQ(Update(kText), -3);
  EXPECT_EQ(port_.Of("dmadata").size(), 1u);
  EXPECT_TRUE(Blocks(OUTPUTCARD_OSDWORD).empty());
}

TEST_F(ScreenOSDTest, PictureFromTheUploadAreaOnly) {
  // Makes a blue picture of 100 x 50 pixels whose top row is red, so the test can tell which row
  // was sent first.
  auto convert = [](const std::string& file) {
    auto r = platform::RunCommand({"/usr/bin/convert", "-size", "100x50", "xc:blue", "-fill", "red", "-draw",
                                   "rectangle 0,0 99,0", "png:" + file});
    ASSERT_EQ(r.exitStatus, 0);
  };
  fs::create_directories("elsewhere");
  convert("elsewhere/pic.png");
  // The space in the name checks that the path survives as one argument on its way to the
  // converter.
  convert(Upload("my pic.png"));
  fake::InstallDir::Write(Upload("fake.png"), "not a picture");
  // At x 1870 a picture 100 wide crosses the border at 1920, with 50 columns on each output, so
  // both cards are involved.
  const auto req = [](const std::string& file) {
    return R"({"type":1,"enable":1,"x":1870,"y":0,"width":100,"height":50,"image":{"opacity":50,"file":{"fileName":")" +
           file + R"("}}})";
  };
  // Three refusals: a real picture outside the upload area, a file there that is no picture, and a
  // name that doesn't exist.
  for (const std::string& bad : {(fs::current_path() / "elsewhere/pic.png").string(), Upload("fake.png"), Upload("none.png")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Update(req(bad)), -1);
    EXPECT_TRUE(port_.log.empty());
    EXPECT_EQ(osd().pic_enable, 0);
  }
  ASSERT_EQ(Update(req(Upload("my pic.png"))), 0);
  // An accepted upload is used up: the picture lives on under ./data/OSDImage, and image_path
  // names that copy.
  EXPECT_FALSE(fs::exists(Upload("my pic.png")));
  ASSERT_EQ(fs::path(osd().image_path).parent_path(), fs::path("./data/OSDImage"));
  EXPECT_TRUE(fs::exists(osd().image_path));
  auto cfg = port_.Of("dmacfg");
  ASSERT_EQ(cfg.size(), 2u);
  EXPECT_EQ(cfg[0].dma.mem_addr, 0x3000000u);
  EXPECT_EQ(cfg[0].dma.width, 100u);
  EXPECT_EQ(cfg[0].dma.data_len, 100u * 50 * 4);
  auto data = port_.Of("dmagroup");
  ASSERT_EQ(data.size(), 1u);
  // BGRA, top row first: the red top row comes first, blue below.
  const uint8_t* px = data[0].dma.data;
  ASSERT_NE(px, nullptr);
  // (The stored picture is a JPEG: colours are near, not exact.)
  EXPECT_GT(px[2], 200);
  EXPECT_LT(px[0], 50);
  // One row is 100 x 4 = 400 bytes, so this is the first pixel of the third row. Byte 0 is blue
  // and byte 2 is red.
  EXPECT_GT(px[400 * 2 + 0], 200);
  EXPECT_LT(px[400 * 2 + 2], 50);
  auto blocks = Blocks(OUTPUTCARD_OSDIMAGE);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].bytes.size(), 49u);
  // Opacity is sent on a scale of 64: 50 percent gives 32, and the 100 percent further down gives
  // 64.
  EXPECT_EQ(blocks[0].bytes[47], 32);  // opacity 50
  EXPECT_EQ(blocks[0].bytes[48], 1);
  EXPECT_EQ(U16(blocks[0].bytes, 24), 1870);
  EXPECT_EQ(U32(blocks[0].bytes, 28), 100u);
  auto opacity = bus_.Of(SCREEN_OSD_IMAGE_OPCITY);
  ASSERT_FALSE(opacity.empty());
  EXPECT_EQ(opacity.back().bytes, std::vector<uint8_t>{32});

  // Only the opacity changes: just the opacity goes out.
  port_.Reset();
  bus_.Reset();
  // The request names no file, so the picture already shown stays. Position and size are
  // unchanged, and nothing is sent over the port.
  ASSERT_EQ(Update(R"({"type":1,"enable":1,"x":1870,"y":0,"width":100,"height":50,"image":{"opacity":100}})"), 0);
  EXPECT_TRUE(port_.log.empty());
  ASSERT_EQ(bus_.Of(SCREEN_OSD_IMAGE_OPCITY).size(), 2u);  // one per output of the screen
  for (const auto& r : bus_.Of(SCREEN_OSD_IMAGE_OPCITY)) EXPECT_EQ(r.bytes, std::vector<uint8_t>{64});
}

// Clearing the screen has to switch the text off on the cards, in the record and in the stored
// file; with only the first two, the file would still say enabled.
TEST_F(ScreenOSDTest, ResetSwitchesBothOffAndStoresIt) {
  ASSERT_EQ(Update(kText), 0);
  bus_.Reset();
  screen_->ClearScreen();
  EXPECT_EQ(osd().word_enable, 0);
  EXPECT_FALSE(bus_.Of(OUTPUTCARD_OSDWORD).empty());
  MIO_JSONPtr j(MIO_JSON_FromFile(TextFile().c_str()));
  ASSERT_TRUE(j);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(j.get(), "enable"), 0);
}

TEST(ScreenOSDText, Utf8Conversion) {
  std::wstring w;
  EXPECT_TRUE(FUTF82WConvert("aé€😀", &w));
  // One element per character, so the last one, U+1F600, needs a wchar_t of 32 bits.
  EXPECT_EQ(w, (std::wstring{L'a', 0xE9, 0x20AC, 0x1F600}));
  // In order: a byte that can't start a character, a two-byte and a three-byte sequence cut short,
  // the surrogate U+D800, a value above U+10FFFF, and an overlong form of 0x7F.
  for (const char* bad : {"\xff", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC1\xBF"})
    EXPECT_FALSE(FUTF82WConvert(bad, &w)) << bad;
}

}  // namespace
