// TCP server for the binary control protocol.
#include "MIO/MIO_TcpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "MIO/MIO_Log.h"
#include "MIO/MIO_TcpFrameAssembler.h"

namespace {

timeval ToTimeval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

MIO_TCPServer::MIO_TCPServer(const MIO_FrameRule& rule) : rule_(rule) {
  for (auto& slot : connfd) slot.pFather = this;
}

MIO_TCPServer::~MIO_TCPServer() { Dispose(); }

std::unique_ptr<MIO_TCPServer> MIO_TCPServerCreate(const MIO_FrameRule& rule) {
  return std::make_unique<MIO_TCPServer>(rule);
}

int MIO_TCPServer::Open(in_addr_t addr, int listenPort, bool linkSlots) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG_FATAL("socket error");
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = addr;
  address.sin_port = htons(static_cast<uint16_t>(listenPort));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    LOG_FATAL("bind");
    close(fd);
    return -1;
  }
  if (listen(fd, 10) < 0) {
    LOG_FATAL("listen");
    close(fd);
    return -1;
  }
  sockfd = fd;
  wakefd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (linkSlots) {
    for (auto& slot : connfd) slot.pFather = this;
  }
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  port = ntohs(bound.sin_port);
  // The web port drops clients that stay silent for two receive periods.
  silentPeriodsAllowed = listenPort == 8200 ? 2 : 0;
  return 0;
}

int MIO_TCPServer::Init(int listenPort) {
  LOG_DEBUG("TCP Server Started at port %d!\n", listenPort);
  if (Open(htonl(INADDR_ANY), listenPort, true) < 0) return -1;
  LOG_INFO("TCP Server Init finish");
  return 0;
}

int MIO_TCPServer::Init2(const char* ip, int listenPort) {
  in_addr a{};
  if (!ip || inet_pton(AF_INET, ip, &a) != 1) {
    LOG_FATAL("bind");
    return -1;
  }
  if (Open(a.s_addr, listenPort, true) < 0) return -1;
  LOG_INFO("%s\xEF\xBC\x9A" "finish...\n", __func__);
  return 0;
}

void MIO_TCPServer::StartListen() {
  if (sockfd < 0 || thread.joinable()) return;
  stop_ = false;
  thread = std::thread([this] { AcceptLoop(); });
}

void MIO_TCPServer::Dispose() {
  stop_ = true;
  if (wakefd_ >= 0) {
    uint64_t one = 1;
    ssize_t w = write(wakefd_, &one, sizeof one);
    (void)w;
  }
  if (thread.joinable()) thread.join();
  for (auto& slot : connfd) {
    {
      std::lock_guard<std::mutex> g(slot.mutex);
      if (slot.connfd >= 0) shutdown(slot.connfd, SHUT_RDWR);
    }
    if (slot.thread.joinable()) slot.thread.join();
  }
  if (sockfd >= 0) close(sockfd);
  sockfd = -1;
  if (wakefd_ >= 0) close(wakefd_);
  wakefd_ = -1;
  isrunning = 0;
}

int MIO_TCPServer::FindAvailableConnfd() {
  for (int i = 0; i < MIO_TCP_MAX_CONNECTIONS; ++i) {
    if (connfd[i].is_used.load(std::memory_order_acquire) == 0) return i;
  }
  return -1;
}

int MIO_TCPServer::UsedConnections() const {
  int n = 0;
  for (const auto& slot : connfd) n += slot.is_used.load(std::memory_order_acquire) ? 1 : 0;
  return n;
}

void MIO_TCPServer::PrintUsedConnfd() {
  LOG_DEBUG("PrintUsedConnfd:server ptr(%p),port(%d)", static_cast<void*>(this), port);
  for (int i = 0; i < MIO_TCP_MAX_CONNECTIONS; ++i) {
    if (connfd[i].is_used.load(std::memory_order_acquire)) {
      LOG_DEBUG("connfd index(%02d),connfd(%d)", i, connfd[i].connfd.load());
    }
  }
}

