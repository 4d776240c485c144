// Device-class commands that describe the chassis and its 61 slots and change per-slot
// settings: the device overview (0x00), one slot (0x02), one interface (0x03) and the
// interface functions of a slot (0x06).
//
// Replies:
//   0x00 R [{device record without "pwd", "memory", "modelId", "deviceType", "status",
//            "slotList", "powerList", "fanList", "genlock", "network", "MAC", "volt", "temp",
//            "extSignal", "usbStatus"}]
//   0x02 R [slot record + "deviceId", "interfaces" (+ sending-card ports, card network)]
//   0x03 R [interface record + "deviceId", "slotId"]
//   0x06 R [{"deviceId", "slotId", "interfaces": [four records without type and signal]}]
// Writes (0x02, 0x06) take an array of objects. Every element is checked before any is
// applied: 2 malformed or mistyped, 16 a slot out of range or empty or a value refused; then
// 0x02 applies every element (7 when a card operation failed) and 0x06 stops at the first
// element the device manager refused.
//
// Threads: any protocol thread. No manager lock: the slot records guard themselves, and the
// use analysis takes the screen and multiviewer locks it needs.
#pragma once

#include <string>

struct DAT_ProtocolOrvo;

int ParserDevice_ALL_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_deviceSlot_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_deviceSlot_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_deviceInterface_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_SlotFunction_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_SlotFunction_W(DAT_ProtocolOrvo* protocol);

// Where the overview reads the control port's link state (1 up, 0 down).
std::string DAT_DeviceCarrierFile();
