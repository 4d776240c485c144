// The raw Ethernet device over a real packet socket, inside a private network namespace of a
// child process (root only), so that no interface of the host is ever touched: frames to the
// FPGA leave with EtherType 0xA000, and only 0xA001 frames come back out of read.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "MIO/MIO_IODevice_gbit.h"

namespace {

// Runs in the child, in its own namespace; returns the exit code (0 = all held).
int RunInPrivateNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return 77;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return 10;
  ifr.ifr_flags |= IFF_UP;
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return 11;
  close(s);

  std::unique_ptr<MIO_RawLink> link = MIO_OpenRawLink("lo");
  if (!link) return 12;
  MIO_IODevice_gbit dev(std::move(link), 1500, 500, 0);

  // The FPGA side: a second raw socket on the same interface.
  int fpga = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (fpga < 0 || bind(fpga, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 13;
  timeval tv{1, 0};
  setsockopt(fpga, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const uint8_t packet[8] = {0xFD, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00};
  if (dev.write(packet, 8) != 8) return 20;
  // The FPGA sees a broadcast 0xA000 frame carrying the packet.
  uint8_t frame[1600];
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    ssize_t n = recv(fpga, frame, sizeof frame, 0);
    if (n < 0) break;
    if (n >= 22 && frame[12] == 0xA0 && frame[13] == 0x00) {
      const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      seen = memcmp(frame, bcast, 6) == 0 && memcmp(frame + 14, packet, 8) == 0;
    }
  }
  if (!seen) return 21;

  // The answer, behind a frame of another protocol.
  uint8_t other[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0x08, 0x06};
  uint8_t answer[26] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 2, 0xA0, 0x01,
                        0xFD, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x21, 0x05, 0x10, 0x01};
  if (sendto(fpga, other, sizeof other, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return 22;
  if (sendto(fpga, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return 23;
  uint8_t buf[1514];
  int n = dev.read(buf, sizeof buf);
  if (n != 12) return 30;
  if (memcmp(buf, answer + 14, 12) != 0) return 31;
  close(fpga);
  return 0;
}

}  // namespace

TEST(GbitDeviceNamespace, RealPacketSocketOnAPrivateLoopback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(RunInPrivateNamespace());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces not available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see the child's return codes)";
}
