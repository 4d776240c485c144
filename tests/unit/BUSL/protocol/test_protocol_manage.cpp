// Protocol manager: the UDP control-centre and discovery listeners and the serial control port
// (on a pseudo-terminal), against a root with a bare device manager.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/LoopbackSocket.h"
#include "BUSL/protocol/BUSL_ProtocolManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_DataClass.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_ComClass.h"
#include "MIO/MIO_UdpSingleReceiver.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

int FullRate() { return 100; }
bool NotUpgrading() { return false; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits up to ms for data on fd and reads what is there; empty on time-out.
std::string ReadWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return "";
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

class ProtocolManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "protomgr-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "Device");
    platform::Configure(platform::Settings{});
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceType = 7;
    root_->IsRunning = 1;
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->path = (dir_ / "Device").string() + "/";
    root_->DeviceManage->ComData =
        DAT_DataClassCreateSimple(MW_SOURCE_DIR "/runtime/node/deviceCom.json", nullptr);
    ASSERT_TRUE(root_->DeviceManage->ComData);
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    DAT_SetGateSources(FullRate, NotUpgrading);
    manager_ = BUSL_CreateProtocolManageStruct();
    manager_->ports = BUSL_ProtocolPorts{0, 0, 0, 0};
    manager_->Com.device = root_->DeviceManage.get();
    manager_->Com.running = &root_->IsRunning;
  }
  void TearDown() override {
    manager_.reset();
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    gpVexlarBox = nullptr;
    root_.reset();
    fs::remove_all(dir_);
  }

  // What a client's serial-settings write leaves in the device manager's record.
  void WriteComRecord(const std::string& json) {
    MIO_JSONPtr parsed(MIO_JSON_Parse(json.c_str()));
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(root_->DeviceManage->ComData->JsonToData(parsed.get()));
  }

  fs::path dir_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  std::unique_ptr<BUSL_ProtocolManage> manager_;
};

// A UDP client on loopback talking to one port.
class UdpClient {
 public:
  explicit UdpClient(int port)
      : sock_(socket(AF_INET, SOCK_DGRAM, 0)), to_(LoopbackAddr(static_cast<uint16_t>(port))) {}
  void Send(const std::string& d) {
    sendto(sock_.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
  }
  std::string Receive(int ms = 3000) { return ReadWithin(sock_.get(), ms); }

 private:
  Fd sock_;
  sockaddr_in to_;
};

TEST_F(ProtocolManageTest, DiscoveryAnswersEachProbeToItsSender) {
  manager_->Init2(BUSL_PROTOCOL_BOARDCAST);
  ASSERT_TRUE(manager_->UDPReceiverBroadcast);
  int port = manager_->UDPReceiverBroadcast->BoundPort();
  ASSERT_GT(port, 0);
  UdpClient a(port), b(port);
  // Datagrams of one port are handled in order: an answer to anything but the probe would
  // arrive before the probe's.
  a.Send("rqTavix");
  a.Send("rpTavix:App,0161");
  a.Send("rqTavix:hello");
  b.Send(std::string("rqTavix:\0\1", 10));
  EXPECT_EQ(a.Receive(), "rpTavix:App,0161");
  EXPECT_EQ(b.Receive(), "rpTavix:App,0161");
  EXPECT_EQ(a.Receive(200), "");
}

TEST_F(ProtocolManageTest, ControlCentreOverUdp) {
  manager_->Init2(BUSL_PROTOCOL_MIDCTRL);
  ASSERT_TRUE(manager_->UDPServerCtlCenter);
  UdpClient c(manager_->UDPServerCtlCenter->BoundPort());
  c.Send(R"([{"cmd":"w0135"}])");
  c.Send("");
  c.Send(R"([{"cmd":"R0135"}])");
  EXPECT_EQ(c.Receive(), R"([{"deviceId":0,"deviceType":7,"cmd":"R0135","ack":"Ok"}])");
  c.Send(R"([{"cmd":"W0120"}])");
  EXPECT_EQ(c.Receive(), R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])");
}

TEST_F(ProtocolManageTest, UnknownListenerTypeDoesNothing) {
  manager_->Init2(5);
  manager_->Init2(-1);
  EXPECT_FALSE(manager_->TCPServerWeb);
  EXPECT_FALSE(manager_->TCPServerKDT);
  EXPECT_FALSE(manager_->UDPServerCtlCenter);
  EXPECT_FALSE(manager_->UDPReceiverBroadcast);
  EXPECT_FALSE(manager_->Com.thread_com.joinable());
}

