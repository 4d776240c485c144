// Multiviewer: the tiles of a PGM window over a screen of 80 outputs (the computation alone,
// and a whole window move with its 80 tile writes, border and caption), and one caption
// (224 x 32, font opened per call as the renderer does) alone and as the whole caption update.
//
// The screen's layers do not enter: a PGM window is cut along the screen's output interfaces
// only, so a screen of 256 layers costs the same as an empty one here. The card requests go
// nowhere; the counters give the card writes of a move.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "ScreenBenchSupport.h"

namespace {

constexpr int kCaptionFont = 3;

const font_manage_t& Fonts() {
  static const auto table = [] {
    auto t = busl_create_font_manage_struct();
    t->arr_font_info[kCaptionFont].n_id = kCaptionFont;
    std::snprintf(t->arr_font_info[kCaptionFont].arr_path, 256, "%s",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return t;
  }();
  return *table;
}

int Render(int width, int rows, const std::string& text, uint8_t* bitmap, size_t len) {
  std::wstring wide;
  if (!FUTF82WConvert(text.c_str(), &wide)) return -1;
  return DrawFont(width, rows, rows, wide.c_str(), bitmap, static_cast<uint32_t>(len), kCaptionFont, 100,
                  En_CenterAlignment, 0, &Fonts());
}

// 10 x 8 outputs of 1920 x 1080; every scaled width and height truncates in a 1000 x 700
// window, so the seam alignment walks every row and column.
BUSL_MVRSource Wall80() {
  BUSL_MVRSource s;
  s.found = true;
  s.width = 10 * 1920;
  s.height = 8 * 1080;
  s.name = "Wall";
  for (int o = 0; o < 80; ++o) s.outputs.push_back({o, (o % 10) * 1920, (o / 10) * 1080, 0, 0, 1920, 1080});
  return s;
}

void BM_MVRTiles80Outputs(benchmark::State& state) {
  const BUSL_MVRSource wall = Wall80();
  size_t tiles = 0;
  for (auto _ : state) {
    auto t = BUSL_MVRComputeTiles(17, 9, 1000, 700, 3, wall);
    tiles = t.size();
    benchmark::DoNotOptimize(t.data());
  }
  state.counters["tiles"] = static_cast<double>(tiles);
}
BENCHMARK(BM_MVRTiles80Outputs)->Unit(benchmark::kMicrosecond);

class CountingBus final : public BUSL_CardBus {
 public:
  int writes = 0;
  int WriteOutputCard(pro_subcard_t*) override { return ++writes, 0; }
  int WriteOutputCardRetry(pro_subcard_t*, int) override { return ++writes, 0; }
  int ReadOutputCard(pro_subcard_t*) override { return 0; }
  int FpgaGlobalUpdate() override { return ++writes, 0; }
};

// A multiviewer over the bus, captions rendered, in the working folder.
void Prepare(BUSL_MVR_Manage& mvr, CountingBus& bus) {
  static bench_support::NullSlots slots(0x7B47);
  mvr.chassis = {&bus, &slots};
  mvr.renderCaption = Render;
  mvr.Init("./data/MVR/");
  mvr.Load();
}

// A client dragging the window: each move recomputes and sends its 80 tiles, border and
// caption, and rewrites the window file.
void BM_MVRPgmWindowMove80Outputs(benchmark::State& state) {
  bench_support::InstallTree tree("mvr");
  CountingBus bus;
  BUSL_MVR_Manage mvr;
  Prepare(mvr, bus);
  const BUSL_MVRSource wall = Wall80();
  MIO_JSONPtr create(MIO_JSON_Parse(
      R"({"windowType":1,"srcId":0,"window":{"x":17,"y":9,"width":1000,"height":700},"border":{"borderWidth":3}})"));
  int overwrite = 0;
  const int id = mvr.CreateWindow(0, create.get(), &overwrite, wall);
  if (id < 0) {
    state.SkipWithError("window not made");
    return;
  }
  int x = 17;
  for (auto _ : state) {
    x ^= 1;
    MIO_JSONPtr move(MIO_JSON_Parse(("{\"window\":{\"x\":" + std::to_string(x) + "}}").c_str()));
    bus.writes = 0;
    benchmark::DoNotOptimize(mvr.UpdateWindowGeneral(0, id, move.get()));
  }
  state.counters["card_writes"] = bus.writes;
}
BENCHMARK(BM_MVRPgmWindowMove80Outputs)->Unit(benchmark::kMicrosecond);

void BM_MVRCaptionRender224x32(benchmark::State& state) {
  std::vector<uint8_t> bitmap(224 / 8 * 32);
  const std::string name = "Kamera 12 \xE2\x80\x93 B\xC3\xBChne";
  for (auto _ : state) benchmark::DoNotOptimize(Render(224, 32, name, bitmap.data(), bitmap.size()));
}
BENCHMARK(BM_MVRCaptionRender224x32)->Unit(benchmark::kMicrosecond);

// The whole caption update of a 240 x 135 input window: geometry, render, bitmap and block
// writes, latch.
void BM_MVRCaptionUpdate(benchmark::State& state) {
  bench_support::InstallTree tree("mvr-umd");
  CountingBus bus;
  BUSL_MVR_Manage mvr;
  Prepare(mvr, bus);
  MIO_JSONPtr create(MIO_JSON_Parse(
      "{\"windowType\":0,\"srcId\":5,\"umd\":{\"umdName\":\"Kamera 12 \xE2\x80\x93 B\xC3\xBChne\"}}"));
  int overwrite = 0;
  const int id = mvr.CreateWindow(0, create.get(), &overwrite, BUSL_MVRSource{});
  BUSL_MVRWindowManage* w = id < 0 ? nullptr : mvr.SearchWindowByWindowId(0, id);
  if (!w) {
    state.SkipWithError("window not made");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mvr.UpdateWindowUMDDisplay(w, 1));
}
BENCHMARK(BM_MVRCaptionUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
