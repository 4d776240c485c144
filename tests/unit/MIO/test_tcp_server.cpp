// TCP server on loopback: frames across reads, pipelining, garbage, connection limit,
// silent clients, callback refusals and whole sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/frame_builder.h"
#include "support/LoopbackSocket.h"
#include "DAT/DAT_OrvoFrame.h"
#include "MIO/MIO_TcpServer.h"

namespace {

using test_frames::App;
using test_frames::AppRequest;

std::atomic<int> gFrames{0};
std::atomic<int> gResult{1};

// Answers every frame with its own first 20 bytes, flipped to a reply header.
int Echo20(MIO_TCPServer* server, int fd, uint8_t* buf, int len) {
  ++gFrames;
  if (gResult.load() < 1) return gResult.load();
  buf[0] = 0xAA;
  buf[1] = 0x55;
  buf[2] = static_cast<uint8_t>(len);
  return server->SendData(fd, buf, 20);
}


void SendAll(int fd, const std::vector<uint8_t>& v) {
  ASSERT_EQ(send(fd, v.data(), v.size(), MSG_NOSIGNAL), static_cast<ssize_t>(v.size()));
}

// Reads exactly n bytes, or fewer when the peer closes or nothing comes for 5 s.
std::vector<uint8_t> RecvN(int fd, size_t n) {
  std::vector<uint8_t> out;
  uint8_t tmp[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t got = recv(fd, tmp, std::min(sizeof tmp, n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), tmp, tmp + got);
  }
  return out;
}

// True when the peer closed within 5 s (recv returns 0 or a reset).
bool PeerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  uint8_t b;
  return recv(fd, &b, 1, 0) <= 0;
}

template <typename F>
bool WaitFor(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    gFrames = 0;
    gResult = 1;
    server_ = MIO_TCPServerCreate(orvo::kTcpFrameRule);
    ASSERT_EQ(server_->Init(0), 0);
    server_->CallbackReceiveData = Echo20;
  }
  void Start() { server_->StartListen(); }
  std::unique_ptr<MIO_TCPServer> server_;
};

TEST_F(TcpServer, FrameSplitAcrossReadsIsHandedOverOnce) {
  Start();
  int fd = ConnectLoopback(server_->port);
  ASSERT_GE(fd, 0);
  AppRequest r;
  r.data = R"([{"deviceId":0}])";
  auto f = App(r);
  SendAll(fd, {f.begin(), f.begin() + 10});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the pieces arrive apart
  SendAll(fd, {f.begin() + 10, f.begin() + 20});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendAll(fd, {f.begin() + 20, f.end()});
  auto reply = RecvN(fd, 20);
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(reply[2], f.size());
  EXPECT_EQ(gFrames.load(), 1);
  close(fd);
}

TEST_F(TcpServer, PipelinedFramesAndGarbageKeepTheConnection) {
  Start();
  int fd = ConnectLoopback(server_->port);
  ASSERT_GE(fd, 0);
  AppRequest r;
  auto a = App(r);
  r.data = "[1,2,3]";
  auto b = App(r);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  SendAll(fd, both);
  auto replies = RecvN(fd, 40);
  ASSERT_EQ(replies.size(), 40u);
  EXPECT_EQ(replies[2], a.size());
  EXPECT_EQ(replies[22], b.size());
  // A reply sent back to the server is thrown away; the connection stays. A frame that
  // arrives in the same read as the garbage goes with it, so retry until one is answered.
  SendAll(fd, {0xAA, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  bool answered = false;
  for (int i = 0; i < 20 && !answered; ++i) {
    SendAll(fd, a);
    pollfd p{fd, POLLIN, 0};
    answered = poll(&p, 1, 200) == 1;
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(RecvN(fd, 20).size(), 20u);
  close(fd);
}

TEST_F(TcpServer, TheHundredAndFirstClientIsClosed) {
  Start();
  std::vector<int> fds;
  // One at a time, so that the listen backlog never overflows into SYN retries.
  for (int i = 0; i < MIO_TCP_MAX_CONNECTIONS; ++i) {
    int fd = ConnectLoopback(server_->port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_TRUE(WaitFor([&] { return server_->UsedConnections() == i + 1; }));
  }
  ASSERT_TRUE(WaitFor([&] { return server_->UsedConnections() == MIO_TCP_MAX_CONNECTIONS; }));
  int extra = ConnectLoopback(server_->port);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(PeerClosed(extra));
  close(extra);
  // The others are still served.
  SendAll(fds[57], App(AppRequest{}));
  EXPECT_EQ(RecvN(fds[57], 20).size(), 20u);
  for (int fd : fds) close(fd);
  EXPECT_TRUE(WaitFor([&] { return server_->UsedConnections() == 0; }));
}

TEST_F(TcpServer, SilentClientDroppedOnlyWhereAllowed) {
  server_->receiveTimeoutMs = 20;
  server_->silentPeriodsAllowed = 2;
  Start();
  int fd = ConnectLoopback(server_->port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);

  auto patient = MIO_TCPServerCreate(orvo::kTcpFrameRule);
  ASSERT_EQ(patient->Init(0), 0);
  EXPECT_EQ(patient->silentPeriodsAllowed, 0);
  patient->receiveTimeoutMs = 20;
  patient->CallbackReceiveData = Echo20;
  patient->StartListen();
  fd = ConnectLoopback(patient->port);
  ASSERT_TRUE(WaitFor([&] { return patient->UsedConnections() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several silent periods
  SendAll(fd, App(AppRequest{}));
  EXPECT_EQ(RecvN(fd, 20).size(), 20u);
  close(fd);
}

TEST_F(TcpServer, CallbackResultZeroDisconnects) {
  gResult = 0;
  Start();
  int fd = ConnectLoopback(server_->port);
  ASSERT_GE(fd, 0);
  SendAll(fd, App(AppRequest{}));
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);
  EXPECT_TRUE(WaitFor([&] { return server_->UsedConnections() == 0; }));
}

TEST_F(TcpServer, DisposeEndsLiveConnections) {
  Start();
  int fd = ConnectLoopback(server_->port);
  ASSERT_TRUE(WaitFor([&] { return server_->UsedConnections() == 1; }));
  server_->Dispose();
  EXPECT_TRUE(PeerClosed(fd));
  EXPECT_EQ(server_->UsedConnections(), 0);
  close(fd);
}

TEST(TcpSend, LargeReplyIsSentWhole) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> data(orvo::kRecvBufSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::vector<uint8_t> got;
  std::thread reader([&] { got = RecvN(sv[1], data.size()); });
  MIO_TCPServer server(orvo::kTcpFrameRule);
  EXPECT_EQ(server.SendData(sv[0], data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(server.SendData(sv[0], nullptr, 5), 0);
  close(sv[1]);
  EXPECT_LT(server.SendData(sv[0], data.data(), 100), 0);  // peer gone: an error, no signal
  close(sv[0]);
}

}  // namespace
