// UDP bridge of the I/O devices.
#include "MIO/MIO_IODeviceServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_IODebug.h"
#include "MIO/MIO_Log.h"

namespace {
constexpr int kPollMs = 200;  // lets the threads see the stop flag
}

const MIO_IODeviceServer::PortDevice MIO_IODeviceServer::IODeviceMap[2] = {{8090, "gbit"},
                                                                           {8091, "spi"}};

std::vector<std::unique_ptr<MIO_IODeviceServer>> MIO_IODeviceServer::createAllIOServerThread(
    const std::string& bindAddr) {
  std::vector<std::unique_ptr<MIO_IODeviceServer>> servers;
  for (const PortDevice& pd : IODeviceMap) {
    if (auto s = createIOServerThread(pd.port, pd.name, bindAddr)) servers.push_back(std::move(s));
  }
  return servers;
}

std::unique_ptr<MIO_IODeviceServer> MIO_IODeviceServer::createIOServerThread(
    uint16_t port, const std::string& name, const std::string& bindAddr) {
  MIO_IODevice* device = MIO_IODevice::getIODeviceByIOModuleName(name);
  if (device == nullptr) {
    LOG_ERROR("io device of %s get failure.", name.c_str());
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    MIO_IODebugPrint(name.c_str(), "socket of %s create failure.", name.c_str());
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, bindAddr.c_str(), &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    LOG_ERROR("bind for %s error(%d).", name.c_str(), errno);
    close(fd);
    return nullptr;
  }
  socklen_t n = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
  return std::unique_ptr<MIO_IODeviceServer>(
      new MIO_IODeviceServer(device, name, fd, ntohs(addr.sin_port)));
}

MIO_IODeviceServer::MIO_IODeviceServer(MIO_IODevice* device, std::string name, int fd,
                                       uint16_t port)
    : mIODevice(device), mInfName(std::move(name)), mSock_fd(fd), mPort(port) {
  thListenMasterThread = std::thread([this] { MasterLoop(); });
  thListenDeviceThread = std::thread([this] { DeviceLoop(); });
}

MIO_IODeviceServer::~MIO_IODeviceServer() {
  mStop = true;
  if (thListenMasterThread.joinable()) thListenMasterThread.join();
  if (thListenDeviceThread.joinable()) thListenDeviceThread.join();
  close(mSock_fd);
}

void MIO_IODeviceServer::MasterLoop() {
  std::vector<uint8_t> buf(65535);
  while (!mStop) {
    pollfd pfd{mSock_fd, POLLIN, 0};
    int r = poll(&pfd, 1, kPollMs);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    MIO_IODebugPrint(mInfName.c_str(), "server wait:");
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = r < 0 ? -1
                      : recvfrom(mSock_fd, buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      LOG_ERROR("%s recvfrom error", mInfName.c_str());
      return;
    }
    {
      std::lock_guard<std::mutex> guard(mClientLock);
      if (!mHaveClient || from.sin_addr.s_addr != mAddrClient.sin_addr.s_addr ||
          from.sin_port != mAddrClient.sin_port) {
        MIO_IODebugPrint(mInfName.c_str(), "xxxxxxxxxxxxxxxxxxx");
        mAddrClient = from;
        mAddrClientLen = fromLen;
        mHaveClient = true;
      }
    }
    MIO_IODebugPrint(mInfName.c_str(), ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>");
    MIO_IODebugPrint(mInfName.c_str(), "%s server receive %zd bytes.", mInfName.c_str(), n);
    // The device refuses anything longer than its largest packet.
    mIODevice->write(buf.data(), static_cast<int>(n));
  }
}

void MIO_IODeviceServer::DeviceLoop() {
  std::vector<uint8_t> buf(4 + static_cast<size_t>(mIODevice->MAX_PKG_LEN));
  while (!mStop) {
    int n = mIODevice->read(buf.data() + 4, mIODevice->MAX_PKG_LEN);
    if (n <= 0) {
      MIO_IODebugPrint(mInfName.c_str(), "%s device thread recv timeout.", mInfName.c_str());
      continue;
    }
    MIO_PutLe32(buf.data(), static_cast<uint32_t>(n));
    sockaddr_in to{};
    socklen_t toLen = 0;
    {
      std::lock_guard<std::mutex> guard(mClientLock);
      if (!mHaveClient) continue;
      to = mAddrClient;
      toLen = mAddrClientLen;
    }
    if (sendto(mSock_fd, buf.data(), static_cast<size_t>(n) + 4, 0,
               reinterpret_cast<sockaddr*>(&to), toLen) < 0) {
      LOG_ERROR("%s sendto error.", mInfName.c_str());
      continue;
    }
    MIO_IODebugPrint(mInfName.c_str(), "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
    MIO_IODebugPrint(mInfName.c_str(), "%s sendto %d.", mInfName.c_str(), n + 4);
  }
}
