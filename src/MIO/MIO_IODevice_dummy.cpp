// UDP test device of the auxiliary-FPGA channels.
#include "MIO/MIO_IODevice_dummy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_NoDestructor.h"
#include "platform/Platform.h"

MIO_IODevice_dummy::MIO_IODevice_dummy(int fd, uint16_t port, const sockaddr_in& peer)
    : MIO_IODevice("dummy", kMaxPkgLen), mSock_fd(fd), mPORT(port), mAddrServ(peer),
      mRxBuf(dummy_datagram::kPacketOffset + kMaxPkgLen) {}

MIO_IODevice_dummy::~MIO_IODevice_dummy() {
  if (mSock_fd >= 0) close(mSock_fd);
}

std::unique_ptr<MIO_IODevice_dummy> MIO_IODevice_dummy::createInstance(const std::string& host,
                                                                      uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
    LOG_ERROR("dummy io device: bad test host %s", host.c_str());
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return nullptr;
  }
  // Bound now, so that answers have an address to come to before the first packet leaves.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    perror("bind");
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<MIO_IODevice_dummy>(new MIO_IODevice_dummy(fd, port, peer));
}

uint16_t MIO_IODevice_dummy::localPort() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(mSock_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

int MIO_IODevice_dummy::write(const uint8_t* buffer, int len) {
  if (buffer == nullptr || len < 0 || len > MAX_PKG_LEN) return -1;
  ssize_t n = sendto(mSock_fd, buffer, static_cast<size_t>(len), 0,
                     reinterpret_cast<const sockaddr*>(&mAddrServ), sizeof mAddrServ);
  if (n < 0) {
    LOG_ERROR("sendto error:%s", strerror(errno));
    return -1;
  }
  MIO_IODebugPrint("dummy", ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>");
  return static_cast<int>(n);
}

int MIO_IODevice_dummy::read(uint8_t* buffer, int len) {
  if (buffer == nullptr || len <= 0) return -1;
  pollfd pfd{mSock_fd, POLLIN, 0};
  int r = poll(&pfd, 1, kReadWaitMs);
  if (r == 0) return 0;
  if (r < 0) return errno == EINTR ? 0 : -1;
  // The length word comes on top of the packet: a packet of the largest size must fit too.
  ssize_t n = recvfrom(mSock_fd, mRxBuf.data(), mRxBuf.size(), 0, nullptr, nullptr);
  if (n < 0) {
    LOG_ERROR("recvfrom error:%s", strerror(errno));
    return -1;
  }
  if (n < static_cast<ssize_t>(dummy_datagram::kPacketOffset)) return 0;
  const uint32_t said = MIO_GetLe32(mRxBuf.data() + dummy_datagram::kLengthOffset);
  if (said == 0) return 0;
  // A length beyond what arrived would make the reader take stale bytes for a packet.
  const size_t present = static_cast<size_t>(n) - dummy_datagram::kPacketOffset;
  if (said > present || said > static_cast<size_t>(len)) {
    LOG_WARN("dummy io device: packet of %u bytes (%zu received, room for %d), dropped", said,
             present, len);
    return 0;
  }
  memcpy(buffer, mRxBuf.data() + dummy_datagram::kPacketOffset, said);
  MIO_IODebugPrint("dummy", "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
  return static_cast<int>(said);
}

namespace {

// One process-wide device per port; a failed creation keeps nothing and is tried again.
template <uint16_t Port>
MIO_IODevice* DummyInstance() {
  static std::mutex lock;
  static MIO_NoDestructor<std::unique_ptr<MIO_IODevice_dummy>> dev;
  std::lock_guard<std::mutex> guard(lock);
  if (!*dev) *dev = MIO_IODevice_dummy::createInstance(platform::Get().auxTestHost, Port);
  return dev->get();
}

const IODeviceDesc kDummyDescs[] = {
    {"dummy-gbit", &DummyInstance<MIO_IODevice_dummy::kPortGbit>},
    {"dummy-spi", &DummyInstance<MIO_IODevice_dummy::kPortSpi>},
};
const MIO_IODeviceModuleWrap kDummyModules(kDummyDescs, 2);

}  // namespace
