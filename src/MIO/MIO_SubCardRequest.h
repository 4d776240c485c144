// The sub-card request record, the card-link request types and the table that turns a
// function code into a card register address.
//
// Every card access starts as a pro_subcard_t filled by a manager. The back-board manager
// turns its function code into an address with GetFuncProtocolAddr, lets
// get_protocol_tlv_info decide on a version-2 data head, and hands an st_rw_subcard_t to an
// auxiliary-FPGA channel (MIO_AuxFPGAClass) or to the auxiliary UART. These types live beside
// the channels because the channels and the self-check fill them too; the business layer
// includes them, never the other way round.
//
// Everything here is constant or works on the caller's records: no locks, any thread.
#pragma once

#include <cstdint>

// Frame version of a card (st_rw_subcard_t, pro_subcard_t, st_ack_t).
enum e_protocol_type_t : int {
  PROTOCOL_TYPE_VER1 = 0,
  PROTOCOL_TYPE_VER2 = 1,
  PROTOCOL_TYPE_NUM = 2,  // not a valid value
};

// Target inside the card.
enum en_communication_Flag : uint8_t {
  Mode_FPGA = 0,
  Mode_MCU = 1,
};

// Multiplexer channel of requests that travel over the auxiliary UART; other numbers (7 for
// the auxiliary power command) are passed as they are.
enum UartChannel_t : int {
  UART_CH_AUX = 0,
  UART_CH_FAN1 = 1,
  UART_CH_FAN2 = 2,
  UART_CH_BACKBOARD = 4,
};

