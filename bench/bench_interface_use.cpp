// Use analysis of the card interfaces over a full installation: 20 screens of 256 programme
// layers each and 20 screens' worth of 128 stored presets of 8 layers, every layer on an
// online input. The layers are read from their files only (no card traffic); the screens have
// no output manager here, so only the inputs are counted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_JSON.h"
#include "ScreenBenchSupport.h"

namespace {

constexpr int kScreens = 20;
constexpr int kLayers = 256;
constexpr int kPresetLayers = 8;

// A programme set read from its layer files, nothing sent to the cards.
class FileScene final : public BUSL_ScenePlayManage {
 public:
  // Drops the requested status and does the same file read for any of them. The screen list
  // reaches this override through the scenes its sceneFactory builds.
  int Load(_en_Layer_Status_t) override { return SceneLoadNonTime(); }
};

// One id serves as layer id, z-order and name, so a set built with ids 0 to n-1 repeats none of
// them.
std::string Layer(int id, int input) {
  return "{\"general\":{\"layerId\":" + std::to_string(id) + ",\"zorder\":" + std::to_string(id) +
         ",\"name\":\"Layer " + std::to_string(id) + "\"},\"source\":{\"sourceType\":1,\"inputId\":" +
         std::to_string(input) + ",\"cropId\":255},\"window\":{\"x\":0,\"y\":0,\"width\":960,\"height\":540}}";
}

// Paths are relative to the working directory, so the caller sets up its InstallTree first and
// loads the managers only after this returns.
void WriteTree() {
  for (int s = 0; s < kScreens; ++s) {
    const std::string folder = "./data/ScreenList/Screen" + std::to_string(s) + "/";
    MIO_JSONPtr rec(MIO_JSON_Parse(("{\"screenId\":" + std::to_string(s) + "}").c_str()));
    MIO_JSON_ToFile((folder + "screen.json").c_str(), rec.get());
    MIO_JSONPtr mode(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":4}})"));
    MIO_JSON_ToFile((folder + "screenOutMode.json").c_str(), mode.get());
    for (int k = 0; k < 4; ++k) {
      // Four outputs per screen without overlap: screen 0 takes 0 to 3, screen 19 takes 76 to 79.
      const int out = s * 4 + k;
      MIO_JSONPtr intf(MIO_JSON_Parse(("{\"interfaceId\":" + std::to_string(k) + ",\"outputId\":" +
                                       std::to_string(out) + ",\"x\":" + std::to_string(1920 * k) +
                                       ",\"y\":0,\"width\":1920,\"height\":1080}")
                                          .c_str()));
      MIO_JSON_ToFile((folder + "Interface/OutInterface" + std::to_string(k) + ".json").c_str(), intf.get());
    }
    for (int l = 0; l < kLayers; ++l) {
      // The 256 layers run through 160 inputs, shifted by 7 per screen: on screen 1, layer 0 uses
      // input 7 and layer 153 wraps to input 0. Each screen thus uses 96 inputs twice and 64 once.
      MIO_JSONPtr layer(MIO_JSON_Parse(Layer(l, (s * 7 + l) % 160).c_str()));
      MIO_JSON_ToFile((folder + "ScenePlay0/layer" + std::to_string(l) + ".json").c_str(), layer.get());
    }
    std::string presets = "{\"screen\":{\"screenId\":" + std::to_string(s) + "},\"presets\":[";
    for (int p = 0; p < kPresetMaxCount; ++p) {
      presets += (p ? "," : "") + std::string("{\"presetId\":") + std::to_string(p) + ",\"name\":\"P" +
                 std::to_string(p) + "\",\"layers\":[";
      // Neighbouring presets share seven of their eight inputs: preset 0 uses 0 to 7, preset 1
      // uses 1 to 8.
      for (int l = 0; l < kPresetLayers; ++l) presets += (l ? "," : "") + Layer(l, (p + l) % 160);
      presets += "]}";
    }
    presets += "]}";
    MIO_JSONPtr tree(MIO_JSON_Parse(presets.c_str()));
    MIO_JSON_ToFile(("./data/preset/Screen" + std::to_string(s) + "/PresetList.json").c_str(), tree.get());
  }
}

void BM_InterfaceUseAnalysis(benchmark::State& state) {
  bench_support::InstallTree tree("interface-use");
  bench_support::NullBus bus;
  WriteTree();
  auto screens = BUSL_CreateScreenListManageStruct();
  screens->chassis = {&bus, nullptr};
  screens->pauses = {0, 0};
  // Set before Load so that the sets it builds are FileScene ones. The null screen given to Init
  // ties a set to no screen, and the explicit base pointer fixes the lambda's return type.
  screens->sceneFactory = [](BUSL_ScreenManage*, const std::string& folder, int index) {
    auto scene = std::make_unique<FileScene>();
    scene->Init(folder, nullptr, index);
    return std::unique_ptr<BUSL_SceneSet>(std::move(scene));
  };
  screens->Init("./data/ScreenList/");
  screens->Load();
  auto presets = BUSL_PresetListManageStruct();
  // A borrowed pointer: presets is declared after screens and so is destroyed before it.
  presets->screens = screens.get();
  presets->Init("./data/preset");
  presets->Load();

  BUSL_InterfaceUseSources src;
  src.screens = screens.get();
  src.presets = presets.get();
  src.inputOnline = [](int) { return true; };
  // Allocated once, outside the timed loop; the totals below read what the last pass left in it.
  std::vector<int32_t> table(kInterfaceUseCount);
  for (auto _ : state) {
    BUSL_InterfaceUsedAnalysis(src, table.data());
    benchmark::DoNotOptimize(table.data());
  }
  long inputs = 0, outputs = 0;
  // Below index 80 every entry counts as an input. From 80 on, groups of four alternate, starting
  // with outputs: 80 to 83 are outputs, 84 to 87 inputs, 88 to 91 outputs again. The conditional
  // selects the sum that table[i] is added to.
  for (int i = 0; i < kInterfaceUseCount; ++i) (i / 4 % 2 == 0 && i >= 80 ? outputs : inputs) += table[i];
  state.counters["input_uses"] = static_cast<double>(inputs);
  state.counters["output_uses"] = static_cast<double>(outputs);
  state.counters["screens"] = screens->Count();
  presets->Dispose();
}

}  // namespace

BENCHMARK(BM_InterfaceUseAnalysis)->Unit(benchmark::kMillisecond);
