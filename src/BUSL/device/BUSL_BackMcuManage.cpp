// Back-board MCU link over the back-board manager's UART operations.
#include "BUSL/device/BUSL_BackMcuManage.h"

#include <cstdio>
#include <cstring>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr uint16_t kMcuModel = 0x7B88;
constexpr uint8_t kMcuSlot = 203;
constexpr int kMcuTimeoutMs = 1000;

struct ProtocolCode {
  int type;
  uint32_t addr;
  uint32_t step;
};
constexpr ProtocolCode protocolCode[] = {
    {BACK_MCU_BASE_INFO_ADDR, 0, 0}, {BACK_MCU_HPD_ADDR, 0x2000, 0},
    {BACK_MCU_UART_ADDR, 0x2200, 1}, {BACK_MCU_POWER_ADDR, 0x2100, 1},
    {BACK_MCU_IO_ADDR, 0x20000, 1},  {BACK_MCU_VERSION_ADDR, 0x18400000, 256},
};

pro_subcard_t McuRequest(FuncModel_t code, uint16_t len, uint8_t* data, uint16_t channel) {
  pro_subcard_t pro{};
  pro.func_code = code;
  pro.uartChannel = UART_CH_BACKBOARD;
  pro.subcard_info.model_id = kMcuModel;
  pro.subcard_info.slot_id = kMcuSlot;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = channel;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.pack_num = 1;
  pro.pack_size = 1;
  return pro;
}

}  // namespace

int64_t get_protol_addr(int type, int channel) {
  if (type < 0 || type >= 6) return -1;
  return static_cast<int64_t>(protocolCode[type].addr) +
         static_cast<int64_t>(channel) * protocolCode[type].step;
}

std::unique_ptr<BUSL_BackMcuManage> BUSL_CreatBackMcuStruct() {
  return std::make_unique<BUSL_BackMcuManage>();
}

int BUSL_BackMcuManage::BackMcu_Read(FuncModel_t funcmodel, uint16_t valid_length, uint8_t* data,
                                     uint16_t channel) {
  BUSL_BackBoardManage* bb = backBoard ? backBoard() : nullptr;
  if (!bb) return -1;
  int r = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    pro_subcard_t pro = McuRequest(funcmodel, valid_length, data, channel);
    r = bb->ReadDataFromUartWithTimeout(&pro, kMcuTimeoutMs);
    if (r == 0 || r == kUartReadBlocked) break;
  }
  return r;
}

int BUSL_BackMcuManage::BackMcu_Write(FuncModel_t funcmodel, uint16_t valid_length, uint8_t* data,
                                      uint16_t channel) {
  BUSL_BackBoardManage* bb = backBoard ? backBoard() : nullptr;
  if (!bb) return -1;
  pro_subcard_t pro = McuRequest(funcmodel, valid_length, data, channel);
  int r = bb->WriteDataToUartWithTimeout(&pro, kMcuTimeoutMs);
  if (r != 0) {
    LOG_ERROR("backMcuWriteError");
    pro = McuRequest(funcmodel, valid_length, data, channel);
    // The second attempt's result is passed on: a slot power switch that never reached the MCU
    // must not look done.
    r = bb->WriteDataToUartWithTimeout(&pro, kMcuTimeoutMs);
  }
  return r;
}

int BUSL_BackMcuManage::read_base_info() {
  return BackMcu_Read(BACKBOADR_BASEINFO, sizeof back_mcu_info,
                      reinterpret_cast<uint8_t*>(&back_mcu_info), 0);
}
int BUSL_BackMcuManage::read_hpd(uint8_t* data) { return BackMcu_Read(BACKBOADR_HPDSTATUS, 8, data, 0); }
int BUSL_BackMcuManage::write_slot(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Write(BACKBOADR_UART_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::read_slot(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Read(BACKBOADR_UART_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::power_ctl(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Write(BACKBOADR_POWER_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::power_get(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Read(BACKBOADR_POWER_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::io_ctl(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Write(BACKBOADR_IO_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::io_get(uint8_t slot, uint16_t len, uint8_t* data) {
  return BackMcu_Read(BACKBOADR_IO_ADDR, len, data, slot);
}
int BUSL_BackMcuManage::self_check_start(uint16_t len, uint8_t* data) {
  return BackMcu_Write(SELF_CHECK, len, data, 0);
}
int BUSL_BackMcuManage::self_check_read(uint16_t len, uint8_t* data) {
  return BackMcu_Read(SELF_CHECK, len, data, 0);
}

int BUSL_BackMcuManage::read_version() {
  int result = 0;
  uint8_t buf[360];
  memset(buf, 0, sizeof buf);
  if (BackMcu_Read(SUB_REMARK, 256, buf, 0) != 0) {
    LOG_ERROR("back read error!");
    result = -2;
  } else {
    BUSL_StoreVersionAnswer(SubCardVersion[0], buf);
  }
  memset(buf, 0, sizeof buf);
  if (BackMcu_Read(SUB_FILE_REMARKS, 256, buf, 0) != 0) {
    LOG_ERROR("back read error!");
    result = -2;
  } else {
    BUSL_StoreVersionAnswer(SubCardVersion[1], buf);
  }
  memcpy(SubCardVersion[0].version, SubCardVersion[1].version, sizeof SubCardVersion[0].version);
  memcpy(SubCardVersion[0].brief, SubCardVersion[1].brief, sizeof SubCardVersion[0].brief);
  memset(buf, 0, sizeof buf);
  if (BackMcu_Read(SUB_Internal_VERSOPN, 360, buf, 0) != 0) {
    LOG_ERROR("back read error!");
    result = -2;
  } else {
    memcpy(SubCardVersion[1].internalver, buf, sizeof SubCardVersion[1].internalver);
    LOG_DEBUG("version back mcu %.*s", static_cast<int>(strnlen(SubCardVersion[1].internalver, 32)),
              SubCardVersion[1].internalver);
    LOG_DEBUG("back mcu boot Version is %.*s",
              static_cast<int>(strnlen(reinterpret_cast<char*>(buf + 64), sizeof buf - 64)), buf + 64);
  }
  printf("back mcu version:");
  printf("stu->SubCardVersion[0].version %.*s\n",
         static_cast<int>(strnlen(SubCardVersion[0].version, 8)), SubCardVersion[0].version);
  printf("stu->SubCardVersion[0].brief %.*s\n",
         static_cast<int>(strnlen(SubCardVersion[0].brief, 120)), SubCardVersion[0].brief);
  return result;
}
