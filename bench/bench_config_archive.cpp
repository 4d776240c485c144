// Configuration export and import of a full installation (16 screens with their layers and
// 16 presets each, 160 inputs with EDID files, 61 slot records, background pictures) against
// plain zip and unzip of the same tree in the same run: the checks around the archiver (member
// listing, integrity test, private folder, swap, backup) as the difference.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "BUSL/device/BUSL_ConfigArchive.h"
#include "MIO/MIO_Log.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string Record(const std::string& kind, int id, size_t size) {
  std::string s = "{\"" + kind + "Id\":" + std::to_string(id) + ",\"general\":{\"name\":\"" + kind +
                  " " + std::to_string(id) + "\"},\"pad\":\"";
  while (s.size() + 3 < size) s += "0123456789abcdef"[s.size() % 16];
  return s + "\"}";
}

// The install folder the benchmarks run in, made once.
class Installation {
 public:
  Installation() {
    std::string tmpl = (fs::temp_directory_path() / "mw-bench-guide-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
    fs::create_directories(dir_ / "inst");
    fs::create_directories(dir_ / "board" / "tmp");
    fs::current_path(dir_ / "inst");
    platform::Settings s;
    s.boardRoot = (dir_ / "board").string();
    platform::Configure(s);
    const fs::path d = "data";
    Write(d / "ower", "751E\n");
    Write(d / "Device" / "device.json", Record("device", 0, 200));
    for (int slot = 0; slot < 61; ++slot) {
      Write(d / "Device" / "Slot" / ("Slot" + std::to_string(slot)) / ("Slot" + std::to_string(slot) + ".json"),
            Record("slot", slot, 600));
      for (int j = 0; j < 4; ++j)
        Write(d / "Device" / ("deviceSlot" + std::to_string(slot) + "deviceInterface" + std::to_string(j) + ".json"),
              Record("interface", j, 120));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 160; ++i) {
      Write(d / "Input" / ("Input" + std::to_string(i)) / "input.json", Record("input", i, 1500));
      std::string edid(256, '\0');
      for (char& c : edid) c = static_cast<char>(rng());
      Write(d / "edid" / ("edid" + std::to_string(i) + ".bin"), edid);
    }
    for (int n = 0; n < 16; ++n) {
      const fs::path screen = d / "ScreenList" / ("Screen" + std::to_string(n));
      Write(screen / "screen.json", Record("screen", n, 800));
      Write(screen / "screenOutMode.json", Record("mode", n, 300));
      for (int k = 0; k < 16; ++k) {
        Write(screen / "Interface" / ("OutInterface" + std::to_string(k) + ".json"), Record("interface", k, 250));
        Write(screen / "Layer" / ("layer" + std::to_string(k) + ".json"), Record("layer", k, 1200));
      }
      const fs::path presets = d / "preset" / ("Screen" + std::to_string(n));
      Write(presets / "PresetList.json", Record("presetList", n, 2000));
      for (int p = 0; p < 16; ++p) {
        const fs::path preset = presets / ("Preset" + std::to_string(p));
        Write(preset / "preset.json", Record("preset", p, 400));
        for (int k = 0; k < 16; ++k)
          Write(preset / ("layer" + std::to_string(k) + ".json"), Record("layer", k, 1200));
      }
    }
    // Background pictures: smooth gradients with noise, as photographs compress.
    Write(d / "BKGList" / "BKGList.json", Record("bkgList", 0, 1000));
    for (int b = 0; b < 4; ++b) {
      std::string pic(1920 * 1080 * 3 / 4, '\0');
      for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<char>((i / 97 + b * 31) + (rng() & 7));
      Write(d / "BKGList" / "BKGImage" / ("bkg" + std::to_string(b) + ".bmp"), pic);
    }
    archive_ = (dir_ / "board" / "tmp" / "config.zip").string();
    if (BUSL_ConfigExport(archive_) != kGuideOk) abort();
  }
  ~Installation() {
    fs::current_path(dir_);
    fs::current_path("/");
    fs::remove_all(dir_);
  }
  std::string Upload(const std::string& name) const { return (dir_ / "board" / "tmp" / name).string(); }
  std::string Scratch() const { return (dir_ / "scratch").string(); }
  const std::string& Archive() const { return archive_; }

 private:
  fs::path dir_;
  std::string archive_;
};

Installation& Tree() {
  static Installation tree;
  return tree;
}

void BM_ConfigExport(benchmark::State& state) {
  Installation& t = Tree();
  for (auto _ : state)
    if (BUSL_ConfigExport(t.Upload("export.zip")) != kGuideOk) state.SkipWithError("export failed");
}

void BM_PlainZip(benchmark::State& state) {
  Installation& t = Tree();
  for (auto _ : state) {
    fs::remove(t.Upload("plain.zip"));
    if (platform::RunCommand({"zip", "-r", "-q", t.Upload("plain.zip"), "data"}).exitStatus != 0)
      state.SkipWithError("zip failed");
  }
}

void BM_ConfigImport(benchmark::State& state) {
  Installation& t = Tree();
  for (auto _ : state)
    if (BUSL_ConfigImport(t.Archive()) != kGuideOk) state.SkipWithError("import failed");
}

void BM_PlainUnzip(benchmark::State& state) {
  Installation& t = Tree();
  for (auto _ : state) {
    fs::remove_all(t.Scratch());
    if (platform::RunCommand({"unzip", "-qq", "-o", t.Archive(), "-d", t.Scratch()}).exitStatus != 0)
      state.SkipWithError("unzip failed");
  }
}

BENCHMARK(BM_ConfigExport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ConfigImport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainUnzip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
