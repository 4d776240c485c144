// Screen commands (class 4) through the TCP frame path: the round trip of a screen read (name,
// 0x04; full detail, 0x01) and of a write that saves screen.json (genlock phase, 0x18) over one
// loopback connection, against a plain echo of a message of the reply's size, measured in the
// same run and alternated so that load from elsewhere falls on both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_OrvoFrame.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "LoopbackEcho.h"
#include "MIO/MIO_TcpServer.h"
#include "ScreenBenchSupport.h"
#include "support/frame_builder.h"

namespace {

int Started() { return 100; }
bool NotUpgrading() { return false; }

// A root with screen 0 over four outputs, the screen table registered, and the TCP server of
// the control port on a free loopback port.
class ScreenServer {
 public:
  ScreenServer() : tree_("screen-commands") {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_SetGateSources(Started, NotUpgrading);
    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = {&bus_, &slots_};
    outputs->pauses = {0, 0};
    outputs->Init("./data/Output/");
    for (uint8_t o = 0; o < 4; ++o) outputs->SetOutputIsCreate(o, 1);
    auto list = BUSL_CreateScreenListManageStruct();
    list->chassis = {&bus_, &slots_};
    list->pauses = {0, 0};
    list->Init("./data/ScreenList/");
    list->peers.outputs = outputs.get();
    root_->OutputManage = std::move(outputs);
    MIO_JSONPtr s(MIO_JSON_Parse(R"({"screenId":0,"general":{"name":"Bench wall"}})"));
    MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":4}})"));
    std::string intfs = R"({"screenInterfaces":[)";
    for (int k = 0; k < 4; ++k)
      intfs += (k ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(k) + R"(,"outputId":)" +
               std::to_string(k) + R"(,"x":)" + std::to_string(1920 * k) + R"(,"y":0,"width":1920,"height":1080})";
    MIO_JSONPtr i(MIO_JSON_Parse((intfs + "]}").c_str()));
    int id = -1;
    ok_ = list->CreateScreen(s.get(), m.get(), i.get(), &id) != nullptr;
    root_->ScreenListManage = std::move(list);
    server_ = MIO_TCPServerCreate(orvo::kTcpFrameRule);
    server_->Init(0);
    server_->SetObject(server_.get());
    server_->CallbackReceiveData = DAT_ProtocolOrvoProcess;
    server_->StartListen();
  }
  ~ScreenServer() {
    server_->Dispose();
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    root_.reset();
    gpVexlarBox = nullptr;
  }
  bool ok() const { return ok_; }
  int port() const { return server_->port; }

 private:
  bench_support::InstallTree tree_;
  bench_support::NullBus bus_;
  bench_support::NullSlots slots_{0x7B40};
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  std::unique_ptr<MIO_TCPServer> server_;
  bool ok_ = false;
};

// The length of the reply to request, 0 when there is none.
size_t ReplyLength(int port, const std::vector<uint8_t>& request) {
  int fd = ConnectLoopback(port);
  uint8_t head[20];
  size_t len = 0;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (RecvExactly(fd, head, sizeof head)) {
    len = 20 + (head[16] | (head[17] << 8) | (head[18] << 16) | (head[19] << 24));
    std::vector<uint8_t> rest(len - 20);
    if (!RecvExactly(fd, rest.data(), rest.size())) len = 0;
    // A refused command would measure the refusal.
    if (len && head[2] != 0) len = 0;
  }
  close(fd);
  return len;
}

void BM_ScreenCommandVsEcho(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  ScreenServer server;
  if (!server.ok()) {
    state.SkipWithError("screen not created");
    return;
  }
  test_frames::AppRequest req;
  req.base = 4;
  if (which == 0) {
    req.sub = 0x04;
  } else if (which == 1) {
    req.sub = 0x01;
  } else {
    req.code = 1;
    req.kind = 2;
    req.sub = 0x18;
    req.data = R"([{"deviceId":0,"screenId":0,"phaseEn":1,"phaseOffset":250}])";
  }
  const std::vector<uint8_t> request = test_frames::App(req);
  const size_t replyLen = ReplyLength(server.port(), request);
  if (replyLen == 0) {
    state.SkipWithError("no reply to the screen command");
    return;
  }
  EchoServer echo;
  const std::vector<uint8_t> echoMsg(replyLen, 0x55);
  double proto = 0, plain = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      plain = std::max(plain, RoundTrips(echo.port, 1, echoMsg, replyLen, 0.5));
      proto = std::max(proto, RoundTrips(server.port(), 1, request, replyLen, 0.5));
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(replyLen);
  state.counters["screen_rt_us"] = proto > 0 ? 1e6 / proto : 0;
  state.counters["echo_rt_us"] = plain > 0 ? 1e6 / plain : 0;
  state.counters["screen_over_echo"] = plain > 0 && proto > 0 ? plain / proto : 0;
}
// 0: name read, 1: full detail read, 2: genlock phase write.
BENCHMARK(BM_ScreenCommandVsEcho)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
