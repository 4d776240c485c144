// libFuzzer target: arbitrary bytes read as the cards' answers: sub-card response frames (their
// blocks and read data, as the auxiliary-FPGA channel copies them out) and replies of the
// auxiliary UART in both variants.
//
// Input: byte 0 picks the reader and, for read data, how much the caller asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MIO/MIO_AuxUartFrame.h"
#include "MIO/MIO_SubCardFrame.h"

namespace {

// Touches every byte a reader claims is inside the input, so that the sanitizer sees an
// accessor that points outside it.
uint32_t Sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s;
}

void SubCardResponse(uint8_t pick, const uint8_t* data, size_t n) {
  // A heap copy of exactly n bytes: any read past the frame is caught.
  std::vector<uint8_t> frame(data, data + n);
  SubCardResponseView view(frame.data(), frame.size());
  if (!view.IsWellFormed()) return;
  volatile uint32_t sink = view.getPkgSeq() + view.getAck() + view.getModelId() + view.getSlotID() +
                           view.getCode() + view.getChecksum() + view.calculSum();
  for (int k = 0; k <= 9; ++k) {
    const uint8_t* block = nullptr;
    uint16_t len = 0;
    if (view.getBlock(k, &block, &len)) sink = sink + Sum(block, len);
  }
  const size_t want = static_cast<size_t>(pick >> 2) * 64;
  std::vector<uint8_t> dest(want);
  const int copied = view.CopyReadData(dest.data(), want);
  if (copied > static_cast<int>(want)) __builtin_trap();
  (void)sink;
}

void UartReply(int variant, const uint8_t* data, size_t n) {
  std::vector<uint8_t> packet(data, data + n);
  auxuart::Reply reply;
  if (!auxuart::ParseReply(variant, packet.data(), packet.size(), &reply)) return;
  if (reply.len && !reply.data) __builtin_trap();
  volatile uint32_t sink = Sum(reply.data, reply.len) + reply.ack + reply.label + reply.code;
  if (packet.size() >= 4) sink = sink + auxuart::ReplyLabel(variant, packet.data());
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick & 3) {
    case 0:
    case 1:
      SubCardResponse(pick, data, size);
      break;
    case 2:
      UartReply(0, data, size);
      break;
    default:
      UartReply(1, data, size);
      break;
  }
  return 0;
}
