// Layouts of the blocks cards answer at identification and in normal work: base information,
// output-card hardware information, protocol-2 base information, input source information,
// version remarks and the interrupt record. All packed, little-endian, copied byte for byte.
// The parse functions take the bytes that arrived and never read beyond them.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Base information of the protocol-1 read (INPUTCARD_BASICINFO, OUTPUTCARD_BASICINFO), 35 bytes.
struct SubCard_BaseInfo_t {
  uint16_t CompanyID;               // 0
  uint16_t Communication_Protocol;  // 2
  uint16_t Hardware_Version;        // 4
  uint8_t Controllor_SN[8];         // 6
  uint8_t McuRunMode;               // 14
  uint8_t FpgaRunMode;              // 15
  uint16_t model_id;                // 16
  uint8_t slot_id;                  // 18
  uint8_t interface_type[4];        // 19, En_IntfType_t per interface
  uint8_t Reserve[4];               // 23
  uint16_t Temperature;             // 27
  uint16_t FPGA_A_Temperature;      // 29
  uint16_t FPGA_B_Temperature;      // 31
  uint16_t Voltage;                 // 33
};
static_assert(sizeof(SubCard_BaseInfo_t) == 35);

// Hardware information of an output card (OUTPUTCARD_BASICINFO), 24 bytes.
struct st_hw_info_t {
  uint8_t n_device_index;  // 0
  uint32_t n_modelid;      // 1, low 16 bits used
  uint8_t n_slotid;        // 5
  uint8_t arr_hw_ver[3];   // 6
  uint16_t hw_boardid;     // 9
  uint16_t n_year;         // 11
  uint8_t n_month;         // 13
  uint8_t n_day;           // 14
  uint8_t n_hour;          // 15
  uint8_t n_min;           // 16
  uint8_t n_second;        // 17
  uint16_t n_msec;         // 18
  uint32_t n_tick;         // 20
};
static_assert(sizeof(st_hw_info_t) == 24);

// Protocol-2 base information (OUTPUTCARD_PROTOCOL2_BASICINFO, channel 0), 58 bytes.
struct st_protocol2_base_info_t {
  uint16_t n_company_id;               // 0
  uint16_t n_communication_protocol;   // 2
  uint8_t arr_sn[8];                   // 4
  uint8_t n_mcu_run_mode;              // 12
  uint8_t n_fpga_run_mode;             // 13
  uint16_t n_temperature;              // 14
  uint16_t n_fpga_a_temperature;       // 16
  uint16_t n_fpga_b_temperature;       // 18
  uint16_t n_voltage;                  // 20
  uint8_t arr_link[36];                // 22
};
static_assert(sizeof(st_protocol2_base_info_t) == 58);

// Source information of one input interface (INPUTCARD_SRCINFO), 26 bytes.
struct input_source_wire_t {
  uint8_t source_code;      // 0
  uint8_t isInterlace;      // 1
  uint8_t timing_state;     // 2, 1 = signal present
  uint16_t HActive;         // 3
  uint16_t VActive;         // 5
  uint16_t framerate;       // 7, 0.01 Hz
  uint16_t Htotal;          // 9
  uint16_t Vtotal;          // 11
  uint16_t HSync;           // 13
  uint16_t VSync;           // 15
  uint16_t H_BackPorch;     // 17
  uint16_t V_BackPorch;     // 19
  uint8_t color_space;      // 21
  uint8_t sampleRate;       // 22
  uint8_t bit_Depth;        // 23
  uint8_t conncetCapacity;  // 24
  uint8_t HDCPEncryted;     // 25
};
static_assert(sizeof(input_source_wire_t) == 26);

#pragma pack(pop)

// Remark block of a version read (SUB_REMARK, SUB_FILE_REMARKS), 256 bytes:
//   byte 1 and byte 16 (entry 0) or byte 2 (file entries): file type high / low byte
//   bytes 4-7: version numbers; bytes 8-127: brief text (not terminated by the card)
inline constexpr size_t kRemarkLen = 256;
inline constexpr size_t kRemarkVersionAt = 4;
inline constexpr size_t kRemarkBriefAt = 8;
inline constexpr size_t kRemarkBriefLen = 120;
// Internal versions (SUB_Internal_VERSOPN): one 32-byte text per file, the last is the boot.
inline constexpr size_t kInternalVersionLen = 32;

// One firmware file's versions, kept as terminated texts (the card's fields are not).
struct SubCard_Version_t {
  uint16_t file_type = 0;
  char version[9] = {};       // "%d.%d.%d.%d" cut to 8 characters
  char internalver[33] = {};  // at most 32 characters
  char brief[121] = {};       // at most 120 characters
  char chip_brief[16] = {};   // processor of an IP or multiviewer card
};

// Copies at most n bytes of a card's text field into dst[n + 1], stopping at the first NUL.
void BUSL_CopyCardText(char* dst, const uint8_t* src, size_t n);
// Fills entry from a remark block of `len` bytes; fileTypeLowAt is 16 for entry 0, else 2.
// false when the block is shorter than a remark.
bool BUSL_ParseRemark(SubCard_Version_t& entry, const uint8_t* block, size_t len,
                      size_t fileTypeLowAt);

// Interrupt record (OUTPUTCARD_INTERRUPT): count byte, then `count` entries
// {type u8, length u16 LE, value[length]}. The first type-0 entry's first value byte is the
// card's work status. Returns 1 and the status when found within the `len` bytes that
// arrived; 0 otherwise (no entry, a truncated entry ends the walk).
int BUSL_ParseWorkStatus(const uint8_t* data, size_t len, uint8_t* status);
