// The multiviewer manager against a fake card bus: what Load restores from the window files,
// the source pool, captions and card write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "support/FakeChassis.h"

namespace {

namespace fs = std::filesystem;

// Sets found because a default BUSL_MVRSource stands for a source that does not exist; outputs
// stays empty unless a test fills it.
BUSL_MVRSource Source(int width, int height, const std::string& name) {
  BUSL_MVRSource s;
  s.found = true;
  s.width = width;
  s.height = height;
  s.name = name;
  return s;
}

// Keep mvr as the last member. It holds pointers to bus and slots and a lambda over this fixture,
// and members are destroyed in reverse order, so it goes while they still exist.
class MVRManage : public ::testing::Test {
 protected:
  void SetUp() override {
    slots.present = true;
    mvr.chassis = {&bus, &slots};
    // Knows one screen, id 0, and an input for every id; anything else comes back as not found.
    // screenWidth is read at each call, so a test can change the screen after SetUp.
    mvr.readSource = [this](int type, int id) {
      if (type == kMVRWinScreen && id == 0) return Source(screenWidth, 1080, "Wall");
      if (type == kMVRWinInput) return Source(0, 0, "In " + std::to_string(id));
      return BUSL_MVRSource{};
    };
    mvr.Init("./data/MVR/");
  }

  static void WindowFile(int n, const std::string& body) {
    fake::InstallDir::Write("./data/MVR/MVR0/MVRWindow" + std::to_string(n) + ".json", body);
  }

  // Looks the source up from the same JSON that describes the window and returns CreateWindow's
  // result: the new window id, or a negative value on refusal.
  int Create(const std::string& json, int* overwrite = nullptr) {
    int ow = 0;
    auto j = fake::Json(json);
    int type = MIO_JSON_GetObjectItemInt(j.get(), "windowType");
    int src = MIO_JSON_GetObjectItemInt(j.get(), "srcId");
    return mvr.CreateWindow(0, j.get(), overwrite ? overwrite : &ow, mvr.ReadSource(type, src));
  }

