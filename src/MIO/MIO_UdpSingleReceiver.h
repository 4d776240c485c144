// UDP endpoint that binds one port, runs one listen thread and hands every datagram to a
// callback, which may answer the sender with Response.
//
// Threads: the listen thread calls CallbackReceiveData, one datagram after the other;
// Response and clientAddr are meant for that callback (clientAddr is the sender of the
// datagram being handled). The receive buffer is a member (heap), never on a thread stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <netinet/in.h>

inline constexpr size_t MIO_UDP_RECV_MAX = 51200;  // longer datagrams are cut to this

class MIO_UDPSingleReceiver;

// ip: sender's IPv4 address in network byte order; port: sender's port in host order; buf
// holds len bytes followed by a NUL (room for MIO_UDP_RECV_MAX + 1 bytes, writable).
using MIO_UDPReceiveFn = int (*)(MIO_UDPSingleReceiver* receiver, uint32_t ip, uint16_t port,
                                 uint8_t* buf, int len);

class MIO_UDPSingleReceiver {
 public:
  MIO_UDPSingleReceiver() = default;
  ~MIO_UDPSingleReceiver();
  MIO_UDPSingleReceiver(const MIO_UDPSingleReceiver&) = delete;
  MIO_UDPSingleReceiver& operator=(const MIO_UDPSingleReceiver&) = delete;

  void* GetObject() const { return object; }
  void SetObject(void* obj) { object = obj; }

  // Binds any address (Init) or a dotted address (Init2) with address reuse; port 0 picks a
  // free port (BoundPort tells which). Returns the bind result (negative on failure) or the
  // socket result when no socket could be made.
  int Init(int port);
  int Init2(const char* ip, int port);
  // Starts the listen thread when bound; otherwise does nothing.
  void StartListen();
  // Left empty: the listeners run for the life of the process.
  void StopListen() {}
  // Stops and joins the listen thread, closes the socket.
  void Dispose();

  // Sends len bytes to the sender of the most recent datagram; returns the send result.
  int Response(const uint8_t* buf, int len);

  int BoundPort() const;

  MIO_UDPReceiveFn CallbackReceiveData = nullptr;

  sockaddr_in address{};
  int sendtimeout = 0;
  int receivetimeout = 0;
  bool standby = false;
  int sock = -1;
  std::atomic<int> isrunning{0};
  std::atomic<int> run{0};
  std::mutex singlereceivemutex;  // kept from the record; not taken
  std::thread thread;
  sockaddr_in clientAddr{};
  void* object = nullptr;

 private:
  int Bind(in_addr_t addr, int port);
  void ListenLoop();

  std::atomic<bool> stop_{false};
  int wakefd_ = -1;
  std::unique_ptr<uint8_t[]> buf_;
};

std::unique_ptr<MIO_UDPSingleReceiver> MIO_UDPSingleReceiverCreate();