// Function codes: what a card request reads or writes.
enum FuncModel_t : int {
  INPUTCARD_BASICINFO = 0,
  INPUTCARD_EDID_VERSION = 1,
  INPUTCARD_GROUPCFG = 2,
  INPUTCARD_FUNCCFG = 3,
  INPUTCARD_SRCINFO = 4,
  INPUTCARD_FPGAREG = 5,
  INPUTCARD_INTFTIMINGCFG = 6,
  INPUTCARD_INTFEDID = 7,
  INPUTCARD_FIRMWARE = 8,
  INPUTCARD_DEBUG = 9,
  INPUTCARD_OSD = 10,
  INPUTCARD_DMACFG = 11,
  INPUTCARD_DMADATA = 12,
  INPUTCARD_INTFTYPE = 13,
  INPUTCARD_HPD_STATUS = 14,
  INPUTCARD_VGAREGULATE = 15,
  INPUTCARD_CSCMODE = 16,
  INPUTCARD_GT = 17,
  INPUTCARDTYPE = 18,
  INPUTCARD_MVRCFG = 19,
  OUTPUTCARD_BASICINFO = 20,
  OUTPUTCARD_PROTOCOL2_BASICINFO = 21,
  OUTPUTCARD_TEMP_CODE = 22,
  OUTPUTCARD_TEMP2_CODE = 23,
  OUTPUTCARD_MVRINFO = 24,
  OUTPUTCARD_GROUPCFG = 25,
  OUTPUTCARD_SET_INTERFACE_MODE = 26,
  OUTPUTCARD_MVRNETMODE = 27,
  OUTPUTCARD_MVRIP = 28,
  OUTPUTCARD_FPGAAREG = 29,
  OUTPUTCARD_SCALERCFG = 30,
  OUTPUTCARD_ZORDERCFG = 31,
  OUTPUTCARD_IMGCTRL = 32,
  OUTPUTCARD_SRCTYPE = 33,
  OUTPUTCARD_PURECOLOR = 34,
  OUTPUTCARD_BLENDERCFG = 35,
  OUTPUTCARD_LAYERFREEZE = 36,
  OUTPUTCARD_EEFECTSWITCH = 37,
  OUTPUTCARD_SCREENFTB = 38,
  OUTPUTCARD_FPGABREG = 39,
  OUTPUTCARD_INTFATTR = 40,
  OUTPUTCARD_INTFRESCFG = 41,
  OUTPUTCARD_INTFCSCCFG = 42,
  OUTPUTCARD_INTFGAMMACFG = 43,
  OUTPUTCARD_INTFTESTPATTERN = 44,
  OUTPUTCARD_INTFFIXEDPOSITION = 45,
  OUTPUTCARD_PASSIVECOLOR = 46,
  OUTPUTCARD_INTERFACREADEDID = 47,
  OUTPUTCARD_SENDERCFG = 48,
  OUTPUTCARD_SENDERWRITE = 49,
  OUTPUTCARD_SENDERREAD = 50,
  OUTPUTCARD_MVRURL = 51,
  OUTPUTCARD_FIRMWARE = 52,
  OUTPUTCARD_OSDWORD = 53,
  OUTPUTCARD_OSDIMAGE = 54,
  OUTPUTCARD_BKG_SCALER = 55,
  OUTPUTCARD_DMACFG = 56,
  OUTPUTCARD_DMADATA = 57,
  OUTPUTCARD_DDRMOVE = 58,
  OUTPUTCARD_DDRSCALERMOVE = 59,
  OUTPUTCARD_DDRMOVEDONE = 60,
  OUTPUTCARD_DEBUG = 61,
  OUTPUTCARD_GENLOCK = 62,
  OUTPUTCARD_INTERRUPT = 63,
  OUTPUTCARD_ICCHIPTYPE = 64,
  OUTPUTCARD_VIDPROCESS_BIT_MODE = 65,
  SCREEN_REG_BGCOLOR = 66,
  LAYER_REG_BGCOLOR = 67,
  SCREEN_GENLOCKINFO = 68,
  SCREEN_BKG_EN = 69,
  SCREEN_OSD_EN = 70,
  SCREEN_OSD_IMAGE_EN = 71,
  SCREEN_OSD_IMAGE_OPCITY = 72,
  SCREEN_GENLOCK_DYNAMIC = 73,
  SCREEN_GENLOCK_DYNAMIC_IS_FRIST = 74,
  SCREEN_GENLOCKPHASE = 75,
  OUTPUTCARD_INTFACE_RST = 76,
  OUTPUT_TIMING_UPDATA = 77,
  READ_SUB_TEMP = 78,
  OUTPUTCARD_HPD_STATUS = 79,
  SUB_REMARK = 80,
  SUB_FILE_REMARKS = 81,
  SUB_Internal_VERSOPN = 82,
  SUBCARD_UPDATE_INFO = 83,
  SUBCARD_UPDATE_ERASE = 84,
  SUBCARD_UPDATE_FILE = 85,
  SUBCARD_UPDATE_REMARK = 86,
  SUBCARD_UPDATE_STATUS = 87,
  SUBCARD_SLOT_GROUP = 88,
  SUBCARD_SLOT_INTF_SCREENID = 89,
  SUBCARD_SLOT_SCREEN_GAMMA = 90,
  SUBCARD_SLOT_SCREEN_CSC = 91,
  TWOINONECATD_HDRINFO = 92,
  OUTPUTCARD_REG_TIMING = 93,
  OUTPUTCARD_REG_CSC = 94,
  OUTPUTCARD_REG_GENLOCK_STATE = 95,
  OUTPUTCARD_EN = 96,
  MVR_PARA_UPDATE = 97,
  MVR_SCREEN_INFO = 98,
  MVR_BOARDER_CONFIG = 99,
  MVR_UMD_CONFIG = 100,
  MVR_INPUT_WINDOW = 101,
  MVR_UMD_DATA = 102,
  MVR_JSON = 103,
  IPC_WORKMODE = 104,
  IPC_CAMERATOTAL_NUM = 105,
  IPC_ONVIFSCANSTATUS = 106,
  IPC_SETONVIFSCAN = 107,
  IPC_SETCAMERA_INDEX = 108,
  IPC_CAMERALIST_DATA = 109,
  IPC_INTFNETMODE = 110,
  IPC_INTFIP = 111,
  IPC_VIDEOMODE = 112,
  IPC_EVENTTYPE = 113,
  IPC_STREAMDECODESTATUS_W = 114,
  IPC_STREAMDECODESTATUS_R = 115,
  IPC_BATCHSOURCERES = 116,
  IPC_VIDEOCONFIGURE = 117,
  SERDES_SWITCH = 118,
  SERDER_DIRECTION = 119,
  SENDER_FLASH_DATA = 120,
  SENDER_FLASH_INFO = 121,
  SENDER_FLASH_INFO_FREELINE = 122,
  BACKBOADR_BASEINFO = 123,
  BACKBOADR_CONDITION = 124,
  BACKBOADR_PHYLINK = 125,
  BACKBOADR_HPDSTATUS = 126,
  BACKBOADR_UART_ADDR = 127,
  BACKBOADR_POWER_ADDR = 128,
  BACKBOADR_IO_ADDR = 129,
  BACKBOADR_VERSION_ADDR = 130,
  BACKBOADR_RUNSTATUS = 131,
  CENTRALCONTROLCARD_BASICINFO = 132,
  FAN1_STATUS = 133,
  FAN2_STATUS = 134,
  AUX_POWER = 135,
  SELF_CHECK = 136,
  SELF_CHECK_IO_VS_IN_CODE = 137,
  SELF_CHECK_IO_VS_OUT_CODE = 138,
  SELF_CHECK_IO_VS_MVR_CODE = 139,
  SELF_CHECK_IO_IN_EN_CODE = 140,
  SELF_CHECK_IO_OUT_EN_CODE = 141,
  SELF_CHECK_IO_MVR_EN_CODE = 142,
  DEVICE_WORKMODE = 143,
  DEVICE_WORKMODE_FPGAB = 144,
  DEVICE_WORKMODE_MASK = 145,
  DEVICE_VIDEOOUTEN = 146,
  BACKBOARD_PHY_CONFIG = 147,
  SUBCARD_CHIP_TYPE = 148,
  FUNC_MODEL_TOTAL_NUM = 149,
};

