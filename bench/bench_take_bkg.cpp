// One fade step of a take over 1, 16 and 80 outputs (card writes go nowhere: the step's own
// computation, also as a share of the 10 ms step period), and the computation of a background
// transfer: the split, the card regions and the blocks of a picture over 1, 4 and 20 cards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BUSL/background/BUSL_BKGSplit.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "MIO/MIO_JSON.h"
#include "ScreenBenchSupport.h"

namespace fs = std::filesystem;

namespace {

class NullChassis final : public BUSL_LayerChassis {
 public:
  int WriteOutputCard(pro_subcard_t*) override { return 0; }
  int FpgaGlobalUpdate() override { return 0; }
  uint16_t SlotModelId(uint8_t) override { return 0x7B46; }
  int SlotInterfaceType(uint8_t, uint8_t) override { return 4; }
  int SlotInterfaceFunction(uint8_t, uint8_t) override { return 0; }
  int SourceChannelSwitch(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
  bool OutputValid(uint8_t o) override { return o < 80; }
  bool OutputActiveSize(uint8_t, int* w, int* h) override {
    *w = 1920;
    *h = 1080;
    return true;
  }
  BUSL_ScalerManage* ScalerPool(int) override { return nullptr; }
  int InputSignalState(int) override { return 1; }
  bool InputActiveSize(int, int*, int*) override { return false; }
  int InputCapacity(int) override { return 0; }
  int InputInterfaceType(int) override { return 0; }
  int CropSearch(int, int, _size_pos_t*) override { return -2; }
  void ClearInputBackupBind(int) override {}
  bool InputBackupEnabled() override { return false; }
  int ValidInputBackup(int, int*, int*) override { return -2; }
  int DeviceWorkMode() override { return 0; }
  void Sleep(uint32_t) override {}
};

class NullPort final : public BUSL_BKGCardPort {
 public:
  int WriteOutputCard(pro_subcard_t*) override { return 0; }
  int ReadOutputCard(pro_subcard_t* pro) override {
    if (pro->subcard_info.pdata) pro->subcard_info.pdata[0] = 1;
    return 0;
  }
  int FpgaGlobalUpdate() override { return 0; }
  uint16_t ModelId(uint8_t) override { return 0x7B46; }
  e_protocol_type_t ProtocolType(uint8_t) override { return PROTOCOL_TYPE_VER1; }
  uint8_t SendDMACfg2Subcard(const DMAData*, uint32_t) override { return 0; }
  uint8_t SendDMAdata2Subcard(const DMAData*, uint32_t) override { return 0; }
  uint8_t SendDMAData2SubcardGroup(uint8_t, const DMAData*) override { return 0; }
  int ApplySlotsGroupCode(uint8_t* g) override {
    *g = 1;
    return 0;
  }
  int SetSlotsGroup(uint8_t, const uint8_t*, int) override { return 0; }
  void ClearSlotsGroup(uint8_t) override {}
};

// A screen of n outputs (0 .. n-1) side by side, every output created.
void BM_FadeStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench_support::InstallTree tree("take");
  bench_support::NullBus bus;
  bench_support::NullSlots slots{0x7B46};
  auto outputs = BUSL_CreateOutputManageStruct();
  outputs->chassis = {&bus, &slots};
  outputs->pauses = {0, 0};
  outputs->Init("./data/Output/");
  for (int o = 0; o < n; ++o) outputs->SetOutputIsCreate(static_cast<uint8_t>(o), 1);
  auto list = BUSL_CreateScreenListManageStruct();
  list->chassis = {&bus, &slots};
  list->peers.outputs = outputs.get();
  list->pauses = {0, 0};
  list->Init("./data/ScreenList/");
  std::string intf = R"({"screenInterfaces":[)";
  for (int o = 0; o < n; ++o)
    intf += (o ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(o) +
            R"(,"outputId":)" + std::to_string(o) + R"(,"x":)" + std::to_string(o * 1920) +
            R"(,"y":0,"width":1920,"height":1080})";
  intf += "]}";
  MIO_JSONPtr s(MIO_JSON_Parse(R"({"screenId":-1})"));
  MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":1}})"));
  MIO_JSONPtr i(MIO_JSON_Parse(intf.c_str()));
  int id = -1;
  BUSL_ScreenManage* screen = list->CreateScreen(s.get(), m.get(), i.get(), &id);
  if (!screen) abort();
  aux_pvw2pgm_t& b = screen->tmp_aux_pvw2pgm;
  b.effect_mode = 1;
  b.effect_en = 1;
  int64_t elapsed = 0;
  for (auto _ : state) {
    b.effect_transparency = TakeFadeTransparency(elapsed++ % 60, 50, false);
    screen->WriteParamForTake(OUTPUTCARD_EEFECTSWITCH, sizeof b, reinterpret_cast<uint8_t*>(&b));
    bus.FpgaGlobalUpdate();
    benchmark::ClobberMemory();
  }
  // Seconds per step x 10^4 = per cent of the 10 ms step period (the console shows it with a
  // time unit: "0.05s" reads 0.05 %).
  state.counters["pct_of_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e4,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  list.reset();
  outputs.reset();
}
BENCHMARK(BM_FadeStep)->Arg(1)->Arg(16)->Arg(80)->Unit(benchmark::kMicrosecond);

// A picture of the screen's size over `cards` output cards of four 1920 x 1080 outputs each.
void BM_BackgroundTransferComputation(benchmark::State& state) {
  const int cards = static_cast<int>(state.range(0));
  NullChassis chassis;
  NullPort port;
  BUSL_BKGDDRManage ddr(&port);
  BUSL_BKGSplitEnv env{&chassis, &port, &ddr};
  BUSL_BKGScreenView screen;
  screen.width = 1920 * 4;
  screen.height = 1080 * cards;
  for (int c = 0; c < cards; ++c)
    for (int k = 0; k < 4; ++k)
      screen.interfaces.push_back({c * 4 + k, k * 1920, c * 1080, 1920, 1080, 0, 0});
  // The picture is scaled to the screen at most, the largest a card window holds per card.
  const uint32_t w = 3840, h = 2160;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  BUSL_ImageWindowManage bkg;
  bkg.bkg_id = 1;
  bkg.width = w;
  bkg.height = h;
  bkg.image = pixels.data();
  bkg.image_len = static_cast<uint32_t>(pixels.size());
  for (auto _ : state) {
    int r = CalcBKGPara(&screen, &bkg, 0, env);
    benchmark::DoNotOptimize(r);
  }
  state.counters["blocks"] = cards * 4;
}
BENCHMARK(BM_BackgroundTransferComputation)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
