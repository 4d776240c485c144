// Input OSD: text and pictures drawn into the buffer not on display, the switch only after the
// whole bitmap arrived, refused packets, and bad requests that leave the OSD as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/input/BUSL_InputOSD.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"
#include "support/FakeChassis.h"

namespace {

namespace fs = std::filesystem;
constexpr char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

MIO_JSONPtr Json(const std::string& s) { return MIO_JSONPtr(MIO_JSON_Parse(s.c_str())); }

// The input card as far as the OSD goes: the OSD blocks it was sent, its OSD memory (DMA data
// lands from the set-up's address on), which buffer it shows, and packets it refuses.
struct FakeOSDCard {
  struct Write {
    FuncModel_t func;
    uint16_t ch;
    std::vector<uint8_t> data;
  };
  std::vector<Write> writes;
  std::map<uint32_t, uint8_t> memory;
  uint32_t dmaAt = 0, shown = 0;
  int refuseFrom = -1, refuseCount = 0, packets = 0;

  int operator()(FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) {
    writes.push_back({f, ch, std::vector<uint8_t>(d, d + n)});
    if (f == INPUTCARD_DMACFG) {
      InputDMACfg c;
      std::memcpy(&c, d, sizeof c);
      dmaAt = c.base_addr;
    } else if (f == INPUTCARD_DMADATA) {
      const int k = packets++;
      if (refuseFrom >= 0 && k >= refuseFrom && refuseCount > 0) {
        --refuseCount;
        return 1;
      }
      for (uint32_t i = 0; i < n; ++i) memory[dmaAt++] = d[i];
    } else if (f == INPUTCARD_OSD) {
      InputOSDCFG c;
      std::memcpy(&c, d, sizeof c);
      if (c.update) shown = c.en ? c.base_addr : 0;
    }
    return 0;
  }
  std::vector<Write> Of(FuncModel_t f) const {
    std::vector<Write> out;
    for (const Write& w : writes)
      if (w.func == f) out.push_back(w);
    return out;
  }
  InputOSDCFG LastCfg() const {
    InputOSDCFG c{};
    auto w = Of(INPUTCARD_OSD);
    if (!w.empty()) std::memcpy(&c, w.back().data.data(), sizeof c);
    return c;
  }
  std::vector<uint8_t> Read(uint32_t at, size_t n) const {
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (auto it = memory.find(at + static_cast<uint32_t>(i)); it != memory.end()) out[i] = it->second;
    return out;
  }
  void Clear() {
    writes.clear();
    packets = 0;
  }
};

// The card blocks are packed: gtest binds its arguments to references, which must not point
// at a misaligned member, so the values are compared as copies.
template <typename T>
T Copy(T v) {
  return v;
}

class InputOSDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings s;
    s.boardRoot = fs::current_path() / "board";
    fs::create_directories(s.boardRoot + "/tmp");
    platform::Configure(s);
    in_.input_source.HActive = 1920;
    in_.input_source.VActive = 1080;
    fonts_ = busl_create_font_manage_struct();
    auto set = [&](int n, const char* path) {
      fonts_->arr_font_info[n].n_id = static_cast<uint8_t>(n);
      std::snprintf(fonts_->arr_font_info[n].arr_path, 256, "%s", path);
    };
    set(3, kSans);
    set(5, "/nonexistent/font.ttf");
    fake::InstallDir::Write("./data/not-a-font.ttf", "plain text");
    set(6, "./data/not-a-font.ttf");
    osd_.Init("./data/Input/input1/OSD/", &in_);
    osd_.fonts = fonts_.get();
    osd_.write = [this](FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) { return card_(f, ch, d, n); };
  }
  void TearDown() override { platform::Configure(platform::Settings{}); }

  int Update(const std::string& json) {
    MIO_JSONPtr j = Json(json);
    EXPECT_TRUE(j) << json;
    return osd_.UpdateInputOSD(j.get(), 1);
  }
  int Judge(const std::string& json) {
    MIO_JSONPtr j = Json(json);
    return osd_.InpuOSDIsJudge(j.get());
  }
  std::string File() const { return fake::InstallDir::Read("./data/Input/input1/OSD/OSD.json"); }
  std::string Upload(const std::string& name) const { return (fs::current_path() / "board" / "tmp" / name).string(); }

  fake::InstallDir dir_;
  BUSL_InputData in_;
  std::unique_ptr<font_manage_t> fonts_;
  FakeOSDCard card_;
  BUSL_InputOSDData osd_;
};

