// IP source catalogue: source list paging with 10 000 and 65 534 sources, start-up load of a
// full catalogue, and stream look-up by id among tens of thousands of streams.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;

namespace {

fs::path NodeDir() { return fs::path(__FILE__).parent_path().parent_path() / "runtime" / "node"; }

// One install folder per catalogue shape, made once per process and kept for every run: the
// working directory of the catalogue while it is measured.
class Install {
 public:
  explicit Install(const std::string& name) {
    const char* base = getenv("MW_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mw-bench-ipc-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
    fs::copy(NodeDir(), dir_ / "node", fs::copy_options::recursive);
    fs::create_directories(dir_ / "data");
  }
  ~Install() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

class Cwd {
 public:
  explicit Cwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~Cwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

std::unique_ptr<BUSL_IPCListManage_t> Open() {
  auto list = BUSL_CreateIPCListManageStruct();
  list->Init("./data/IPC/");
  list->Load();
  return list;
}

// sources sources; each has `streams` streams on one channel when streams > 0.
Install& Catalogue(int sources, int streams) {
  static std::map<std::pair<int, int>, std::unique_ptr<Install>> made;
  auto& slot = made[{sources, streams}];
  if (slot) return *slot;
  slot = std::make_unique<Install>(std::to_string(sources) + "x" + std::to_string(streams));
  Cwd cwd(slot->dir());
  MIO_JSON_SetFileSync(false);
  auto list = Open();
  std::string streamList;
  for (int t = 0; t < streams; ++t)
    streamList += std::string(t ? "," : "") +
                  R"({"streamIndex":0,"protocol":{"type":1,"rtsp":{"rtspUrl":"rtsp://10.0.0.5:554/live/1","rtspIp":"10.0.0.5","rtspPort":554}}})";
  for (int s = 0; s < sources; ++s) {
    std::string body = R"({"sourceName":"camera )" + std::to_string(s) + R"( hall","ip":"10.)" +
                       std::to_string(s / 65536 % 256) + "." + std::to_string(s / 256 % 256) + "." +
                       std::to_string(s % 256) + R"(","decodeCapacity":2)";
    if (streams > 0) body += R"(,"channelList":[{"channelName":"main","streamList":[)" + streamList + "]}]";
    body += "}";
    MIO_JSONPtr j(MIO_JSON_Parse(body.c_str()));
    if (list->CreateIPCSource(j.get(), nullptr) != 0) abort();
  }
  MIO_JSON_SetFileSync(true);
  return *slot;
}

// A page from the middle of the list, by name filter or none.
void BM_SourceListPage(benchmark::State& state) {
  Install& ins = Catalogue(static_cast<int>(state.range(0)), 0);
  Cwd cwd(ins.dir());
  auto list = Open();
  const std::string filter = state.range(1)
                                 ? R"({"seqPageIndex":20,"seqPageSize":20,"name":"hall"})"
                                 : R"({"seqPageIndex":20,"seqPageSize":20})";
  MIO_JSONPtr f(MIO_JSON_Parse(filter.c_str()));
  for (auto _ : state) {
    MIO_JSONPtr out(MIO_JSON_CreateArray());
    benchmark::DoNotOptimize(list->GetIpcSourceList(f.get(), out.get()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SourceListPage)->Args({10000, 0})->Args({10000, 1})->Args({65534, 0})->Args({65534, 1})
    ->Unit(benchmark::kMillisecond);

// Start-up: the whole Source/ tree read back (records checked, nothing rewritten).
void BM_CatalogueLoad(benchmark::State& state) {
  Install& ins = Catalogue(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Cwd cwd(ins.dir());
  for (auto _ : state) {
    auto list = Open();
    benchmark::DoNotOptimize(list->p_SourceHead.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * (1 + state.range(1)));
}
BENCHMARK(BM_CatalogueLoad)->Args({65534, 0})->Args({1000, 30})->Unit(benchmark::kMillisecond)->Iterations(3);

// Look-ups a layer or window makes: a stream by id, and every stream of a source.
void BM_StreamLookup(benchmark::State& state) {
  Install& ins = Catalogue(1000, 30);
  Cwd cwd(ins.dir());
  auto list = Open();
  int id = 0;
  const int streams = static_cast<int>(list->p_StreamHead.size());
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(list->SearchSourceById(EN_IPCSTREAM, EN_IPCSTREAM, id));
    } else {
      std::vector<void*> out;
      list->CollectAllSourcesById(EN_IPCSTREAM, EN_IPCSOURCE, id % 1000, out);
      benchmark::DoNotOptimize(out.size());
    }
    id = (id + 7919) % streams;
  }
}
BENCHMARK(BM_StreamLookup)->Arg(0)->Arg(1);

}  // namespace
