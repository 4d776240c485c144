// Register commands of the LED configuration tool (frames whose packet type is not 0x30):
// a few registers are answered or mirrored by the daemon, everything else is passed whole to
// the addressed sending card (or to all of them, destination 255) and its answer returned.
#pragma once

#include <cstdint>

#include "DAT/DAT_ProtocolOrvo.h"

class BUSL_SenderManage;
class SenderFlashDataManage;

void WriteReqCommandAnalysis3rd(DAT_ProtocolOrvo* record);
void ReadReqCommandAnalysis3rd(DAT_ProtocolOrvo* record);
// Installs the two entry points in the frame layer.
void DAT_Protocol_Register_Init();

// One exchange with the sending card(s): 0, the card link's acknowledge, -1 without manager,
// -2 when sender_id names no card.
int func_sender_read_write(BUSL_SenderManage* manager, uint8_t sender_id, int func_code, int cmd, uint8_t* buf,
                           uint32_t len);

// The sending-card flash store the handlers mark for re-reading and keep the software area in
// (owned by the device manager, must outlive the handlers; nullptr detaches it). Without one the
// marks are skipped and the software area is answered with ACK 7.
void DAT_SetRegisterFlashStore(SenderFlashDataManage* store);

// Copy len bytes of the 256-byte information block from offset: of the sending card in slot
// (ReadHWBasicCfgInfo) or of the controller itself (ReadCtrlHWBasicCfgInfo). 1, or 0 when the
// range leaves the block, dest is missing or the slot is above 60.
int ReadHWBasicCfgInfo(uint8_t* dest, int offset, int len, int slot);
int ReadCtrlHWBasicCfgInfo(uint8_t* dest, int offset, int len);
