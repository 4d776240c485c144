// Crosspoint chips against the in-memory driver model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MIO/MIO_CrossPointChip.h"
#include "platform/CrossPointDriver.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// Points the board root at a fresh temporary directory, so the driver's device file is looked up
// there. The driver model is shared by the whole process and must be reset before each test, or
// registers and access counts would carry over.
class Crosspoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xpointXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/dev");
    platform::Settings s;
    s.boardRoot = root_;
    platform::Configure(s);
    platform::cpspi::Reset();
  }
  void TearDown() override {
    // The default settings come back before the directory goes, so later tests do not see a root
    // that no longer exists.
    platform::Configure(platform::Settings{});
    fs::remove_all(root_);
  }
  // An empty file is enough for the driver to count as present. Call this before the chip object
  // is initialised, since that is when the device is opened.
  void InstallDriver() { std::ofstream(root_ + "/dev/cpspi") << ""; }
  // The routes as the driver stand-in mirrors them beside its device file for tests outside
  // the process.
  std::string Mirror() const {
    // A missing mirror reads as an empty string, so tests that care about the difference ask
    // fs::exists.
    std::ifstream in(root_ + "/dev/cpspi.routes");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

}  // namespace

TEST_F(Crosspoint, InitConfiguresBothChipsAndReadsTheirCodes) {
  InstallDriver();
  platform::cpspi::SetChipCode(0, 0x67);
  platform::cpspi::SetChipCode(1, 0x68);
  auto dev = MIO_M21167ClassCreate();
  EXPECT_EQ(dev->Init(), 0);
  EXPECT_GE(dev->n_spi_fd, 0);
  for (int chip : {0, 1}) {
    EXPECT_EQ(platform::cpspi::Register(chip, 0, 0), 0x00);  // 0xAA then 0x00
    EXPECT_EQ(platform::cpspi::Register(chip, 0, 3), 0x88);
    EXPECT_EQ(platform::cpspi::Register(chip, 0, 10), 0x21);
    EXPECT_EQ(platform::cpspi::Register(chip, 0, 11), 0x84);
  }
  // The registers checked above make five writes for each chip, with register 0 written twice.
  EXPECT_EQ(platform::cpspi::Accesses(), 12);  // 10 writes and 2 code reads
  EXPECT_EQ(dev->Read_ChipCode(EN_M211xx_0), 0x67);
  EXPECT_EQ(dev->Read_ChipCode(EN_M211xx_1), 0x68);
}

TEST_F(Crosspoint, WithoutDriverEveryAccessFails) {
  auto dev = MIO_M21167ClassCreate();
  EXPECT_EQ(dev->m211xx_cp_init(), -2);
  // Init returns 0 even without a driver, while m211xx_cp_init reports -2. A negative n_spi_fd is
  // what shows the failure after Init.
  EXPECT_EQ(dev->Init(), 0);
  EXPECT_LT(dev->n_spi_fd, 0);
  EXPECT_EQ(dev->Read_ChipCode(EN_M211xx_0), 0);
  uint8_t v = 7;
  EXPECT_FALSE(dev->Read_ASC_Channel(EN_M211xx_0, 3, &v));
  // A failed read overwrites the caller's 7 with 0, so the return value has to be checked before
  // the result is used.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(platform::cpspi::Accesses(), 0);
}

TEST_F(Crosspoint, RoutesReadBackWhatWasWritten) {
  InstallDriver();
  auto dev = MIO_M21167ClassCreate();
  dev->Init();
  // The input port comes before the output port: 83 feeds output 132. Reading back goes by output
  // and yields the input.
  dev->SignelChannel_Enable(EN_M211xx_1, 83, 132);
  uint8_t in = 0;
  ASSERT_TRUE(dev->Read_ASC_Channel(EN_M211xx_1, 132, &in));
  EXPECT_EQ(in, 83);
  // An output without a route reads successfully as 0, the same value a route from input 0 gives.
  EXPECT_TRUE(dev->Read_ASC_Channel(EN_M211xx_0, 132, &in));
  EXPECT_EQ(in, 0);  // the other chip is untouched
  dev->SignelChannel_LinkCard_Enable(EN_M211xx_0, 10, 20);
  EXPECT_EQ(platform::cpspi::Register(0, 12, 10), 0x20);
  EXPECT_EQ(platform::cpspi::Register(0, 14, 20), 0x84);
  dev->LinkCard_Channel_Enable(EN_M211xx_0);
  auto routes = platform::cpspi::Routes(0);
  // The size is checked first because indexing a std::map with a missing key adds an entry. The
  // route from 10 to 20 made above must survive among the 17.
  EXPECT_EQ(routes.size(), 17u);
  EXPECT_EQ(routes[3], 109);
  EXPECT_EQ(routes[27], 61);
  EXPECT_EQ(routes[20], 10);
  const uint8_t seq[] = {5, 6, 7};
  dev->Write_Sequent(EN_M211xx_0, 1, 40, seq, 3);  // only the first byte is written
  EXPECT_EQ(platform::cpspi::Register(0, 1, 40), 5);
  EXPECT_EQ(platform::cpspi::Register(0, 1, 41), 0);
}

