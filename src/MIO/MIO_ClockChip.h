// The control board's CDCM6208 clock generator: programmed once at start-up from a register list.
//
// Threads: start-up only (the root object's Init); no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "MIO/MIO_I2CClass.h"

struct _Reg_List_t {
  uint16_t reg_addr;
  uint16_t reg_value;
};

// The list programmed at start-up: registers 0-20 in order.
extern const _Reg_List_t Reg_list3[21];
constexpr size_t kRegList3Rows = 21;

class MIO_CDCM6208Class {
 public:
  std::unique_ptr<MIO_I2CClass> i2c;  // mode 1 only
  int id = 0;                         // chip 0 or 1 (mode 2)
  int flag_init = 0;                  // 0 none, 1 direct I2C, 2 platform access

  // Mode 2, the one in use: programs the list through the platform library.
  void Init2(int chip, const _Reg_List_t* reg_list, size_t rows = kRegList3Rows);
  // Mode 1: the same over an I2C client on `name` at slave address `add`.
  void Init(const char* name, int add, const _Reg_List_t* reg_list, size_t rows = kRegList3Rows);
  void Dispose() { i2c.reset(); }

  // 1 when the access reported a failure, else 0.
  int CDCM_6208_WriteByteData(uint16_t addr, uint16_t data);
  // 1 when the register was read into *data, 0 when the access failed (*data is then 0).
  int CDCM_6208_ReadByteData(uint16_t addr, uint16_t* data);
  // Pulses the soft-reset bit of register 3; skipped (0) when register 3 cannot be read.
  int CDCM6208SoftReset();

  // Device type of the platform access for this chip.
  uint32_t DevType() const;

 private:
  void Program(const _Reg_List_t* reg_list, size_t rows);
};

std::unique_ptr<MIO_CDCM6208Class> MIO_CDCM6208ClassCreate();
