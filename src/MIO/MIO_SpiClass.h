// Driver for a 16-bit SPI register interface to an FPGA (spidev, mode 3, 16 bits, 3 MHz).
//
// Kept as part of the board layer's interface; nothing in the daemon creates it.
// Threads: `mutex` serialises transfers, `mutex2` the multi-write FPGA commands.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

enum MIO_SPI_CMD {
  MIO_CMD_UPDATE_FPGA = 0,
  MIO_CMD_RESET_FPGA = 1,
  MIO_CMD_SHOW_LOG = 2,
  MIO_CMD_HIDE_LOG = 3,
};

class MIO_SpiClass {
 public:
  MIO_SpiClass() = default;
  ~MIO_SpiClass();
  MIO_SpiClass(const MIO_SpiClass&) = delete;
  MIO_SpiClass& operator=(const MIO_SpiClass&) = delete;

  std::string name;  // device path, at most 49 characters
  int fd = -1;
  uint32_t speed = 3000000;
  uint8_t mode = 3;
  uint8_t bits_per_word = 16;
  uint16_t flags = 0;  // one toggle bit per channel
  std::mutex mutex;
  std::mutex mutex2;

  int Init() { return Open(); }
  int Open();  // /dev/spidev2.0
  int Open2(const char* devname);
  void Dispose();
  // Writes len words to register addr of a card channel (or to the plain address addr when
  // bit 9 of the first word is set). 0, or -1 without data.
  int Write(uint16_t channel, uint16_t addr, const uint16_t* buf, int len, int global_flag);
  // Clears buf and reads len words with the plain address word addr; the transfer's result.
  int Read(uint16_t channel, uint16_t addr, uint16_t* buf, int len);
  int Write2(uint8_t addr, const uint8_t* buf, int len);
  int Read2(uint8_t addr, uint8_t* buf, int len);
  int Update_FPGA(uint16_t channel);
  int SendCMD(int cmd);

  // Address word of a register write to a card channel.
  static uint16_t ChannelAddressWord(uint16_t channel, uint16_t reg, int len, int global_flag);
  // Address word of a write to a plain register address.
  static uint16_t PlainAddressWord(uint16_t addr, int len, int global_flag);

 private:
  int Transfer(const uint16_t* tx, uint16_t* rx, int words);
  int OpenPath(const std::string& path);
};

std::unique_ptr<MIO_SpiClass> MIO_SpiClassCreate();
int update_fpga(MIO_SpiClass* spi);
int close_startup_pic(MIO_SpiClass* spi);
