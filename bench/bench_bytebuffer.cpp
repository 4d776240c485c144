// Ring-buffer framing throughput: bytes written in serial-sized pieces and packets taken out.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "MIO/MIO_ByteBuffer.h"

namespace {

std::vector<uint8_t> MakeStream(int packets, int dataLen, int garbagePerPacket) {
  std::mt19937 rng(7);
  std::vector<uint8_t> s;
  for (int i = 0; i < packets; ++i) {
    for (int g = 0; g < garbagePerPacket; ++g) s.push_back(static_cast<uint8_t>(rng() % 0xAA));
    size_t start = s.size();
    s.insert(s.end(), {0xAA, 0x55});
    for (int h = 0; h < 10; ++h) s.push_back(static_cast<uint8_t>(h));
    s.push_back(static_cast<uint8_t>(dataLen));
    s.push_back(static_cast<uint8_t>(dataLen >> 8));
    for (int d = 0; d < dataLen; ++d) s.push_back(static_cast<uint8_t>(rng()));
    uint16_t sum = MIO_Checksum5555(s.data() + start + 2, s.size() - start - 2);
    s.push_back(static_cast<uint8_t>(sum));
    s.push_back(static_cast<uint8_t>(sum >> 8));
  }
  return s;
}

// Args: data bytes per packet, garbage bytes before each packet, write piece size.
void BM_FramingThroughput(benchmark::State& state) {
  const int dataLen = static_cast<int>(state.range(0));
  const int garbage = static_cast<int>(state.range(1));
  const size_t piece = static_cast<size_t>(state.range(2));
  const std::vector<uint8_t> stream = MakeStream(256, dataLen, garbage);
  ByteBufferPtr bb = ByteBufferClassCreate();
  bb->Init(2048);
  bb->protocol = 1;
  BytesPtr packet = BytesClassCreate();
  packet->Init(mio_frame::kMaxPacketLength);
  int64_t packets = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += piece) {
      size_t n = std::min(piece, stream.size() - at);
      bb->Write(stream.data() + at, static_cast<int>(n));
      while (bb->GetPacket(packet.get()) > 0) ++packets;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_FramingThroughput)
    ->ArgNames({"data", "garbage", "piece"})
    ->Args({0, 0, 64})
    ->Args({32, 0, 64})
    ->Args({256, 0, 64})
    ->Args({32, 0, 1})
    ->Args({32, 16, 64})
    ->Args({480, 0, 512});

void BM_Checksum5555(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(MIO_Checksum5555(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Checksum5555)->Arg(16)->Arg(495)->Arg(524322);

}  // namespace
