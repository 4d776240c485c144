// Text rendering: a 512 x 64 caption (one FreeType library and face per call, as the renderer
// does), the fit check alone, a full-width scrolling line, and the screen OSD text bitmap of a
// record from the UTF-8 text.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BUSL/screen/BUSL_DrawFont.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"

namespace {

const font_manage_t& Fonts() {
  static const auto table = [] {
    auto t = busl_create_font_manage_struct();
    t->arr_font_info[0].n_id = 0;
    std::snprintf(t->arr_font_info[0].arr_path, 256, "%s", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return t;
  }();
  return *table;
}

const std::wstring kCaption = L"Hall A \u2013 B\u00fchne 3: Konzert 20:00";

void BM_DrawFont_512x64(benchmark::State& state) {
  std::vector<uint8_t> image(512 / 8 * 64);
  for (auto _ : state) {
    int rc = DrawFont(512, 64, 48, kCaption.c_str(), image.data(), image.size(), 0, 100, En_CenterAlignment, 0,
                      &Fonts());
    benchmark::DoNotOptimize(rc);
  }
  state.SetLabel(std::to_string(kCaption.size()) + " characters");
}
BENCHMARK(BM_DrawFont_512x64)->Unit(benchmark::kMicrosecond);

void BM_JudgeStr_512x64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JudgeStr(512, 64, 48, kCaption.c_str(), 0, 100, 0, &Fonts()));
}
BENCHMARK(BM_JudgeStr_512x64)->Unit(benchmark::kMicrosecond);

// The widest screen OSD bitmap: 32768 x 64 with 1024 bytes of text.
void BM_DrawFont_32768x64(benchmark::State& state) {
  std::wstring text;
  while (text.size() < 1024) text += L"Scrolling news line. ";
  text.resize(1024);
  std::vector<uint8_t> image(32768 / 8 * 64);
  for (auto _ : state)
    benchmark::DoNotOptimize(DrawFont(32768, 64, 32, text.c_str(), image.data(), image.size(), 0, 100,
                                      En_LeftAlignment, 0, &Fonts()));
}
BENCHMARK(BM_DrawFont_32768x64)->Unit(benchmark::kMillisecond);

void BM_Utf8ToWide(benchmark::State& state) {
  const std::string text = "Hall A \xE2\x80\x93 B\xC3\xBChne 3: Konzert 20:00";
  std::wstring out;
  for (auto _ : state) benchmark::DoNotOptimize(FUTF82WConvert(text.c_str(), &out));
}
BENCHMARK(BM_Utf8ToWide);

}  // namespace