constexpr char kText[] =
    R"({"enable":1,"type":0,"x":10,"y":20,"width":100,"height":32,"words":{"chars":"Cam A","fontSize":100,)"
    R"("fontColor":{"A":100,"R":255,"G":0,"B":0}}})";

TEST_F(InputOSDTest, TextGoesToTheHiddenBufferThenTheCardSwitches) {
  ASSERT_EQ(Update(kText), 1);
  // Interface 1 owns 0x140000..0x17FFFF: the first bitmap goes to the region start.
  const auto dma = card_.Of(INPUTCARD_DMACFG);
  ASSERT_EQ(dma.size(), 1u);
  InputDMACfg d;
  std::memcpy(&d, dma[0].data.data(), sizeof d);
  EXPECT_EQ(Copy(d.base_addr), 0x140000u);
  EXPECT_EQ(Copy(d.h_len), 100);
  EXPECT_EQ(Copy(d.h_feed), 100);
  EXPECT_EQ(Copy(d.v_len), 32);
  const auto packets = card_.Of(INPUTCARD_DMADATA);
  size_t total = 0;
  for (const auto& p : packets) {
    EXPECT_LE(p.data.size(), kInputOSDPacket);
    EXPECT_EQ(p.ch, 0);
    total += p.data.size();
  }
  EXPECT_EQ(total, 100u * 32 * 4);
  // The configuration follows the bitmap: applied once, then sent again without update.
  ASSERT_EQ(card_.writes.back().func, INPUTCARD_OSD);
  const auto cfgs = card_.Of(INPUTCARD_OSD);
  ASSERT_EQ(cfgs.size(), 2u);
  EXPECT_EQ(Copy(cfgs[0].ch), 1);
  InputOSDCFG c;
  std::memcpy(&c, cfgs[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.heigth), 32);
  EXPECT_EQ(Copy(c.weight), 100);
  EXPECT_EQ(Copy(c.x), 10);
  EXPECT_EQ(Copy(c.y), 20);
  EXPECT_EQ(Copy(c.blender_weight), 1920);
  EXPECT_EQ(Copy(c.blender_heigth), 1080);
  EXPECT_EQ(Copy(c.base_addr), 0x140000u);
  EXPECT_EQ(Copy(c.alpha), 128);
  EXPECT_EQ(Copy(c.en), 1);
  EXPECT_EQ(Copy(c.update), 1);
  EXPECT_EQ(Copy(card_.LastCfg().update), 0);
  EXPECT_EQ(card_.shown, 0x140000u);
  // Pixels: red ink at alpha 128, transparent elsewhere (no background).
  const auto bmp = card_.Read(0x140000, 100 * 32 * 4);
  int ink = 0;
  for (size_t p = 0; p < bmp.size(); p += 4) {
    if (bmp[p + 3] == 0) continue;
    ++ink;
    EXPECT_EQ(bmp[p], 0);
    EXPECT_EQ(bmp[p + 2], 255);
    EXPECT_EQ(bmp[p + 3], 128);
  }
  EXPECT_GT(ink, 50);

  // A new text goes into the other buffer; the old one stays untouched until the switch.
  card_.Clear();
  ASSERT_EQ(Update(R"({"words":{"chars":"Cam B"}})"), 1);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x160000u);
  EXPECT_EQ(card_.Read(0x140000, bmp.size()), bmp);
  EXPECT_NE(card_.Read(0x160000, bmp.size()), bmp);
  card_.Clear();
  ASSERT_EQ(Update(R"({"words":{"chars":"Cam C"}})"), 1);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x140000u);

  // Moving the overlay sends only the configuration.
  card_.Clear();
  ASSERT_EQ(Update(R"({"x":300,"y":400})"), 1);
  EXPECT_TRUE(card_.Of(INPUTCARD_DMADATA).empty());
  ASSERT_EQ(card_.Of(INPUTCARD_OSD).size(), 2u);
  EXPECT_EQ(Copy(card_.LastCfg().x), 300);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x140000u);

  // Disabling: en 0, base 0, no DMA.
  card_.Clear();
  ASSERT_EQ(Update(R"({"enable":0})"), 1);
  EXPECT_TRUE(card_.Of(INPUTCARD_DMACFG).empty());
  std::memcpy(&c, card_.Of(INPUTCARD_OSD)[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.base_addr), 0u);
  EXPECT_EQ(Copy(c.en), 0);
  EXPECT_EQ(Copy(c.update), 1);
  EXPECT_EQ(card_.shown, 0u);
}

