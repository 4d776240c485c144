// Register commands of the LED configuration tool (frames whose packet type is not 0x30):
// a few registers are answered or mirrored by the daemon, everything else is passed whole to
// the addressed sending card (or to all of them, destination 255) and its answer returned.
#pragma once

#include <cstdint>

#include "DAT/DAT_ProtocolOrvo.h"

class BUSL_SenderManage;

void WriteReqCommandAnalysis3rd(DAT_ProtocolOrvo* record);
void ReadReqCommandAnalysis3rd(DAT_ProtocolOrvo* record);
// Installs the two entry points in the frame layer.
void DAT_Protocol_Register_Init();

// One exchange with the sending card(s): 0, the card link's acknowledge, -1 without manager,
// -2 when sender_id names no card.
int func_sender_read_write(BUSL_SenderManage* manager, uint8_t sender_id, int func_code, int cmd, uint8_t* buf,
                           uint32_t len);
