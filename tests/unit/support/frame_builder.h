// Builds request frames of the binary control protocol for the tests, byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_frames {

struct AppRequest {
  uint8_t code = 0;  // frame Code: 0 read, 1 write
  uint8_t kind = 1;  // application kind
  uint8_t base = 1;
  uint8_t sub = 0x18;
  uint8_t arg1 = 0, arg2 = 0, arg3 = 0, arg4 = 0;
  std::vector<uint8_t> ext;
  std::string data;
  uint8_t source = 0x11, dest = 0x22;
};

inline void Le16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

inline uint16_t Sum(const std::vector<uint8_t>& v, size_t from, size_t to) {
  uint32_t s = 0x5555;
  for (size_t i = from; i < to; ++i) s += v[i];
  return static_cast<uint16_t>(s);
}

// 18-byte frame header, 18-byte application header, ext, data, checksum.
inline std::vector<uint8_t> App(const AppRequest& r) {
  const uint32_t P = 18 + static_cast<uint32_t>(r.ext.size() + r.data.size());
  std::vector<uint8_t> f(18 + P + 2, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[3] = 0x07;  // labels, echoed
  f[4] = r.source;
  f[5] = r.dest;
  f[10] = r.code;
  f[11] = 0x30;
  Le16(f, 16, P & 0xFFFF);
  Le16(f, 18, P >> 16);
  f[20] = r.kind;
  f[29] = r.sub;
  f[30] = r.base;
  f[31] = r.arg4;
  f[32] = r.arg3;
  f[33] = r.arg2;
  f[34] = r.arg1;
  f[35] = static_cast<uint8_t>(r.ext.size());
  size_t at = 36;
  for (uint8_t b : r.ext) f[at++] = b;
  for (char c : r.data) f[at++] = static_cast<uint8_t>(c);
  Le16(f, at, Sum(f, 2, at));
  return f;
}

// Register frame: Code, type, DataLength, data bytes behind the header (writes).
inline std::vector<uint8_t> Register(uint8_t code, uint8_t type, uint16_t dataLength,
                                     size_t dataBytes) {
  std::vector<uint8_t> f(20 + dataBytes, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[10] = code;
  f[11] = type;
  Le16(f, 16, dataLength);
  return f;
}

}  // namespace test_frames