TEST_F(InputOSDTest, ARefusedPacketLeavesTheOldBufferOnDisplay) {
  ASSERT_EQ(Update(kText), 1);
  const auto shown = card_.Read(0x140000, 100 * 32 * 4);
  // One refusal is retried and the transfer goes on.
  card_.Clear();
  card_.refuseFrom = 2;
  card_.refuseCount = 1;
  ASSERT_EQ(Update(R"({"words":{"chars":"Retry"}})"), 1);
  EXPECT_EQ(card_.shown, 0x160000u);
  // Two refusals of one packet end the transfer: no configuration, the card shows what it did.
  card_.Clear();
  card_.refuseFrom = 3;
  card_.refuseCount = 2;
  EXPECT_EQ(Update(R"({"words":{"chars":"Lost"}})"), 0);
  EXPECT_TRUE(card_.Of(INPUTCARD_OSD).empty());
  EXPECT_EQ(card_.Of(INPUTCARD_DMADATA).size(), 5u);  // packets 0-2, packet 3 twice
  EXPECT_EQ(card_.shown, 0x160000u);
  EXPECT_EQ(Copy(osd_.cfg.osd_cfg.base_addr), 0x160000u);
  // The request is kept (the next load tries again) and the next bitmap still avoids the
  // buffer on display.
  EXPECT_NE(File().find("\"Lost\""), std::string::npos);
  card_.Clear();
  ASSERT_EQ(Update(R"({"words":{"chars":"Again"}})"), 1);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x140000u);
  EXPECT_NE(card_.Read(0x140000, shown.size()), shown);
}

TEST_F(InputOSDTest, BadRequestsChangeNothing) {
  ASSERT_EQ(Update(kText), 1);
  const std::string stored = File();
  const InputOSDToFPGA cfg = osd_.cfg;
  fake::InstallDir::Write(Upload("fake.png"), "not a picture");
  fake::InstallDir::Write("./elsewhere/pic.png", "x");
  const std::string cases[] = {
      R"({"words":{"chars":"A","font":29}})",                 // no such font
      R"({"words":{"chars":"A","font":5}})",                  // font file missing
      R"({"words":{"chars":"A","font":6}})",                  // file is not a font
      R"({"words":{"chars":""}})",                            // empty text
      R"({"words":{"fontSize":0}})",                          // no font height
      R"({"width":600})",                                     // wider than a buffer
      R"({"height":5000})",                                   // outside the record's range
      R"({"words":{"fontSize":"big"}})",                      // mistyped
      R"({"words":{"chars":"\u00e9","space":-4}})",           // outside the range
      R"({"type":1,"image":{"file":{"fileName":")" + Upload("fake.png") + R"("}}})",
      R"({"type":1,"image":{"file":{"fileName":")" + (fs::current_path() / "elsewhere/pic.png").string() + R"("}}})",
      R"({"type":1,"image":{"file":{"fileName":")" + Upload("none.png") + R"("}}})",
      R"({"type":1})",                                        // a picture without a file
      R"({"type":1,"image":{"file":{"fileName":"./data/Input/input1/OSD/OSD.json"}}})",
  };
  for (const std::string& bad : cases) {
    card_.Clear();
    EXPECT_EQ(Update(bad), 0) << bad;
    EXPECT_TRUE(card_.writes.empty()) << bad;
    EXPECT_EQ(File(), stored) << bad;
    EXPECT_EQ(Copy(osd_.cfg.osd_cfg.base_addr), Copy(cfg.osd_cfg.base_addr)) << bad;
    EXPECT_EQ(osd_.word.text, "Cam A") << bad;
  }
  EXPECT_TRUE(fs::exists(Upload("fake.png")));
  // Still drawn into the next buffer afterwards.
  card_.Clear();
  ASSERT_EQ(Update(R"({"words":{"chars":"Fine"}})"), 1);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x160000u);
}

