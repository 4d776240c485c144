// Screen list start-up (records and interfaces of N screens, without the start pauses), screen
// creation, and the output check of an 80-output request against 20 screens.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_JSON.h"
#include "ScreenBenchSupport.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<BUSL_ScreenListManage> NewList(bench_support::NullBus* bus) {
  auto list = BUSL_CreateScreenListManageStruct();
  list->chassis = {bus, BUSL_ChassisCardAccess().slots};
  list->pauses = {0, 0};
  list->Init("./data/ScreenList/");
  return list;
}

// Screen i shows outputs 4i .. 4i+3 side by side (or four unbound interfaces).
std::string Interfaces(int i, bool bound = true) {
  std::string s = R"({"screenInterfaces":[)";
  for (int k = 0; k < 4; ++k) {
    const int o = bound ? (i * 4 + k) % 80 : 255;
    s += (k ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(k) +
         R"(,"outputId":)" + std::to_string(o) + R"(,"x":)" + std::to_string(k * 1920) +
         R"(,"y":0,"width":1920,"height":1080})";
  }
  return s + "]}";
}

void MakeScreens(BUSL_ScreenListManage* list, int n, bool bound = true) {
  MIO_JSONPtr mosaic(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":4}})"));
  for (int i = 0; i < n; ++i) {
    MIO_JSONPtr screen(MIO_JSON_Parse(R"({"screenId":-1,"general":{"name":"wall"}})"));
    MIO_JSONPtr intf(MIO_JSON_Parse(Interfaces(i, bound).c_str()));
    int id = -1;
    if (!list->CreateScreen(screen.get(), mosaic.get(), intf.get(), &id)) abort();
  }
}

void BM_ScreenListLoad(benchmark::State& state) {
  bench_support::InstallTree tree("screens");
  bench_support::NullBus bus;
  MakeScreens(NewList(&bus).get(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = NewList(&bus);
    list->Load();
    benchmark::DoNotOptimize(list->Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScreenListLoad)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_CreateAndDeleteScreen(benchmark::State& state) {
  bench_support::InstallTree tree("screens");
  bench_support::NullBus bus;
  auto list = NewList(&bus);
  MIO_JSONPtr mosaic(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":4}})"));
  MIO_JSONPtr intf(MIO_JSON_Parse(Interfaces(0).c_str()));
  for (auto _ : state) {
    MIO_JSONPtr screen(MIO_JSON_Parse(R"({"screenId":-1})"));
    int id = -1;
    if (!list->CreateScreen(screen.get(), mosaic.get(), intf.get(), &id)) abort();
    list->DeleteScreen(id);
  }
}
BENCHMARK(BM_CreateAndDeleteScreen)->Unit(benchmark::kMillisecond);

void BM_OutputIsUsed80Against20Screens(benchmark::State& state) {
  bench_support::InstallTree tree("screens");
  bench_support::NullBus bus;
  auto list = NewList(&bus);
  MakeScreens(list.get(), 20, false);  // none holds the outputs: every check runs
  std::string all = R"({"screenInterfaces":[)";
  for (int o = 0; o < 80; ++o)
    all += (o ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(o) +
           R"(,"outputId":)" + std::to_string(o) + "}";
  MIO_JSONPtr request(MIO_JSON_Parse((all + "]}").c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(list->OutputIsUsed(30, request.get()));
}
BENCHMARK(BM_OutputIsUsed80Against20Screens)->Unit(benchmark::kMicrosecond);

}  // namespace
