// Active reports reach a multicast listener on this machine (group joined on loopback, the
// sender's outgoing interface named by the installation setting).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "platform/Platform.h"

namespace {

// A UDP socket on the report port that joins the group on loopback. Failed set-up does not throw;
// it shows only in joined(), which has to be asked before waiting.
class ReportListener {
 public:
  ReportListener() {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    // Has to come before bind to have an effect. It lets other listeners on this machine hold the
    // same port.
    setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kActiveReportPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Leaves joined_ false, which makes the fixture skip the tests.
    if (bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ip_mreq m{};
    inet_pton(AF_INET, kActiveReportGroup, &m.imr_multiaddr);
    // The same interface that the fixture names for the sender; on different ones the reports
    // would not arrive.
    inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    joined_ = setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  ~ReportListener() { close(sock_); }
  bool joined() const { return joined_; }

  // The first datagram within the time that contains `marker` (other processes on this machine
  // may report to the same group meanwhile); empty when none came.
  std::string WaitFor(const std::string& marker, int ms = 3000) {
    // Fixed once, so unrelated datagrams use up the time and cannot prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd p{sock_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1) return "";
      char buf[2048];
      ssize_t n = recv(sock_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      // The datagram carries no terminating NUL, so its length is passed along.
      std::string d(buf, static_cast<size_t>(n));
      if (d.find(marker) != std::string::npos) return d;
    }
  }

 private:
  int sock_ = -1;
  bool joined_ = false;
};

// Builds the global box that the reports are made from, with a fixed MAC that the expected texts
// contain.
class ActiveReportSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interface has to be configured before the sender is created further down.
    platform::Configure(platform::Settings{}, R"({"activeReportInterface":"127.0.0.1"})");
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    snprintf(root_->DeviceManage->macbuffer, sizeof root_->DeviceManage->macbuffer, "%s",
             "02-00-5e-10-20-30");
    gpVexlarBox = root_.get();
    // Skipping returns from SetUp with sender_ still empty. GoogleTest then leaves out the test
    // body but still runs TearDown, which copes with the empty pointer.
    if (!listener_.joined()) GTEST_SKIP() << "no multicast on loopback here";
    sender_ = BUSL_ActiveReportClassCreate(root_->DeviceManage.get());
  }
  void TearDown() override {
    // The sender was given a raw pointer to the device manager that root_ owns, so it goes first.
    sender_.reset();
    gpVexlarBox = nullptr;
    root_.reset();
    // The settings are global, so the loopback interface is taken back for tests that run later in
    // this process.
    platform::Configure(platform::Settings{});
  }

  ReportListener listener_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  std::unique_ptr<BUSL_ActiveReportClass> sender_;
};

TEST_F(ActiveReportSendTest, ReportsArriveWithTheirShapes) {
  sender_->SendReportSlot(60, 1);
  EXPECT_EQ(listener_.WaitFor(R"("type":1,"slotId":60)"),
            R"([{"deviceId":0,"type":1,"slotId":60,"slotStatus":1,"MAC":"02-00-5e-10-20-30",)"
            R"("sourceId":0,"channelId":0,"montageId":0,"screenId":0}])");

  sender_->SendReportPreset(3, 7);
  EXPECT_EQ(listener_.WaitFor(R"("type":2,"screenId":3,"presetId":7)"),
            R"([{"deviceId":0,"type":2,"screenId":3,"presetId":7,"MAC":"02-00-5e-10-20-30",)"
            R"("lang":"","sourceId":0,"channelId":0,"montageId":0}])");

  // This report uses the slot shape: the 2 arrives as screenId, and the 9 does not appear in the
  // text.
  sender_->send_device_osd_bkg_update_report(0, 2, 9);
  EXPECT_EQ(listener_.WaitFor(R"("type":16)"),
            R"([{"deviceId":0,"type":16,"slotId":0,"slotStatus":0,"MAC":"02-00-5e-10-20-30",)"
            R"("sourceId":0,"channelId":0,"montageId":0,"screenId":2}])");
}

// Twelve letters go in and only a to j come out, while a shorter name such as en_US passes whole.
TEST_F(ActiveReportSendTest, LanguageIsCutToTenCharacters) {
  sender_->SendReportLanguageMode("abcdefghijkl");
  std::string d = listener_.WaitFor(R"("type":11)");
  EXPECT_NE(d.find(R"("lang":"abcdefghij",)"), std::string::npos) << d;
  sender_->SendReportLanguageMode("en_US");
  d = listener_.WaitFor(R"("lang":"en_US")");
  EXPECT_NE(d, "");
}

}  // namespace