// Model ids the card links themselves know.
inline constexpr uint16_t kModelIdAuxBoard = 0x7B87;
inline constexpr uint16_t kModelIdBackMcu = 0x7B88;
inline constexpr uint16_t kModelIdEmptySlot = 0x7501;  // nothing is ever sent to it

// Slot numbers with a fixed meaning.
inline constexpr uint8_t kSlotAuxBoard = 202;
inline constexpr uint8_t kSlotBackMcu = 203;
inline constexpr uint8_t kSlotAll = 255;
inline constexpr uint8_t kGroupAll = 255;

// Address of a version-2 frame whose real address travels in its data head.
inline constexpr uint32_t kAddrMarker = 0xEF000000;

struct _write_subcard_info_t {
  uint16_t model_id;       // 0x7501 marks an empty slot
  uint8_t group_id;        // 0 one card, 1 ... 254 a slot group, 255 all cards
  uint8_t slot_id;         // 0 ... 60, 202 auxiliary board, 203 back-board MCU, 255 all
  en_communication_Flag Flag;
  uint16_t channel;        // interface inside the card; multiplies the table's step
  uint32_t data_len;       // only lengths up to 65,535 can be sent
  uint16_t n_read_cmd_len; // read command length of a version-2 read
  uint8_t* pdata;          // data to write, or the buffer that receives a read
  e_protocol_type_t e_protocol_type;
};

// One card request, filled by the caller (zeroed first).
struct pro_subcard_t {
  FuncModel_t func_code;
  UartChannel_t uartChannel;
  _write_subcard_info_t subcard_info;
  uint16_t pack_size;  // carried to the address lookup, which ignores it
  uint16_t pack_num;   // likewise
};

// The request an auxiliary-FPGA channel (or the auxiliary UART) is given.
struct st_rw_subcard_t {
  e_protocol_type_t e_protocol_type;
  uint16_t n_modelid;
  uint8_t n_group_id;
  uint8_t n_slot_id;
  uint8_t n_flag;          // Mode_FPGA or Mode_MCU
  uint32_t n_addr;
  uint16_t n_len;
  uint8_t* parr_buff;      // write data; read destination (version 2: first the read command)
  uint16_t n_read_cmd_datalen;
};

// Optional data head of a version-2 frame: the real address when the frame carries kAddrMarker.
struct st_tlv_data_head_t {
  bool b_has_data_head;
  uint32_t n_addr;
  uint16_t n_len;
};

// Result of a card read or write.
struct st_ack_t {
  int n_ack;                          // acknowledge code, see MIO_AuxFPGAClass.h
  e_protocol_type_t e_protocol_type;  // frame version of the answering card
};

// One row of the function address table.
struct FuncAddrMatch_t {
  FuncModel_t func_model;
  uint32_t func_addr;  // version-1 base address
  uint32_t addr_step;  // added once per channel number
  uint8_t func_flag;   // returned by the lookup, used by nobody
  uint32_t n_addr_ver2;  // version-2 address, or kAddrMarker
};

inline constexpr int kFuncAddrTableRows = 148;
// The table itself: one row per code except OUTPUTCARD_ICCHIPTYPE and FUNC_MODEL_TOTAL_NUM.
extern const FuncAddrMatch_t FuncAddrMacthTable[kFuncAddrTableRows];

// The row of func_code, or {0, 0, 0, 1, 0} for a code without a row. (The table lookup that
// the back-board manager's address functions share.)
FuncAddrMatch_t GetFuncProtocolRow(int func_code);
// True when func_code has a row of its own.
bool HasFuncProtocolRow(int func_code);

// Card register address of a function: 0xFFFFFFFF for func_code >= 150, 0xFFFFFFFE for a
// protocol value above 1; version 2 the row's version-2 address; version 1 base + step x
// ch_num. model_id, pack_size and pack_num do not change the result.
uint32_t GetFuncProtocolAddr(uint16_t model_id, int func_code, uint16_t ch_num,
                             uint16_t pack_size, uint16_t pack_num, int e_protocol_type);

// Decides the data head of a request whose address is already computed: 0 on success; -1 a
// record missing, -2 func_code above 148, -3 protocol above 1. Version 2 to the MCU with a
// marker row gets the head {base + step x channel, n_len} and the marker as address; version
// 2 to the FPGA goes out as version 1.
int get_protocol_tlv_info(int func_code, uint16_t n_ch_num, st_rw_subcard_t* rw,
                          st_tlv_data_head_t* head);

// The same decision for callers that computed the address themselves (self-check):
// 0 on success, -1 a record missing, -2 protocol above 1.
int set_protocol_tlv_info(uint32_t n_protocol_addr, st_rw_subcard_t* rw, st_tlv_data_head_t* head);

// Wire model id: 0x7B4A and 0x7B48 talk as 0x7B46; every other id unchanged.
uint16_t GetSubcardCommunicateModelId(uint16_t modelId);
