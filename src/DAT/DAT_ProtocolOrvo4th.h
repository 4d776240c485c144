// Application layer of the binary frames (packet type 0x30): header reading, request-kind
// check and the reply frame built in place.
//
// Runs on the calling TCP connection's receive thread; no state, no lock.
#pragma once

#include <cstdint>

#include "DAT/DAT_ProtocolOrvo.h"

// Decodes the application header at buf (= Buf + 18) into record->App4th and points
// apro_expdata/apro_data into the frame. payloadLen is the 32-bit payload length P. Returns 1,
// or 0 when P cannot hold the application header and its extension data (nothing decoded
// beyond the header then).
int ExtractSarvikData2Buffer(uint8_t* buf, DAT_ProtocolOrvo* record, uint32_t payloadLen);

// Run a Code 1 (write) or Code 0 (read) frame whose record has Head3th and Buf set and whose
// frame is frameLen bytes. Leave AckLen 0 when no reply is to be sent.
void WriteReqCommandAnalysisFouth(DAT_ProtocolOrvo* record, uint32_t frameLen);
void ReadReqCommandAnalysisFouth(DAT_ProtocolOrvo* record, uint32_t frameLen);

// Reply frame in place: AA 55, Ack, request header otherwise, 32-bit length split, checksum.
int parserReturnResponseFromReadCommand(DAT_ProtocolOrvo* record);
int parserReturnResponseFromWriteCommand(DAT_ProtocolOrvo* record);
