// UDP sender to one configured destination, used for the multicast active reports.
//
// Every operation serialises on `mutex`, so one sender is shared by every thread that
// raises a report.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <netinet/in.h>

class MIO_UdpSender {
 public:
  MIO_UdpSender() = default;
  ~MIO_UdpSender();
  MIO_UdpSender(const MIO_UdpSender&) = delete;
  MIO_UdpSender& operator=(const MIO_UdpSender&) = delete;

  // Destination as a dotted address (Init) or a network-order number (Init2). Without a
  // socket prints "\n port %d is used." and leaves standby false.
  void Init(const char* ip, int port);
  void Init2(uint32_t ip, int port);
  // Local interface for outgoing multicast, by its dotted address; the option's result.
  int set_multi_dev(const char* addr);
  void Dispose();

  // One datagram to the destination; 0 (and the error line twice) for an empty buffer or
  // len <= 0, else the send result.
  int Send(const uint8_t* buf, int len);
  int SendTo(const uint8_t* buf, int len, uint32_t ip, int port);
  int SendTo2(const uint8_t* buf, int len, const char* ip, int port);
  // Send, then wait for one datagram of at most 8192 bytes into rbuf, whose source becomes
  // the destination; its length, or the send/receive error.
  int SendReceive(const uint8_t* buf, int len, uint8_t* rbuf);
  int SendToReceive(const uint8_t* buf, int len, uint8_t* rbuf, uint32_t ip, int port);
  int SendToReceive2(const uint8_t* buf, int len, uint8_t* rbuf, const char* ip, int port);
  int Receive(uint8_t* rbuf);
  // One datagram of at most 100 bytes into a work area of its own; -1 when nothing came,
  // else the sender's address minus 192.168.2.100 (host order).
  int multi_receive(uint8_t* rbuf, int len);
  void SetSendTimeout(int second);
  void SetReceiveTimeout(int second);

  sockaddr_in address{};
  int port = 0;
  int sendtimeout = 0;
  int receivetimeout = 0;
  bool standby = false;
  int sock = -1;
  socklen_t socketlen = sizeof(sockaddr_in);
  std::mutex mutex;

 private:
  void Open(in_addr_t ip, int port);
  int SendLocked(const uint8_t* buf, int len);
  int ReceiveLocked(uint8_t* rbuf, size_t max);
};

std::unique_ptr<MIO_UdpSender> MIO_UDPSenderCreate();
