// Device-class commands for the control board's own settings: network (0x07), serial ports
// (0x08), user-interface language (0x15) and local time (0x16), read and write.
//
// Replies:
//   0x07 R [{"ip":{"ip0".."ip3"},"subnetMask":{"subnetMask0"..},"gateway":{"gateway0"..},
//            "dhcp","deviceId"}]                       (AproArg1 must be the unit's device id)
//   0x08 R [the serial record {"comIn":{...},"comOut":{...}}]
//   0x15 R [the language file's object + "deviceId"]
//   0x16 R [{"deviceId","automatic","time":{"year","month","day","hour","minute","second"}}]
// Writes take an array and use element 0. Refusals: 2 malformed or incomplete (a member of the
// wrong type among them), 16 a value out of range, 7 a tool or save that failed; a refused
// write starts no tool and writes no file.
//
// Threads: any protocol thread. No manager lock; the language file has a mutex of its own
// around its read-modify-write.
#pragma once

#include "MIO/MIO_JSON.h"

struct DAT_ProtocolOrvo;

// A new network view of eth1 (caller owns it); nullptr when it cannot be built.
MIO_JSON* getNetworkJson();

// Makes sure ./data/language/Language.json exists and parses: takes over the user
// interface's language file when one is installed, else writes {"lang":"null"}.
void check_language();
// The language file's object (caller owns it), or nullptr.
MIO_JSON* get_language();
// Writes object to the language file; -1 without an object or when the save failed, else 0.
int set_language(const MIO_JSON* object);
// The language file ("./data/language/Language.json").
const char* DAT_LanguageFile();

int ParserDevice_IP_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_IP_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_Com_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_Com_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_Language_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_Language_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_LocalTime_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_LocalTime_W(DAT_ProtocolOrvo* protocol);
// Customisation of the no-mark mode (0x12): custom/customCfg.json, {"nomarkMode": 0} while it
// does not exist.
inline constexpr const char* DAT_CustomCfgFile = "custom/customCfg.json";
int ParserDevice_NomarkMode_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_NomarkMode_W(DAT_ProtocolOrvo* protocol);
