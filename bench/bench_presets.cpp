// Presets: the computation of a preset play (the preset's layers written as the preview set,
// the set loaded: split, scaler allocation and register blocks) over 1, 16 and 80 outputs,
// card writes going nowhere; and, on a screen holding 128 presets of 4 layers, the preset list
// read (class 6, 0x00), the start-up load of the presets and a rename (one whole rewrite of
// PresetList.json).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolPreset.h"
#include "MIO/MIO_JSON.h"
#include "ScreenBenchSupport.h"
#include "support/FakeLayerChassis.h"

namespace {

// Answers each output card write with 0 and only counts it. The play loop zeroes count at the
// start of a pass, so the value read after Load belongs to that pass alone.
class CountingChassis : public FakeLayerChassis {
 public:
  int count = 0;
  int WriteOutputCard(pro_subcard_t*) override {
    ++count;
    return 0;
  }
};

// Unlike the id, the z-order is passed separately, and the window is free, so one helper serves
// both the full-screen layer and the small one above it.
std::string Layer(int id, int z, int input, int x, int y, int w, int h) {
  return "{\"general\":{\"layerId\":" + std::to_string(id) + ",\"zorder\":" + std::to_string(z) +
         ",\"name\":\"Layer " + std::to_string(id) + "\"},\"source\":{\"sourceType\":1,\"inputId\":" +
         std::to_string(input) + ",\"cropId\":255,\"modelId\":30209},\"window\":{\"x\":" + std::to_string(x) +
         ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}}";
}

// A screen of `outputs` outputs (4 per card side by side, 1920 x 1080 each) and a preset of a
// 4K layer over the whole screen and a picture-in-picture window in its top left corner.
void BM_PresetPlayComputation(benchmark::State& state) {
  const int outputs = static_cast<int>(state.range(0));
  bench_support::InstallTree tree("preset-play");
  CountingChassis chassis;
  FixtureScreen screen(chassis);
  const int cols = outputs == 1 ? 1 : 4;
  // Integer division: 16 outputs give 4 rows and 80 give 20. Apart from 1, the argument has to be
  // a multiple of 4; with 6, rows would be 1 and outputs 4 and 5 would lie below the screen's
  // height.
  const int rows = outputs / cols;
  // Row by row from the top left: output 5 sits at x 1920, y 1080.
  for (int o = 0; o < outputs; ++o) screen.AddOutput(o, (o % cols) * 1920, (o / cols) * 1080);
  screen.width = cols * 1920;
  screen.height = rows * 1080;
  // A single output gets a 1920 x 1080 source on a single link, the same size as the screen;
  // larger screens get the 3840 x 2160 source.
  const bool fourK = outputs > 1;
  chassis.inputs[0] = {1, fourK ? 3840 : 1920, fourK ? 2160 : 1080, fourK ? LINK_4K : SINGLE_LINK, 0, {}};
  chassis.inputs[1] = {1, 1920, 1080, SINGLE_LINK, 0, {}};
  // Layer 1 spans x 100 to 1060 and y 100 to 640, inside output 0 at any screen size, so only
  // layer 0 grows with the number of outputs.
  const std::string entry = "{\"presetId\":0,\"name\":\"Show\",\"layers\":[" +
                            Layer(0, 0, 0, 0, 0, screen.width, screen.height) + "," +
                            Layer(1, 1, 1, 100, 100, 960, 540) + "]}";
  MIO_JSONPtr json(MIO_JSON_Parse(entry.c_str()));
  auto preset = BUSL_PresetFromEntry(nullptr, "./preset/", json.get());
  // Without both layers the loop would time a smaller play and report misleading counters.
  if (!preset || preset->LayerCount() != 2) {
    state.SkipWithError("preset not built");
    return;
  }
  const std::string folder = "./ScenePlay1/";
  int writes = 0, scalers = 0;
  for (auto _ : state) {
    chassis.count = 0;
    // Writing the layer files is part of the measured time. The folder is the same in each pass,
    // and the new scene below reads its layers from it.
    BUSL_WritePresetLayers(preset->scenePlayManage.get(), folder);
    auto scene = BUSL_CreateScenePlayManageStruct();
    scene->Init(folder, &screen, 1);
    scene->ZorderListInit();
    benchmark::DoNotOptimize(scene->Load(LAYER_IN_PVW));
    // Taken before the scalers are released, so writes made by the release would not be counted.
    writes = chassis.count;
    scalers = 0;
    for (int i = 0; i < scene->p_LayerHead->count.load(); ++i)
      scalers += scene->ForEachLayer(i)->pintf_head->count.load();
    // The scene ends with this pass but screen and chassis live on, so its scalers are given back
    // here, after they were counted and while the layer list still exists.
    scene->p_LayerHead->Foreach(nullptr, nullptr, ForeachReleaseSceneScalers2);
  }
  state.counters["card_writes"] = writes;
  state.counters["scalers"] = scalers;
}

int Started() { return 100; }
bool NotUpgrading() { return false; }

