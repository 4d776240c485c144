// The function address table and the address and data-head decisions of card requests.
#include "MIO/MIO_SubCardRequest.h"

const FuncAddrMatch_t FuncAddrMacthTable[kFuncAddrTableRows] = {
    {INPUTCARD_BASICINFO, 0x0, 0x0, 1, 0x0},
    {INPUTCARD_EDID_VERSION, 0x28, 0x0, 1, kAddrMarker},
    {INPUTCARD_GROUPCFG, 0x1000, 0x0, 1, 0x1000},
    {INPUTCARD_FUNCCFG, 0x2000, 0x0, 1, 0x2000},
    {INPUTCARD_SRCINFO, 0x1000000, 0x20, 1, 0x1000000},
    {INPUTCARD_FPGAREG, 0x2000000, 0x0, 1, 0x2000000},
    {INPUTCARD_INTFTIMINGCFG, 0x3000000, 0x20, 1, 0x3000000},
    {INPUTCARD_INTFEDID, 0x3001000, 0x200, 1, 0x3001000},
    {INPUTCARD_FIRMWARE, 0x18000000, 0x0, 1, 0x18000000},
    {INPUTCARD_DEBUG, 0xFF000000, 0x0, 1, 0xFF000000},
    {INPUTCARD_OSD, 0x2000700, 0x20, 1, 0x2000700},
    {INPUTCARD_DMACFG, 0x2070000, 0x0, 1, 0x2070000},
    {INPUTCARD_DMADATA, 0x2090000, 0x0, 1, 0x2090000},
    {INPUTCARD_INTFTYPE, 0x100, 0x10, 1, 0x100},
    {INPUTCARD_HPD_STATUS, 0x23, 0x0, 1, 0x23},
    {INPUTCARD_VGAREGULATE, 0x2000, 0x0, 1, 0x2000},
    {INPUTCARD_CSCMODE, 0x3000, 0x1, 1, 0x3000},
    {INPUTCARD_GT, 0x2000505, 0x20, 1, 0x2000505},
    {INPUTCARDTYPE, 0x20004A0, 0x0, 1, 0x20004A0},
    {INPUTCARD_MVRCFG, 0x4000000, 0x0, 1, 0x4000000},
    {OUTPUTCARD_BASICINFO, 0x0, 0x0, 1, 0x0},
    {OUTPUTCARD_PROTOCOL2_BASICINFO, 0x0, 0x1, 1, kAddrMarker},
    {OUTPUTCARD_TEMP_CODE, 0x1D, 0x0, 1, 0x0},
    {OUTPUTCARD_TEMP2_CODE, 0x3F00000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_MVRINFO, 0x2000C00, 0x40, 0, 0x2000C00},
    {OUTPUTCARD_GROUPCFG, 0x1000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_SET_INTERFACE_MODE, 0x3000, 0x2, 1, kAddrMarker},
    {OUTPUTCARD_MVRNETMODE, 0x2000, 0x0, 0, 0x2000},
    {OUTPUTCARD_MVRIP, 0x2100, 0x20, 0, 0x2100},
    {OUTPUTCARD_FPGAAREG, 0x2000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_SCALERCFG, 0x2001000, 0x200, 0, 0x2001000},
    {OUTPUTCARD_ZORDERCFG, 0x1140, 0x200, 0, 0x1140},
    {OUTPUTCARD_IMGCTRL, 0x1131, 0x200, 0, 0x1131},
    {OUTPUTCARD_SRCTYPE, 0x1133, 0x200, 0, 0x1133},
    {OUTPUTCARD_PURECOLOR, 0x1134, 0x200, 0, 0x1134},
    {OUTPUTCARD_BLENDERCFG, 0x1141, 0x200, 0, 0x1141},
    {OUTPUTCARD_LAYERFREEZE, 0x1138, 0x200, 0, 0x1138},
    {OUTPUTCARD_EEFECTSWITCH, 0xAC0, 0x10, 0, 0xAC0},
    {OUTPUTCARD_SCREENFTB, 0xACA, 0x10, 0, 0xACA},
    {OUTPUTCARD_FPGABREG, 0x3000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_INTFATTR, 0x4000000, 0x20, 1, kAddrMarker},
    {OUTPUTCARD_INTFRESCFG, 0x4001000, 0x20, 1, 0x1000300},
    {OUTPUTCARD_INTFCSCCFG, 0x5000000, 0x30, 1, 0x1000B00},
    {OUTPUTCARD_INTFGAMMACFG, 0x500000F, 0x30, 1, kAddrMarker},
    {OUTPUTCARD_INTFTESTPATTERN, 0x2000A00, 0x10, 0, 0x2000A00},
    {OUTPUTCARD_INTFFIXEDPOSITION, 0x2000A0A, 0x10, 1, kAddrMarker},
    {OUTPUTCARD_PASSIVECOLOR, 0xA0C, 0x10, 0, 0xA0C},
    {OUTPUTCARD_INTERFACREADEDID, 0x4003000, 0x100, 1, kAddrMarker},
    {OUTPUTCARD_SENDERCFG, 0x6000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_SENDERWRITE, 0x6010000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_SENDERREAD, 0x6020000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_MVRURL, 0x8000000, 0x80, 1, kAddrMarker},
    {OUTPUTCARD_FIRMWARE, 0x18000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_OSDWORD, 0x2000800, 0x40, 0, 0x2000800},
    {OUTPUTCARD_OSDIMAGE, 0x2000600, 0x40, 0, 0x2000600},
    {OUTPUTCARD_BKG_SCALER, 0x230, 0x100, 0, 0x230},
    {OUTPUTCARD_DMACFG, 0xD00, 0x0, 0, 0xD00},
    {OUTPUTCARD_DMADATA, 0x100000, 0x0, 0, 0x100000},
    {OUTPUTCARD_DDRMOVE, 0xD40, 0x0, 0, 0xD40},
    {OUTPUTCARD_DDRSCALERMOVE, 0x2000250, 0x100, 0, 0x2000250},
    {OUTPUTCARD_DDRMOVEDONE, 0x2000FD0, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_DEBUG, 0xFF000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_GENLOCK, 0x2000B00, 0x0, 0, 0x2000B00},
    {OUTPUTCARD_INTERRUPT, 0x4000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_VIDPROCESS_BIT_MODE, 0x2000F53, 0x0, 1, kAddrMarker},
    {SCREEN_REG_BGCOLOR, 0x2000915, 0x40, 0, 0x2000915},
    {LAYER_REG_BGCOLOR, 0x2000A0C, 0x10, 0, 0x2000A0C},
    {SCREEN_GENLOCKINFO, 0x7003000, 0x0, 1, kAddrMarker},
    {SCREEN_BKG_EN, 0x2000260, 0x100, 0, 0x2000260},
    {SCREEN_OSD_EN, 0x2000821, 0x40, 0, 0x2000821},
    {SCREEN_OSD_IMAGE_EN, 0x2000630, 0x40, 0, 0x2000630},
    {SCREEN_OSD_IMAGE_OPCITY, 0x200062F, 0x40, 0, 0x200062F},
    {SCREEN_GENLOCK_DYNAMIC, 0x4004000, 0x0, 1, kAddrMarker},
    {SCREEN_GENLOCK_DYNAMIC_IS_FRIST, 0x4004002, 0x0, 1, kAddrMarker},
    {SCREEN_GENLOCKPHASE, 0x7003010, 0x8, 1, kAddrMarker},
    {OUTPUTCARD_INTFACE_RST, 0x4002000, 0x0, 1, kAddrMarker},
    {OUTPUT_TIMING_UPDATA, 0x2800FFF, 0x0, 0, 0x2800FFF},
    {READ_SUB_TEMP, 0x1D, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_HPD_STATUS, 0x23, 0x0, 1, 0x1020000},
    {SUB_REMARK, 0x18201000, 0x0, 1, 0x18201000},
    {SUB_FILE_REMARKS, 0x18300000, 0x100, 1, 0x18300000},
    {SUB_Internal_VERSOPN, 0x18400000, 0x20, 1, 0x18400000},
    {SUBCARD_UPDATE_INFO, 0x18200000, 0x0, 1, 0x18200000},
    {SUBCARD_UPDATE_ERASE, 0x18202000, 0x0, 1, 0x18202000},
    {SUBCARD_UPDATE_FILE, 0x18000000, 0x0, 1, 0x18000000},
    {SUBCARD_UPDATE_REMARK, 0x18201000, 0x0, 1, 0x18201000},
    {SUBCARD_UPDATE_STATUS, 0x18500000, 0x0, 1, 0x18500000},
    {SUBCARD_SLOT_GROUP, 0x1000, 0x0, 1, kAddrMarker},
    {SUBCARD_SLOT_INTF_SCREENID, 0x2000, 0x0, 1, kAddrMarker},
    {SUBCARD_SLOT_SCREEN_GAMMA, 0x7000000, 0x0, 1, kAddrMarker},
    {SUBCARD_SLOT_SCREEN_CSC, 0x7001000, 0x0, 1, kAddrMarker},
    {TWOINONECATD_HDRINFO, 0x8000000, 0x0, 1, kAddrMarker},
    {OUTPUTCARD_REG_TIMING, 0x2000900, 0x40, 1, kAddrMarker},
    {OUTPUTCARD_REG_CSC, 0x2000A40, 0x20, 1, kAddrMarker},
    {OUTPUTCARD_REG_GENLOCK_STATE, 0x2000B40, 0x30, 1, kAddrMarker},
    {OUTPUTCARD_EN, 0x2820FF1, 0x0, 0, 0x2820FF1},
    {MVR_PARA_UPDATE, 0x2001000, 0x0, 1, kAddrMarker},
    {MVR_SCREEN_INFO, 0x2001001, 0x0, 1, kAddrMarker},
    {MVR_BOARDER_CONFIG, 0x2001300, 0x20, 1, kAddrMarker},
    {MVR_UMD_CONFIG, 0x2001B00, 0x10, 1, kAddrMarker},
    {MVR_INPUT_WINDOW, 0x2002000, 0x8, 1, kAddrMarker},
    {MVR_UMD_DATA, 0x2300000, 0x1000, 1, kAddrMarker},
    {MVR_JSON, 0x9001000, 0x0, 1, kAddrMarker},
    {IPC_WORKMODE, 0x9000000, 0x0, 0, 0x9000000},
    {IPC_CAMERATOTAL_NUM, 0x9000001, 0x0, 0, 0x9000001},
    {IPC_ONVIFSCANSTATUS, 0x9000009, 0x0, 0, 0x9000009},
    {IPC_SETONVIFSCAN, 0x9000007, 0x0, 0, 0x9000007},
    {IPC_SETCAMERA_INDEX, 0x9000003, 0x0, 0, 0x9000003},
    {IPC_CAMERALIST_DATA, 0x9000100, 0x0, 0, 0x9000100},
    {IPC_INTFNETMODE, 0x2000, 0x0, 0, 0x2000},
    {IPC_INTFIP, 0x2100, 0x20, 0, 0x2100},
    {IPC_VIDEOMODE, 0x9000500, 0x0, 0, 0x9000500},
    {IPC_EVENTTYPE, 0x9000700, 0x0, 0, 0x9000700},
    {IPC_STREAMDECODESTATUS_W, 0x9000800, 0x0, 0, 0x9000800},
    {IPC_STREAMDECODESTATUS_R, 0x9000804, 0x0, 0, 0x9000804},
    {IPC_BATCHSOURCERES, 0x9000900, 0x0, 0, 0x9000900},
    {IPC_VIDEOCONFIGURE, 0x9001000, 0x0, 0, 0x9001000},
    {SERDES_SWITCH, 0x2000F60, 0x1, 0, 0x2000F60},
    {SERDER_DIRECTION, 0x4005000, 0x0, 1, kAddrMarker},
    {SENDER_FLASH_DATA, 0x9000000, 0x200, 1, kAddrMarker},
    {SENDER_FLASH_INFO, 0x9200000, 0x0, 1, kAddrMarker},
    {SENDER_FLASH_INFO_FREELINE, 0x9300000, 0x0, 1, kAddrMarker},
    {BACKBOADR_BASEINFO, 0x0, 0x0, 1, 0x0},
    {BACKBOADR_CONDITION, 0x100, 0x0, 1, 0x100},
    {BACKBOADR_PHYLINK, 0x106, 0x0, 1, 0x106},
    {BACKBOADR_HPDSTATUS, 0x2000, 0x0, 1, 0x2000},
    {BACKBOADR_UART_ADDR, 0x2200, 0x0, 1, 0x2200},
    {BACKBOADR_POWER_ADDR, 0x2100, 0x1, 1, 0x2100},
    {BACKBOADR_IO_ADDR, 0x20000, 0x0, 1, 0x20000},
    {BACKBOADR_VERSION_ADDR, 0x18400000, 0x0, 1, 0x18400000},
    {BACKBOADR_RUNSTATUS, 0x3000, 0x0, 1, 0x3000},
    {CENTRALCONTROLCARD_BASICINFO, 0xF0000000, 0x0, 1, 0xF0000000},
    {FAN1_STATUS, 0x3100, 0x0, 1, 0x3100},
    {FAN2_STATUS, 0x102, 0x0, 1, 0x102},
    {AUX_POWER, 0x1000, 0x0, 1, kAddrMarker},
    {SELF_CHECK, 0x17000000, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_VS_IN_CODE, 0x20D0804, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_VS_OUT_CODE, 0x2000FE1, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_VS_MVR_CODE, 0x20C09A0, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_IN_EN_CODE, 0x200048B, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_OUT_EN_CODE, 0x2000FC1, 0x0, 1, kAddrMarker},
    {SELF_CHECK_IO_MVR_EN_CODE, 0x2000138, 0x0, 1, kAddrMarker},
    {DEVICE_WORKMODE, 0xF2A, 0x0, 0, 0xF2A},
    {DEVICE_WORKMODE_FPGAB, 0x3F00019, 0x0, 1, kAddrMarker},
    {DEVICE_WORKMODE_MASK, 0xF2B, 0x0, 0, 0xF2B},
    {DEVICE_VIDEOOUTEN, 0x3F00020, 0x0, 1, kAddrMarker},
    {BACKBOARD_PHY_CONFIG, 0x16000000, 0x0, 1, 0x16000000},
    {SUBCARD_CHIP_TYPE, 0x80, 0x0, 1, 0x80},
};

