// Control-centre protocol (UDP 6000 and the serial control port): bracketed JSON commands run
// through the same dispatcher as the binary frames, answered "Ok" or "Error".
//
// Command text: a JSON array whose first element is an object with a string "cmd" of exactly
// five characters: 'W' or 'R', two hex digits of the class (base) code, two of the function
// (sub) code. A write's data is the whole text; a read carries integer members "param0" ..
// "param3" that become arguments 1..4 (low byte each, 0 when missing).
//
// Answers (compact JSON, written over the command in the same buffer):
//   write done   [{"cmd":"<cmd>","deviceId":0,"ack":"Ok"}]
//   write failed [{"cmd":"<cmd>","deviceId":0,"ack":"Error"}]
//   read done    the handler's array with "cmd":"<cmd>" and "ack":"Ok" appended to its first object
//   read failed  [{"deviceId":0,"cmd":"<cmd>","ack":"Error"}]
// "Done" means the dispatcher carried the command out: a non-zero result that is not a refusal
// by the start-up or firmware-upgrade gate. Malformed commands get no answer at all.
//
// Buffers: on UDP the command and its answer share the receiver's 51200-byte buffer, on the
// serial port the framer's 524322-byte buffer; both capacities include the terminating NUL.
//
// Threads: UDP commands run on the UDP 6000 listen thread, serial ones on the serial thread;
// nothing here keeps state between commands.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;
class MIO_UDPSingleReceiver;

inline constexpr size_t kCtlCenterUdpCapacity = 51200;
inline constexpr size_t kCtlCenterCmdLen = 5;

// A command cut out of its text: "cmd" as received, request kind (1 read, 2 write), codes and
// the four one-byte arguments of a read.
struct DAT_CtlCenterCommand {
  char cmd[kCtlCenterCmdLen + 1] = {};
  uint8_t kind = 0;
  uint8_t base = 0;
  uint8_t sub = 0;
  uint8_t args[4] = {};  // arguments 1..4
};

// Value of exactly n hexadecimal digits: -1 without text, -2 for n <= 0, -3 when one of the n
// characters is not a hexadecimal digit.
int my_nhex2i(const char* text, int n);

// 0 and the member's integer value (low byte) in *byte; -1 (ERROR "Get Param err %s") when the
// member is missing or not a number.
int DAT_GetParam(const cJSON* object, const char* name, uint8_t* byte);

// Print the acknowledge texts into buf (capacity bytes, NUL included). 1 when printed; 0 when it
// does not fit (DEBUG "MIO_JSON_PrintPreallocated ERROR!!!"), buf then holds an empty string.
// A read done re-prints the handler's reply already in buf; when that reply is not an array
// starting with an object, buf is left as the handler wrote it.
int AckData4Write(const char* cmd, int ok, char* buf, size_t capacity);
int AckData4Read(const char* cmd, int ok, char* buf, size_t capacity);

// Parses the command text (len bytes). 1 when it is a command to run; 0 when it gets no answer
// (the reason is logged as the protocol says).
int DAT_CtlCenterParse(const char* buf, size_t len, DAT_CtlCenterCommand* out);

// Runs the command text in buf (len bytes, NUL-terminated, in a buffer of capacity bytes) and
// leaves the answer text in buf, or an empty string when nothing is to be answered.
void DAT_Protocol_CtlCenter(char* buf, int len, size_t capacity);

// Receive callback of the UDP 6000 listener: runs the datagram (len bytes, NUL behind them) as a
// command and answers its sender when there is an answer. Returns 1.
int DAT_Protocol4UDP_CtlCenter(MIO_UDPSingleReceiver* receiver, uint32_t client_ip,
                               uint16_t client_port, uint8_t* buf, int len);
