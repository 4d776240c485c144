// Discovery on UDP 3800.
#include "DAT_ProtocolDiscovery.h"

#include <cstring>

const char kDiscoveryProbe[kDiscoveryProbeLen + 1] = "rqTavix:";
const uint8_t UDPArr[kDiscoveryAnswerLen] = {'r', 'p', 'T', 'a', 'v', 'i', 'x', ':',
                                             'A', 'p', 'p', ',', '0', '1', '6', '1'};

bool DAT_IsDiscoveryProbe(const uint8_t* buf, size_t len) {
  return buf != nullptr && len >= kDiscoveryProbeLen &&
         std::memcmp(buf, kDiscoveryProbe, kDiscoveryProbeLen) == 0;
}
