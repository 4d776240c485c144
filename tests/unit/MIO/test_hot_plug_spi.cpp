// Hot-plug bitmap, slot power / boot selection files and the FPGA SPI address words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_SpiClass.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// Checks slot bitmaps read from text files, the in-memory hot-plug value and the packing of SPI
// address words. The fixture builds the board's device folder below a temporary root and points
// the platform settings at it, so the status functions read and write files the test controls.
// TearDown puts the default settings back before it deletes that root.
class SlotFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/slotfilesXXXXXX";
    root_ = mkdtemp(tmpl);
    dir_ = root_ + "/sys/devices/platform/multi_iocfg.0/multi_iocfg";
    fs::create_directories(dir_);
    platform::Settings s;
    s.boardRoot = root_;
    platform::Configure(s);
  }
  void TearDown() override {
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }
  // 63 entries of 6 characters; entry n starts with '1' when n is in `on`.
  static std::string SlotText(std::initializer_list<int> on, int entries = 63) {
    std::string t;
    for (int n = 0; n < entries; ++n) {
      bool set = false;
      for (int s : on) set |= s == n;
      t += set ? "1,    " : "0,    ";
    }
    return t;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_, dir_;
};

}  // namespace

TEST(HotPlug, BitmapIsOneValue) {
  set_hpd(0);
  EXPECT_EQ(GetHPDStatus(), 0u);
  set_hpd(1ull << 60);  // multiviewer card plugged
  EXPECT_TRUE(GetHPDStatus() & (1ull << 60));
  EXPECT_EQ(get_hpd_from_file(), 0u);
  set_hpd(0);
  // The two signals have opposite polarity: '0' means plugged, but '1' means powered.
  EXPECT_EQ(HPDStatusByChar('0'), 1);
  EXPECT_EQ(HPDStatusByChar('1'), 0);
  EXPECT_EQ(PowerStatusByChar('1'), 1);
  EXPECT_EQ(PowerStatusByChar('0'), 0);
}

TEST_F(SlotFiles, PowerAndBootBitmaps) {
  std::ofstream(dir_ + "/pwr_ctl") << SlotText({0, 2, 40});
  // Entry n becomes bit n, so entries 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(GetSubPowerStatus(), 0x5u);  // entries above 31 do not fit
  std::ofstream(dir_ + "/pwr_ctl") << SlotText({0, 2}, 62);  // short text
  // One entry short of 63 makes the whole bitmap 0, even though entries 0 and 2 are set.
  EXPECT_EQ(GetSubPowerStatus(), 0u);
  EXPECT_EQ(GetBootStatus(), 0u);  // no file
  std::ofstream(dir_ + "/boot_sel") << SlotText({31});
  EXPECT_EQ(GetBootStatus(), 0x80000000u);
}

TEST_F(SlotFiles, SetBootStatusChecksItsArguments) {
  std::ofstream(dir_ + "/boot_sel") << "";
  EXPECT_FALSE(SetBootStatus(63, 1));
  EXPECT_FALSE(SetBootStatus(5, 2));
  EXPECT_EQ(Read("boot_sel"), "");
  EXPECT_TRUE(SetBootStatus(5, 1));
  EXPECT_EQ(Read("boot_sel"), "5 1\n");
}

TEST(FpgaSpi, AddressWords) {
  // Channel 0x15 = board 1, FPGA 1, SDI 1; register 3; one word, not global.
  EXPECT_EQ(MIO_SpiClass::ChannelAddressWord(0x15, 3, 1, 0), 0x02A3);
  EXPECT_EQ(MIO_SpiClass::ChannelAddressWord(0x15, 3, 4, 0), 0x42A3);  // burst
  EXPECT_EQ(MIO_SpiClass::ChannelAddressWord(0, 31, 1, 1), 0x081F);    // global
  // 0x0123 is the address, the count of 2 adds 0x4000 and the last argument adds 0x0800: 0x4923.
  EXPECT_EQ(MIO_SpiClass::PlainAddressWord(0x0123, 2, 1), 0x4923);
  auto spi = MIO_SpiClassCreate();
  EXPECT_EQ(spi->Open2("/nonexistent/spidev"), -1);
  EXPECT_EQ(spi->fd, -1);
}
