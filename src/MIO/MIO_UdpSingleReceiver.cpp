// UDP endpoint with one listen thread.
#include "MIO/MIO_UdpSingleReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "MIO/MIO_Log.h"

std::unique_ptr<MIO_UDPSingleReceiver> MIO_UDPSingleReceiverCreate() {
  return std::make_unique<MIO_UDPSingleReceiver>();
}

MIO_UDPSingleReceiver::~MIO_UDPSingleReceiver() { Dispose(); }

int MIO_UDPSingleReceiver::Bind(in_addr_t addr, int port) {
  standby = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = addr;
  address.sin_port = htons(static_cast<uint16_t>(port));
  int ret = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (ret < 0) {
    LOG_ERROR("UDP bind of port %d failed", port);
    close(fd);
    return ret;
  }
  sock = fd;
  wakefd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  buf_ = std::make_unique_for_overwrite<uint8_t[]>(MIO_UDP_RECV_MAX + 1);
  standby = true;
  return ret;
}

int MIO_UDPSingleReceiver::Init(int port) { return Bind(htonl(INADDR_ANY), port); }

int MIO_UDPSingleReceiver::Init2(const char* ip, int port) {
  in_addr a{};
  if (!ip || inet_pton(AF_INET, ip, &a) != 1) return -1;
  return Bind(a.s_addr, port);
}

int MIO_UDPSingleReceiver::BoundPort() const {
  if (sock < 0) return 0;
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len);
  return ntohs(bound.sin_port);
}

void MIO_UDPSingleReceiver::StartListen() {
  if (!standby || thread.joinable()) return;
  stop_ = false;
  thread = std::thread([this] { ListenLoop(); });
}

void MIO_UDPSingleReceiver::ListenLoop() {
  run = 1;
  isrunning = 1;
  while (run && !stop_) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {wakefd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stop_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(sock, buf_.get(), MIO_UDP_RECV_MAX, 0, reinterpret_cast<sockaddr*>(&from),
                         &flen);
    if (n < 0) continue;
    clientAddr = from;
    buf_[static_cast<size_t>(n)] = 0;
    if (CallbackReceiveData) {
      CallbackReceiveData(this, from.sin_addr.s_addr, ntohs(from.sin_port), buf_.get(),
                          static_cast<int>(n));
    }
  }
  isrunning = 0;
}

int MIO_UDPSingleReceiver::Response(const uint8_t* buf, int len) {
  if (sock < 0 || !buf || len < 0) return -1;
  return static_cast<int>(sendto(sock, buf, static_cast<size_t>(len), 0,
                                 reinterpret_cast<const sockaddr*>(&clientAddr),
                                 sizeof clientAddr));
}

void MIO_UDPSingleReceiver::Dispose() {
  stop_ = true;
  if (wakefd_ >= 0) {
    uint64_t one = 1;
    ssize_t w = write(wakefd_, &one, sizeof one);
    (void)w;
  }
  if (thread.joinable()) thread.join();
  if (standby && sock >= 0) close(sock);
  sock = -1;
  standby = false;
  if (wakefd_ >= 0) close(wakefd_);
  wakefd_ = -1;
}
