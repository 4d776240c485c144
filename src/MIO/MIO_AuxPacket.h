// Wire format of the auxiliary-FPGA packet: one format for requests and answers on both
// channels ("spi" and "gbit"), little-endian.
//
//   offset size field
//   0      1    command: 0xFD in requests, ignored in answers
//   1      4    address (uint32)
//   5      1    code: 0 read, 1 write
//   6      2    length (uint16): data bytes of a write or an answer, bytes wanted by a read
//   8      ...  data (writes and answers only)
//
// Fixed addresses: 0x20000 the sub-card relay (a request frame is written there);
// 0x10000 and 0x20000 a relayed card response; 0x1FFF2 the card error bitmap (data bytes 0 to
// 15, bit i of byte b = slot b x 8 + i). Every other address is a register of the FPGA itself.
//
// Threads: constants and pure functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO/MIO_Endian.h"

namespace aux_packet {

inline constexpr size_t kCommandOffset = 0;
inline constexpr size_t kAddrOffset = 1;
inline constexpr size_t kCodeOffset = 5;
inline constexpr size_t kLengthOffset = 6;
inline constexpr size_t kDataOffset = 8;
inline constexpr size_t kHeadSize = 8;

inline constexpr uint8_t kCommand = 0xFD;
inline constexpr uint8_t kCodeRead = 0;
inline constexpr uint8_t kCodeWrite = 1;

inline constexpr uint32_t kAddrSubCardRelay = 0x20000;
inline constexpr uint32_t kAddrSubCardResponse = 0x10000;
inline constexpr uint32_t kAddrErrorBitmap = 0x1FFF2;
inline constexpr size_t kErrorBitmapBytes = 16;

// Writes the 8-byte head into out (room for kHeadSize bytes).
inline void PutHead(uint8_t* out, uint32_t addr, uint8_t code, uint16_t length) {
  out[kCommandOffset] = kCommand;
  MIO_PutLe32(out + kAddrOffset, addr);
  out[kCodeOffset] = code;
  MIO_PutLe16(out + kLengthOffset, length);
}

inline uint32_t GetAddr(const uint8_t* pkt) { return MIO_GetLe32(pkt + kAddrOffset); }
inline uint8_t GetCode(const uint8_t* pkt) { return pkt[kCodeOffset]; }
inline uint16_t GetLength(const uint8_t* pkt) { return MIO_GetLe16(pkt + kLengthOffset); }

}  // namespace aux_packet
