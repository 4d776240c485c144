// Device commands of the firmware: the version report of every part of the chassis (0x0C
// read), the upgrade request (0x0D write) and the upgrade's progress (0x0E read).
#pragma once

#include <string>

#include "DAT/DAT_ProtocolOrvo.h"

int ParserDevice_Firware_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_Firmwareupgrade_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_Firmwareupgrade_R(DAT_ProtocolOrvo* protocol);

// The text itself when it holds only 1-, 2- and 3-byte UTF-8 characters, else "".
std::string contentIsUtf8(const std::string& text);
