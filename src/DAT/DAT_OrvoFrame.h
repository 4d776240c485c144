// Wire layout of the binary control frames on TCP 8200/5200: frame header, application header,
// checksum, and the completeness rule the TCP reassembly uses.
//
//   frame:  [0..17] frame header | [18 .. 18+P) payload | [18+P, 20+P) checksum (LE)
//   P (payload length) = DataLength, or for packet type 0x30 DataLength + data_explen << 16,
//   where data_explen is the first field of the application header (frame bytes 18-19).
//   application payload: [0..17] application header | ext data (AproExplen) | command data
//
// All multi-byte fields are little-endian. Header-only so that the TCP server (below the
// protocol layer) can judge frame lengths without linking the protocol code.
//
// Threads: constants and pure functions; the TCP receive threads and the frame layer use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO/MIO_Endian.h"

namespace orvo {

// Frame header (OrvoProtocol3thHead), offsets from the first byte of the frame.
inline constexpr size_t kHead0 = 0;        // 0x55 request, 0xAA reply
inline constexpr size_t kHead1 = 1;        // 0xAA request, 0x55 reply
inline constexpr size_t kAck = 2;          // acknowledge code of a reply
inline constexpr size_t kLabels = 3;
inline constexpr size_t kSourceAdd = 4;
inline constexpr size_t kDestAdd = 5;
inline constexpr size_t kDevType = 6;
inline constexpr size_t kPortAdd = 7;
inline constexpr size_t kBoardAdd = 8;     // uint16
inline constexpr size_t kCode = 10;        // 0 read, 1 write
inline constexpr size_t kPacketType = 11;  // 0x30 application layer, else register command
inline constexpr size_t kRegAddress = 12;  // uint32
inline constexpr size_t kDataLength = 16;  // uint16 (low half of P for type 0x30)
inline constexpr size_t kFrameHeadSize = 18;
inline constexpr size_t kChecksumSize = 2;
inline constexpr size_t kMinFrameSize = kFrameHeadSize + kChecksumSize;  // 20

inline constexpr uint8_t kRequestHead0 = 0x55;
inline constexpr uint8_t kRequestHead1 = 0xAA;
inline constexpr uint8_t kReplyHead0 = 0xAA;
inline constexpr uint8_t kReplyHead1 = 0x55;
inline constexpr uint8_t kCodeRead = 0;
inline constexpr uint8_t kCodeWrite = 1;
inline constexpr uint8_t kPacketTypeApp = 0x30;

// Application header, offsets from the start of the frame payload (frame byte 18).
inline constexpr size_t kAppDataExplen = 0;      // uint16, high half of P
inline constexpr size_t kAppCode = 2;            // request kind 1..4
inline constexpr size_t kAppPacketSum = 3;       // uint32, echoed
inline constexpr size_t kAppPacketSequence = 7;  // uint32, echoed
inline constexpr size_t kAppFunctionSel = 11;    // function code (sub code)
inline constexpr size_t kAppFunctionBase = 12;   // class code (base code)
inline constexpr size_t kAppArg4 = 13;
inline constexpr size_t kAppArg3 = 14;
inline constexpr size_t kAppArg2 = 15;
inline constexpr size_t kAppArg1 = 16;
inline constexpr size_t kAppExplen = 17;         // extension data length 0..255
inline constexpr size_t kAppHeadSize = 18;       // extension data follows, then command data

// Request kinds (AproCode4th).
inline constexpr uint8_t kKindReadJson = 1;
inline constexpr uint8_t kKindWriteJson = 2;
inline constexpr uint8_t kKindReadRaw = 3;
inline constexpr uint8_t kKindWriteRaw = 4;

// Every TCP connection receives into, and replies from, one buffer of this size.
inline constexpr size_t kRecvBufSize = 524322;  // 512 KiB + 34

// Total length the frame starting at p declares, from its first 20 bytes (n >= 20 needed).
// Application frames count their 32-bit payload length whatever their Code, because a read
// carries its application header and data too; register reads are 20 bytes; register writes
// count DataLength. 64-bit so that no declared length can wrap.
inline uint64_t DeclaredFrameLength(const uint8_t* p) {
  uint64_t payload = MIO_GetLe16(p + kDataLength);
  if (p[kPacketType] == kPacketTypeApp) {
    payload |= static_cast<uint64_t>(MIO_GetLe16(p + kFrameHeadSize + kAppDataExplen)) << 16;
  } else if (p[kCode] == kCodeRead) {
    payload = 0;
  }
  return payload + kMinFrameSize;
}

}  // namespace orvo