  fake::InstallDir dir;
  fake::CardBus bus;
  fake::Slots slots;
  int screenWidth = 3840;
  BUSL_MVR_Manage mvr;
};

// The limit is 32 bytes, not characters. accents has 1 + 20 * 2 = 41 bytes; 15 accents end at byte
// 31 and a sixteenth would need 33, so 31 remain. cjk keeps 10 characters, 30 bytes, since the
// eleventh would also end at 33.
TEST(MVRCaption, CutsAtACharacterBoundary) {
  std::string accents = "a", cjk;
  for (int i = 0; i < 20; ++i) accents += "\xc3\xa9";  // two bytes each
  for (int i = 0; i < 12; ++i) cjk += "\xe4\xb8\xad";    // three bytes each
  const struct {
    std::string name, caption;
  } cases[] = {
      {"Cam 1", "Cam 1"},
      {"", ""},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(40, 'x'), std::string(32, 'x')},
      {accents, accents.substr(0, 31)},
      {cjk, cjk.substr(0, 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(BUSL_MVRCaptionText(c.name), c.caption) << c.name;
}

TEST_F(MVRManage, LoadRestoresOnlyWindowsTheCardCanShow) {
  // 0: input; 1: PGM of an existing screen; 2: PGM of a missing screen; 3: id 45 (beyond the
  // card); 4: type 2; 5: second file of id 0.
  WindowFile(0, R"({"windowId":0,"windowType":0,"srcId":3,"window":{"x":10,"y":20,"width":240,"height":135}})");
  WindowFile(1, R"({"windowId":1,"windowType":1,"srcId":0,"window":{"x":0,"y":0,"width":480,"height":270}})");
  WindowFile(2, R"({"windowId":2,"windowType":1,"srcId":7})");
  WindowFile(3, R"({"windowId":45,"windowType":0,"srcId":4})");
  WindowFile(4, R"({"windowId":4,"windowType":2,"srcId":0})");
  WindowFile(5, R"({"windowId":0,"windowType":0,"srcId":5})");
  mvr.Load();
  std::vector<int> ids;
  for (auto& w : mvr.MVRData[0].pMVRWindowList) ids.push_back(w->window_id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
  for (int n = 0; n < 6; ++n) EXPECT_TRUE(fs::exists("./data/MVR/MVR0/MVRWindow" + std::to_string(n) + ".json"));
  auto inputs = bus.Of(MVR_INPUT_WINDOW);
  ASSERT_EQ(inputs.size(), 1u);
  // 3 is the srcId, and 10 and 20 are x and y, low byte first. Files 3 and 5 describe input
  // windows too, so a second request would mean a refused one reached the card.
  EXPECT_EQ(inputs[0].bytes, fake::Bytes({1, 3, 10, 0, 20, 0}));
  EXPECT_EQ(inputs[0].slot, 60);
  EXPECT_EQ(inputs[0].flag, Mode_MCU);
  EXPECT_EQ(bus.Of(MVR_BOARDER_CONFIG).size(), 2u);
}

TEST_F(MVRManage, NinthInputWindowIsRefusedAtLoadAndAtCreation) {
  for (int n = 0; n < 9; ++n)
    WindowFile(n, R"({"windowId":)" + std::to_string(n) + R"(,"windowType":0,"srcId":)" + std::to_string(n) + "}");
  mvr.Load();
  EXPECT_EQ(mvr.MVRData[0].pMVRWindowList.size(), 8u);
  // Load leaves the ninth file in place, so it is removed here; otherwise the check after Create
  // could not tell whether the refused creation wrote one.
  fs::remove("./data/MVR/MVR0/MVRWindow8.json");
  EXPECT_EQ(Create(R"({"windowType":0,"srcId":20})"), -1);
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow8.json"));
  // A deleted window gives its source back.
  EXPECT_EQ(mvr.DeleteWindow(0, 2), 0);
  // Window 2 gave back both its id and its place among the eight sources, so the new window gets
  // id 2 and its request goes out on channel 2.
  EXPECT_EQ(Create(R"({"windowType":0,"srcId":20})"), 2);
  EXPECT_EQ(bus.Of(MVR_INPUT_WINDOW).back().channel, 2);
}

TEST_F(MVRManage, WindowIdsStopAtTheCardLimit) {
  // Every source is found here and the windows are of type 1, so neither an unknown source nor the
  // limit of eight input windows can stop the loop before the ids run out.
  mvr.readSource = [](int, int) { return Source(1920, 1080, "S"); };
  mvr.Load();
  for (int n = 0; n < kMvrWindowIdLimit; ++n)
    ASSERT_EQ(Create(R"({"windowType":1,"srcId":)" + std::to_string(n) + "}"), n);
  bus.requests.clear();
  EXPECT_EQ(Create(R"({"windowType":1,"srcId":50})"), -1);
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow40.json"));
  EXPECT_TRUE(bus.requests.empty());
}

TEST_F(MVRManage, PgmWindowOfAScreenWithoutWidthIsNotMade) {
  mvr.Load();
  screenWidth = 0;
  EXPECT_EQ(Create(R"({"windowType":1,"srcId":0})"), -1);
  EXPECT_EQ(Create(R"({"windowType":2,"srcId":0})"), -2);
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow0.json"));
  EXPECT_TRUE(bus.requests.empty());
}

TEST_F(MVRManage, EnableTakesOnlyZeroOrOne) {
  EXPECT_EQ(mvr.SetEnable(1), 0);
  const std::string file = fake::InstallDir::Read("./data/MVR/MVREnable.json");
  EXPECT_EQ(mvr.SetEnable(2), -1);
  EXPECT_EQ(mvr.SetEnable(-1), -1);
  EXPECT_EQ(fake::InstallDir::Read("./data/MVR/MVREnable.json"), file);
}

// A 2x1 screen of two 1920x1080 outputs in a 480x270 window without border: two tiles of
// 240x270, the second at x + 240.
TEST(MVRTiles, TwoOutputsSideBySide) {
  BUSL_MVRSource s = Source(3840, 1080, "Wall");
  // The wall is 3840 wide and the window 480, a ratio of 8, so an output of 1920 becomes 240 wide
  // and the second tile starts at 100 + 240 = 340.
  s.outputs = {{0, 0, 0, 0, 0, 1920, 1080}, {1, 1920, 0, 0, 0, 1920, 1080}};
  auto tiles = BUSL_MVRComputeTiles(100, 50, 480, 270, 0, s);
  ASSERT_EQ(tiles.size(), 2u);
  auto u16 = [](const BUSL_MVRTile& t, int off) { return t.block[off] | t.block[off + 1] << 8; };
  // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24
  // would not fit.
  auto u32 = [](const BUSL_MVRTile& t, int off) {
    return uint32_t(t.block[off]) | uint32_t(t.block[off + 1]) << 8 | uint32_t(t.block[off + 2]) << 16 |
           uint32_t(t.block[off + 3]) << 24;
  };
  EXPECT_EQ((std::vector<int>{u16(tiles[0], 16), u16(tiles[0], 18), u16(tiles[0], 20), u16(tiles[0], 22)}),
            (std::vector<int>{100, 50, 240, 270}));
  EXPECT_EQ(u16(tiles[1], 16), 340);
  EXPECT_EQ(u16(tiles[1], 12), 1920);
  // Scale steps have 13 fraction bits and run from first to last pixel, hence the minus one on
  // both sides: 3839 * 8192 / 479 gives 65655, and 1079 * 8192 / 269 gives 32859.
  EXPECT_EQ(u32(tiles[1], 28), uint32_t((3840 - 1) << 13) / 479);
  EXPECT_EQ(u32(tiles[1], 32), uint32_t((1080 - 1) << 13) / 269);
  EXPECT_EQ(u32(tiles[1], 40), 0xD00000u);
  EXPECT_EQ(tiles[1].block[44], 1);
}

// Scaled widths that truncate leave no gap: each right neighbour starts at its neighbour's end;
// an inner size of 1 or a border of half the window leaves the tiles off instead of dividing
// by zero.
TEST(MVRTiles, SeamsAndDegenerateSizes) {
  BUSL_MVRSource s = Source(3000, 1000, "Odd");
  s.outputs = {{0, 0, 0, 0, 0, 1000, 1000}, {1, 1000, 0, 0, 0, 1000, 1000}, {2, 2000, 0, 0, 0, 1000, 1000}};
  auto tiles = BUSL_MVRComputeTiles(0, 0, 301, 100, 0, s);
  ASSERT_EQ(tiles.size(), 3u);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(tiles[i].mvr_x, tiles[i - 1].mvr_x_end) << i;
  // The scale divides by the inner size less one: 3 - 2 * 1 = 1 gives a divisor of 0, 100 - 2 * 50
  // leaves no inner width, and a window of width 0 has none either.
  for (const auto& [w, border] : {std::pair{3, 1}, std::pair{100, 50}, std::pair{0, 0}}) {
    for (const auto& t : BUSL_MVRComputeTiles(0, 0, w, 100, border, s))
      EXPECT_EQ(t.block[44], 0) << w << " " << border;
  }
  BUSL_MVRSource empty = s;
  empty.width = 0;
  for (const auto& t : BUSL_MVRComputeTiles(0, 0, 300, 100, 0, empty)) EXPECT_EQ(t.block[44], 0);
}

TEST_F(MVRManage, PgmWindowSendsItsTilesAndZeroesThemOnDelete) {
  BUSL_MVRSource wall = Source(3840, 1080, "Wall");
  wall.outputs = {{0, 0, 0, 0, 0, 1920, 1080}, {5, 1920, 0, 0, 0, 1920, 1080}};
  mvr.readSource = [wall](int, int) { return wall; };
  mvr.Load();
  const int id = Create(R"({"windowType":1,"srcId":0,"window":{"x":0,"y":0,"width":480,"height":270}})");
  ASSERT_EQ(id, 0);
  auto tiles = bus.Of(OUTPUTCARD_MVRINFO);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(std::make_pair(tiles[1].slot, tiles[1].channel), std::make_pair(22, 1));
  EXPECT_EQ(tiles[1].flag, Mode_FPGA);
  bus.requests.clear();
  ASSERT_EQ(mvr.DeleteWindow(0, id), 0);
  tiles = bus.Of(OUTPUTCARD_MVRINFO);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(tiles[0].bytes.begin(), tiles[0].bytes.begin() + 45), std::vector<uint8_t>(45, 0));
  EXPECT_EQ(tiles[0].bytes[47], 1);  // the reconfigure flag stays
}

TEST(MVRStoredCaption, PixelsArePackedEightToAByteFirstPixelLowest) {
  fake::InstallDir dir;
  fs::create_directories("./data/umddata");
  const std::string file = "./data/umddata/0_1.dta";
  // Ten pixels, one byte each, where any nonzero value counts as set. Pixels 0 and 7 give 0x01 +
  // 0x80 = 0x81; pixel 9 is bit 1 of the next byte, 0x02. Rows are not padded to whole bytes. The
  // length is explicit because the data holds zero bytes.
  fake::InstallDir::Write(file, std::string("\x01\0\0\0\0\0\0\x02\0\x05", 10));
  std::vector<uint8_t> packed;
  EXPECT_EQ(BUSL_MVRReadUmdData(file, 5, 2, &packed), 0);
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x81, 0x02}));
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // that way would hang the test.
  mkfifo("./data/umddata/0_2.dta", 0600);
  const struct {
    std::string file;
    int w, h, result;
  } refused[] = {
      {file, 3, 3, -1},                       // size differs from width x height
      {file, 0, 10, -1},
      {file, 200, 200, -1},                   // 40000 pixels: beyond the bitmap
      {"./data/umddata/0_9.dta", 5, 2, 1},    // no file: nothing to do
      {"./data/umddata/0_2.dta", 5, 2, -1},   // not a regular file, and no wait on it
  };
  for (const auto& c : refused) EXPECT_EQ(BUSL_MVRReadUmdData(c.file, c.w, c.h, &packed), c.result) << c.w;
}

