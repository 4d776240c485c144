// Back-board paths: a DMA picture load through the back-board manager into a real
// auxiliary-FPGA channel over an in-process device (the daemon's own cost per 1,024-byte piece,
// including the 100 us pause each piece is given), and one auxiliary UART round trip over a
// pseudo-terminal whose far end answers at once.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_AuxUart.h"
#include "MIO/MIO_AuxUartFrame.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_IODevice.h"
#include "platform/Platform.h"

namespace {

// Takes every packet, delivers nothing.
class SinkDevice : public MIO_IODevice {
 public:
  SinkDevice() : MIO_IODevice("sink", 1500) {}
  int read(uint8_t*, int) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  int write(const uint8_t*, int len) override { return len; }
};

void BM_DmaPictureLoad(benchmark::State& state) {
  SinkDevice dev;
  MIO_AuxFPGAClassPrivate gbit("gbit", &dev, nullptr);
  auto bb = BUS_BackBoardManageCreate();
  bb->auxFPGA_B = &gbit;
  bb->hooks = {};
  set_hpd(1ull << 20);
  std::vector<uint8_t> pic(static_cast<size_t>(state.range(0)));
  DMAData dma;
  dma.data = pic.data();
  dma.data_len = static_cast<uint32_t>(pic.size());
  dma.slot_id = 20;
  // The configuration block waits for an acknowledgement the sink never sends; time the
  // pieces alone, as SendDMAData2SubcardGroup sends them.
  for (auto _ : state) benchmark::DoNotOptimize(bb->SendDMAData2SubcardGroup(7, &dma));
  const double pieces = static_cast<double>((pic.size() + 1023) / 1024);
  state.counters["pieces/s"] = benchmark::Counter(pieces, benchmark::Counter::kIsIterationInvariantRate);
  set_hpd(0);
}
BENCHMARK(BM_DmaPictureLoad)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AuxUartRoundTrip(benchmark::State& state) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/uartbenchXXXXXX";
  const std::string root = mkdtemp(tmpl);
  fs::create_directories(root + "/dev");
  fs::create_directories(root + "/sys/devices/platform/uart_com.0/uart_com");
  int master = -1, slave = -1;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  fs::create_symlink(ttyname(slave), root + "/dev/ttyS3");
  platform::Settings s;
  s.boardRoot = root;
  platform::Configure(s);
  auto uart = MIO_AuxUartCreate();
  uart->Init();

  // The MCU: answers every 20-byte read request with 8 data bytes and the request's label.
  std::atomic<bool> stop{false};
  std::thread mcu([&] {
    std::vector<uint8_t> in;
    uint8_t b[256];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const ssize_t n = read(master, b, sizeof b);
      if (n <= 0) continue;
      in.insert(in.end(), b, b + n);
      while (in.size() >= 20) {
        std::vector<uint8_t> r = {0xAA, 0x55, in[2], 0, 0x88, 0x7B, 0, 0xCB, 1, 0, 0, 0, 1,
                                  0x00, 0x20, 0, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
        const uint16_t sum = auxuart::Checksum(r.data() + 2, r.size() - 4);
        r[r.size() - 2] = static_cast<uint8_t>(sum);
        r[r.size() - 1] = static_cast<uint8_t>(sum >> 8);
        if (write(master, r.data(), r.size()) < 0) break;
        in.erase(in.begin(), in.begin() + 20);
      }
    }
  });
  uint8_t data[8];
  for (auto _ : state) {
    if (uart->AuxUartReadToCard(4, 0, 0x7B88, 0, 203, 1, 0x2000, data, 8, 500) != 0)
      state.SkipWithError("transfer failed");
  }
  stop = true;
  mcu.join();
  uart.reset();
  close(master);
  close(slave);
  platform::Configure(platform::Settings{});
  fs::remove_all(root);
}
BENCHMARK(BM_AuxUartRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
