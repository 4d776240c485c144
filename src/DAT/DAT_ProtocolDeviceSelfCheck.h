// Device commands of the chassis diagnosis: start the self-check (0x10 write), its result as a
// tree of check nodes (0x11 read), and the hardware log export (0x30 write).
#pragma once

#include <string>

#include "DAT/DAT_ProtocolOrvo.h"
#include "MIO/MIO_JSON.h"

int ParserDevice_SelfCheck_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_SelfCheckSts_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_HardLog_W(DAT_ProtocolOrvo* protocol);

// Appends {"nodeType", "type", "name", "pos", "status", "memo"} to array ("NULL" for a
// missing name or memo); the new node, or null.
MIO_JSON* SelfCheckAddNodes(MIO_JSON* array, int nodeType, int type, const char* name, int pos, int status,
                            const char* memo);
// 2 when every state is 255 (nothing checked), else 1 when any failed, else 0.
int GetItemTotalState(const uint8_t* states, int count);

// Where the daemon's own log is, and where the hardware log export puts a copy of it.
std::string DAT_DaemonLogFile();
std::string DAT_ExportLogFolder();
