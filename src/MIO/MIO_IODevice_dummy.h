// UDP test device: sends the auxiliary packets of a channel to a test host instead of the
// hardware ("dummy-gbit" to port 8090, "dummy-spi" to 8091 of platform auxTestHost).
//
// Datagram out: one auxiliary packet. Datagram in:
//   offset size field
//   0      4    length of the packet (uint32, little-endian); 0 = nothing
//   4      ...  the packet
//
// Used only when the installation selects the UDP link (platform::AuxLinkIsUdp). Threads as in
// MIO_IODevice.h.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "MIO/MIO_IODevice.h"

namespace dummy_datagram {
inline constexpr size_t kLengthOffset = 0;
inline constexpr size_t kPacketOffset = 4;
}  // namespace dummy_datagram

class MIO_IODevice_dummy : public MIO_IODevice {
 public:
  static constexpr int kMaxPkgLen = 1514;
  static constexpr uint16_t kPortGbit = 8090;
  static constexpr uint16_t kPortSpi = 8091;
  // How long read waits for a datagram; bounded so that its reader can be stopped.
  static constexpr int kReadWaitMs = 200;

  // A device sending to host:port, its socket bound to an ephemeral local port; nullptr
  // when the socket cannot be made or host is no IPv4 address.
  static std::unique_ptr<MIO_IODevice_dummy> createInstance(const std::string& host,
                                                            uint16_t port);
  ~MIO_IODevice_dummy() override;

  int read(uint8_t* buffer, int len) override;
  int write(const uint8_t* buffer, int len) override;

  // Local port of the socket (tests).
  uint16_t localPort() const;

 private:
  MIO_IODevice_dummy(int fd, uint16_t port, const sockaddr_in& peer);

  int mSock_fd;
  uint16_t mPORT;
  sockaddr_in mAddrServ;
  std::vector<uint8_t> mRxBuf;  // a whole datagram: the length word and the largest packet
};
