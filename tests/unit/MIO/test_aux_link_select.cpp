// Which device each auxiliary-FPGA channel gets, by the installation's link setting: the SPI
// and raw Ethernet devices with the hardware link only, the UDP test devices with the UDP
// link. Each case runs in a child process, because channels and devices are process-wide
// and live for ever; the raw Ethernet device is pointed at an interface that does not exist,
// so no interface of the host is touched.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "MIO/MIO_AuxFPGAClass.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSpiDev[] = "/dev/spidev1.0";
constexpr char kNoInterface[] = R"({"eth0": "mw-no-such-if"})";

// True when this process holds path open.
bool HoldsOpen(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

// Watches a file for being opened by anyone, this process included.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Opened() const {
    alignas(inotify_event) char buf[4096];
    return fd_ >= 0 && read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

// Runs body in a child; its exit status (-1 when it did not exit normally).
template <typename Body>
int InChild(Body body) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class AuxLinkSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/auxlinkselXXXXXX";
    root_ = fs::canonical(mkdtemp(tmpl)).string();
    fs::create_directories(root_ + "/dev");
    std::ofstream(root_ + kSpiDev) << "";  // something to open where the SPI driver sits
  }
  void TearDown() override { fs::remove_all(root_); }
  void Configure(const char* link, const std::string& host = "127.0.0.1") const {
    platform::Settings s;
    s.boardRoot = root_;
    s.auxLink = link;
    s.auxTestHost = host;
    platform::Configure(s, kNoInterface);
  }
  std::string root_;
};

}  // namespace

TEST_F(AuxLinkSelect, HardwareLinkWithoutItsDriversLeavesBothChannelsWithoutDevice) {
  // A plain file where the SPI driver sits refuses the driver's settings, and the raw link's
  // interface does not exist: both channels fail every operation, sending nothing, and the
  // process goes on (no SPI device polls a missing interrupt file).
  const int code = InChild([&] {
    OpenWatch watch(root_ + kSpiDev);
    Configure("hardware");
    if (MIO_GetAuxFPGAClassInstance("spi")->WriteToBackBoardByte(0xF80, 1) != -1) return 10;
    if (MIO_GetAuxFPGAClassInstance("gbit")->WriteToBackBoardByte(0xF80, 1) != -1) return 11;
    uint8_t v[4];
    if (MIO_GetAuxFPGAClassInstance("spi")->ReadFromBackBoard(0xF00, v, 4) != -1) return 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!watch.Opened()) return 13;
    if (HoldsOpen(root_ + kSpiDev)) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0) << "10/11/12: an operation did not fail; 13: the SPI driver was not tried; "
                        "14: its file stayed open";
}

TEST_F(AuxLinkSelect, UdpLinkUsesTheTestDevicesAndLeavesTheSpiDeviceAlone) {
  // The test devices' fixed peer ports on a loopback address of our own, so that other
  // checkouts of the machine do not meet ours.
  std::random_device rd;
  std::string host;
  int peers[2] = {-1, -1};
  for (int attempt = 0; attempt < 20 && peers[1] < 0; ++attempt) {
    host = "127." + std::to_string(1 + rd() % 254) + "." + std::to_string(rd() % 256) + "." +
           std::to_string(1 + rd() % 254);
    for (int i = 0; i < 2; ++i) {
      if (peers[i] >= 0) close(peers[i]);
      peers[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(i == 0 ? 8091 : 8090);
      inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      if (bind(peers[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(peers[i]);
        peers[i] = -1;
        if (i == 0) break;
      }
    }
  }
  ASSERT_TRUE(peers[0] >= 0 && peers[1] >= 0) << "no free loopback address for the test devices";

  const int code = InChild([&] {
    OpenWatch watch(root_ + kSpiDev);
    Configure("udp", host);
    // No interrupt file: an SPI device would end this process within milliseconds.
    if (MIO_GetAuxFPGAClassInstance("spi")->WriteToBackBoardByte(0xF80, 1) != 0) return 10;
    if (MIO_GetAuxFPGAClassInstance("gbit")->WriteToBackBoardByte(0xF80, 2) != 0) return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (watch.Opened()) return 12;
    return 0;
  });
  EXPECT_EQ(code, 0) << "10/11: a write failed; 12: the SPI driver was opened";
  // Each channel's register write reached its own test-device peer.
  const uint8_t want[2][9] = {{0xFD, 0x80, 0x0F, 0, 0, 0x01, 0x01, 0x00, 0x01},
                              {0xFD, 0x80, 0x0F, 0, 0, 0x01, 0x01, 0x00, 0x02}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "spi on 8091" : "gbit on 8090");
    pollfd p{peers[i], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t got[64];
    const ssize_t n = recv(peers[i], got, sizeof got, 0);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(0, memcmp(got, want[i], 9));
    close(peers[i]);
  }
}
