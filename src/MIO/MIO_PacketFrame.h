// The 0xAA 0x55 reply packets taken out of serial byte streams, and the sum-plus-0x5555
// checksum that every 0x55 0xAA / 0xAA 0x55 frame of the system carries.
//
// Byte offsets from the first byte of a packet:
//
//   offset      variant 1 (protocol != 0)   variant 0, packet number 0   variant 0, number != 0
//   0-1         0xAA 0x55                   0xAA 0x55                    0xAA 0x55
//   2 ...       12-byte header              11-byte header               11-byte header
//   12          LEN low                     packet number = 0            packet number != 0
//   13          LEN high                    checksum low                 4-byte field 13-16
//   17-18       -                           -                            LEN, little-endian
//   data        LEN bytes from 14           none                         LEN bytes from 19
//   checksum    last 2 bytes                last 2 bytes (13-14)         last 2 bytes
//   total       LEN + 16                    15                           LEN + 21
//
// Checksum: the 16-bit sum of the unsigned bytes from offset 2 up to the checksum
// (total - 4 bytes), plus 0x5555, truncated to 16 bits, stored low byte first.
//
// Threads: pure functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mio_frame {

constexpr uint8_t kStart0 = 0xAA;
constexpr uint8_t kStart1 = 0x55;
constexpr uint16_t kChecksumSeed = 0x5555;
constexpr int kChecksumFrom = 2;  // first byte the checksum covers
constexpr int kChecksumSize = 2;

// Variant 1 (protocol != 0): 12-byte header.
constexpr int kV1LenOffset = 12;
constexpr int kV1DataOffset = 14;
constexpr int kV1Overhead = 16;  // total = LEN + 16
constexpr int kV1MinLength = 16;

// Variant 0 (protocol == 0): 11-byte header ending in the packet number.
constexpr int kV0PacketNumOffset = 12;
constexpr int kV0AddressOffset = 13;  // 4-byte field, packets with a number only
constexpr int kV0LenOffset = 17;
constexpr int kV0DataOffset = 19;
constexpr int kV0Overhead = 21;      // total = LEN + 21 when the packet number is not 0
constexpr int kV0ShortLength = 15;   // total when the packet number is 0
constexpr int kV0MinLength = 15;
constexpr int kV0LenNeeded = kV0LenOffset + 2;  // bytes needed before LEN can be read

// A packet is accepted only with a total length of 1 ... kMaxPacketLength.
constexpr int kMaxPacketLength = 499;
constexpr int kPacketWorkArea = 500;

}  // namespace mio_frame

// The plain 16-bit byte sum (wrapping).
inline uint16_t MIO_ByteSum16(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}

// The system checksum of len bytes (the caller passes the bytes from offset 2 of a frame up to
// its checksum): byte sum plus 0x5555, truncated to 16 bits. 0 for a null buffer.
inline uint16_t MIO_Checksum5555(const uint8_t* data, size_t len) {
  if (!data) return 0;
  return static_cast<uint16_t>(MIO_ByteSum16(data, len) + mio_frame::kChecksumSeed);
}