// A pseudo-terminal standing in for the control port.
class Pty {
 public:
  Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_.get() < 0 || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) return;
    const char* name = ptsname(master_.get());
    if (name != nullptr) slave_ = name;
  }
  bool ok() const { return !slave_.empty(); }
  const std::string& slave() const { return slave_; }
  int master() const { return master_.get(); }
  void Write(const std::string& s) { ASSERT_EQ(write(master(), s.data(), s.size()), ssize_t(s.size())); }
  // The settings the daemon put on its side of the terminal.
  termios Settings() const {
    termios t{};
    tcgetattr(master(), &t);
    return t;
  }

 private:
  Fd master_;
  std::string slave_;
};

TEST_F(ProtocolManageTest, SerialPortSettingsFromTheRecord) {
  Pty in, out;
  ASSERT_TRUE(in.ok() && out.ok());
  manager_->Com.com0Name = in.slave().c_str();
  manager_->Com.com1Name = out.slave().c_str();

  // Without a record: 9600 baud, 8 data bits, 1 stop bit, no parity, 20 s time-out.
  BUSL_ComManageInit(&manager_->Com);
  ASSERT_TRUE(manager_->Com.com0 && manager_->Com.com0->GetIsOpen());
  termios t = in.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
  EXPECT_EQ(t.c_cc[VTIME], 200);
  EXPECT_EQ(manager_->Com.com1->GetIsOpen(), 1);

  WriteComRecord(R"({"comIn":{"baudRate":115200,"dataBits":7,"stopBits":2,"parity":2,)"
                 R"("waitTime":1},"comOut":{"baudRate":19200}})");
  BUSL_ComManageInit(&manager_->Com);
  t = in.Settings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cc[VTIME], 1);
  // A pseudo-terminal always keeps 8 bits without parity; the port holds what it was given.
  EXPECT_EQ(manager_->Com.com0->GetDatabits(), 7);
  EXPECT_EQ(manager_->Com.com0->GetParity(), 2);
  termios o = out.Settings();
  EXPECT_EQ(cfgetospeed(&o), B19200);
  EXPECT_EQ(o.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(ProtocolManageTest, SerialCommandsSplitAcrossReadsAreAnswered) {
  Pty in;
  ASSERT_TRUE(in.ok());
  WriteComRecord(R"({"comIn":{"waitTime":1}})");
  manager_->Com.com0Name = in.slave().c_str();
  manager_->Com.com1Name = "/nonexistent/ttyS0";
  manager_->Com.idleMs = 20;
  manager_->Init2(BUSL_PROTOCOL_MIDCTRL_BOARDCAST);
  ASSERT_TRUE(manager_->Com.thread_com.joinable());

  in.Write("noise[{\"cmd\":\"R01");
  EXPECT_EQ(ReadWithin(in.master(), 150), "");
  in.Write("35\",\"x\":{\"y\":[1]}}]");
  EXPECT_EQ(ReadWithin(in.master(), 3000),
            R"([{"deviceId":0,"deviceType":7,"cmd":"R0135","ack":"Ok"}])");

  // A broken command costs only itself.
  in.Write("[{\"cmd\":\"W0120\"}[{\"cmd\":\"W0120\"}]\r\n");
  EXPECT_EQ(ReadWithin(in.master(), 3000), R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])");
}

TEST_F(ProtocolManageTest, SerialThreadWaitsForTheRootToRunAndReappliesSettings) {
  Pty in;
  ASSERT_TRUE(in.ok());
  WriteComRecord(R"({"comIn":{"waitTime":1}})");
  root_->IsRunning = 0;
  manager_->Com.com0Name = in.slave().c_str();
  manager_->Com.com1Name = "/nonexistent/ttyS0";
  manager_->Com.idleMs = 20;
  manager_->Init2(BUSL_PROTOCOL_MIDCTRL_BOARDCAST);

  in.Write(R"([{"cmd":"W0120"}])");
  EXPECT_EQ(ReadWithin(in.master(), 300), "") << "not read before the root runs";
  root_->IsRunning = 1;
  EXPECT_EQ(ReadWithin(in.master(), 3000), R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])");

  WriteComRecord(R"({"comIn":{"baudRate":38400,"waitTime":1}})");
  manager_->Com.RequestReapply();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  termios t = in.Settings();
  while (cfgetospeed(&t) != B38400 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t = in.Settings();
  }
  EXPECT_EQ(cfgetospeed(&t), B38400);
  in.Write(R"([{"cmd":"W0120"}])");
  EXPECT_EQ(ReadWithin(in.master(), 3000), R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])");
}

}  // namespace
