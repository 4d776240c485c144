// Discovery on UDP 3800.
#include "DAT/DAT_ProtocolDiscovery.h"

#include <cstring>

#include "MIO/MIO_UdpSingleReceiver.h"

// Recognises a probe by its leading bytes and has the receiver that delivered it send back a
// constant answer.
const char kDiscoveryProbe[kDiscoveryProbeLen + 1] = "rqTavix:";
const uint8_t UDPArr[kDiscoveryAnswerLen] = {'r', 'p', 'T', 'a', 'v', 'i', 'x', ':',
                                             'A', 'p', 'p', ',', '0', '1', '6', '1'};

bool DAT_IsDiscoveryProbe(const uint8_t* buf, size_t len) {
  return buf != nullptr && len >= kDiscoveryProbeLen &&
         std::memcmp(buf, kDiscoveryProbe, kDiscoveryProbeLen) == 0;
}

int DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver* receiver, uint32_t client_ip,
                              uint16_t client_port, uint8_t* buf, int len) {
  (void)client_ip;
  (void)client_port;
  // A negative len must be turned away here: cast to size_t, -1 becomes a huge length that would
  // pass the length test in DAT_IsDiscoveryProbe.
  if (receiver == nullptr || len < 0) return 1;
  if (DAT_IsDiscoveryProbe(buf, static_cast<size_t>(len))) {
    receiver->Response(UDPArr, static_cast<int>(kDiscoveryAnswerLen));
  }
  return 1;
}