TEST_F(InputOSDTest, TextThatDoesNotFitIsJudgedAgainstTheStoredBox) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  // Font height 32 x 20 characters = 640 pixels.
  EXPECT_EQ(Judge(R"({"enable":1,"isJudge":0,"height":32,"words":{"fontSize":100,"chars":")" + twenty + "\"}}"), 0);
  EXPECT_EQ(Judge(R"({"enable":1,"isJudge":1,"height":32,"words":{"fontSize":100,"chars":")" + twenty + "\"}}"), 1);
  // Multi-byte characters count once.
  EXPECT_EQ(Judge(R"({"enable":1,"isJudge":0,"height":32,"words":{"fontSize":100,"chars":"\u00e9\u00e9\u00e9"}})"), 1);
  // A box larger than one buffer never fits, whatever isJudge says; pictures are scaled.
  EXPECT_EQ(Judge(R"({"enable":1,"isJudge":1,"width":513})"), 0);
  EXPECT_EQ(Judge(R"({"enable":1,"isJudge":1,"height":65})"), 0);
  EXPECT_EQ(Judge(R"({"enable":1,"type":1,"width":4000})"), 1);
  EXPECT_EQ(Judge(R"({"enable":0,"width":4000})"), 1);
  // A partial request keeps the stored height and font size.
  ASSERT_EQ(Update(R"({"enable":1,"isJudge":0,"height":32,"width":512,"words":{"fontSize":100,"chars":"AB"}})"), 1);
  EXPECT_EQ(Judge(R"({"words":{"chars":")" + twenty + "\"}}"), 0);
  EXPECT_EQ(Judge(R"({"words":{"chars":"ABCDEFGHIJKLMNOP"}})"), 1);
}

