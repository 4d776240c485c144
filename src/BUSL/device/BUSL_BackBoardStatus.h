// Status blocks of the back plane as the auxiliary board and the back-board MCU send them, the
// auxiliary board's version entries, and the DMA transfer records. All packed, little-endian,
// copied byte for byte from and to the wire.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#pragma pack(push, 1)

// BACKBOADR_BASEINFO of the auxiliary board, 19 bytes.
struct BackBoard_baseInfo_t {
  uint16_t company_id;               // 0
  uint16_t communication_protocaol;  // 2
  uint16_t hardware_version;         // 4 (stored as at least 0x100)
  uint8_t controllor_SN[8];          // 6
  uint8_t mcu_run_mode;              // 14
  uint8_t fpga_run_mode;             // 15
  uint16_t model_id;                 // 16
  uint8_t slot_id;                   // 18
};
static_assert(sizeof(BackBoard_baseInfo_t) == 19);

// BACKBOADR_CONDITION, 6 bytes.
struct BackBoard_Condition_t {
  uint16_t Temp_Mcu;   // 0
  uint16_t Temp_Fpga;  // 2
  uint16_t Volt;       // 4
};
static_assert(sizeof(BackBoard_Condition_t) == 6);

// BACKBOADR_PHYLINK, 13 bytes; a set bit is a link that is up.
struct PHY_LinkStatus_t {
  uint32_t InputPHY;     // 0
  uint32_t OutputPHY;    // 4
  uint8_t MvrPHY;        // 8
  uint32_t InputPHY_Ex;  // 9
};
static_assert(sizeof(PHY_LinkStatus_t) == 13);

// BACKBOADR_RUNSTATUS of the back-board MCU, 28 bytes.
struct BackBoard_RunStatus_t {
  uint16_t Fan_Speed[10];  // 0-19, rpm
  uint8_t n_power_online_0;   // 20
  uint8_t n_power_voltage_0;  // 21, tenths of a volt
  uint8_t n_power_online_1;
  uint8_t n_power_voltage_1;
  uint8_t n_power_online_2;
  uint8_t n_power_voltage_2;
  uint8_t n_power_online_3;
  uint8_t n_power_voltage_3;  // 27
};
static_assert(sizeof(BackBoard_RunStatus_t) == 28);

struct Ext_Power_Sta_t {
  uint16_t sta, vol_in, cur_in, vol_out, cur_out, temp, fan_speed;
};

struct FanStatus_t {
  uint16_t fan_id, speed_rpm_max, speed_grade, speed_rpm_det, pwm_freq, spd_sample_KHz;
};

// One version entry of the auxiliary board: 1 MCU, 2 FPGA A, 3 FPGA B; 0 a copy of 1.
struct BackCard_Version_t {
  uint16_t file_type;
  char version[8];       // "%d.%d.%d.%d", not NUL-terminated when 8 characters long
  char internalver[32];
  char brief[120];
};

// DMA configuration block sent to an output card, 18 bytes.
struct _image_dma_info_t {
  uint32_t pic_width;
  uint32_t pic_height;
  uint32_t data_width;
  uint32_t addr;
  uint8_t en;              // always 1
  uint8_t hp_bank_dma_en;  // 1 = high-performance memory bank
};
static_assert(sizeof(_image_dma_info_t) == 18);

#pragma pack(pop)

// A picture transfer into an output card's memory, filled by the caller.
struct DMAData {
  uint32_t mem_addr = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* data = nullptr;  // must remain live for the whole transfer
  uint32_t data_len = 0;
  uint8_t slot_id = 0;
  uint8_t hp_bank_dma_en = 0;
};

// One row of the back-board query table.
struct FuncBackboard_Quert_t {
  int quert_addr;  // the function code
  uint16_t data_len;
  uint16_t model_id;
  uint8_t slot_id;
  int uart_channel;
  uint8_t busy_flag;
  uint8_t err;
};

// Fills a version entry (BackCard_Version_t, or the back-board MCU's entry of the same layout)
// from a version answer: bytes 4-7 are the four numbers, shown "%d.%d.%d.%d" and cut to the
// field, and the brief follows from byte 8.
template <class VersionEntry>
void BUSL_StoreVersionAnswer(VersionEntry& e, const uint8_t* answer) {
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d.%d", answer[4], answer[5], answer[6], answer[7]);
  memset(e.version, 0, sizeof e.version);
  memcpy(e.version, text, std::min(sizeof e.version, strlen(text)));
  memcpy(e.brief, answer + 8, sizeof e.brief);
}
