// Split and register-block computation of one layer change over 1, 16 and 80 outputs, against
// the card-write time the same change costs on the channel.
//
// The chassis is an in-process stand-in that only counts requests, so the time measured is the
// computation (cut, allocation, blocks, crosspoint bookkeeping). The counters give the card
// writes of the whole change (old blocks zeroed, new blocks, blends, two latches of two
// register writes each) and the share the computation takes of their channel time at 900 us
// per write.
#include <chrono>

#include <benchmark/benchmark.h>

#include "support/FakeLayerChassis.h"
#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"

namespace {

constexpr double kWriteUs = 900.0;

class CountingChassis : public FakeLayerChassis {
 public:
  int count = 0;
  int WriteOutputCard(pro_subcard_t*) override {
    ++count;
    return 0;
  }
};

// A screen of `outputs` outputs (4 per card, cards side by side, 1920 x 1080 each) and a 4K
// layer covering all of them (one output: a single-link 1:1 layer).
void BM_LayerChange(benchmark::State& state) {
  const int outputs = static_cast<int>(state.range(0));
  CountingChassis chassis;
  FixtureScreen screen(chassis);
  const int cols = outputs == 1 ? 1 : 4;
  const int rows = outputs / cols;
  for (int o = 0; o < outputs; ++o) screen.AddOutput(o, (o % cols) * 1920, (o / cols) * 1080);
  screen.width = cols * 1920;
  screen.height = rows * 1080;
  const bool fourK = outputs > 1;
  chassis.inputs[0] = {1, fourK ? 3840 : 1920, fourK ? 2160 : 1080, fourK ? LINK_4K : SINGLE_LINK, 0, {}};

  auto scene = BUSL_CreateScenePlayManageStruct();
  scene->Init("./", &screen, 0);
  auto layer = BUSL_CreateLayerManageStruct();
  layer->pintf_head = ZListClassCreateSimple();
  layer->pFatherScenePlay = scene.get();
  layer->LayerAttr.src_type = SOURCE_INPUT;
  layer->LayerAttr.src_id = 0;
  layer->LayerAttr.crop_id = 255;
  layer->LayerAttr.window = {screen.width - 7, screen.height - 5, 3, 2};

  // Place it once; every iteration then moves it by a pixel and back (a client's drag).
  CalcPara(&screen, layer.get(), 1, 0, LAYER_IN_PGM);
  int writes = 0, entries = 0;
  double computeUs = 0;
  int64_t n = 0;
  for (auto _ : state) {
    layer->LayerAttr.window.h_start ^= 1;
    chassis.count = 0;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(CalcPara(&screen, layer.get(), 1, 0, LAYER_IN_PGM));
    computeUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    entries = layer->pintf_head->count.load();
    writes = chassis.count;
    ++n;
  }
  // The whole change on the cards: this call's blocks (zeroed old + new), the blends and two
  // latches of two register writes each.
  const int changeWrites = writes + entries + 4;
  const double changeUs = changeWrites * kWriteUs;
  state.counters["scalers"] = entries;
  state.counters["card_writes"] = changeWrites;
  state.counters["write_ms"] = changeUs / 1000.0;
  state.counters["compute_us"] = n ? computeUs / static_cast<double>(n) : 0;
  state.counters["share_pct"] = n ? 100.0 * (computeUs / static_cast<double>(n)) / changeUs : 0;
}

}  // namespace

BENCHMARK(BM_LayerChange)->Arg(1)->Arg(16)->Arg(80)->Unit(benchmark::kMicrosecond);