// A root with screen 0 (two outputs) and its 128 presets of 4 layers on disk.
class HundredPresets {
 public:
  // Builds from the bottom up: the global root, then outputs 0 and 1, then the screen whose
  // interfaces name them. The presets are only written to disk here; Load reads them, so a
  // benchmark can choose whether loading is timed.
  HundredPresets() : tree_("preset-list") {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = {&bus_, &slots_};
    outputs->pauses = {0, 0};
    outputs->Init("./data/Output/");
    outputs->SetOutputIsCreate(0, 1);
    outputs->SetOutputIsCreate(1, 1);
    root_->OutputManage = std::move(outputs);
    auto list = BUSL_CreateScreenListManageStruct();
    list->chassis = {&bus_, &slots_};
    list->pauses = {0, 0};
    list->Init("./data/ScreenList/");
    MIO_JSONPtr s(MIO_JSON_Parse(R"({"screenId":0})"));
    MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":2}})"));
    MIO_JSONPtr i(MIO_JSON_Parse(
        R"({"screenInterfaces":[{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
        R"({"interfaceId":1,"outputId":1,"x":1920,"y":0,"width":1920,"height":1080}]})"));
    int id = -1;
    list->CreateScreen(s.get(), m.get(), i.get(), &id);
    // Kept before the move, which leaves list empty; root_ owns the screen list from then on.
    screens_ = list.get();
    root_->ScreenListManage = std::move(list);
    std::string file = R"({"screen":{"screenId":0},"presets":[)";
    for (int p = 0; p < kPresetMaxCount; ++p) {
      file += (p ? "," : "") + std::string("{\"presetId\":") + std::to_string(p) + ",\"name\":\"Preset " +
              std::to_string(p) + "\",\"createTime\":\"2026-12-31 20:00:00\",\"layers\":[";
      // Windows start at x 0, 900, 1800 and 2700 and are 800 wide, so they do not overlap and the
      // last ends at 3500 of 3840. Layer 2, from 1800 to 2600, crosses the seam between the
      // outputs at 1920.
      for (int l = 0; l < 4; ++l) file += (l ? "," : "") + Layer(l, l, l, l * 900, 0, 800, 600);
      file += "]}";
    }
    file += "]}";
    MIO_JSONPtr tree(MIO_JSON_Parse(file.c_str()));
    MIO_JSON_ToFile("./data/preset/Screen0/PresetList.json", tree.get());
    DAT_ClearProcessors();
    DAT_SetGateSources(Started, NotUpgrading);
  }
  // Presets go first because they hold a bare pointer to the screen list that root_ owns. The
  // check is needed since PresetListManage stays null when a benchmark never called Load. The
  // global pointer is cleared last.
  ~HundredPresets() {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    if (root_->PresetListManage) root_->PresetListManage->Dispose();
    root_->PresetListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }
  // The result is owned by root_ and stays valid until the fixture is destroyed or Load is called
  // again, which replaces the manager.
  BUSL_PresetListManage* Load() {
    auto presets = BUSL_PresetListManageStruct();
    presets->screens = screens_;
    presets->Init("./data/preset");
    presets->Load();
    BUSL_PresetListManage* raw = presets.get();
    root_->PresetListManage = std::move(presets);
    return raw;
  }

 private:
  // Declared ahead of root_ because members are destroyed in reverse order: the bus and slots
  // whose addresses the managers were given, and the folder, outlast them.
  bench_support::InstallTree tree_;
  bench_support::NullBus bus_;
  bench_support::NullSlots slots_{0x7B30};
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* screens_ = nullptr;
};

void BM_PresetListRead128(benchmark::State& state) {
  HundredPresets fixture;
  BUSL_PresetListManage* presets = fixture.Load();
  if (presets->SearchScreenPresetFromId(0)->p_PresetHead.size() != kPresetMaxCount) {
    state.SkipWithError("presets not loaded");
    return;
  }
  constexpr uint32_t kCapacity = 524322;
  std::vector<char> buf(kCapacity);
  size_t reply = 0;
  for (auto _ : state) {
    // The buffer is reused, so the first byte is reset to give an empty request of length 0 in
    // each pass.
    buf[0] = '\0';
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, 1, 6, 0x00, buf.data(), 0, kCapacity);
    record.App4th.AproArg2 = 0;
    // Success takes both a return value of 1 and an Ack of 0; a refused command ends the run
    // instead of being timed as a fast read.
    if (CommonClassProcess(&record) != 1 || record.Ack != 0) {
      state.SkipWithError("read failed");
      break;
    }
    reply = record.AproDataLen;
  }
  state.counters["reply_bytes"] = static_cast<double>(reply);
}

// Uses the fixture for its files only and never calls its Load. Each pass builds, loads and
// disposes of a list of its own, so the teardown is in the measured time too.
void BM_PresetLoad128(benchmark::State& state) {
  HundredPresets fixture;
  for (auto _ : state) {
    auto presets = BUSL_PresetListManageStruct();
    presets->Init("./data/preset");
    presets->Load();
    benchmark::DoNotOptimize(presets->Count());
    presets->Dispose();
  }
}

void BM_PresetRename128(benchmark::State& state) {
  HundredPresets fixture;
  BUSL_PresetListManage* presets = fixture.Load();
  BUSL_ScreenPresetManage* m = presets->SearchScreenPresetFromId(0);
  int n = 0;
  for (auto _ : state) {
    // The digit cycles through 0 to 9, so consecutive names differ and each has the same length,
    // which keeps the file size steady from pass to pass.
    const std::string req = "{\"presetId\":64,\"name\":\"Renamed " + std::to_string(n++ % 10) + "\"}";
    MIO_JSONPtr json(MIO_JSON_Parse(req.c_str()));
    m->PermitWrite();
    const int r = m->UpdateGeneral(json.get());
    // Released before the result is checked, so the early exit below cannot leave the write permit
    // held.
    m->PermitRelease();
    if (r != 0) {
      state.SkipWithError("rename failed");
      break;
    }
  }
  // Read while the fixture, and with it the install folder, still exists; this overload of
  // file_size throws if the file is missing.
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size("./data/preset/Screen0/PresetList.json"));
}

}  // namespace

BENCHMARK(BM_PresetPlayComputation)->Arg(1)->Arg(16)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresetListRead128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresetLoad128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetRename128)->Unit(benchmark::kMillisecond);
