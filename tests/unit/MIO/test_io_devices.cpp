// I/O devices: the registry, the raw Ethernet frame layout and EtherType filter over a fake
// link, the UDP test device against a loopback peer, and the UDP bridge.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/FakeAuxDevice.h"
#include "support/LoopbackSocket.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_Endian.h"
#include "MIO/MIO_IODeviceServer.h"
#include "MIO/MIO_IODevice_dummy.h"
#include "MIO/MIO_IODevice_gbit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the I/O devices without FPGA hardware, replacing whatever lies beyond the device. The raw
// Ethernet device gets a fake link that records sent frames and plays back queued ones, while the
// UDP device and the bridge talk to real loopback sockets. Devices reached through the registry
// are static objects, because the registered factories return their address without capturing
// anything. Where threads take part, the order matters: callbacks are set before the threads start
// and cleared after they are gone.
class FakeRawLink : public MIO_RawLink {
 public:
  std::vector<Bytes> sent;
  std::deque<Bytes> incoming;  // empty: recv times out with recvTimeout
  int recvTimeout = -1;
  bool repeatLast = false;  // keep delivering the last frame (a busy segment)

  int send(const uint8_t* frame, int len) override {
    sent.emplace_back(frame, frame + len);
    return len;
  }
  int recv(uint8_t* frame, int len) override {
    // Returns at once instead of waiting, so a test of the time-out path costs no time.
    if (incoming.empty()) return recvTimeout;
    Bytes f = incoming.front();
    // With repeatLast the final frame stays queued and the reader never runs dry; earlier frames
    // are still delivered once each.
    if (!repeatLast || incoming.size() > 1) incoming.pop_front();
    int n = std::min<int>(len, static_cast<int>(f.size()));
    memcpy(frame, f.data(), static_cast<size_t>(n));
    return n;
  }
  bool macAddress(uint8_t mac[6]) override {
    const uint8_t m[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(mac, m, 6);
    return true;
  }
};

Bytes EthFrame(uint16_t type, const Bytes& payload) {
  // A 14-byte header: both addresses are filled with 0xFF, and the type follows in bytes 12 and
  // 13, high byte first.
  Bytes f(14, 0xFF);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A loopback UDP socket playing the test host.
struct UdpPeer {
  int fd;
  uint16_t port;
  UdpPeer() { fd = BindLoopbackUdp(&port); }
  ~UdpPeer() { close(fd); }
  // Next datagram and its sender, waiting up to 2 s.
  Bytes Receive(sockaddr_in* from = nullptr) {
    pollfd p{fd, POLLIN, 0};
    // A time-out gives an empty result, so a datagram that never comes fails the comparison
    // instead of hanging the test.
    if (poll(&p, 1, 2000) != 1) return {};
    // Larger than the largest UDP datagram, so nothing is cut off.
    Bytes b(70000);
    sockaddr_in f{};
    socklen_t n = sizeof f;
    ssize_t r = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&f), &n);
    if (from) *from = f;
    b.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return b;
  }
  void SendTo(uint16_t toPort, const Bytes& b) {
    const sockaddr_in a = LoopbackAddr(toPort);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
};

// The length is passed separately from the packet so that a test can send one that does not match.
Bytes Prefixed(uint32_t len, const Bytes& packet) {
  Bytes d(4);
  MIO_PutLe32(d.data(), len);
  d.insert(d.end(), packet.begin(), packet.end());
  return d;
}

}  // namespace

TEST(IODeviceRegistry, UnknownNamesAndOneInstancePerName) {
  EXPECT_EQ(MIO_IODevice::getIODeviceByIOModuleName("no-such-device"), nullptr);
  static FakeAuxDevice registered(100);
  MIO_IODevice::registerDeviceMap({"test-registry", [] { return static_cast<MIO_IODevice*>(&registered); }});
  MIO_IODevice* a = MIO_IODevice::getIODeviceByIOModuleName("test-registry");
  EXPECT_EQ(a, &registered);
  EXPECT_EQ(MIO_IODevice::getIODeviceByIOModuleName("test-registry"), a);
}

