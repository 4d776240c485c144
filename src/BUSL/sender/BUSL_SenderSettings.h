// Settings of the sending card in one slot: colour depth, card mode of the 0x7B4A card and raw
// register access. Settings are kept in the slot record and its file
// "<device dir>/Slot/Slot<n>/Slot<n>.json"; the registers are written as register frames
// carried by function 49 (write) and 50 (read) requests.
#pragma once

#include <cstdint>

#include "MIO/MIO_JSON.h"

class BUSL_DeviceManage;

enum en_card_mode_t : int {
  EN_CARD_MODE_BACKUP = 0,
  EN_CARD_MODE_REPLICATION = 1,
  EN_CARD_MODE_INDEPENDENT = 2,
};
enum en_card_mode_opr_t : int { EN_OPR_CARD_MODE_SET = 0, EN_OPR_CARD_MODE_RESTORE = 1 };

// What function 119 (SERDER_DIRECTION) carries, 7 bytes little-endian: direction (the output
// count on a 0x7B49 card), width, height, refresh in 0.01 Hz.
#pragma pack(push, 1)
struct Sender_Slot_timming_t {
  uint8_t direction;
  uint16_t width;
  uint16_t height;
  uint16_t refresh;
};
#pragma pack(pop)
static_assert(sizeof(Sender_Slot_timming_t) == 7, "Sender_Slot_timming_t is 7 bytes");

// The splice-mode byte of a card whose width x height picture is cut into outputs of
// outW x outH: 1x1 -> 1, one row of 4 -> 2, 2, 3 or 4 rows of one -> 3, 4, 5, anything else 0;
// -1 for an output without a size.
int SenderSpliceMode(int width, int height, int outW, int outH);

// The card's answer (0 ok), -1 on a bad slot or a depth other than 0, 1, 2 (nothing stored or
// sent) or an unknown sender (the depth is stored first).
int SetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int depth);
// Stores a colour depth the configuration tool already set on the card (90 -> 1, 120 -> 2,
// anything else 0).
int sync_kdt_set_sender_colordepth(BUSL_DeviceManage* dm, int slot, int value);
int GetSenderColorDepth(BUSL_DeviceManage* dm, int slot, int* depth);
int set_vidprocess_bit_mode(BUSL_DeviceManage* dm, int slot, int mode);
// Sets (operation 0) or restores (1) the card mode of a 0x7B4A card: the mode register, then
// for a set the mode's output timing on the card's four outputs and the stored cardMode and
// resolution, then the splice mode. 0, or -1 for a bad slot, operation or mode (nothing sent) or
// a failed card write; cardMode is stored only once every write of the set went through.
int func_set_sender_card_mode(BUSL_DeviceManage* dm, int slot, int operation, int mode);
// Sends the slot record's resolution.direction (outputCount on a 0x7B49 card), width, height
// and refresh to the card with function 119 (5 tries). 0, or -1 for a bad slot, a card that is
// neither a sending card nor 0x7B49, a stored value that does not fit or a refusing card.
int SetSenderDirection(BUSL_DeviceManage* dm, int slot);
// Takes {"resolution": {...}} into the slot record and its file, then sends direction and
// splice mode. 0, or -1 for a bad slot, a card that is not a sending card or 0x7B49, a missing
// object or a value the record refuses (nothing stored or sent), or a failed card write (a
// refused direction puts the previous resolution back).
int SetSenderResolution(BUSL_DeviceManage* dm, int slot, const MIO_JSON* json);
// For a 0x7B4A card: the splice mode of the stored resolution over the card's first output
// (register 0xFBF0000D). 0 (also for other cards, nothing sent), -1 for a bad slot, a first
// output without a size or a failed write.
int set_sender_splice_mode(BUSL_DeviceManage* dm, int slot);
// Register read (command 0) or write (1) on the sending card of a slot: 0, -1 (no sending card,
// no sender id, card error), -2 (the card's reply carries a non-zero ACK).
int read_write_twoinone_card(BUSL_DeviceManage* dm, int slot, int command, uint32_t reg, uint8_t* data,
                             uint16_t length);
