// CDCM6208 clock generator programming.
#include "MIO/MIO_ClockChip.h"

#include <unistd.h>

#include "MIO/MIO_Log.h"
#include "platform/ShalComif.h"

const _Reg_List_t Reg_list3[21] = {
    {0, 0x01B9},  {1, 0x0000},  {2, 0x000F},  {3, 0x00FA},  {4, 0x30EB},  {5, 0x0001},
    {6, 0x0000},  {7, 0x0001},  {8, 0x0000},  {9, 0x0003},  {10, 0x0010}, {11, 0x0000},
    {12, 0x0003}, {13, 0x0010}, {14, 0x0000}, {15, 0x0203}, {16, 0x0003}, {17, 0xB13B},
    {18, 0x0203}, {19, 0x0003}, {20, 0xB13B},
};

namespace {
constexpr uint16_t kResetReg = 3;
constexpr uint16_t kResetBit = 0x0040;
constexpr uint16_t kStatusReg = 21;
constexpr uint16_t kStatusReprogramBit = 0x0004;
}  // namespace

std::unique_ptr<MIO_CDCM6208Class> MIO_CDCM6208ClassCreate() {
  return std::make_unique<MIO_CDCM6208Class>();
}

uint32_t MIO_CDCM6208Class::DevType() const {
  return id == 1 ? T_I2CDEV_DEVTYPE_CDCM6208_U2 : T_I2CDEV_DEVTYPE_CDCM6208_U1;
}

int MIO_CDCM6208Class::CDCM_6208_WriteByteData(uint16_t addr, uint16_t data) {
  if (flag_init == 1) return i2c && i2c->WriteShortOne(addr, data) == 1 ? 0 : 1;
  if (flag_init == 2) return MIO_PlatformI2CWrite(DevType(), addr, data) != 0 ? 1 : 0;
  return 1;
}

int MIO_CDCM6208Class::CDCM_6208_ReadByteData(uint16_t addr, uint16_t* data) {
  uint16_t v = 0;
  bool ok = false;
  if (flag_init == 1 && i2c) {
    // The direct client cannot tell a register holding 0 from a failed read.
    v = static_cast<uint16_t>(i2c->ReadShortOne(addr));
    ok = true;
  } else if (flag_init == 2) {
    ok = MIO_PlatformI2CRead(DevType(), addr, &v) == 0;
  }
  if (data) *data = ok ? v : 0;
  return ok ? 1 : 0;
}

int MIO_CDCM6208Class::CDCM6208SoftReset() {
  uint16_t v = 0;
  if (!CDCM_6208_ReadByteData(kResetReg, &v)) {
    // Writing back a value we never read would reprogram the chip with garbage.
    LOG_ERROR("cdcm6208 soft reset skipped: register %d unreadable", kResetReg);
    return 0;
  }
  CDCM_6208_WriteByteData(kResetReg, static_cast<uint16_t>(v & ~kResetBit));
  usleep(20);
  CDCM_6208_WriteByteData(kResetReg, v);
  return 1;
}

void MIO_CDCM6208Class::Program(const _Reg_List_t* reg_list, size_t rows) {
  if (!reg_list) return;
  for (size_t i = 0; i < rows; ++i) CDCM_6208_WriteByteData(reg_list[i].reg_addr, reg_list[i].reg_value);
  CDCM6208SoftReset();
}

void MIO_CDCM6208Class::Init2(int chip, const _Reg_List_t* reg_list, size_t rows) {
  flag_init = 2;
  id = chip;
  Program(reg_list, rows);
  uint16_t status = 0;
  CDCM_6208_ReadByteData(kStatusReg, &status);  // a failed read counts as 0
  if (status & kStatusReprogramBit) Program(reg_list, rows);
}

void MIO_CDCM6208Class::Init(const char* name, int add, const _Reg_List_t* reg_list, size_t rows) {
  flag_init = 1;
  i2c = MIO_I2CClassCreate();
  i2c->Init(name, 0);
  i2c->Open(add);
  Program(reg_list, rows);
  uint16_t status = 0;
  CDCM_6208_ReadByteData(kStatusReg, &status);
  if (status & kStatusReprogramBit) Program(reg_list, rows);
}
