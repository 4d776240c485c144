// Sending cards: a register frame of the configuration tool against a loopback echo of the
// same size in one run, and a screen brightness change over 20 sending cards with the share
// of its time spent inside the card writes.
//
// The register frame is answered by the daemon's own path (a brightness write to a sender id
// no card holds: ACK 0xFE), so the figure is the protocol's cost without a card behind it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "DAT/DAT_OrvoFrame.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "DAT/DAT_ProtocolRegister.h"
#include "MIO/MIO_TcpServer.h"
#include "LoopbackEcho.h"
#include "ScreenBenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> RegisterFrame() {
  std::vector<uint8_t> f(21 + 2);
  const uint8_t level = 0x40;
  const int n = combination_3th(1, 7, 1, 0x02000001, &level, 1, f.data());
  f.resize(static_cast<size_t>(n));
  return f;
}

void BM_RegisterFrameVsEcho(benchmark::State& state) {
  bench_support::InstallTree tree("sender-frames");
  auto root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  root->SenderManage = BUSL_CreateSenderManageStruct();
  DAT_Protocol_Register_Init();
  auto server = MIO_TCPServerCreate(orvo::kTcpFrameRule);
  server->Init(0);
  server->SetObject(server.get());
  server->CallbackReceiveData = DAT_ProtocolOrvoProcess;
  server->StartListen();
  EchoServer echo;
  const auto request = RegisterFrame();
  const size_t replyLen = orvo::kMinFrameSize;  // ACK only, no data
  const std::vector<uint8_t> echoMsg(replyLen, 0x55);
  double proto = 0, plain = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      plain = std::max(plain, RoundTrips(echo.port, 1, echoMsg, replyLen, 0.5));
      proto = std::max(proto, RoundTrips(server->port, 1, request, replyLen, 0.5));
    }
  }
  state.counters["proto_rt_per_s"] = proto;
  state.counters["echo_rt_per_s"] = plain;
  state.counters["proto_over_echo"] = plain > 0 ? proto / plain : 0;
  server->Dispose();
  DAT_SetRegisterCommandAnalysis(nullptr, nullptr);
  root.reset();
  gpVexlarBox = nullptr;
}
BENCHMARK(BM_RegisterFrameVsEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Card writes that take a fixed time, as a card link would, and count it.
class TimedBus final : public BUSL_CardBus {
 public:
  explicit TimedBus(std::chrono::microseconds cost) : cost_(cost) {}
  int WriteOutputCard(pro_subcard_t*) override {
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < cost_) {
    }
    inside += Clock::now() - t0;
    ++writes;
    return 0;
  }
  int WriteOutputCardRetry(pro_subcard_t* p, int) override { return WriteOutputCard(p); }
  int ReadOutputCard(pro_subcard_t*) override { return 0; }
  int FpgaGlobalUpdate() override { return 0; }
  Clock::duration inside{};
  int64_t writes = 0;

 private:
  std::chrono::microseconds cost_;
};

void BM_BrightnessOver20SendingCards(benchmark::State& state) {
  bench_support::InstallTree tree("sender-brightness");
  auto root = BUSL_CreateVexlarBoxManageStruct();
  gpVexlarBox = root.get();
  TimedBus bus(std::chrono::microseconds(state.range(0)));
  bench_support::NullSlots slots(0x7B46);
  auto outputs = BUSL_CreateOutputManageStruct();
  outputs->chassis = {&bus, &slots};
  outputs->pauses = {0, 0};
  outputs->Init("./data/Output/");
  for (uint8_t o = 0; o < 80; ++o) outputs->SetOutputIsCreate(o, 1);
  BUSL_SenderManage senders;
  senders.env.chassis = {&bus, &slots};
  auto list = BUSL_CreateScreenListManageStruct();
  list->chassis = {&bus, &slots};
  list->pauses = {0, 0};
  list->Init("./data/ScreenList/");
  list->peers.outputs = outputs.get();
  list->peers.senders = [&senders] { return &senders; };
  root->OutputManage = std::move(outputs);
  // Every output slot holds a sending card; the screen uses the first output of each.
  std::string intfs = R"({"screenInterfaces":[)";
  for (int k = 0; k < 20; ++k)
    intfs += (k ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(k) + R"(,"outputId":)" +
             std::to_string(4 * k) + "}";
  MIO_JSONPtr s(MIO_JSON_Parse(R"({"screenId":0})"));
  MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":20}})"));
  MIO_JSONPtr i(MIO_JSON_Parse((intfs + "]}").c_str()));
  int id = -1;
  BUSL_ScreenManage* screen = list->CreateScreen(s.get(), m.get(), i.get(), &id);
  senders.UpdateSenderList();
  if (!screen || senders.GetSenderNum() < 20) {
    state.SkipWithError("screen over 20 sending cards not made");
    return;
  }
  bus.inside = {};
  bus.writes = 0;
  Clock::duration total{};
  uint8_t level = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    screen->brightness = level;
    screen->SetScreenBrightness();
    total += Clock::now() - t0;
    level = static_cast<uint8_t>((level + 1) % 101);
  }
  const double t = std::chrono::duration<double>(total).count();
  const double in = std::chrono::duration<double>(bus.inside).count();
  state.counters["writes_per_change"] = static_cast<double>(bus.writes) / static_cast<double>(state.iterations());
  state.counters["card_write_share"] = t > 0 ? in / t : 0;
  state.counters["overhead_us_per_change"] = (t - in) * 1e6 / static_cast<double>(state.iterations());
  root->ScreenListManage = std::move(list);
  root.reset();
  gpVexlarBox = nullptr;
}
BENCHMARK(BM_BrightnessOver20SendingCards)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
