// Benchmarks of the binary control protocol: reassembly, dispatcher, frame layer, and
// loopback round trips against a plain TCP echo server of the same message size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "MIO/MIO_PacketFrame.h"
#include "MIO/MIO_TcpFrameAssembler.h"
#include "MIO/MIO_TcpServer.h"
#include "LoopbackEcho.h"
#include "support/LoopbackSocket.h"

namespace {

int Ready() { return 100; }
bool Idle() { return false; }

// The device table with a root behind it; 0x35 (device type read) is the cheap read clients
// poll.
constexpr uint8_t kCheapRead = 0x35;

void Setup() {
  static const bool done = [] {
    static std::unique_ptr<BUSL_VexlarBoxManage> root = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root.get();
    DAT_SetGateSources(Ready, Idle);
    DAT_Protocol_Device_Init();
    return true;
  }();
  (void)done;
}

std::vector<uint8_t> ReadFrame(uint8_t base, uint8_t sub) {
  std::vector<uint8_t> f(38, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[11] = 0x30;
  f[16] = 18;
  f[20] = 1;
  f[29] = sub;
  f[30] = base;
  const uint16_t sum = MIO_Checksum5555(f.data() + 2, 34);
  f[36] = static_cast<uint8_t>(sum);
  f[37] = static_cast<uint8_t>(sum >> 8);
  return f;
}

void BM_Reassembly(benchmark::State& state) {
  // 64 back-to-back frames per read, the worst case for keeping bytes behind a frame.
  const auto one = ReadFrame(1, kCheapRead);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 64; ++i) stream.insert(stream.end(), one.begin(), one.end());
  MIO_TcpFrameAssembler a{orvo::kTcpFrameRule};
  int64_t frames = 0;
  const MIO_TcpFrameAssembler::FrameFn fn = [&](uint8_t*, size_t) { return ++frames, 1; };
  for (auto _ : state) {
    std::memcpy(a.WritePtr(), stream.data(), stream.size());
    a.Commit(stream.size(), fn);
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Reassembly);

void BM_Dispatch(benchmark::State& state) {
  Setup();
  std::vector<char> buf(1024);
  for (auto _ : state) {
    DAT_ProtocolOrvo rec{};
    buf[0] = 0;
    DAT_PrepareTextCommand(&rec, 1, 1, kCheapRead, buf.data(), 0,
                           static_cast<uint32_t>(buf.size()));
    benchmark::DoNotOptimize(CommonClassProcess(&rec));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dispatch);

// Frame layer including the reply send into a socket pair that a thread drains.
void BM_FrameLayer(benchmark::State& state) {
  Setup();
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread drain([&] {
    uint8_t tmp[65536];
    while (recv(sv[1], tmp, sizeof tmp, 0) > 0) {
    }
  });
  auto server = MIO_TCPServerCreate(orvo::kTcpFrameRule);
  server->SetObject(server.get());
  auto buf = std::make_unique<uint8_t[]>(orvo::kRecvBufSize);
  const auto frame = ReadFrame(1, kCheapRead);
  for (auto _ : state) {
    std::memcpy(buf.get(), frame.data(), frame.size());
    benchmark::DoNotOptimize(
        DAT_ProtocolOrvoProcess(server.get(), sv[0], buf.get(), static_cast<int>(frame.size())));
  }
  shutdown(sv[0], SHUT_RDWR);
  drain.join();
  close(sv[0]);
  close(sv[1]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameLayer);

// ---- loopback round trips ---------------------------------------------------------------

void BM_RoundTripVsEcho(benchmark::State& state) {
  Setup();
  const int conns = static_cast<int>(state.range(0));
  auto server = MIO_TCPServerCreate(orvo::kTcpFrameRule);
  server->Init(0);
  server->SetObject(server.get());
  server->CallbackReceiveData = DAT_ProtocolOrvoProcess;
  server->StartListen();
  EchoServer echo;
  const auto request = ReadFrame(1, kCheapRead);
  // One exchange first, to learn the reply's size.
  size_t replyLen = 0;
  {
    int fd = ConnectLoopback(server->port);
    uint8_t head[20];
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (RecvExactly(fd, head, sizeof head)) {
      replyLen = 20 + (head[16] | (head[17] << 8) | (head[18] << 16) | (head[19] << 24));
    }
    close(fd);
  }
  if (replyLen == 0) {
    state.SkipWithError("no reply to the device-class read");
    return;
  }
  // The echo carries a message of the reply's size both ways.
  const std::vector<uint8_t> echoMsg(replyLen, 0x55);
  double proto = 0, plain = 0;
  // Alternating rounds, best of each, so that load from elsewhere on the machine falls on
  // both sides alike.
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      plain = std::max(plain, RoundTrips(echo.port, conns, echoMsg, replyLen, 0.5));
      proto = std::max(proto, RoundTrips(server->port, conns, request, replyLen, 0.5));
    }
  }
  state.counters["proto_rt_per_s"] = proto;
  state.counters["echo_rt_per_s"] = plain;
  // The goal is a ratio of at least 1/1.5: within 1.5 times the echo's round-trip time.
  state.counters["proto_over_echo"] = plain > 0 ? proto / plain : 0;
  server->Dispose();
}
BENCHMARK(BM_RoundTripVsEcho)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
