// Sender flash mirror: the online check of a sending card with a full parameter table (42 codes
// of 4 KiB) against a card that answers at once, so the figure is the mirror's own cost per
// byte (512-byte requests, 4096-byte blocks, file writes): saving a new card, and writing the
// mirror back to an empty replacement.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BUSL/sender/BUSL_SenderFlash.h"
#include "ScreenBenchSupport.h"

namespace {

constexpr uint32_t kCodeLen = 4096;

class InstantCard : public BUSL_SenderFlashPort {
 public:
  InstantCard() : flash(kFlashTableMaxEntries * kCodeLen + 0x1000, 0x5A) {
    for (int i = 0; i < kFlashTableMaxEntries; ++i)
      full.push_back({static_cast<uint16_t>(0x0100 + i), 0x1000u + kCodeLen * i, kCodeLen, static_cast<uint16_t>(i)});
  }
  bool IsSender(uint8_t) override { return true; }
  uint16_t ModelId(uint8_t) override { return 0x7B46; }
  int ReadTable(uint8_t, int, uint8_t out[kFlashTableSize]) override {
    PackFlashTable(empty ? std::vector<TwoAndOneDataInfo_t>{} : full, out);
    return 0;
  }
  int ReadFlash(uint8_t, uint32_t addr, uint8_t* buf, uint32_t len) override {
    ++requests;
    memcpy(buf, flash.data() + addr, len);
    return 0;
  }
  int WriteFlash(uint8_t, uint32_t addr, const uint8_t* buf, uint32_t len) override {
    ++requests;
    memcpy(flash.data() + addr, buf, len);
    return 0;
  }
  int EndCheck(uint8_t) override { return 0; }

  std::vector<uint8_t> flash;
  std::vector<TwoAndOneDataInfo_t> full;
  bool empty = false;
  long requests = 0;
};

void Report(benchmark::State& state, const InstantCard& card) {
  const double bytes = static_cast<double>(kFlashTableMaxEntries) * kCodeLen;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["requests_per_check"] = static_cast<double>(card.requests) / static_cast<double>(state.iterations());
}

void BM_SaveNewCard(benchmark::State& state) {
  bench_support::InstallTree tree("sender-flash-save");
  InstantCard card;
  auto store = MIO_SenderFlashDataCreate(&card);
  for (auto _ : state) {
    state.PauseTiming();
    store->DeleteData(22);
    state.ResumeTiming();
    store->SenderFlashDataInit(22);
  }
  Report(state, card);
}
BENCHMARK(BM_SaveNewCard)->Unit(benchmark::kMillisecond);

void BM_WriteBackToEmptyReplacement(benchmark::State& state) {
  bench_support::InstallTree tree("sender-flash-restore");
  InstantCard card;
  auto store = MIO_SenderFlashDataCreate(&card);
  store->SenderFlashDataInit(22);
  card.empty = true;
  card.requests = 0;
  for (auto _ : state) store->SenderFlashDataInit(22);
  Report(state, card);
}
BENCHMARK(BM_WriteBackToEmptyReplacement)->Unit(benchmark::kMillisecond);

}  // namespace
