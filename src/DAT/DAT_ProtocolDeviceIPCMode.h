// Device command 0x17: the video mode of an IP decoding card (read by slot, written per card).
#pragma once

#include "DAT/DAT_ProtocolOrvo.h"

int ParserDevice_IPCMode_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_IPCMode_W(DAT_ProtocolOrvo* protocol);
