// The request record every control command travels in, the acknowledge codes, and the
// binary frame layer that TCP 8200/5200 frames enter by.
//
// Threads: DAT_ProtocolOrvoProcess runs on the calling TCP connection's receive thread, on that
// connection's buffer and a record of its own; it keeps no state and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DAT/DAT_OrvoFrame.h"

class MIO_TCPServer;

// Acknowledge codes carried in the ACK byte of a reply.
enum ProtocalErrCode_TypeDef : uint8_t {
  ERR_F_ACKOK = 0,
  ERR_F_TIMEOUT = 1,
  ERR_F_VERIFYREQERROR = 2,      // malformed or incomplete request; failure without a code
  ERR_F_VERIFYANSERROR = 3,
  ERR_F_NOTVALIDCMD = 4,         // no handler, wrong request kind
  ERR_F_LENGTHANSERROR = 5,
  ERR_F_PROGRAMCONFIGERROR = 6,
  ERR_F_INNERERROR = 7,          // operation failed, reply could not be printed
  ERR_F_RESPONDACKERROR = 8,
  ERR_F_RESPONDERROR = 9,
  ERR_F_RESPONDINVALID = 10,
  ERR_F_DEVICEUPGRADING = 11,    // firmware gate
  ERR_F_DEVICENOTUPGRADE = 12,
  ERR_F_IDERROR = 16,            // addressed object missing, value out of range or refused
  ERR_F_OVERRUN = 17,
  ERR_F_REPEATERROR = 18,
  ERR_F_OVERWRITE = 19,
  ERR_F_OVERBUFFER = 20,
  ERR_F_DEVICEINITING = 21,      // start-up gate
  ERR_F_SUBCARD_SUMERR = 33,
  ERR_F_SUBCARD_MODELIDERR = 34,
  ERR_F_SUBCARD_SLOTIDERR = 35,
  ERR_F_DEVICE_PWOER_OFF = 49,
  ERR_F_TAKE_BUSY = 80,
};

// The 18-byte frame header, decoded (offsets in DAT_OrvoFrame.h).
struct OrvoProtocol3thHead {
  uint8_t Head0 = 0;
  uint8_t Head1 = 0;
  uint8_t ACK = 0;
  uint8_t Labels = 0;
  uint8_t SourceAdd = 0;
  uint8_t DestAdd = 0;
  uint8_t DevType = 0;
  uint8_t PortAdd = 0;
  uint16_t BoardAdd = 0;
  uint8_t Code = 0;
  uint8_t PacketType = 0;
  uint32_t RegAddress = 0;
  uint16_t DataLength = 0;
};

// The application header of a request, decoded. The scalar fields are copies of the header
// bytes (so a control-centre command, which has no binary header, fills them directly);
// apro_expdata and apro_data point into the request buffer.
struct cAppFuction {
  uint16_t data_explen = 0;
  uint8_t AproCode4th = 0;  // request kind: 1 read JSON, 2 write JSON, 3 read raw, 4 write raw
  uint32_t AproPacketSum4th = 0;
  uint32_t AproPacketSequece4th = 0;
  uint8_t AproFucntionSel4th = 0;   // function code (sub code)
  uint8_t AproFucntionBase4th = 0;  // class code (base code)
  uint8_t AproArg4 = 0;
  uint8_t AproArg3 = 0;
  uint8_t AproArg2 = 0;
  uint8_t AproArg1 = 0;  // by convention the device id
  uint8_t AproExplen = 0;
  uint8_t* apro_expdata = nullptr;
  // Request data (JSON text for kinds 1 and 2), NUL-terminated at its declared end; the
  // reply text is printed here.
  char* apro_data = nullptr;
  uint16_t OpValidLength4th = 0;  // low 16 bits of the request data length
  uint8_t IsJsonWanted = 0;
};

// One control request. Value-initialise (`DAT_ProtocolOrvo record{};`) per request.
struct DAT_ProtocolOrvo {
  OrvoProtocol3thHead Head3th;  // zero for control-centre commands
  cAppFuction App4th;
  uint8_t* Buf = nullptr;       // the receive buffer; binary replies are built in it
  uint8_t Ack = 0;              // a ProtocalErrCode_TypeDef value, 0 until something fails
  uint32_t AproDataLen = 0;     // length of the reply data at apro_data
  uint32_t AckLen = 0;          // length of the reply to send; 0 = send nothing
  uint8_t WriteAckISJson = 0;   // set by a write handler that left a JSON reply at apro_data
  // Bytes of request data at apro_data (without the NUL the producer put behind them).
  uint32_t ReqDataLen = 0;
  // Room at apro_data for the reply text, its terminating NUL included.
  uint32_t ReplyCapacity = 0;
};

// TCP receive callback of both binary listeners (server's object must be set). Returns what
// SendData returned when a reply was sent, else 1.
int DAT_ProtocolOrvoProcess(MIO_TCPServer* server, int connfd, uint8_t* buf, int len);

// Copies the frame header into head; 1 when it is a request header, 0 otherwise (logged).
int Handle3thHead(const uint8_t* buf, int len, OrvoProtocol3thHead* head);
// Writes head as the 18 header bytes at buf.
void DAT_PutHead3th(uint8_t* buf, const OrvoProtocol3thHead& head);
// Sum of len bytes plus 0x5555, modulo 2^16; 0 (logged) for a missing buffer.
uint16_t CounterChecksum(const uint8_t* buf, int len);
// Turns a processed register command into its reply frame in Buf; returns 1.
int parserReturnResponsePacket(DAT_ProtocolOrvo* record);

// Register commands (packet type other than 0x30) are run by the register-command tables,
// which install their two entry points here; until then register frames get no reply.
using DAT_RegisterCommandFn = void (*)(DAT_ProtocolOrvo* record);
void DAT_SetRegisterCommandAnalysis(DAT_RegisterCommandFn read, DAT_RegisterCommandFn write);
