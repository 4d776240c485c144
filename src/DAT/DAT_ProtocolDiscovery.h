// Discovery on UDP 3800: the probe tag clients send and the fixed answer every unit returns.
//
// Wire format (no framing, no terminating NUL):
//   probe : offset 0, 8 bytes, ASCII "rqTavix:"; anything after them is ignored
//   answer: offset 0, 16 bytes, ASCII "rpTavix:App,0161"
//
// Threads: the callback runs on the UDP 3800 listen thread; it keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

class MIO_UDPSingleReceiver;

inline constexpr size_t kDiscoveryProbeLen = 8;
inline constexpr size_t kDiscoveryAnswerLen = 16;
extern const char kDiscoveryProbe[kDiscoveryProbeLen + 1];
// The answer, exactly kDiscoveryAnswerLen bytes on the wire.
extern const uint8_t UDPArr[kDiscoveryAnswerLen];

// True when the datagram of `len` bytes begins with the probe tag.
bool DAT_IsDiscoveryProbe(const uint8_t* buf, size_t len);

// Receive callback of the UDP 3800 listener: answers a probe with the 16 answer bytes to its
// sender; anything else is ignored silently. Returns 1.
int DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver* receiver, uint32_t client_ip,
                              uint16_t client_port, uint8_t* buf, int len);