TEST_F(MVRManage, StoredCaptionIsReadOnlyWhenTheWindowAsksForIt) {
  mvr.Load();
  ASSERT_EQ(Create(R"({"windowType":0,"srcId":7})"), 0);
  fs::create_directories("./data/umddata");
  fake::InstallDir::Write("./data/umddata/0_0.dta", std::string(16, '\x01'));
  EXPECT_EQ(mvr.UpdateMvrWindow4InputId(0, 7), 1) << "window.umdEnable is 0";
  BUSL_MVRWindowManage* w = mvr.SearchWindowByWindowId(0, 0);
  ASSERT_TRUE(w->WindowData->SetObjectInt("window", "umdEnable", 1));
  // 8 x 2 matches the 16 bytes written above; the reader refuses a file of another size.
  ASSERT_TRUE(w->WindowData->SetObject3Int("window", "image", "width", 8));
  ASSERT_TRUE(w->WindowData->SetObject3Int("window", "image", "height", 2));
  bus.requests.clear();
  EXPECT_EQ(mvr.UpdateMvrWindow4InputId(0, 7), 0);
  EXPECT_TRUE(bus.requests.empty()) << "no card request carries a stored caption";
  // Input 8 has no window here, and index 1 has none for input 7: both are errors, unlike the 1
  // returned for a disabled caption.
  EXPECT_EQ(mvr.UpdateMvrWindow4InputId(0, 8), -1);
  EXPECT_EQ(mvr.UpdateMvrWindow4InputId(1, 7), -1);
}

}  // namespace
