// Wire format of the auxiliary UART: requests to the microcontrollers behind the UART
// multiplexer and their replies, in the two framing variants.
//
// Request, variant 1 (the former protocol), 16 bytes + write data:
//   0-1  0x55 0xAA
//   2    ack: 0
//   3    label
//   4    code: 1 write, 0 read
//   5    pack_type: 0
//   6    source_addr: 0
//   7    dest_addr: 1
//   8-11 register address, LE
//   12-13 length, LE: data to write, or to read
//   14.. data (write only)
//   last 2 checksum
// Request, variant 0 (the current protocol), 20 bytes + write data:
//   0-1  0x55 0xAA
//   2    label
//   3-4  model id, LE
//   5    group id
//   6    slot id
//   7    fpga_mcu: 0 FPGA, 1 MCU
//   8-9  reserved: 0
//   10   code: 1 write, 0 read
//   11   pack_num: 1
//   12-15 register address, LE
//   16-17 length, LE
//   18.. data (write only)
//   last 2 checksum
// Reply, variant 1, LEN + 16 bytes:
//   0-1 0xAA 0x55 | 2 ack | 3 label | 4 code | 5 pack_type | 6 source | 7 dest |
//   8-11 register address | 12-13 LEN | 14.. LEN data | checksum
// Reply, variant 0, 15 bytes when pack_num is 0, else LEN + 21:
//   0-1 0xAA 0x55 | 2 label | 3 ack | 4-5 model id | 6 group | 7 slot | 8 fpga_mcu |
//   9-10 reserved | 11 code | 12 pack_num | [13-16 register address | 17-18 LEN | 19.. data] |
//   checksum
// Checksum: the 16-bit sum of the bytes from offset 2 up to the checksum, plus 0x5555, stored
// low byte first.
//
// Threads: pure functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_PacketFrame.h"

namespace auxuart {

inline constexpr size_t kReqV1Head = 14;
inline constexpr size_t kReqV0Head = 18;
inline constexpr size_t kReplyV1Head = 14;
inline constexpr size_t kReplyV0Head = 19;
inline constexpr size_t kReplyV0NoData = 15;
inline constexpr size_t kRequestBufSize = 1500;
inline constexpr size_t kReplyBufSize = 1000;
// The reassembly accepts packets below 500 bytes only.
inline constexpr size_t kMaxReply = mio_frame::kMaxPacketLength;
inline constexpr uint8_t kCodeRead = 0;
inline constexpr uint8_t kCodeWrite = 1;

// The system checksum over len bytes.
inline uint16_t Checksum(const uint8_t* p, size_t len) { return MIO_Checksum5555(p, len); }

struct Request {
  int variant;  // 0 current, else former
  uint8_t label;
  uint8_t code;  // kCodeWrite or kCodeRead
  uint16_t model_id;
  uint8_t group_id;
  uint8_t slot_id;
  uint8_t fpga_mcu;
  uint32_t addr;
  uint16_t len;          // data to write, or to read
  const uint8_t* data;   // write data (len bytes); null for a read
};

// Total size of the request frame.
inline size_t RequestSize(const Request& r) {
  const size_t head = r.variant == 0 ? kReqV0Head : kReqV1Head;
  return head + (r.code == kCodeWrite ? r.len : 0) + 2;
}

// Builds the frame into out; returns its size, or 0 when it does not fit cap.
size_t BuildRequest(const Request& r, uint8_t* out, size_t cap);

// A checksum-verified reply packet (starting 0xAA 0x55) read in its variant.
struct Reply {
  uint8_t ack = 0;
  uint8_t label = 0;
  uint8_t code = 0;
  bool has_addr = false;  // variant 1 always; variant 0 when pack_num is not 0
  uint32_t addr = 0;
  uint16_t len = 0;              // LEN of the reply
  const uint8_t* data = nullptr; // LEN bytes inside the packet
};

// Reads a packet of n bytes; false when it is too short for its variant, its length field
// disagrees with n, or its checksum is wrong.
bool ParseReply(int variant, const uint8_t* p, size_t n, Reply* out);

// The label byte of a reply packet of at least 4 bytes.
inline uint8_t ReplyLabel(int variant, const uint8_t* p) { return variant == 0 ? p[2] : p[3]; }

}  // namespace auxuart