TEST_F(InputOSDTest, PictureComesFromTheUploadAreaScaledToOneBuffer) {
  const std::string up = Upload("logo \u00e9.png");
  auto r = platform::RunCommand({"/usr/bin/convert", "-size", "1000x100", "xc:blue", "png:" + up});
  ASSERT_EQ(r.exitStatus, 0);
  ASSERT_EQ(Update(R"({"enable":1,"type":1,"image":{"opacity":50,"file":{"fileName":")" + up + R"("}}})"), 1);
  EXPECT_FALSE(fs::exists(up));
  ASSERT_TRUE(osd_.image.name.rfind("./data/Input/input1/OSD/in_osd_", 0) == 0) << osd_.image.name;
  EXPECT_TRUE(fs::exists(osd_.image.name));
  InputOSDCFG c;
  std::memcpy(&c, card_.Of(INPUTCARD_OSD)[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.weight), 512);
  EXPECT_EQ(Copy(c.heigth), 64);
  EXPECT_EQ(Copy(c.alpha), 64);
  const auto px = card_.Read(0x140000, 4);
  EXPECT_EQ(px[0], 255);  // blue
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[3], 128);  // opaque on the card's alpha scale

  // A second picture replaces the first; only one stored picture stays.
  const std::string up2 = Upload("second.png");
  r = platform::RunCommand({"/usr/bin/convert", "-size", "20x10", "xc:red", "png:" + up2});
  ASSERT_EQ(r.exitStatus, 0);
  const std::string first = osd_.image.name;
  ASSERT_EQ(Update(R"({"image":{"file":{"fileName":")" + up2 + R"("}}})"), 1);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(Copy(card_.LastCfg().weight), 20);
  EXPECT_EQ(Copy(card_.LastCfg().base_addr), 0x160000u);

  // A picture sent with the overlay off is kept and shown once it is switched on.
  const std::string up3 = Upload("third.png");
  r = platform::RunCommand({"/usr/bin/convert", "-size", "30x10", "xc:red", "png:" + up3});
  ASSERT_EQ(r.exitStatus, 0);
  ASSERT_EQ(Update(R"({"enable":0,"image":{"file":{"fileName":")" + up3 + R"("}}})"), 1);
  EXPECT_FALSE(fs::exists(up3));
  ASSERT_TRUE(osd_.image.name.rfind("./data/Input/input1/OSD/in_osd_third", 0) == 0) << osd_.image.name;
  ASSERT_EQ(Update(R"({"enable":1})"), 1);
  EXPECT_EQ(Copy(card_.LastCfg().weight), 30);

  // Loaded again from the record after a restart: drawn from the stored picture.
  BUSL_InputOSDData again;
  again.Init("./data/Input/input1/OSD/", &in_);
  again.write = [this](FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) { return card_(f, ch, d, n); };
  card_.Clear();
  EXPECT_EQ(again.Load(1), 1);
  EXPECT_EQ(Copy(card_.LastCfg().weight), 30);
}

TEST_F(InputOSDTest, ResolutionChangeResendsOnlyTheConfiguration) {
  ASSERT_EQ(Update(kText), 1);
  card_.Clear();
  in_.input_source.HActive = 1280;
  in_.input_source.VActive = 720;
  EXPECT_EQ(osd_.ReUpdateInputOSD(), 1);
  ASSERT_EQ(card_.writes.size(), 2u);
  InputOSDCFG c;
  std::memcpy(&c, card_.writes[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.blender_weight), 1280);
  EXPECT_EQ(Copy(c.blender_heigth), 720);
  EXPECT_EQ(Copy(c.en), 1);
  EXPECT_EQ(Copy(c.update), 1);
  EXPECT_EQ(Copy(c.base_addr), 0x140000u);
  // Signal gone: the overlay is switched off until it returns.
  card_.Clear();
  in_.input_source.HActive = 0;
  in_.input_source.VActive = 0;
  EXPECT_EQ(osd_.ReUpdateInputOSD(), 1);
  std::memcpy(&c, card_.writes[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.en), 0);
  // A record that could never be drawn (its font is gone) is not switched on by a re-send.
  fake::InstallDir::Write("./data/Input/input2/OSD/OSD.json",
                          R"({"enable":1,"type":0,"width":100,"height":32,"words":{"chars":"X","fontSize":50,"font":29}})");
  BUSL_InputOSDData other;
  other.Init("./data/Input/input2/OSD/", &in_);
  other.fonts = fonts_.get();
  other.write = osd_.write;
  card_.Clear();
  EXPECT_EQ(other.Load(2), 0);
  EXPECT_TRUE(card_.writes.empty());
  in_.input_source.HActive = 1920;
  in_.input_source.VActive = 1080;
  EXPECT_EQ(other.ReUpdateInputOSD(), 1);
  ASSERT_FALSE(card_.writes.empty());
  std::memcpy(&c, card_.writes[0].data.data(), sizeof c);
  EXPECT_EQ(Copy(c.en), 0);
  // Reset: back to the defaults, saved, nothing sent.
  card_.Clear();
  osd_.ResetInputOSD();
  EXPECT_TRUE(card_.writes.empty());
  EXPECT_EQ(osd_.enable, 0);
  EXPECT_NE(File().find("\"enable\":0"), std::string::npos);
}

}  // namespace
