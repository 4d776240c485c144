// libFuzzer target: arbitrary bytes through the control-centre protocol, as the serial framer
// cuts them out of a stream and as single UDP datagrams, into the dispatcher and the general
// device commands.
//
// Input: byte 0 picks the gates and whether the rest is a serial stream or one datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_CtlCenterFramer.h"
#include "DAT/DAT_ProtocolCtlCenter.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"

namespace {

int gRate = 100;
bool gUpgrading = false;
int Rate() { return gRate; }
bool Upgrading() { return gUpgrading; }

// Stand-ins for the two device commands that wait (0x09) or write files (0xF0): registered
// first, so the real rows for these keys are ignored.
int Done(DAT_ProtocolOrvo*) { return 1; }
int EchoRead(DAT_ProtocolOrvo* r) {
  MIO_JSONPtr arr(cJSON_CreateArray());
  std::string text(r->App4th.AproArg1 * 4u, 'x');
  cJSON_AddItemToArray(arr.get(), cJSON_CreateString(text.c_str()));
  return DAT_PrintReply(r, arr.get());
}

struct Harness {
  Harness() {
    root = BUSL_CreateVexlarBoxManageStruct();
    root->DeviceType = 7;
    root->DeviceManage = BUSL_CreateDeviceManageStruct();
    root->DeviceManage->InitStatus.failed_slot[2] = FailedSlot_t{5, EN_IN};
    gpVexlarBox = root.get();
    DAT_SetGateSources(Rate, Upgrading);
    static const DAT_ProcessorStru stubs[] = {
        {0x09, nullptr, Done, nullptr, nullptr},
        {0xF0, EchoRead, Done, nullptr, nullptr},
    };
    DAT_RegisterProcessor(1, stubs);
    DAT_Protocol_Device_Init();
  }
  std::unique_ptr<BUSL_VexlarBoxManage> root;
  size_t answers = 0;
  DAT_CtlCenterFramer framer{[this](char* text, size_t len, size_t capacity) {
    DAT_Protocol_CtlCenter(text, static_cast<int>(len), capacity);
    answers += strnlen(text, capacity);
  }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  gRate = (control & 1) ? 100 : 30;
  gUpgrading = (control & 2) != 0;
  ++data;
  --size;
  if (control & 4) {
    for (size_t i = 0; i < size; ++i) h.framer.ComDataAnalysis(data[i]);
    return 0;
  }
  // One datagram in the UDP receiver's buffer: the bytes, then a NUL.
  if (size > kCtlCenterUdpCapacity) size = kCtlCenterUdpCapacity;
  auto buf = std::make_unique<char[]>(kCtlCenterUdpCapacity + 1);
  std::memcpy(buf.get(), data, size);
  buf[size] = '\0';
  DAT_Protocol_CtlCenter(buf.get(), static_cast<int>(size), kCtlCenterUdpCapacity);
  h.answers += strnlen(buf.get(), kCtlCenterUdpCapacity);
  return 0;
}
