// UDP bridge: exposes a real I/O device on a UDP port so that a UDP test device elsewhere can
// use it. A test tool: nothing in the daemon starts one, and it listens on loopback unless told
// otherwise.
//
// Datagram in: one auxiliary packet, written to the device. Device packets go to the last
// client heard as the datagram of MIO_IODevice_dummy.h (uint32 LE length, then the packet).
//
// Threads: a master thread (datagrams to the device) and a device thread (device to the
// client); the client address is guarded by a mutex. Both stop when the bridge is destroyed.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_IODevice.h"

class MIO_IODeviceServer {
 public:
  // Port -> device module name of the bridges createAllIOServerThread starts.
  struct PortDevice {
    uint16_t port;
    const char* name;
  };
  static const PortDevice IODeviceMap[2];

  // Starts one bridge per IODeviceMap entry on bindAddr; those that fail are left out.
  static std::vector<std::unique_ptr<MIO_IODeviceServer>> createAllIOServerThread(
      const std::string& bindAddr = "127.0.0.1");
  // Starts a bridge of device `name` on bindAddr:port (0 = any free port); nullptr when the
  // device or the socket cannot be had.
  static std::unique_ptr<MIO_IODeviceServer> createIOServerThread(
      uint16_t port, const std::string& name, const std::string& bindAddr = "127.0.0.1");
  ~MIO_IODeviceServer();

  uint16_t port() const { return mPort; }

 private:
  MIO_IODeviceServer(MIO_IODevice* device, std::string name, int fd, uint16_t port);
  void MasterLoop();
  void DeviceLoop();

  MIO_IODevice* mIODevice;  // owned by the device registry
  std::string mInfName;
  int mSock_fd;
  uint16_t mPort;
  std::mutex mClientLock;
  bool mHaveClient = false;
  sockaddr_in mAddrClient{};
  socklen_t mAddrClientLen = sizeof(sockaddr_in);
  std::atomic<bool> mStop{false};
  std::thread thListenMasterThread;
  std::thread thListenDeviceThread;
};
