// The back-board MCU: chassis base information, hot-plug state, slot power and I/O lines,
// self-check and versions, each one request over the auxiliary UART (multiplexer channel 4,
// slot 203, model 0x7B88, MCU target, 1,000 ms reply time-out).
//
// Results: 0 success; -1 no back-board manager (or no record); otherwise the transfer's code
// (MIO_AuxUart.h), 36 while a firmware upgrade blocks UART reads. Reads are tried twice
// (not again after 0 or 36); writes are tried twice and return the last attempt's result.
//
// Threads: any caller thread; no lock of its own (the auxiliary UART serialises transfers).
// `back_mcu_info` and `SubCardVersion` are written by their read operations; callers that
// read them from other threads take what was last stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "MIO/MIO_SubCardRequest.h"

class BUSL_BackBoardManage;

#pragma pack(push, 1)
struct SubCard_BaseInfo1_t {
  uint16_t CompanyID;
  uint16_t Communication_Protocol;
  uint16_t Hardware_Version;
  uint8_t Controllor_SN[8];
  uint8_t McuRunMode;
  uint8_t FpgaRunMode;
  uint16_t model_id;  // 16
  uint8_t slot_id;    // 18
  uint8_t interface_type[4];
  uint8_t Reserve[4];
  uint16_t Temperature;
  uint16_t FPGA_A_Temperature;
  uint16_t FPGA_B_Temperature;
  uint16_t Voltage;
};
static_assert(sizeof(SubCard_BaseInfo1_t) == 35);

struct SubCard_Version1_t {
  uint16_t file_type;
  char version[8];  // not NUL-terminated when 8 characters long
  char internalver[32];
  char brief[120];
};
static_assert(sizeof(SubCard_Version1_t) == 162);
#pragma pack(pop)

enum ProtocolCodeType {
  BACK_MCU_BASE_INFO_ADDR = 0,
  BACK_MCU_HPD_ADDR = 1,
  BACK_MCU_UART_ADDR = 2,
  BACK_MCU_POWER_ADDR = 3,
  BACK_MCU_IO_ADDR = 4,
  BACK_MCU_VERSION_ADDR = 5,
};
// Address of a code type for a channel; -1 for a type of 6 or more.
int64_t get_protol_addr(int type, int channel);

class BUSL_BackMcuManage {
 public:
  SubCard_BaseInfo1_t back_mcu_info{};
  SubCard_Version1_t SubCardVersion[6]{};

  // The back-board manager the requests go through; null until the device manager has one.
  std::function<BUSL_BackBoardManage*()> backBoard;

  int Init() { return 0; }
  int Dis() { return 0; }
  int read_base_info();
  int read_hpd(uint8_t* data);  // 8 bytes
  int write_slot(uint8_t slot, uint16_t len, uint8_t* data);
  int read_slot(uint8_t slot, uint16_t len, uint8_t* data);
  int power_ctl(uint8_t slot, uint16_t len, uint8_t* data);
  int power_get(uint8_t slot, uint16_t len, uint8_t* data);
  int io_ctl(uint8_t slot, uint16_t len, uint8_t* data);
  int io_get(uint8_t slot, uint16_t len, uint8_t* data);
  int debug_write() { return 0; }
  int debug_read() { return 0; }
  int self_check_start(uint16_t len, uint8_t* data);
  int self_check_read(uint16_t len, uint8_t* data);
  // Reads remark, file remarks and internal version; 0, or -2 when a read failed.
  int read_version();

  int BackMcu_Read(FuncModel_t funcmodel, uint16_t valid_length, uint8_t* data, uint16_t channel);
  int BackMcu_Write(FuncModel_t funcmodel, uint16_t valid_length, uint8_t* data, uint16_t channel);
};

std::unique_ptr<BUSL_BackMcuManage> BUSL_CreatBackMcuStruct();