namespace {

const FuncAddrMatch_t* FindRow(int func_code) {
  for (const FuncAddrMatch_t& row : FuncAddrMacthTable) {
    if (row.func_model == func_code) return &row;
  }
  return nullptr;
}

}  // namespace

FuncAddrMatch_t GetFuncProtocolRow(int func_code) {
  if (const FuncAddrMatch_t* row = FindRow(func_code)) return *row;
  return FuncAddrMatch_t{static_cast<FuncModel_t>(0), 0, 0, 1, 0};
}

bool HasFuncProtocolRow(int func_code) { return FindRow(func_code) != nullptr; }

uint32_t GetFuncProtocolAddr(uint16_t model_id, int func_code, uint16_t ch_num,
                             uint16_t pack_size, uint16_t pack_num, int e_protocol_type) {
  (void)model_id;
  (void)pack_size;
  (void)pack_num;
  if (func_code >= 150) return 0xFFFFFFFFu;
  if (e_protocol_type > 1) return 0xFFFFFFFEu;
  FuncAddrMatch_t row = GetFuncProtocolRow(func_code);
  if (e_protocol_type == PROTOCOL_TYPE_VER2) return row.n_addr_ver2;
  return row.func_addr + row.addr_step * ch_num;
}

int get_protocol_tlv_info(int func_code, uint16_t n_ch_num, st_rw_subcard_t* rw,
                          st_tlv_data_head_t* head) {
  if (rw == nullptr || head == nullptr) return -1;
  head->b_has_data_head = false;
  if (func_code > 148) return -2;
  if (rw->e_protocol_type > 1) return -3;
  if (rw->e_protocol_type == PROTOCOL_TYPE_VER1) return 0;
  if (rw->n_flag == Mode_MCU) {
    FuncAddrMatch_t row = GetFuncProtocolRow(func_code);
    if (row.n_addr_ver2 == kAddrMarker) {
      head->b_has_data_head = true;
      head->n_addr = row.func_addr + row.addr_step * n_ch_num;
      head->n_len = rw->n_len;
      rw->n_addr = kAddrMarker;
    }
    return 0;
  }
  // A version-2 card's FPGA registers are written with version-1 frames.
  rw->e_protocol_type = PROTOCOL_TYPE_VER1;
  return 0;
}

int set_protocol_tlv_info(uint32_t n_protocol_addr, st_rw_subcard_t* rw, st_tlv_data_head_t* head) {
  if (rw == nullptr || head == nullptr) return -1;
  if (rw->e_protocol_type > 1) return -2;
  if (rw->e_protocol_type == PROTOCOL_TYPE_VER2) {
    if (n_protocol_addr != kAddrMarker) return 0;
    if (rw->n_flag == Mode_MCU) {
      head->b_has_data_head = true;
      head->n_addr = rw->n_addr;
      head->n_len = rw->n_len;
      rw->n_addr = kAddrMarker;
      return 0;
    }
    rw->e_protocol_type = PROTOCOL_TYPE_VER1;
  }
  head->b_has_data_head = false;
  return 0;
}

uint16_t GetSubcardCommunicateModelId(uint16_t modelId) {
  if (modelId == 0x7B4A || modelId == 0x7B48) return 0x7B46;
  return modelId;
}
