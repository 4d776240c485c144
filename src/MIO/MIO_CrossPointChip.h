// The chassis's two crosspoint switch chips: reset and configuration, lane routes, route
// read-back, chip temperature, and the constant table of which chip port each card lane uses.
//
// Threads: the crosspoint manager's callers on any thread share one record; every register
// access holds `mutex`, and so does the whole read-modify-read of a temperature measurement.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

enum en_crosspoint_id_t { EN_M211xx_0 = 0, EN_M211xx_1 = 1 };

#pragma pack(push, 1)
struct CtrlCardSerdes {
  uint8_t dst0, dst1, dst2;
};
struct AuxCardSerdes {
  uint8_t dst0;
};
struct MvrCardSerdes {
  uint8_t dst0;
};
struct InputCardSerdes {
  uint8_t src0, src1, src2, src3, src4, src5, src6, src7;  // channels 0-3 on chip 0, then chip 1
};
struct OutputCardSerdes {
  uint8_t dst[16];  // lane n = the output card's scaler n
};
// Chip port numbers (0-159) of every card lane.
struct DeviceSerdesInfo {
  CtrlCardSerdes SerdesCtrlCard;
  AuxCardSerdes SerdesAuxCard;
  MvrCardSerdes SerdesMvrCard;
  // Position = slot for slots 0-19, (slot - 19) / 2 + 19 for the odd slots 21-59.
  InputCardSerdes SerdesInputCard[40];
  // Position = (slot - 20) / 2; positions 0-9 sit on chip 0, 10-19 on chip 1.
  OutputCardSerdes SerdesOutputCard[20];
};
#pragma pack(pop)
static_assert(sizeof(DeviceSerdesInfo) == 645, "the lane table is 645 bytes");

extern const DeviceSerdesInfo SerdesDevice;

// One register access on the driver descriptor. Write: 0, -1 bad descriptor, -2 bad chip, or the
// failing ioctl's result. Read: 0, -1 no result pointer, -2 bad chip, -3 bad descriptor, or the
// failing ioctl's result.
int crosspoint_write_reg(int n_spi_fd, int e_crosspoint_id, uint8_t page, uint8_t reg, uint8_t val);
int crosspoint_read_reg(int n_spi_fd, int e_crosspoint_id, uint8_t page, uint8_t reg, uint8_t* val);

class MIO_M21167Class {
 public:
  MIO_M21167Class() = default;
  ~MIO_M21167Class();
  MIO_M21167Class(const MIO_M21167Class&) = delete;
  MIO_M21167Class& operator=(const MIO_M21167Class&) = delete;

  int n_spi_fd = -1;  // the open driver; negative until open
  const DeviceSerdesInfo* DeviceSerdes = nullptr;
  std::mutex mutex;

  // Opens the driver, resets and configures both chips, logs their codes. Returns 0 (a driver
  // that cannot be opened only leaves every later access failing).
  int Init();
  void Dispose();
  void Write_Random(int chip, uint8_t page, uint8_t addr, uint8_t data);
  void Write_Sequent(int chip, uint8_t page, uint8_t addr, const uint8_t* p_data, int len);
  bool Read_Random(int chip, uint8_t page, uint8_t addr, uint8_t* p_data);
  bool Read_Sequent(int chip, uint8_t page, uint8_t addr, uint8_t* p_data, int len);
  // Connects output port o_channel to input port i_channel.
  void SignelChannel_Enable(int chip, uint8_t i_channel, uint8_t o_channel);
  // The input port now connected to output port i_reg.
  bool Read_ASC_Channel(int chip, uint8_t i_reg, uint8_t* preg_value);
  void LinkCard_Channel_Enable(int chip);
  void SignelChannel_LinkCard_Enable(int chip, uint8_t i_channel, uint8_t o_channel);
  void Serdes_Channel_Enable(int /*chip*/) {}
  uint8_t Read_ChipCode(int chip);
  // Starts a measurement and returns the 4-bit code of sensor dir (0-3).
  uint8_t TempratureMonitorRead(int chip, int dir);
  void DeviceSerdesInit() { DeviceSerdes = &SerdesDevice; }

  // Opens the driver: 0, -2 when it does not exist, -3 when it cannot be opened.
  int m211xx_cp_init();
};

std::unique_ptr<MIO_M21167Class> MIO_M21167ClassCreate();

// Input-card position of an input slot (0-19, odd 21-59), -1 for any other slot.
int SerdesInputPosition(int slot);
// Output-card position of an output slot (even 20-58), -1 for any other slot.
int SerdesOutputPosition(int slot);
