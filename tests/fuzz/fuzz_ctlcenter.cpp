// libFuzzer target: arbitrary bytes through the control-centre protocol, as the serial framer
// cuts them out of a stream and as single UDP datagrams, into the dispatcher and the command
// tables of the fuzz root (its real managers behind them).
//
// Input: byte 0 picks the gates and whether the rest is a serial stream or one datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DAT/DAT_CtlCenterFramer.h"
#include "DAT/DAT_ProtocolCtlCenter.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "FuzzRoot.h"

namespace {

using fuzz::kSpareBase;

int Done(DAT_ProtocolOrvo*) { return 1; }
// A read whose reply is four times its first argument long: the acknowledge has to fit
// around it.
int EchoRead(DAT_ProtocolOrvo* r) {
  MIO_JSONPtr arr(cJSON_CreateArray());
  std::string text(r->App4th.AproArg1 * 4u, 'x');
  cJSON_AddItemToArray(arr.get(), cJSON_CreateString(text.c_str()));
  return DAT_PrintReply(r, arr.get());
}

int RegisterStandIns() {
  static const DAT_ProcessorStru spare[] = {{0xF0, EchoRead, Done, nullptr, nullptr}};
  return DAT_RegisterProcessor(kSpareBase, spare);
}

struct Harness {
  int standIns = RegisterStandIns();
  fuzz::Root root;
  size_t answers = 0;
  DAT_CtlCenterFramer framer{[this](char* text, size_t len, size_t capacity) {
    DAT_Protocol_CtlCenter(text, static_cast<int>(len), capacity);
    answers += strnlen(text, capacity);
  }};
  // The UDP receiver's buffer.
  std::vector<char> datagram = std::vector<char>(kCtlCenterUdpCapacity + 1);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  fuzz::Root::rate = (control & 1) ? 100 : 30;
  fuzz::Root::upgrading = (control & 2) != 0;
  ++data;
  --size;
  h.root.Run([&] {
    if (control & 4) {
      for (size_t i = 0; i < size; ++i) h.framer.ComDataAnalysis(data[i]);
      h.framer.Reset();
      return;
    }
    // One datagram: the bytes, then a NUL, as the receiver leaves them.
    if (size > kCtlCenterUdpCapacity) size = kCtlCenterUdpCapacity;
    char* buf = h.datagram.data();
    std::memcpy(buf, data, size);
    std::memset(buf + size, 0, kCtlCenterUdpCapacity + 1 - size);
    DAT_Protocol_CtlCenter(buf, static_cast<int>(size), kCtlCenterUdpCapacity);
    h.answers += strnlen(buf, kCtlCenterUdpCapacity);
  });
  return 0;
}