TEST(GbitDevice, FrameLayout) {
  auto link = std::make_unique<FakeRawLink>();
  FakeRawLink* raw = link.get();
  MIO_IODevice_gbit dev(std::move(link), 1500, 50, 0);
  const Bytes packet = {0xFD, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0C, 0x00};
  EXPECT_EQ(dev.write(packet.data(), 8), 8);
  ASSERT_EQ(raw->sent.size(), 1u);
  // Broadcast destination, the link's own address as source, type 0xA000, then the packet without
  // padding: 14 + 8 = 22 bytes.
  const Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44,
                      0x55, 0xA0, 0x00, 0xFD, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x0C, 0x00};
  EXPECT_EQ(raw->sent[0], want);

  Bytes tooLong(1501, 0);
  // One byte above the limit of 1500 is refused, and the next line shows that no part of it was
  // sent.
  EXPECT_EQ(dev.write(tooLong.data(), 1501), -1);
  EXPECT_EQ(raw->sent.size(), 1u);
}

TEST(GbitDevice, PacketLimitNeverExceedsTheFrameBuffer) {
  auto link = std::make_unique<FakeRawLink>();
  FakeRawLink* raw = link.get();
  MIO_IODevice_gbit dev(std::move(link), 4000, 50, 0);
  // The requested 4000 is cut down to the device's fixed maximum, and write goes by the reduced
  // value.
  EXPECT_EQ(dev.MAX_PKG_LEN, MIO_IODevice_gbit::kMaxPkgLen);
  Bytes big(2000, 0x5A);
  EXPECT_EQ(dev.write(big.data(), 2000), -1) << "refused, not built past the frame buffer";
  EXPECT_TRUE(raw->sent.empty());
}

TEST(GbitDevice, OnlyFramesFromTheFpgaAreDelivered) {
  auto link = std::make_unique<FakeRawLink>();
  FakeRawLink* raw = link.get();
  MIO_IODevice_gbit dev(std::move(link), 1500, 50, 0);
  raw->incoming.push_back(EthFrame(0xA000, {1, 2, 3}));  // our own frame, looped back
  raw->incoming.push_back(EthFrame(0x0800, {4, 5, 6}));
  raw->incoming.push_back(Bytes{1, 2, 3});                // runt
  raw->incoming.push_back(EthFrame(0xA001, {0xFD, 7, 8, 9}));
  uint8_t buf[1514];
  // A single read skips the three unsuitable frames and returns the fourth without its header,
  // hence 4 bytes and not 18.
  ASSERT_EQ(dev.read(buf, sizeof buf), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0xFD, 7, 8, 9}));

  // Nothing but foreign frames for the whole window: -2.
  raw->incoming.push_back(EthFrame(0x0800, {1}));
  raw->repeatLast = true;
  // -2 means traffic arrived but none of it was for us; -1 below means the link itself timed out.
  // With repeatLast set, read can only return because it limits its own waiting.
  EXPECT_EQ(dev.read(buf, sizeof buf), -2);
  // The socket's own time-out is passed on.
  raw->incoming.clear();
  raw->repeatLast = false;
  EXPECT_EQ(dev.read(buf, sizeof buf), -1);
}

TEST(DummyDevice, DatagramsBothWays) {
  UdpPeer peer;
  auto dev = MIO_IODevice_dummy::createInstance("127.0.0.1", peer.port);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->MAX_PKG_LEN, 1514);
  const Bytes packet = {0xFD, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x5A};
  EXPECT_EQ(dev->write(packet.data(), static_cast<int>(packet.size())), 9);
  sockaddr_in from{};
  EXPECT_EQ(peer.Receive(&from), packet) << "one raw packet per datagram";
  EXPECT_EQ(ntohs(from.sin_port), dev->localPort());

  uint8_t buf[1514];
  const Bytes answer = {0xFD, 0x00, 0x0F, 0, 0, 0, 1, 0, 0x42};
  struct Case {
    const char* what;
    Bytes datagram;
    int result;
  } cases[] = {
      {"packet", Prefixed(9, answer), 9},
      {"length 0", Prefixed(0, answer), 0},
      {"length beyond the datagram", Prefixed(40, answer), 0},
      {"too short for a length", Bytes{1, 0}, 0},
  };
  // A malformed datagram gives 0, not an error. Each one is consumed by its read, so the next case
  // sees its own datagram.
  for (const Case& c : cases) {
    peer.SendTo(dev->localPort(), c.datagram);
    int n = dev->read(buf, sizeof buf);
    EXPECT_EQ(n, c.result) << c.what;
    if (c.result > 0) {
      EXPECT_EQ(Bytes(buf, buf + n), answer) << c.what;
    }
  }
  // The length word comes on top: a packet of the largest size still arrives whole.
  Bytes largest(1514, 0x6B);
  // The datagram has 4 + 1514 = 1518 bytes, yet a caller's buffer of 1514 is enough because the
  // length word is not handed on.
  peer.SendTo(dev->localPort(), Prefixed(1514, largest));
  ASSERT_EQ(dev->read(buf, sizeof buf), 1514);
  EXPECT_EQ(Bytes(buf, buf + 1514), largest);
  peer.SendTo(dev->localPort(), Prefixed(9, answer));
  // The packet needs 9 bytes and the buffer has 8: the result is 0, not a shortened packet.
  EXPECT_EQ(dev->read(buf, 8), 0) << "no room for it";

  Bytes tooLong(1515, 0);
  EXPECT_EQ(dev->write(tooLong.data(), 1515), -1);
  EXPECT_EQ(MIO_IODevice_dummy::createInstance("not-an-address", 8090), nullptr);
}