void MIO_TCPServer::AcceptLoop() {
  isrunning = 1;
  // Waits up to ms for the stop signal; true when the server is stopping.
  auto pause = [this](int ms) {
    pollfd p{wakefd_, POLLIN, 0};
    poll(&p, 1, ms);
    return stop_.load();
  };
  while (!stop_) {
    pollfd fds[2] = {{sockfd, POLLIN, 0}, {wakefd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (pause(1000)) break;
      continue;
    }
    if (stop_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in client{};
    socklen_t clen = sizeof client;
    int fd = accept4(sockfd, reinterpret_cast<sockaddr*>(&client), &clen, SOCK_CLOEXEC);
    if (fd <= 0) {
      LOG_ERROR("TCPServer accept:ret=%d\n,errno=%s", fd, strerror(errno));
      if (fd == 0) close(fd);
      if (pause(1000)) break;
      continue;
    }
    const int index = FindAvailableConnfd();
    if (index < 0) {
      LOG_ERROR("TCPServer connfd FULL:(%d)\n", MIO_TCP_MAX_CONNECTIONS);
      close(fd);
      if (pause(1000)) break;
      continue;
    }
    connfd_t* slot = &connfd[index];
    if (slot->thread.joinable()) slot->thread.join();  // the previous owner has finished
    {
      std::lock_guard<std::mutex> g(slot->mutex);
      slot->connfd = fd;
    }
    slot->is_used.store(1, std::memory_order_release);
    PrintUsedConnfd();
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &client.sin_addr, ip, sizeof ip);
    LOG_INFO("%s:client ip=%s,port=%d\n", __func__, ip, ntohs(client.sin_port));
    try {
      slot->thread = std::thread([this, slot] { ReceiveLoop(slot); });
    } catch (const std::system_error&) {
      LOG_ERROR("pthread_create, connfd(%d)\n", fd);
      CloseSlot(slot);
      if (pause(1000)) break;
      continue;
    }
    if (pause(10)) break;
  }
}

void MIO_TCPServer::CloseSlot(connfd_t* slot) {
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    if (slot->connfd >= 0) close(slot->connfd);
    slot->connfd = -1;
  }
  slot->is_used.store(0, std::memory_order_release);
}

void MIO_TCPServer::ReceiveLoop(connfd_t* slot) {
  if (!slot) {
    LOG_ERROR("pConnfd is NULL !");
    return;
  }
  if (!slot->pFather) {
    LOG_ERROR("usr is NULL !");
    return;
  }
  int fd;
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    fd = slot->connfd;
  }
  const timeval tv = ToTimeval(receiveTimeoutMs);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A client that stops reading must not hold its receive thread in send for ever.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  MIO_TcpFrameAssembler assembler(rule_);
  const MIO_TcpFrameAssembler::FrameFn onFrame = [this, fd](uint8_t* buf, size_t len) {
    return CallbackReceiveData ? CallbackReceiveData(this, fd, buf, static_cast<int>(len)) : 1;
  };
  const int allowed = silentPeriodsAllowed;
  int counter = allowed > 0 ? allowed : 1;
  while (counter > 0) {
    ssize_t n = recv(fd, assembler.WritePtr(), assembler.WriteRoom(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (allowed > 0) --counter;
      continue;
    }
    if (n <= 0) {
      CloseSlot(slot);
      LOG_INFO("client closed!");
      return;
    }
    counter = allowed > 0 ? allowed : 1;
    if (assembler.Commit(static_cast<size_t>(n), onFrame) < 1) {
      CloseSlot(slot);
      LOG_ERROR("client abort closed!\n");
      return;
    }
  }
  CloseSlot(slot);
  LOG_INFO("client timeout closed!");
}

int MIO_TCPServer::SendData(int fd, const uint8_t* buf, int len) {
  if (!buf) {
    LOG_DEBUG("TCP send data error: ptr is null");
    return 0;
  }
  size_t done = 0;
  const size_t total = len > 0 ? static_cast<size_t>(len) : 0;
  while (done < total) {
    ssize_t n = send(fd, buf + done, total - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LOG_ERROR("TCP send failed after %zu of %zu bytes: %s", done, total, strerror(errno));
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}
