// The slot hot-plug bitmap and the board's sysfs files of slot power and boot selection.
//
// Threads: the back-board query thread is the only writer of the bitmap (set_hpd); any thread
// reads it. The file functions hold no state.
#pragma once

#include <cstdint>

// Bit n set = a card sits in slot n (0-63). Zero until the first presence read.
void set_hpd(uint64_t value);
uint64_t get_hpd();
uint64_t GetHPDStatus();

// 1 for the digit 0 (a plugged card pulls its line low), else 0.
int HPDStatusByChar(char status);
// 1 for the digit 1, else 0.
int PowerStatusByChar(char status);
// Bit n (slots 0-31) set when entry n of the slot power file starts with 1; 0 when the file
// cannot be read whole.
uint32_t GetSubPowerStatus();
// The same for the boot selection file.
uint32_t GetBootStatus();
// Writes "<channel> <status>\n" to the boot selection file; channel < 63, status 0 or 1.
bool SetBootStatus(uint32_t channel, uint32_t status);
uint64_t get_hpd_from_file();
