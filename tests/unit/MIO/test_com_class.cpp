// Serial port wrapper against a pseudo-terminal pair.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "MIO/MIO_ComClass.h"

namespace {

// The count includes the descriptor opendir itself holds, so results are one too high. Comparisons
// between two calls are unaffected.
int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The port under test opens the slave by its path, while the test keeps both ends open itself.
// Closing the port therefore does not hang up the terminal, and the master plays the remote
// device.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ttyname(slave_);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // Terminal settings belong to the device, not to a descriptor, so reading them through slave_
  // shows what the port applied through its own.
  termios DeviceSettings() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master_ = -1, slave_ = -1;
  std::string path_;
};

}  // namespace

TEST_F(PtyPort, SpeedTableAndUnknownRate) {
  auto com = MIO_ComClassCreate();
  com->Init(path_.c_str());
  ASSERT_TRUE(com->isinit);
  ASSERT_EQ(com->Open(), 0);
  // GetSpeed returns the table index, not the rate. Rates outside the table, such as 1200 or 0,
  // fall back to index 0, which is 2400 baud.
  struct Case { int requested, index; speed_t line; } cases[] = {
      {4800, 1, B4800}, {9600, 2, B9600}, {19200, 3, B19200}, {38400, 4, B38400},
      {57600, 5, B57600}, {115200, 6, B115200}, {1200, 0, B2400}, {0, 0, B2400}};
  for (const auto& c : cases) {
    com->SetSpeed(c.requested);
    EXPECT_EQ(com->GetSpeed(), c.index) << c.requested;
    EXPECT_EQ(cfgetospeed(&com->newtio), c.line) << c.requested;
  }
  EXPECT_EQ(MIO_ComClass::SpeedOfIndex(0), 2400);
  EXPECT_EQ(MIO_ComClass::SpeedOfIndex(6), 115200);
}

TEST_F(PtyPort, SettersReachTheDeviceOnceOpen) {
  auto com = MIO_ComClassCreate();
  com->Init(path_.c_str());
  // These values are set before Open and must reach the device when it opens.
  com->SetDatabits(8);
  com->SetStopbits(1);
  com->SetParity(0);
  com->SetTimeout(3);
  ASSERT_EQ(com->Open(), 0);
  EXPECT_EQ(com->GetIsOpen(), 1);
  termios t = DeviceSettings();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  // VTIME counts tenths of a second. With VMIN 0, a read on a silent line returns after 0.3 s with
  // no bytes instead of blocking.
  EXPECT_EQ(t.c_cc[VTIME], 3);
  EXPECT_EQ(t.c_cc[VMIN], 0);

  com->SetTimeout(7);  // applied at once now
  EXPECT_EQ(DeviceSettings().c_cc[VTIME], 7);
  com->SetStopbits(2);
  EXPECT_TRUE(DeviceSettings().c_cflag & CSTOPB);

  // A pseudo-terminal keeps its own character size and parity, so these are checked on the
  // working copy the port applies.
  com->SetDatabits(7);
  EXPECT_EQ(com->newtio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  com->SetDatabits(9);  // unknown sizes mean 8 bits
  EXPECT_EQ(com->newtio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Parity 1 is odd, 2 is even and 0 is none. Even parity has to clear PARODD again, which is why
  // it is tested straight after odd.
  com->SetParity(1);
  EXPECT_TRUE(com->newtio.c_cflag & PARENB);
  EXPECT_TRUE(com->newtio.c_cflag & PARODD);
  EXPECT_TRUE(com->newtio.c_iflag & INPCK);
  EXPECT_FALSE(com->newtio.c_oflag & OPOST);
  com->SetParity(2);
  EXPECT_TRUE(com->newtio.c_cflag & PARENB);
  EXPECT_FALSE(com->newtio.c_cflag & PARODD);
  com->SetParity(0);
  EXPECT_FALSE(com->newtio.c_cflag & PARENB);
}

TEST_F(PtyPort, TimeoutIsClampedToOneByte) {
  auto com = MIO_ComClassCreate();
  com->Init(path_.c_str());
  // The time-out lands in a one-byte control character; unclamped, 300 would wrap to 44.
  com->SetTimeout(300);
  EXPECT_EQ(com->GetTimeOut(), 255);
  EXPECT_EQ(com->newtio.c_cc[VTIME], 255);
  com->SetTimeout(-4);
  EXPECT_EQ(com->GetTimeOut(), 0);
}

TEST_F(PtyPort, ReadWriteAndSilentLine) {
  auto com = MIO_ComClassCreate();
  com->Init(path_.c_str());
  com->SetTimeout(1);
  ASSERT_EQ(com->Open(), 0);
  // No newline is sent in either direction, so line-buffered input would hold the bytes back. 00
  // and FF must pass unaltered as well.
  const uint8_t out[] = {0x55, 0xAA, 0x00, 0xFF};
  ASSERT_EQ(com->Write(out, 4), 4);
  uint8_t got[8] = {};
  ASSERT_EQ(read(master_, got, sizeof got), 4);
  EXPECT_EQ(memcmp(got, out, 4), 0);

  const uint8_t in[] = {0xAA, 0x55, 0x01};
  ASSERT_EQ(write(master_, in, 3), 3);
  uint8_t buf[16] = {};
  // A read returns what has arrived, here 3 bytes of the 16 asked for.
  ASSERT_EQ(com->Read(buf, sizeof buf), 3);
  EXPECT_EQ(memcmp(buf, in, 3), 0);
  EXPECT_EQ(com->Read(buf, sizeof buf), 0);  // nothing more: returns after the time-out
}

TEST(ComClass, MissingDeviceStaysClosed) {
  auto com = MIO_ComClassCreate();
  com->Init("/nonexistent/ttyS9");
  EXPECT_FALSE(com->isinit);
  EXPECT_FALSE(com->isopen);
  // Failure shows up as -1 from Open, Read and Write, which tells it from the 0 a silent line
  // gives.
  EXPECT_EQ(com->Open(), -1);
  uint8_t b[2] = {};
  EXPECT_EQ(com->Read(b, 2), -1);
  EXPECT_EQ(com->Write(b, 2), -1);
  com->SetSpeed(9600);  // settings are kept for a later open
  EXPECT_EQ(com->GetSpeed(), 2);
}

TEST_F(PtyPort, ReopenAndDisposeLeakNoDescriptor) {
  const int before = OpenFdCount();
  {
    auto com = MIO_ComClassCreate();
    for (int i = 0; i < 5; ++i) {
      // Init on a port that is already open has to release the earlier descriptor. Five rounds may
      // therefore add one descriptor, not five.
      com->Init(path_.c_str());
      ASSERT_TRUE(com->isinit);
      ASSERT_EQ(com->Open(), 0);
    }
    EXPECT_EQ(OpenFdCount(), before + 1);
    com->Dispose();
    EXPECT_EQ(OpenFdCount(), before);
    EXPECT_EQ(com->Write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
    // A disposed object can be initialised again. Init by itself already holds the descriptor, as
    // the count rises without a call to Open.
    com->Init(path_.c_str());
    EXPECT_EQ(OpenFdCount(), before + 1);
  }
  EXPECT_EQ(OpenFdCount(), before);  // destruction closes the port
}
