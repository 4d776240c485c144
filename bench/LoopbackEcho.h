// The plain TCP echo server that protocol round trips are compared with, and the round-trip
// counter both sides are measured by (loopback, any number of connections at once).
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/LoopbackSocket.h"

namespace {

bool RecvExactly(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The plain echo server of the comparison: a thread per connection, recv and send back.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        conns_.emplace_back([c] {
          std::vector<uint8_t> buf(65536);
          for (;;) {
            ssize_t n = recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            if (send(c, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          close(c);
        });
      }
    });
  }
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    accept_.join();
    for (auto& t : conns_) t.join();
    close(fd_);
  }
  int port = 0;

 private:
  int fd_;
  std::thread accept_;
  std::vector<std::thread> conns_;
};

// Round trips per second over `conns` connections at once for `seconds`: each client sends
// `request` and waits for `replyLen` bytes.
double RoundTrips(int port, int conns, const std::vector<uint8_t>& request, size_t replyLen,
                  double seconds) {
  std::vector<int> fds;
  for (int i = 0; i < conns; ++i) fds.push_back(ConnectLoopback(port));
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int64_t> total{0};
  std::vector<std::thread> clients;
  for (int fd : fds) {
    clients.emplace_back([&, fd] {
      std::vector<uint8_t> reply(replyLen);
      while (!go) std::this_thread::yield();
      int64_t n = 0;
      while (!stop) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
          break;
        if (!RecvExactly(fd, reply.data(), replyLen)) break;
        ++n;
      }
      total += n;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : clients) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : fds) close(fd);
  return static_cast<double>(total.load()) / elapsed;
}

}  // namespace
