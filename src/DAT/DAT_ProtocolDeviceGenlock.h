// Device-class commands (base code 1) of the genlock, the work mode and the background
// colours of screens and layers; their rows are in the device table (DAT_ProtocolDevice.cpp).
//
//   0x05 ParserDevice_Genlock_R   [{"enable","type","inputId","extSignal","deviceId":0}]
//        ParserDevice_Genlock_W   [{"deviceId","enable","type","inputId","extSignal"}, ...]
//                                 (all five present; "extSignal" is the board's and ignored)
//   0x33 ParserDevice_WorkMode_R  [{"deviceId","mode"}]
//        ParserDevice_WorkMode_W  [{"mode": 0|1}]
//   0x39 ParserDevice_BgColor_R   [{"screen":{"R","G","B"},"layer":{"R","G","B"}}]
//        ParserDevice_BgColor_W   [{"deviceId","screen"?,"layer"?}, ...]
// Reads of 0x05 and 0x39 for another chassis's device id (AproArg1) answer 7. Write
// acknowledges: 2 malformed or incomplete, 16 a value the record refuses, 7 a failed save or
// card write; elements are applied in turn and the first failure stops the request.
//
// Threads: any protocol thread; no lock here, the device-manager operations take their own.
#pragma once

struct DAT_ProtocolOrvo;

int ParserDevice_Genlock_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_Genlock_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_WorkMode_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_WorkMode_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_BgColor_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_BgColor_W(DAT_ProtocolOrvo* protocol);