TEST_F(Crosspoint, ChipNumberTwoIsRefusedBeforeTheDriver) {
  InstallDriver();
  auto dev = MIO_M21167ClassCreate();
  dev->m211xx_cp_init();
  const int before = platform::cpspi::Accesses();
  uint8_t v = 9;
  // The return codes differ by call: chip 2 gives -2 in both, but a bad descriptor gives -1 when
  // writing and -3 when reading. A null result pointer gives -1.
  EXPECT_EQ(crosspoint_write_reg(dev->n_spi_fd, 2, 1, 0, 0), -2);
  EXPECT_EQ(crosspoint_read_reg(dev->n_spi_fd, 2, 1, 0, &v), -2);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(crosspoint_read_reg(dev->n_spi_fd, 0, 1, 0, nullptr), -1);
  EXPECT_EQ(crosspoint_read_reg(-1, 0, 1, 0, &v), -3);
  EXPECT_EQ(crosspoint_write_reg(-1, 0, 1, 0, 0), -1);
  EXPECT_FALSE(dev->Read_Random(2, 0, 1, &v));
  EXPECT_EQ(platform::cpspi::Accesses(), before);
}

TEST_F(Crosspoint, TemperatureNibblesAndTrigger) {
  InstallDriver();
  auto dev = MIO_M21167ClassCreate();
  dev->m211xx_cp_init();
  platform::cpspi::SetSensorReading(0, 1, 0xA3);
  platform::cpspi::SetSensorReading(0, 2, 0x5C);
  // Directions 0 and 1 are the high and low nibble of reading 1, directions 2 and 3 those of
  // reading 2. So 0xA3 splits into A and 3, and 0x5C into 5 and C.
  struct Case { int dir; uint8_t code; } cases[] = {{0, 0xA}, {1, 0x3}, {2, 0x5}, {3, 0xC}};
  for (const auto& c : cases) EXPECT_EQ(dev->TempratureMonitorRead(EN_M211xx_0, c.dir), c.code) << c.dir;
  EXPECT_EQ(platform::cpspi::Register(0, 33, 0) & 1, 1);  // measurement started
}

TEST(SerdesTable, LanesOfCardSlots) {
  // Input card in slot 23: position 21, channel 2 = port 83 on chip 0 and 119 on chip 1.
  ASSERT_EQ(SerdesInputPosition(23), 21);
  // The fields pair up across the chips: src2 is channel 2 on chip 0 and src6, four further on,
  // the same channel on chip 1.
  const auto& in = SerdesDevice.SerdesInputCard[21];
  EXPECT_EQ(in.src2, 83);
  EXPECT_EQ(in.src6, 119);
  // Output card in slot 44: position 12 (chip 1), lane 0 = port 132, as position 2 on chip 0.
  ASSERT_EQ(SerdesOutputPosition(44), 12);
  EXPECT_EQ(SerdesDevice.SerdesOutputCard[12].dst[0], 132);
  for (int p = 0; p < 10; ++p)
    for (int l = 0; l < 16; ++l)
      EXPECT_EQ(SerdesDevice.SerdesOutputCard[p].dst[l], SerdesDevice.SerdesOutputCard[p + 10].dst[l]);
  EXPECT_EQ(SerdesDevice.SerdesOutputCard[9].dst[15], 13);
  EXPECT_EQ(SerdesDevice.SerdesInputCard[39].src7, 54);
  EXPECT_EQ(SerdesDevice.SerdesCtrlCard.dst1, 151);
  EXPECT_EQ(SerdesInputPosition(59), 39);
  // Slots without a card of the asked kind give -1, which must be caught before it is used as an
  // index into the card tables.
  EXPECT_EQ(SerdesInputPosition(20), -1);
  EXPECT_EQ(SerdesOutputPosition(58), 19);
  EXPECT_EQ(SerdesOutputPosition(21), -1);
}

TEST_F(Crosspoint, EveryRouteWriteRewritesTheWholeMirror) {
  InstallDriver();
  auto dev = MIO_M21167ClassCreate();
  dev->Init();
  EXPECT_FALSE(fs::exists(root_ + "/dev/cpspi.routes")) << "control writes are no routes";

  dev->SignelChannel_Enable(EN_M211xx_0, 5, 121);
  dev->SignelChannel_Enable(EN_M211xx_1, 144, 50);
  dev->SignelChannel_Enable(EN_M211xx_0, 6, 3);
  // Lines are ordered by chip and then by output, not by time of writing: output 3 was routed last
  // but comes first.
  EXPECT_EQ(Mirror(), "chip 0 out 3 in 6\nchip 0 out 121 in 5\nchip 1 out 50 in 144\n");

  // A new input on a routed output replaces its line; the input port 0 is a route too.
  dev->SignelChannel_Enable(EN_M211xx_0, 0, 121);
  EXPECT_EQ(Mirror(), "chip 0 out 3 in 6\nchip 0 out 121 in 0\nchip 1 out 50 in 144\n");
  EXPECT_EQ(platform::cpspi::Routes(0), (std::map<int, int>{{3, 6}, {121, 0}}));
  // No temporary file may remain once a route write has returned.
  EXPECT_FALSE(fs::exists(root_ + "/dev/cpspi.routes.tmp"));
  // The device node itself keeps its contents: the mirror lies beside it.
  EXPECT_EQ(fs::file_size(root_ + "/dev/cpspi"), 0u);
}
