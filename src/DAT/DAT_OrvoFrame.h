// Wire layout of the binary control frames on TCP 8200/5200: frame header, application header,
// checksum, and the completeness rule the TCP reassembly uses.
//
//   frame:  [0..17] frame header | [18 .. 18+P) payload | [18+P, 20+P) checksum (LE)
//   P (payload length) = DataLength, or for packet type 0x30 DataLength + data_explen << 16,
//   where data_explen is the first field of the application header (frame bytes 18-19).
//   application payload: [0..17] application header | ext data (AproExplen) | command data
//
// All multi-byte fields are little-endian. The TCP server is handed kTcpFrameRule when it is
// made, so that it splits the stream into these frames without knowing them.
//
// Threads: constants and pure functions; the TCP receive threads and the frame layer use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_FrameRule.h"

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

// Classifies the bytes held at buf: 4 = not a frame start (first bytes are not 0x55 0xAA),
// 2 = frame incomplete, 3 = a complete frame is held, 5 = the frame declares more bytes than
// capacity (it can never complete). A frame's length is its declared length, also for
// application-layer reads; an application frame whose low length half is 0 or 1 and whose
// high half would make it too long for the buffer is a bare header, DataLength + 20 bytes.
// frameLen, when given, receives the length for 3 and 5.
inline int MIO_CheckPackLength(const uint8_t* buf, size_t recvlen_total,
                               size_t capacity = orvo::kRecvBufSize, uint64_t* frameLen = nullptr) {
  if (recvlen_total == 0) return 2;
  if (buf[orvo::kHead0] != orvo::kRequestHead0) return 4;
  if (recvlen_total < 2) return 2;
  if (buf[orvo::kHead1] != orvo::kRequestHead1) return 4;
  if (recvlen_total < orvo::kMinFrameSize) return 2;
  uint64_t need = orvo::DeclaredFrameLength(buf);
  const uint16_t low = MIO_GetLe16(buf + orvo::kDataLength);
  if (need > capacity && buf[orvo::kPacketType] == orvo::kPacketTypeApp && low < 2) {
    // With fewer than two payload bytes the "high half" at bytes 18-19 is the frame's own
    // checksum (a bare header), not a length: no valid frame declares that much. Taken as
    // the short frame it is, it reaches the frame layer, which refuses it, and the stream
    // stays in step instead of skipping a gigabyte of what the client sends next.
    need = low + orvo::kMinFrameSize;
  }
  if (frameLen) *frameLen = need;
  if (need > capacity) return 5;
  return recvlen_total >= need ? 3 : 2;
}

namespace orvo {
// The rule the TCP server splits control-port streams by.
inline constexpr MIO_FrameRule kTcpFrameRule{&MIO_CheckPackLength, kRecvBufSize};
}  // namespace orvo
