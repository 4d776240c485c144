// Device class (base code 1) of the JSON command layer: its command table and the general
// device commands.
//
// Rows registered here, by function code (read / write handler):
//   0x00, 0x02, 0x03, 0x06: DAT_ProtocolDeviceSlot.h
//   0x01 ParserDevice_General_R    / ParserDevice_General_W
//   0x07 ParserDevice_IP_R         / ParserDevice_IP_W         (DAT_ProtocolDeviceNet.h)
//   0x08 ParserDevice_Com_R        / ParserDevice_Com_W        (DAT_ProtocolDeviceNet.h)
//   0x05 ParserDevice_Genlock_R    / ParserDevice_Genlock_W    (DAT_ProtocolDeviceGenlock.h)
//   0x09 -                         / ParserDevice_Save_W
//   0x0A, 0x0B, 0x31: DAT_ProtocolDeviceConfig.h
//   0x14 ParserDevice_HDRSupport_R / -
//   0x15 ParserDevice_Language_R   / ParserDevice_Language_W   (DAT_ProtocolDeviceNet.h)
//   0x16 ParserDevice_LocalTime_R  / ParserDevice_LocalTime_W  (DAT_ProtocolDeviceNet.h)
//   0x18 ParserDevice_InitStatus_R / -
//   0x20 -                         / ParserDevice_Heartbeat_W
//   0x33 ParserDevice_WorkMode_R   / ParserDevice_WorkMode_W   (DAT_ProtocolDeviceGenlock.h)
//   0x35 ParserDevice_type_R       / -
//   0x39 ParserDevice_BgColor_R    / ParserDevice_BgColor_W    (DAT_ProtocolDeviceGenlock.h)
//   0xF0 device_test_r             / device_test_w
// A code without a handler for the requested direction is answered 4 by the dispatcher.
//
// Replies (compact JSON arrays of one object):
//   0x01 R [{"deviceId","name","deviceType"}]       0x14 R [{"deviceId","isSupport"}]
//   0x18 R [{"deviceId","rate","process","slotList":[{"slotId","cardType"},...]}]
//   0x35 R [{"deviceId","deviceType"}]              0xF0 R the JSON stored by the last 0xF0 W
// Write bodies are arrays of objects, each carrying "deviceId" (only its presence is checked);
// the first element that fails stops the request, which then answers 2.
//
// Threads: handlers run on whichever protocol thread received the request and take no lock of
// their own; they read the root object and the device manager's fields and call one
// device-manager operation, which takes what it needs.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "MIO/MIO_JSON.h"

struct DAT_ProtocolOrvo;
class BUSL_DeviceManage;

// Registers the device table under base code 1; the registry's result. Called once by the
// device manager's Init, before any listener starts.
int DAT_Protocol_Device_Init();

int ParserDevice_General_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_General_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_Save_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_HDRSupport_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_InitStatus_R(DAT_ProtocolOrvo* protocol);
int ParserDevice_Heartbeat_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_type_R(DAT_ProtocolOrvo* protocol);
int device_test_r(DAT_ProtocolOrvo* protocol);
int device_test_w(DAT_ProtocolOrvo* protocol);

// Helpers of the device-class handlers in other files. The request body as an array, nullptr
// (answered 2) when it does not parse or is not one.
MIO_JSONPtr DAT_DeviceRequestArray(DAT_ProtocolOrvo* protocol);
// A reply array holding one object that starts with "deviceId" (*object set); nullptr when
// either cannot be made.
MIO_JSONPtr DAT_DeviceReplyWithObject(MIO_JSON** object);

// Each element of the write body in turn: an object holding every key of `keys` ("deviceId"
// first, removed before the operation) or 2; then `apply`, whose negative result stops the
// request: kGeneralMistyped 2, kGeneralRefused 16, any other 7.
int DAT_DeviceWriteEach(DAT_ProtocolOrvo* protocol, std::initializer_list<const char*> keys,
                        const std::function<int(BUSL_DeviceManage*, MIO_JSON*)>& apply);
// Where 0xF0 keeps its JSON: device_test.json in the install folder (the working directory).
std::string DAT_DeviceTestFile();
