// Settings of the sending card in one slot: colour depth, card mode of the 0x7B4A card and raw
// register access. Settings are kept in the slot record and its file
// "<device dir>/Slot/Slot<n>/Slot<n>.json"; the registers are written as register frames
// carried by function 49 (write) and 50 (read) requests.
#pragma once

#include <cstdint>

class BUSL_DeviceManage;

enum en_card_mode_t : int {
  EN_CARD_MODE_BACKUP = 0,
  EN_CARD_MODE_REPLICATION = 1,
  EN_CARD_MODE_INDEPENDENT = 2,
};
enum en_card_mode_opr_t : int { EN_OPR_CARD_MODE_SET = 0, EN_OPR_CARD_MODE_RESTORE = 1 };

// The card's answer (0 ok), -1 on a bad slot or unknown sender (the depth is stored first).
int SetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int depth);
// Stores a colour depth the configuration tool already set on the card (90 -> 1, 120 -> 2).
int sync_kdt_set_sender_colordepth(BUSL_DeviceManage* dm, int slot, int value);
int GetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int* depth);
int set_vidprocess_bit_mode(BUSL_DeviceManage* dm, int slot, int mode);
int func_set_sender_card_mode(BUSL_DeviceManage* dm, int slot, int operation, int mode);
// Register read (command 0) or write (1) on the sending card of a slot: 0, -1 (no sending card,
// no sender id, card error), -2 (the card's reply carries a non-zero ACK).
int read_write_twoinone_card(BUSL_DeviceManage* dm, int slot, int command, uint32_t reg, uint8_t* data,
                             uint16_t length);