// The channel over the UDP test device with an in-process peer answering register reads.
TEST(DummyDevice, ChannelRegisterReadOverUdp) {
  UdpPeer peer;
  auto dev = MIO_IODevice_dummy::createInstance("127.0.0.1", peer.port);
  ASSERT_TRUE(dev);
  MIO_AuxFPGAClassPrivate::Timing t;
  t.response = std::chrono::milliseconds(1000);
  MIO_AuxFPGAClassPrivate channel("gbit", dev.get(), nullptr, t);
  std::thread answer([&] {
    sockaddr_in from{};
    Bytes req = peer.Receive(&from);
    // ASSERT leaves only this lambda. No reply is sent then, and the register read in the main
    // thread fails as well.
    ASSERT_EQ(req.size(), 8u);
    // The reply repeats the 8-byte request header and adds the four data bytes, 12 in all; the
    // channel returns only the data.
    Bytes reply(req.begin(), req.begin() + 8);
    reply.insert(reply.end(), {0x21, 0x05, 0x10, 0x01});
    Bytes d = Prefixed(static_cast<uint32_t>(reply.size()), reply);
    sendto(peer.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  });
  uint8_t data[4] = {};
  EXPECT_EQ(channel.ReadFromBackBoard(0xF00, data, 4), 0);
  answer.join();
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x21, 0x05, 0x10, 0x01}));
}

TEST(IODeviceServer, BridgesDatagramsToTheDeviceAndBack) {
  static FakeAuxDevice served(1500);
  MIO_IODevice::registerDeviceMap({"test-bridge", [] { return static_cast<MIO_IODevice*>(&served); }});
  EXPECT_EQ(MIO_IODeviceServer::createIOServerThread(0, "no-such-device"), nullptr);
  const Bytes packet = {0xFD, 0x00, 0x0F, 0, 0, 0, 2, 0};
  std::mutex m;
  std::condition_variable cv;
  bool got = false;
  // Set before the bridge's threads exist: they read it without a lock.
  served.onWrite = [&](const Bytes& p) {
    EXPECT_EQ(p, packet);
    std::lock_guard<std::mutex> g(m);
    got = true;
    cv.notify_all();
  };
  // Port 0 lets the system choose a free port, which server->port() then reports.
  auto server = MIO_IODeviceServer::createIOServerThread(0, "test-bridge");
  ASSERT_TRUE(server);
  UdpPeer client;
  client.SendTo(server->port(), packet);
  {
    std::unique_lock<std::mutex> g(m);
    // Waits until the packet has reached the device. The bridge learns the client's address from
    // that datagram, so an answer injected too early could have nowhere to go.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(2), [&] { return got; }));
  }
  const Bytes answer = {0xFD, 0x00, 0x0F, 0, 0, 0, 2, 0, 0xAB, 0xCD};
  served.Inject(answer);
  EXPECT_EQ(client.Receive(), Prefixed(10, answer)) << "length, then the packet, to the last client";
  // The server goes first: its threads call onWrite, and the callback refers to locals of this
  // test.
  server.reset();
  served.onWrite = nullptr;
}

TEST(IODeviceServer, ListensOnLoopbackByDefault) {
  static FakeAuxDevice served(1500);
  MIO_IODevice::registerDeviceMap({"test-bridge-lo", [] { return static_cast<MIO_IODevice*>(&served); }});
  auto server = MIO_IODeviceServer::createIOServerThread(0, "test-bridge-lo");
  ASSERT_TRUE(server);
  // Binding the same port on another local address works only if the bridge did not take
  // every address.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server->port());
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
}
