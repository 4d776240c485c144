// Raw Ethernet device of auxiliary FPGA B.
#include "MIO/MIO_IODevice_gbit.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_NoDestructor.h"
#include "MIO/MIO_Util.h"
#include "platform/Platform.h"

namespace {

class PacketSocket : public MIO_RawLink {
 public:
  PacketSocket(int fd, std::string ifname, const sockaddr_ll& addr)
      : mFd(fd), mIfName(std::move(ifname)), mAddr(addr) {}
  ~PacketSocket() override { close(mFd); }

  int send(const uint8_t* frame, int len) override {
    return static_cast<int>(sendto(mFd, frame, static_cast<size_t>(len), 0,
                                   reinterpret_cast<const sockaddr*>(&mAddr), sizeof mAddr));
  }
  int recv(uint8_t* frame, int len) override {
    return static_cast<int>(recvfrom(mFd, frame, static_cast<size_t>(len), 0, nullptr, nullptr));
  }
  bool macAddress(uint8_t mac[6]) override {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, mIfName.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    close(s);
    if (ok) memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return ok;
  }

 private:
  int mFd;
  std::string mIfName;
  sockaddr_ll mAddr;
};

void StepMessage(const char* text) { MIO_IODebugPrint("gbit", "%s", text); }

}  // namespace

std::unique_ptr<MIO_RawLink> MIO_OpenRawLink(const std::string& ifname) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) {
    StepMessage("create aux fpga socket error!!");
    return nullptr;
  }
  auto fail = [fd](const char* text) {
    StepMessage(text);
    close(fd);
    MIO_IOPrint("gbit", "gbit opt err");
    return nullptr;
  };
  ifreq ifr{};
  strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0) return fail("get aux fpga socket interface index error!!");
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = ifr.ifr_ifindex;
  // The FPGA's frames need not be addressed to this MAC: take every frame.
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return fail("get aux fpga socket flags error!!");
  ifr.ifr_flags |= IFF_PROMISC;
  if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) return fail("set aux fpga socket flags error!!");
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("binding aux fpga socket error!!");
  timeval tv{3, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return fail("set aux fpga socket recv timeout error!!");
  return std::make_unique<PacketSocket>(fd, ifname, addr);
}

MIO_IODevice_gbit::MIO_IODevice_gbit(std::unique_ptr<MIO_RawLink> link, int maxPkgLen,
                                     int windowMs, int pauseMs)
    // write() builds its frame in a buffer sized for kMaxPkgLen: no larger limit is taken.
    : MIO_IODevice("gbit", std::min(maxPkgLen, kMaxPkgLen)),
      mSocket(std::move(link)),
      mWindowMs(windowMs),
      mPauseMs(pauseMs) {}

std::unique_ptr<MIO_IODevice_gbit> MIO_IODevice_gbit::createInstance(int maxPkgLen) {
  std::unique_ptr<MIO_RawLink> link = MIO_OpenRawLink(platform::Path("eth0", "eth0"));
  if (!link) {
    MIO_IOPrint("gbit", "gbit error exit");
    return nullptr;
  }
  MIO_IOPrint("gbit", "gbit init success");
  return std::make_unique<MIO_IODevice_gbit>(std::move(link), maxPkgLen);
}

const uint8_t* MIO_IODevice_gbit::SourceMac() {
  if (!mHaveMac.load(std::memory_order_acquire)) {
    uint8_t mac[6];
    if (mSocket->macAddress(mac)) {
      memcpy(mMac, mac, 6);
      mHaveMac.store(true, std::memory_order_release);
    } else {
      static const uint8_t kZero[6] = {};
      return kZero;
    }
  }
  return mMac;
}

int MIO_IODevice_gbit::write(const uint8_t* buffer, int len) {
  if (buffer == nullptr || len < 0 || len > MAX_PKG_LEN) return -1;
  uint8_t frame[eth_frame::kHeadSize + kMaxPkgLen];
  memset(frame + eth_frame::kDestOffset, 0xFF, 6);
  memcpy(frame + eth_frame::kSourceOffset, SourceMac(), 6);
  frame[eth_frame::kTypeOffset] = eth_frame::kTypeToFpga >> 8;
  frame[eth_frame::kTypeOffset + 1] = eth_frame::kTypeToFpga & 0xFF;
  memcpy(frame + eth_frame::kPayloadOffset, buffer, static_cast<size_t>(len));
  const int total = len + static_cast<int>(eth_frame::kHeadSize);
  MIO_IODebugDump("gbit", "gbit write frame:", frame, static_cast<size_t>(total));
  int n = mSocket->send(frame, total);
  if (n < 1) {
    LOG_ERROR("gbit write failure.");
    return n;
  }
  return n - static_cast<int>(eth_frame::kHeadSize);
}

int MIO_IODevice_gbit::read(uint8_t* buffer, int len) {
  if (buffer == nullptr || len <= 0) return -1;
  MIO_IODebugPrint("gbit", "gbit read...");
  const auto start = std::chrono::steady_clock::now();
  uint8_t frame[eth_frame::kMaxFrame];
  for (;;) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(mWindowMs)) {
      MIO_IODebugPrint("gbit", "gbit read timeout ... ");
      return -2;
    }
    int n = mSocket->recv(frame, sizeof frame);
    if (n < 1) {
      MIO_IODebugPrint("gbit", "gbit read failed %d ...", n);
      std::this_thread::sleep_for(std::chrono::milliseconds(mPauseMs));
      return n;
    }
    // The raw socket also sees the daemon's own 0xA000 frames and every other protocol.
    if (n < static_cast<int>(eth_frame::kHeadSize)) continue;
    const uint16_t type = static_cast<uint16_t>((frame[eth_frame::kTypeOffset] << 8) |
                                                frame[eth_frame::kTypeOffset + 1]);
    if (type != eth_frame::kTypeFromFpga) continue;
    MIO_IODebugDump("gbit", "gbit read frame:", frame, static_cast<size_t>(n));
    int payload = n - static_cast<int>(eth_frame::kHeadSize);
    if (payload > len) payload = len;
    memcpy(buffer, frame + eth_frame::kPayloadOffset, static_cast<size_t>(payload));
    return payload;
  }
}

namespace {

MIO_IODevice* GbitInstance() {
  static std::mutex lock;
  static MIO_NoDestructor<std::unique_ptr<MIO_IODevice_gbit>> dev;
  std::lock_guard<std::mutex> guard(lock);
  if (!*dev) *dev = MIO_IODevice_gbit::createInstance(MIO_IODevice_gbit::kMaxPkgLen);
  return dev->get();
}

const MIO_IODeviceModuleWrap kGbitModule(IODeviceDesc{"gbit", &GbitInstance});

}  // namespace
