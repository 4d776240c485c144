// Inputs: the input list reply (class 2, 0x00) over all 160 records, in full (each record's
// whole JSON, as the web client's input page asks) and brief, with every input created and
// named; and the full reply while another thread keeps rewriting input names (each input's
// lock taken in turn by both).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_JSON.h"
#include "ScreenBenchSupport.h"

namespace {

int Started() { return 100; }
bool NotUpgrading() { return false; }

class AllInputs {
 public:
  AllInputs() : tree_("inputs") {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    auto inputs = BUSL_CreateInputManageStruct();
    inputs->Init("./data/Input/");
    for (int id = 0; id < BUSL_INPUT_COUNT; ++id) {
      inputs->SetInputIsCreatr(id, 1);
      const std::string name = "Camera \u00e9 " + std::to_string(id);
      inputs->InputData[id].input->SetObjectString("general", "name", name.c_str());
    }
    root_->InputManage = std::move(inputs);
    DAT_SetGateSources(Started, NotUpgrading);
  }
  ~AllInputs() {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    root_.reset();
    gpVexlarBox = nullptr;
  }
  BUSL_InputManage& inputs() { return *root_->InputManage; }

 private:
  bench_support::InstallTree tree_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
};

constexpr uint32_t kCapacity = 524322;  // the request buffer the frame layer hands over

bool ListOnce(std::vector<char>& buf, int form, size_t* reply) {
  buf[0] = '\0';
  DAT_ProtocolOrvo record{};
  DAT_PrepareTextCommand(&record, 1, 2, 0x00, buf.data(), 0, kCapacity);
  record.App4th.AproArg2 = static_cast<uint8_t>(form);
  if (CommonClassProcess(&record) != 1 || record.Ack != 0) return false;
  *reply = record.AproDataLen;
  return true;
}

void BM_InputList(benchmark::State& state) {
  AllInputs fixture;
  std::vector<char> buf(kCapacity);
  size_t reply = 0;
  for (auto _ : state) {
    if (!ListOnce(buf, static_cast<int>(state.range(0)), &reply)) {
      state.SkipWithError("list failed");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(reply);
}

void BM_InputListFullWhileRenaming(benchmark::State& state) {
  AllInputs fixture;
  std::atomic<bool> stop{false};
  std::atomic<long> renames{0};
  std::thread writer([&] {
    MIO_JSONPtr general(MIO_JSON_Parse(R"({"general":{"name":"Renamed"}})"));
    for (int id = 0; !stop; id = (id + 1) % BUSL_INPUT_COUNT) {
      // Without cards the colour-space write fails after the record is saved: the lock and
      // the save are what this measures.
      fixture.inputs().UpdataInputGeneral(general.get(), id);
      ++renames;
    }
  });
  std::vector<char> buf(kCapacity);
  size_t reply = 0;
  for (auto _ : state) {
    if (!ListOnce(buf, 1, &reply)) {
      state.SkipWithError("list failed");
      break;
    }
  }
  stop = true;
  writer.join();
  state.counters["reply_bytes"] = static_cast<double>(reply);
  state.counters["renames"] = static_cast<double>(renames.load());
}

}  // namespace

BENCHMARK(BM_InputList)->Arg(1)->Arg(0)->ArgName("full")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputListFullWhileRenaming)->Unit(benchmark::kMicrosecond);
