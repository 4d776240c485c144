// Stand-in for the crosspoint driver /dev/cpspi and its two register ioctls.
//
// On the board the path is the driver's character device and the ioctls go to the kernel. On
// this machine the path is a plain file (or any non-device node) under the board root; the
// ioctls on such a descriptor are served by an in-memory model of both chips: every register
// reads back what was written (so a route on page 1 reads back its input), except the chip
// code (page 0 register 1) and the temperature readings (page 33 registers 1 and 2), which hold
// values the tests or the emulated chassis set, and route registers a test has made stuck.
//
// Route mirror: so that a test outside the process can see the routes, every route write (page
// 1) through a plain file rewrites "<that file>.routes" beside it (temporary file, then rename):
// one line "chip <c> out <o> in <i>" per output port written since Reset, chip then output
// ascending, the input being the port the register holds now.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Register access record of the driver: 12 bytes.
struct cp_rw_t {
  uint16_t channel;  // chip 0 or 1
  uint16_t page;
  uint16_t reg;
  uint16_t val;  // the byte written or read
  int32_t rsv;
};
static_assert(sizeof(cp_rw_t) == 12, "the driver's access record is 12 bytes");

constexpr unsigned long CMD_CP_REG_WR = 0x40044321UL;
constexpr unsigned long CMD_CP_REG_RD = 0x80044322UL;

namespace platform::cpspi {

// The ioctl of the driver: the kernel's for a character device, the model's otherwise.
// 0 on success, -1 on failure (bad request, chip, page or register).
int Ioctl(int fd, unsigned long request, cp_rw_t* rw);

// Model controls (thread-safe).
void Reset();  // all registers 0, chip codes and sensor readings back to their defaults
void SetChipCode(int chip, uint8_t code);
void SetSensorReading(int chip, int reg, uint8_t value);  // reg 1 or 2 of page 33
// A chip fault: the route register of output port out ignores writes (until Reset).
void SetRouteStuck(int chip, int out, bool stuck);
uint8_t Register(int chip, int page, int reg);
// Page 1 of a chip: output port -> input port, for every output written since Reset.
std::map<int, int> Routes(int chip);
// Number of model ioctls served since Reset.
int Accesses();

}  // namespace platform::cpspi
