// Data record load, set and save (with and without the flush), JSON file load and save.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;

namespace {

// A layer-sized template: 40 properties over three levels.
std::string LayerSizedTemplate() {
  std::string t = "{";
  auto ints = [](const char* prefix, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += std::string("\"") + prefix + std::to_string(i) +
           R"(":{"type":0,"default":0,"max":65535,"min":-65535},)";
    return s;
  };
  t += ints("top", 10);
  t += R"("name":{"type":2,"length":32,"default":"Layer"},)";
  t += R"("general":{"type":7,"param":{)" + ints("g", 10) +
       R"("pos":{"type":7,"param":{)" + ints("p", 8);
  t.pop_back();
  t += R"(}},"label":{"type":2,"length":32,"default":"L"}}},)";
  t += R"("source":{"type":7,"param":{)" + ints("s", 9);
  t.pop_back();
  t += "}}}";
  return t;
}

// The working folder of one benchmark: node/layer.json and a saved data/layer.json. It lies
// under $MW_BENCH_DIR when set (to compare file systems), else under /tmp.
class Tree {
 public:
  Tree() {
    const char* base = getenv("MW_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mw-bench-records-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
    fs::create_directories(dir_ / "node");
    std::ofstream(dir_ / "node/layer.json") << LayerSizedTemplate();
    node_ = (dir_ / "node/layer.json").string();
    data_ = (dir_ / "data/layer.json").string();
    auto rec = DAT_DataClassCreateSimple(node_.c_str(), data_.c_str());
    rec->SetObject3Int("general", "pos", "p3", 77);
    rec->Save();
  }
  ~Tree() { fs::remove_all(dir_); }
  const char* node() const { return node_.c_str(); }
  const char* data() const { return data_.c_str(); }

 private:
  fs::path dir_;
  std::string node_, data_;
};

void BM_RecordLoad(benchmark::State& state) {
  Tree tree;
  for (auto _ : state) {
    auto rec = DAT_DataClassCreateSimple(tree.node(), tree.data());
    benchmark::DoNotOptimize(rec);
  }
}
BENCHMARK(BM_RecordLoad)->Unit(benchmark::kMicrosecond);

void BM_RecordSet(benchmark::State& state) {
  Tree tree;
  auto rec = DAT_DataClassCreateSimple(tree.node(), tree.data());
  int v = 0;
  for (auto _ : state) {
    v = (v + 1) & 1023;
    benchmark::DoNotOptimize(rec->SetInt("top9", v));
    benchmark::DoNotOptimize(rec->SetObject3Int("general", "pos", "p7", v));
  }
}
BENCHMARK(BM_RecordSet);

// A client's layer move: the request object applied to the record.
void BM_RecordJsonToData(benchmark::State& state) {
  Tree tree;
  auto rec = DAT_DataClassCreateSimple(tree.node(), tree.data());
  MIO_JSONPtr req(MIO_JSON_Parse(R"({"general":{"pos":{"p0":10,"p1":20,"p2":300,"p3":400}}})"));
  for (auto _ : state) benchmark::DoNotOptimize(rec->JsonToData(req.get()));
}
BENCHMARK(BM_RecordJsonToData);

void BM_RecordSave(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  Tree tree;
  auto rec = DAT_DataClassCreateSimple(tree.node(), tree.data());
  MIO_JSON_SetFileSync(sync);
  int v = 0;
  for (auto _ : state) {
    rec->SetInt("top0", ++v & 1023);
    if (!rec->Save()) state.SkipWithError("save failed");
  }
  MIO_JSON_SetFileSync(true);
  state.SetLabel(sync ? "flush" : "no flush");
}
BENCHMARK(BM_RecordSave)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Plain JSON files of the given size (an array of small objects).
MIO_JSONPtr Document(size_t bytes) {
  MIO_JSONPtr arr(MIO_JSON_CreateArray());
  for (size_t i = 0; i * 40 < bytes; ++i) {
    MIO_JSON* o = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(o, "id", MIO_JSON_CreateNumber(static_cast<double>(i)));
    MIO_JSON_AddItemToObject(o, "name", MIO_JSON_CreateString("cell template"));
    MIO_JSON_AddItemToArray(arr.get(), o);
  }
  return arr;
}

void BM_JsonFileSave(benchmark::State& state) {
  const bool sync = state.range(1) != 0;
  Tree tree;
  MIO_JSONPtr doc = Document(static_cast<size_t>(state.range(0)));
  const std::string path = std::string(tree.data()) + ".doc";
  MIO_JSON_SetFileSync(sync);
  for (auto _ : state)
    if (MIO_JSON_ToFile(path.c_str(), doc.get()) != 1) state.SkipWithError("save failed");
  MIO_JSON_SetFileSync(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(sync ? "flush" : "no flush");
}
BENCHMARK(BM_JsonFileSave)
    ->Args({1 << 10, 1})->Args({1 << 10, 0})->Args({256 << 10, 1})->Args({256 << 10, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_JsonFileLoad(benchmark::State& state) {
  Tree tree;
  MIO_JSONPtr doc = Document(static_cast<size_t>(state.range(0)));
  const std::string path = std::string(tree.data()) + ".doc";
  MIO_JSON_ToFile(path.c_str(), doc.get());
  for (auto _ : state) {
    MIO_JSONPtr back(MIO_JSON_FromFile(path.c_str()));
    if (!back) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JsonFileLoad)->Arg(1 << 10)->Arg(256 << 10)->Unit(benchmark::kMicrosecond);

// The largest replies are printed into the request buffer.
void BM_JsonPrintPreallocated(benchmark::State& state) {
  MIO_JSONPtr doc = Document(500 << 10);
  std::string buffer(524322, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(
        MIO_JSON_PrintPreallocated(doc.get(), buffer.data(), static_cast<int>(buffer.size())));
}
BENCHMARK(BM_JsonPrintPreallocated)->Unit(benchmark::kMicrosecond);

}  // namespace
