// CPU cost of the SPI device's interrupt-line poll while nothing is pending: its receive thread
// reads the GPIO value file every 1 ms for the whole life of the daemon. The
// benchmark thread sleeps through each iteration, so the process CPU time it measures is the
// poll's (counter "cpu_percent", of one core).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "MIO/MIO_IODevice_spi.h"

namespace {

class SilentTransport : public MIO_SpiTransport {
 public:
  int transmit(const uint8_t*, uint8_t*, uint32_t) override { return 0; }
};

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SpiInterruptLineIdle(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "spi-idle-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string gpio = dir + "/value";
  std::ofstream(gpio) << "0\n";
  SilentTransport transport;
  MIO_IODevice_spi::Options options;
  options.gpioPath = gpio;
  double cpu = 0, wall = 0;
  {
    MIO_IODevice_spi dev(&transport, MIO_IODevice_spi::kMaxPkgLen, options);
    for (auto _ : state) {
      const double c0 = ProcessCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      cpu += ProcessCpuSeconds() - c0;
      wall += w;
      state.SetIterationTime(w);
    }
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpiInterruptLineIdle)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
