// UDP sender to one configured destination.
#include "MIO/MIO_UdpSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MIO/MIO_Log.h"

std::unique_ptr<MIO_UdpSender> MIO_UDPSenderCreate() { return std::make_unique<MIO_UdpSender>(); }

MIO_UdpSender::~MIO_UdpSender() { Dispose(); }

void MIO_UdpSender::Open(in_addr_t ip, int destPort) {
  std::lock_guard<std::mutex> g(mutex);
  port = destPort;
  socketlen = sizeof(sockaddr_in);
  if (sock >= 0) close(sock);
  sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    standby = false;
    LOG_ERROR("\n port %d is used.", destPort);
    return;
  }
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ip;
  address.sin_port = htons(static_cast<uint16_t>(destPort));
  standby = true;
}

void MIO_UdpSender::Init(const char* ip, int destPort) {
  in_addr a{};
  if (!ip || inet_pton(AF_INET, ip, &a) != 1) a.s_addr = htonl(INADDR_NONE);
  Open(a.s_addr, destPort);
}

void MIO_UdpSender::Init2(uint32_t ip, int destPort) { Open(ip, destPort); }

int MIO_UdpSender::set_multi_dev(const char* addr) {
  std::lock_guard<std::mutex> g(mutex);
  in_addr local{};
  int ret = -1;
  if (sock >= 0 && addr && inet_pton(AF_INET, addr, &local) == 1) {
    ret = setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  }
  if (ret < 0) LOG_ERROR("++++++++Cannot set IP_MULTICAST_IF(APP)++++++++");
  return ret;
}

void MIO_UdpSender::Dispose() {
  std::lock_guard<std::mutex> g(mutex);
  if (standby && sock >= 0) close(sock);
  sock = -1;
  standby = false;
}

int MIO_UdpSender::SendLocked(const uint8_t* buf, int len) {
  if (!buf || len <= 0) {
    for (int i = 0; i < 2; ++i) {
      LOG_ERROR("\n   !!!!!!!!!!!!  MIO_UdpSender  MIO_UDPSenderSend   error  !!!!!!!!!!!!!! ");
    }
    return 0;
  }
  if (sock < 0) return -1;
  return static_cast<int>(sendto(sock, buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&address), socketlen));
}

int MIO_UdpSender::ReceiveLocked(uint8_t* rbuf, size_t max) {
  if (sock < 0 || !rbuf) return -1;
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n = recvfrom(sock, rbuf, max, 0, reinterpret_cast<sockaddr*>(&from), &flen);
  if (n >= 0) address = from;
  return static_cast<int>(n);
}

int MIO_UdpSender::Send(const uint8_t* buf, int len) {
  std::lock_guard<std::mutex> g(mutex);
  return SendLocked(buf, len);
}

int MIO_UdpSender::SendTo(const uint8_t* buf, int len, uint32_t ip, int destPort) {
  std::lock_guard<std::mutex> g(mutex);
  address.sin_addr.s_addr = ip;
  address.sin_port = htons(static_cast<uint16_t>(destPort));
  return SendLocked(buf, len);
}

int MIO_UdpSender::SendTo2(const uint8_t* buf, int len, const char* ip, int destPort) {
  in_addr a{};
  if (!ip || inet_pton(AF_INET, ip, &a) != 1) return -1;
  return SendTo(buf, len, a.s_addr, destPort);
}

int MIO_UdpSender::SendReceive(const uint8_t* buf, int len, uint8_t* rbuf) {
  std::lock_guard<std::mutex> g(mutex);
  int ret = SendLocked(buf, len);
  if (ret < 0) {
    LOG_ERROR("\n send error.");
    return ret;
  }
  return ReceiveLocked(rbuf, 8192);
}

int MIO_UdpSender::SendToReceive(const uint8_t* buf, int len, uint8_t* rbuf, uint32_t ip,
                                 int destPort) {
  {
    std::lock_guard<std::mutex> g(mutex);
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(static_cast<uint16_t>(destPort));
  }
  return SendReceive(buf, len, rbuf);
}

int MIO_UdpSender::SendToReceive2(const uint8_t* buf, int len, uint8_t* rbuf, const char* ip,
                                  int destPort) {
  in_addr a{};
  if (!ip || inet_pton(AF_INET, ip, &a) != 1) return -1;
  return SendToReceive(buf, len, rbuf, a.s_addr, destPort);
}

int MIO_UdpSender::Receive(uint8_t* rbuf) {
  std::lock_guard<std::mutex> g(mutex);
  return ReceiveLocked(rbuf, 8192);
}

int MIO_UdpSender::multi_receive(uint8_t* /*rbuf*/, int /*len*/) {
  std::lock_guard<std::mutex> g(mutex);
  uint8_t work[100];
  if (ReceiveLocked(work, sizeof work) < 0) return -1;
  in_addr base{};
  inet_pton(AF_INET, "192.168.2.100", &base);
  return static_cast<int>(ntohl(address.sin_addr.s_addr) - ntohl(base.s_addr));
}

void MIO_UdpSender::SetSendTimeout(int second) {
  std::lock_guard<std::mutex> g(mutex);
  timeval tv{second, 0};
  if (sock >= 0) setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void MIO_UdpSender::SetReceiveTimeout(int second) {
  std::lock_guard<std::mutex> g(mutex);
  timeval tv{second, 0};
  if (sock >= 0) setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
