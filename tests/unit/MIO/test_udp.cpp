// UDP receiver and sender on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/LoopbackSocket.h"
#include "MIO/MIO_UdpSender.h"
#include "MIO/MIO_UdpSingleReceiver.h"

namespace {

// Answers "<len>:<first bytes>" to the sender of each datagram.
int AnswerLength(MIO_UDPSingleReceiver* r, uint32_t, uint16_t, uint8_t* buf, int len) {
  const bool terminated = buf[len] == 0;
  std::string answer = std::to_string(len) + (terminated ? ":" : "!") +
                       std::string(reinterpret_cast<char*>(buf), std::min(len, 4));
  return r->Response(reinterpret_cast<const uint8_t*>(answer.data()),
                     static_cast<int>(answer.size()));
}

int Client() { return BindLoopbackUdp(); }

void SendTo(int fd, int port, const std::string& data) {
  const sockaddr_in a = LoopbackAddr(static_cast<uint16_t>(port));
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::string Recv(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return "<none>";
  char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

TEST(UdpReceiver, EachResponseReachesItsOwnSender) {
  auto rx = MIO_UDPSingleReceiverCreate();
  ASSERT_GE(rx->Init(0), 0);
  rx->CallbackReceiveData = AnswerLength;
  rx->StartListen();
  int a = Client(), b = Client();
  for (int round = 0; round < 3; ++round) {
    SendTo(a, rx->BoundPort(), "alpha");
    EXPECT_EQ(Recv(a), "5:alph");
    SendTo(b, rx->BoundPort(), "be");
    EXPECT_EQ(Recv(b), "2:be");
  }
  SendTo(a, rx->BoundPort(), "");  // an empty datagram is handed over too
  EXPECT_EQ(Recv(a), "0:");
  close(a);
  close(b);
}

TEST(UdpReceiver, LongDatagramIsCut) {
  auto rx = MIO_UDPSingleReceiverCreate();
  ASSERT_GE(rx->Init(0), 0);
  rx->CallbackReceiveData = AnswerLength;
  rx->StartListen();
  int a = Client();
  SendTo(a, rx->BoundPort(), std::string(60000, 'z'));
  EXPECT_EQ(Recv(a), "51200:zzzz");
  close(a);
}

TEST(UdpReceiver, TakenPortLeavesItWithoutThread) {
  int holder = socket(AF_INET, SOCK_DGRAM, 0);  // bound without address reuse
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  auto rx = MIO_UDPSingleReceiverCreate();
  EXPECT_LT(rx->Init(ntohs(a.sin_port)), 0);
  EXPECT_FALSE(rx->standby);
  rx->StartListen();
  EXPECT_FALSE(rx->thread.joinable());
  close(holder);
}

TEST(UdpSender, SendsToItsDestination) {
  int sink = Client();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len);
  auto tx = MIO_UDPSenderCreate();
  tx->Init("127.0.0.1", ntohs(a.sin_port));
  ASSERT_TRUE(tx->standby);
  const std::string text = R"([{"type":1}])";
  EXPECT_EQ(tx->Send(reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  EXPECT_EQ(Recv(sink), text);
  EXPECT_EQ(tx->Send(reinterpret_cast<const uint8_t*>(text.data()), 0), 0);
  EXPECT_EQ(tx->Send(nullptr, 4), 0);
  EXPECT_EQ(tx->set_multi_dev("127.0.0.1"), 0);
  EXPECT_LT(tx->set_multi_dev("not an address"), 0);
  close(sink);
}

}  // namespace
