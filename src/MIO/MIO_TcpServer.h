// TCP server for the binary control protocol: one accept thread, one receive thread per
// connection, stream reassembly into whole frames handed to one callback.
//
// Threads: the accept thread claims connection slots; each connection's receive thread owns
// its slot, its heap receive buffer and calls CallbackReceiveData, so the frames of one
// connection are handled one after the other and different connections in parallel.
// Locks: each slot's mutex guards its socket against being shut down (Dispose) while its
// receive thread closes it. SendData takes no lock: only the connection's own receive thread
// sends on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>

#include "MIO/MIO_FrameRule.h"

class MIO_TCPServer;

inline constexpr int MIO_TCP_MAX_CONNECTIONS = 100;
inline constexpr int MIO_TCP_RECV_TIMEOUT_MS = 17000;

// One connection slot.
struct connfd_t {
  std::atomic<int> is_used{0};  // 1 while a connection owns the slot
  std::atomic<int> connfd{-1};  // its socket; closed and reset under mutex
  MIO_TCPServer* pFather = nullptr;
  std::mutex mutex;
  std::thread thread;  // the receive thread; joined before the slot is reused
};

// Receive callback: called on the connection's receive thread with a complete frame at the
// start of buf (which holds the frame rule's capacity and may be overwritten by a reply).
// A result below 1 closes the connection.
using MIO_TCPReceiveFn = int (*)(MIO_TCPServer* server, int connfd, uint8_t* buf, int len);

class MIO_TCPServer {
 public:
  // The rule splits each connection's stream into frames; its classify must be set.
  explicit MIO_TCPServer(const MIO_FrameRule& rule);
  ~MIO_TCPServer();
  MIO_TCPServer(const MIO_TCPServer&) = delete;
  MIO_TCPServer& operator=(const MIO_TCPServer&) = delete;

  void* GetObject() const { return object; }
  void SetObject(void* obj) { object = obj; }

  // Listens on any address (Init) or a dotted address (Init2) with a backlog of 10.
  // Returns 0 on success, -1 when the socket cannot be made, bound or listened on. Port 0
  // picks a free port (tests); `port` holds the bound port after Init.
  int Init(int port);
  int Init2(const char* ip, int port);
  // Starts the accept thread; does nothing without a listening socket.
  void StartListen();
  // Stops the accept thread and every connection, joins all threads, closes the sockets.
  void Dispose();

  // Sends the whole buffer, looping over partial sends. Returns len, a negative value on a
  // send error, 0 for a missing buffer.
  int SendData(int connfd, const uint8_t* buf, int len);

  // Set by the owner before StartListen.
  MIO_TCPReceiveFn CallbackReceiveData = nullptr;

  // Per-connection receive time-out, and how many silent periods in a row end a connection
  // (0 = never). Init sets 2 for port 8200 and 0 otherwise. Set before StartListen.
  int receiveTimeoutMs = MIO_TCP_RECV_TIMEOUT_MS;
  int silentPeriodsAllowed = 0;

  int FindAvailableConnfd();
  void PrintUsedConnfd();
  // Number of connections currently held (tests).
  int UsedConnections() const;

  // Data members in the order of the record they come from.
  std::atomic<int> isrunning{0};
  sockaddr_in address{};
  int port = 0;
  int sockfd = -1;
  connfd_t connfd[MIO_TCP_MAX_CONNECTIONS];
  std::thread thread;
  void* object = nullptr;

 private:
  int Open(in_addr_t addr, int port, bool linkSlots);
  void AcceptLoop();
  void ReceiveLoop(connfd_t* slot);
  void CloseSlot(connfd_t* slot);

  const MIO_FrameRule rule_;
  std::atomic<bool> stop_{false};
  int wakefd_ = -1;  // eventfd that wakes the accept thread on Dispose
};

std::unique_ptr<MIO_TCPServer> MIO_TCPServerCreate(const MIO_FrameRule& rule);
