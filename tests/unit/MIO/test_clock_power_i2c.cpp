// Clock chip programming, power-module supervision and the I2C client's bytes on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "MIO/MIO_ClockChip.h"
#include "MIO/MIO_I2CClass.h"
#include "MIO/MIO_PowerMonitor.h"
#include "platform/ShalComif.h"

namespace {

constexpr uint32_t kU1 = T_I2CDEV_DEVTYPE_CDCM6208_U1;

// The clock generator's settings, registers 0-20 in the order they are written; kept apart
// from the code's list so a mistyped value in it fails the programming tests.
constexpr uint16_t kSettings[21][2] = {
    {0, 0x01B9},  {1, 0x0000},  {2, 0x000F},  {3, 0x00FA},  {4, 0x30EB},  {5, 0x0001},
    {6, 0x0000},  {7, 0x0001},  {8, 0x0000},  {9, 0x0003},  {10, 0x0010}, {11, 0x0000},
    {12, 0x0003}, {13, 0x0010}, {14, 0x0000}, {15, 0x0203}, {16, 0x0003}, {17, 0xB13B},
    {18, 0x0203}, {19, 0x0003}, {20, 0xB13B},
};

// The expected write sequence of one programming pass: the 21 settings, then the soft reset
// pulse of register 3 (bit 6 cleared, then the value read).
std::vector<platform::shal::WriteRecord> OnePass(uint16_t reg3) {
  std::vector<platform::shal::WriteRecord> w;
  for (const auto& row : kSettings) w.push_back({kU1, row[0], row[1]});
  w.push_back({kU1, 3, static_cast<uint16_t>(reg3 & ~0x40)});
  w.push_back({kU1, 3, reg3});
  return w;
}

void ExpectWrites(const std::vector<platform::shal::WriteRecord>& want) {
  auto got = platform::shal::Writes();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].devtype, want[i].devtype) << i;
    EXPECT_EQ(got[i].reg, want[i].reg) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
  }
}

}  // namespace

TEST(ClockChip, ProgramsOnceWhenStatusBitClear) {
  platform::shal::Reset();
  auto chip = MIO_CDCM6208ClassCreate();
  chip->Init2(0, Reg_list3);
  EXPECT_EQ(chip->flag_init, 2);
  // Register 3 holds 0x00FA from the list when the reset reads it.
  ExpectWrites(OnePass(0x00FA));
}

TEST(ClockChip, ProgramsTwiceWhenStatusBitSet) {
  platform::shal::Reset();
  platform::shal::SetRegister(kU1, 21, 0x0004);
  auto chip = MIO_CDCM6208ClassCreate();
  chip->Init2(0, Reg_list3);
  auto want = OnePass(0x00FA);
  auto again = OnePass(0x00FA);
  want.insert(want.end(), again.begin(), again.end());
  ExpectWrites(want);
  EXPECT_EQ(platform::shal::GetRegister(kU1, 17), 0xB13B);
}

TEST(ClockChip, SoftResetWithBit6SetPulsesIt) {
  platform::shal::Reset();
  auto chip = MIO_CDCM6208ClassCreate();
  chip->flag_init = 2;
  platform::shal::SetRegister(kU1, 3, 0x00FA | 0x40);
  EXPECT_EQ(chip->CDCM6208SoftReset(), 1);
  ExpectWrites({{kU1, 3, 0x00BA}, {kU1, 3, 0x00FA}});
}

TEST(ClockChip, UnreadableResetRegisterWritesNothing) {
  platform::shal::Reset();
  auto chip = MIO_CDCM6208ClassCreate();
  chip->flag_init = 2;
  platform::shal::FailNext(kU1, 1);
  EXPECT_EQ(chip->CDCM6208SoftReset(), 0);
  EXPECT_TRUE(platform::shal::Writes().empty());
  uint16_t v = 0xFFFF;
  platform::shal::FailNext(kU1, 1);
  EXPECT_EQ(chip->CDCM_6208_ReadByteData(21, &v), 0);
  EXPECT_EQ(v, 0);
  platform::shal::FailNext(kU1, 1);
  EXPECT_EQ(chip->CDCM_6208_WriteByteData(0, 1), 1);
}

