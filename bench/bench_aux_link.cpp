// Register and card round trips of the auxiliary-FPGA channel against the emulated chassis
// over the UDP test device, each also given as a ratio to a bare UDP echo round trip on
// loopback measured in the same run (counter "x_udp_echo").
//
// The chassis (tests/chassis/chassis.py) is started once for the whole run; MW_SOURCE_DIR
// points at the source tree when the benchmark does not run from its build tree.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_IODevice_dummy.h"
#include "support/LoopbackSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string SourceDir() {
  if (const char* s = getenv("MW_SOURCE_DIR")) return s;
  std::string f = __FILE__;  // .../bench/bench_aux_link.cpp
  return f.substr(0, f.rfind("/bench/"));
}

// A bare echo on loopback: what one datagram round trip costs on this machine.
class UdpEcho {
 public:
  UdpEcho() {
    uint16_t port = 0;
    mSrv = BindLoopbackUdp(&port);
    mCli = socket(AF_INET, SOCK_DGRAM, 0);
    mAddr = LoopbackAddr(port);
    timeval tv{0, 50000};
    setsockopt(mSrv, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    mThread = std::thread([this] {
      uint8_t buf[2048];
      while (!mStop) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t r = recvfrom(mSrv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (r > 0) sendto(mSrv, buf, static_cast<size_t>(r), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~UdpEcho() {
    mStop = true;
    mThread.join();
    close(mSrv);
    close(mCli);
  }
  // Mean round trip of a 32-byte datagram over `rounds` round trips, in microseconds.
  double RoundTripUs(int rounds) {
    uint8_t pkt[32] = {0xFD};
    uint8_t back[64];
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      sendto(mCli, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&mAddr), sizeof mAddr);
      recv(mCli, back, sizeof back, 0);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
  }

 private:
  int mSrv = -1;
  int mCli = -1;
  sockaddr_in mAddr{};
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

}  // namespace

// The unit tests' chassis launcher finds the sources through MW_SOURCE_DIR.
#define MW_SOURCE_DIR SourceDir()
#include "support/EmulatedChassis.h"

namespace {

// The emulated chassis with one output card (slot 20) behind the gbit link, in a folder of its
// own that goes with it.
class Chassis {
 public:
  Chassis() {
    char dir[] = "/tmp/bench-aux-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    mDir = dir;
    mChassis = std::make_unique<chassis_test::EmulatedChassis>(
        mDir, R"({"cards": [{"slot": 20, "model_id": "0x7B40", "protocol": 1}]})");
  }
  ~Chassis() {
    mChassis.reset();
    std::error_code ec;
    if (!mDir.empty()) std::filesystem::remove_all(mDir, ec);
  }
  uint16_t gbitPort() const { return mChassis ? mChassis->gbit() : 0; }

 private:
  std::string mDir;
  std::unique_ptr<chassis_test::EmulatedChassis> mChassis;
};

struct Rig {
  Rig() {
    if (chassis.gbitPort() == 0) return;
    device = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis.gbitPort());
    if (device) channel = std::make_unique<MIO_AuxFPGAClassPrivate>("gbit", device.get(), nullptr);
  }
  ~Rig() { channel.reset(); }
  UdpEcho echo;
  Chassis chassis;
  std::unique_ptr<MIO_IODevice_dummy> device;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> channel;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

template <typename Op>
void RoundTrips(benchmark::State& state, Op op) {
  Rig& rig = TheRig();
  if (!rig.channel) {
    state.SkipWithError("emulated chassis not available");
    return;
  }
  // The echo just before and just after, so that both see the same load of the machine.
  const double echoBefore = rig.echo.RoundTripUs(2000);
  int failures = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    if (op(*rig.channel) != 0) ++failures;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  const double echoUs = (echoBefore + rig.echo.RoundTripUs(2000)) / 2;
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["udp_echo_us"] = echoUs;
  state.counters["x_udp_echo"] = us / echoUs;
  state.counters["failures"] = failures;
}

void BM_AuxRegisterReadRoundTrip(benchmark::State& state) {
  RoundTrips(state, [](MIO_AuxFPGAClassPrivate& ch) {
    uint8_t data[12];
    return ch.ReadFromBackBoard(0xF00, data, sizeof data);
  });
}
BENCHMARK(BM_AuxRegisterReadRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_AuxCardWriteRoundTrip(benchmark::State& state) {
  RoundTrips(state, [](MIO_AuxFPGAClassPrivate& ch) {
    uint8_t block[325] = {};
    st_rw_subcard_t rw{};
    rw.n_modelid = 0x7B40;
    rw.n_slot_id = 20;
    rw.n_flag = Mode_FPGA;
    rw.n_addr = 0x2001000;
    rw.n_len = sizeof block;
    rw.parr_buff = block;
    return ch.WriteToSubCard(&rw, nullptr).n_ack;
  });
}
BENCHMARK(BM_AuxCardWriteRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_AuxCardReadRoundTrip(benchmark::State& state) {
  RoundTrips(state, [](MIO_AuxFPGAClassPrivate& ch) {
    uint8_t data[35] = {};
    st_rw_subcard_t rw{};
    rw.n_modelid = 0x7B40;
    rw.n_slot_id = 20;
    rw.n_flag = Mode_MCU;
    rw.n_addr = 0x0;
    rw.n_len = sizeof data;
    rw.parr_buff = data;
    return ch.ReadFromSubCard(&rw, nullptr).n_ack;
  });
}
BENCHMARK(BM_AuxCardReadRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace
