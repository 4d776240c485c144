// Command registry, dispatcher with its start-up and firmware gates, and the helpers of the
// handler contract that every command class (device and object classes) follows.
//
// Registry: one process-wide ordered map from base << 16 | func << 8 | kind to a handler,
// guarded by a reader-writer lock (registrations write, lookups read): tables are registered
// on the start-up thread while the web listener already dispatches.
// Dispatcher: runs on the receiving thread (TCP connection, UDP control centre, serial).
//
// Handler contract:
//  - input: App4th.AproArg1..AproArg4 (read handlers take their ids from there; AproArg1 is the
//    device id), and for JSON kinds the request text at App4th.apro_data, ReqDataLen bytes,
//    NUL-terminated. Parse it with DAT_ParseRequestJson / DAT_ParseRequestArray.
//  - result: non-zero when done. A refusal sets Ack (ruling: 2 malformed, 16 out of range or
//    refused, 7 failed) and returns 0; 0 without a code answers 2.
//  - reply: a read handler prints its JSON at apro_data with DAT_PrintReply (within
//    ReplyCapacity); a write handler that answers data does the same and sets WriteAckISJson
//    (DAT_AckIdJsonData does both for a create). A successful read always leaves a text, empty
//    (DAT_ReplyEmpty) when it has nothing to say. Handlers never set AproDataLen or AckLen.
//  - locks: object-class handlers hold their manager's Permit lock (DAT_PermitRead/Write below)
//    around the one manager call; device-class handlers take none.
#pragma once

#include <cstdint>
#include <memory>

#include "DAT/DAT_ProtocolOrvo.h"
#include "MIO/MIO_JSON.h"

using DAT_FuncProtocolProcessor = int (*)(DAT_ProtocolOrvo* record);

// One row of a class's command table (a static array named processorStru per class).
struct DAT_ProcessorStru {
  uint8_t func_code;
  DAT_FuncProtocolProcessor func_r;      // kind 1, read JSON
  DAT_FuncProtocolProcessor func_w;      // kind 2, write JSON
  DAT_FuncProtocolProcessor func_r_raw;  // kind 3
  DAT_FuncProtocolProcessor func_w_raw;  // kind 4
};

// Registers count rows of a class; the first registration of a key wins, later ones are
// ignored without a message. Returns the number of keys added.
int DAT_RegisterProcessor(uint8_t base_code, const DAT_ProcessorStru* rows, int count);
template <size_t N>
int DAT_RegisterProcessor(uint8_t base_code, const DAT_ProcessorStru (&rows)[N]) {
  return DAT_RegisterProcessor(base_code, rows, static_cast<int>(N));
}
// The handler under (base, func, kind), or nullptr.
DAT_FuncProtocolProcessor DAT_GetProcessor(uint8_t base_code, uint8_t func_code, uint8_t kind);
// Empties the registry (tests only; the daemon never does).
void DAT_ClearProcessors();

// Gate sources. The dispatcher asks these on every command: the start-up progress (the gate
// is open at 100) and whether a firmware upgrade runs. The root installs its own at start-up
// (BUSL_InstallDispatchGates); until then, and after nullptr, the gate stays closed (rate 0)
// and no upgrade is reported.
using DAT_StartupRateFn = int (*)();
using DAT_UpgradingFn = bool (*)();
void DAT_SetGateSources(DAT_StartupRateFn startupRate, DAT_UpgradingFn upgrading);

inline constexpr uint8_t DAT_BASE_DEVICE = 1;
inline constexpr uint8_t DAT_DEVICE_STARTUP_PROGRESS = 0x18;  // passes the start-up gate

// Runs one command (kind, base and function code from App4th). Gate refusals set Ack 21 or 11
// and return 1; no handler sets Ack 4 and returns 0; else the handler's low byte, with
// AproDataLen set from the printed reply (read, or write with WriteAckISJson).
uint8_t CommonClassProcess(DAT_ProtocolOrvo* record);

// Whether a command counts as done for answers that only say done or not (the control
// centre's "Ok"/"Error"): the dispatcher's result is non-zero and the command was not refused
// by the start-up or firmware gate (which return 1 with their code; only the gates set 21 and
// 11). A handler that succeeds with a code of its own (a window created over another) is done.
inline bool DAT_CommandDone(const DAT_ProtocolOrvo& record, uint8_t result) {
  return result != 0 && record.Ack != ERR_F_DEVICEINITING && record.Ack != ERR_F_DEVICEUPGRADING;
}

// Fills a zeroed record for a command that arrives without a binary frame (control centre):
// kind, codes, and the command text in buf (len bytes, NUL at buf[len]), whose capacity bytes
// (NUL included) also hold the reply. The arguments are set by the caller.
void DAT_PrepareTextCommand(DAT_ProtocolOrvo* record, uint8_t kind, uint8_t base_code,
                            uint8_t func_code, char* buf, uint32_t len, uint32_t capacity);

// ---- handler helpers -------------------------------------------------------------------

using DAT_RequestJson = MIO_JSONPtr;

// Parses the first JSON value of the request data, never reading past ReqDataLen bytes.
// nullptr when there is none or it does not parse.
DAT_RequestJson DAT_ParseRequestJson(const DAT_ProtocolOrvo* record);
// The same, and requires an array: otherwise logs, sets Ack 7 and returns nullptr.
DAT_RequestJson DAT_ParseRequestArray(DAT_ProtocolOrvo* record);

// Prints item unformatted at apro_data within ReplyCapacity (NUL included). 1 on success; on
// failure logs "MIO_JSON_PrintPreallocated ERROR!!!", sets Ack 7, leaves an empty text and
// returns 0. Does not set WriteAckISJson.
int DAT_PrintReply(DAT_ProtocolOrvo* record, const cJSON* item);
// Leaves an empty reply text at apro_data.
void DAT_ReplyEmpty(DAT_ProtocolOrvo* record);
// The reply of a create command: [{"id":<id>}], WriteAckISJson = 1, returns 1; 0 with Ack 7
// when it cannot be printed, 0 with Ack untouched when the array cannot be created.
int DAT_AckIdJsonData(DAT_ProtocolOrvo* record, int id);

// Scoped manager locks for object-class handlers: the manager's PermitRead/PermitWrite on
// construction, PermitRelease on every way out.
template <typename M>
class DAT_PermitRead {
 public:
  explicit DAT_PermitRead(M& m) : m_(m) { m_.PermitRead(); }
  ~DAT_PermitRead() { m_.PermitRelease(); }
  DAT_PermitRead(const DAT_PermitRead&) = delete;
  DAT_PermitRead& operator=(const DAT_PermitRead&) = delete;

 private:
  M& m_;
};

template <typename M>
class DAT_PermitWrite {
 public:
  explicit DAT_PermitWrite(M& m) : m_(m) { m_.PermitWrite(); }
  ~DAT_PermitWrite() { m_.PermitRelease(); }
  DAT_PermitWrite(const DAT_PermitWrite&) = delete;
  DAT_PermitWrite& operator=(const DAT_PermitWrite&) = delete;

 private:
  M& m_;
};