TEST(ShalStandIn, RefusesMalformedRecords) {
  platform::shal::Reset();
  i2cdev_ioctl_access_t r{};
  r.header.length = 232;
  r.header.type = T_I2CDEV;
  r.header.cmd = COMIF_READ;
  r.header.index = 99;
  r.extra.header.devtype = 99;
  EXPECT_EQ(Shal_comif_ioctl(232, 1, &r), -1);  // unknown device type
  EXPECT_EQ(Shal_comif_ioctl(100, 1, &r), -1);
  EXPECT_EQ(Shal_comif_ioctl(232, 1, nullptr), -1);
  uint16_t v = 0;
  platform::shal::SetRegister(T_I2CDEV_DEVTYPE_AC_POWER_J3, 5, 0x1234);
  EXPECT_EQ(MIO_PlatformI2CRead(T_I2CDEV_DEVTYPE_AC_POWER_J3, 5, &v), 0);
  EXPECT_EQ(v, 0x1234);
}

namespace {

struct PowerFixture : ::testing::Test {
  void SetUp() override {
    mod = MIO_Cus800ClassCreate();
    mod->Init2(2);
    mod->runStatus = [this](uint8_t id, uint8_t* on, uint8_t* v) {
      EXPECT_EQ(id, 2);
      *on = present;
      *v = dv;
      return true;
    };
    mod->reportDevice = [this] { ++reports; };
  }
  std::unique_ptr<MIO_Cus800Class> mod;
  uint8_t present = 1, dv = 120;
  int reports = 0;
};

}  // namespace

TEST_F(PowerFixture, OverVoltageRaisesOneReportPerChange) {
  EXPECT_TRUE(mod->Cus800ReadVout());  // presence 0 -> 1
  EXPECT_EQ(reports, 1);
  EXPECT_FLOAT_EQ(mod->v_out, 12.0f);
  EXPECT_EQ(mod->status, 0);
  dv = 131;
  mod->Cus800ReadVout();
  EXPECT_EQ(mod->status, 1);
  EXPECT_EQ(reports, 2);
  mod->Cus800ReadVout();  // no change, no report
  EXPECT_EQ(reports, 2);
  dv = 130;  // 13.0 V is normal again
  mod->Cus800ReadVout();
  EXPECT_EQ(mod->status, 0);
  EXPECT_EQ(reports, 3);
}

TEST_F(PowerFixture, RemovedModuleReportsAndKeepsItsState) {
  dv = 140;
  mod->Cus800ReadVout();
  EXPECT_EQ(mod->status, 1);
  EXPECT_EQ(reports, 1);  // presence and state changed in the same call: one report
  present = 0;
  dv = 0;
  mod->Cus800ReadVout();
  EXPECT_EQ(mod->online, 0);
  EXPECT_EQ(mod->status, 1);
  EXPECT_EQ(reports, 2);
}

TEST(PowerMonitor, WithoutRunStatusReadsNothing) {
  auto mod = MIO_Cus800ClassCreate();
  EXPECT_FALSE(mod->Cus800ReadVout());
}

TEST(I2CClient, BytesOnTheWire) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto i2c = MIO_I2CClassCreate();
  i2c->fd = sv[0];  // the adapter's side: whatever the client writes arrives on sv[1]
  EXPECT_EQ(i2c->WriteShortOne(0x0003, 0x00FA), 1);
  uint8_t got[8] = {};
  ASSERT_EQ(read(sv[1], got, sizeof got), 4);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{0x00, 0x03, 0x00, 0xFA}));

  EXPECT_EQ(i2c->WriteOne(0x10, 0x7F), 1);
  ASSERT_EQ(read(sv[1], got, sizeof got), 2);
  EXPECT_EQ(got[0], 0x10);
  EXPECT_EQ(got[1], 0x7F);

  const uint8_t reply[] = {0x12, 0x34};
  ASSERT_EQ(write(sv[1], reply, 2), 2);
  EXPECT_EQ(i2c->ReadShortOne(0x0015), 0x1234);
  ASSERT_EQ(read(sv[1], got, sizeof got), 2);  // the register, big-endian
  EXPECT_EQ(got[0], 0x00);
  EXPECT_EQ(got[1], 0x15);
  i2c->Dispose();
  close(sv[1]);
  EXPECT_EQ(i2c->WriteOne(0, 0), 0);  // closed client
}
