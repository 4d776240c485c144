// Discovery on UDP 3800: the probe tag clients send and the fixed answer every unit returns.
//
// Wire format (no framing, no terminating NUL):
//   probe : offset 0, 8 bytes, ASCII "rqTavix:"; anything after them is ignored
//   answer: offset 0, 16 bytes, ASCII "rpTavix:App,0161"
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDiscoveryProbeLen = 8;
inline constexpr size_t kDiscoveryAnswerLen = 16;
extern const char kDiscoveryProbe[kDiscoveryProbeLen + 1];
// The answer, exactly kDiscoveryAnswerLen bytes on the wire.
extern const uint8_t UDPArr[kDiscoveryAnswerLen];

// True when the datagram of `len` bytes begins with the probe tag.
bool DAT_IsDiscoveryProbe(const uint8_t* buf, size_t len);
