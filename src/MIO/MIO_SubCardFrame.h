// Wire formats of the sub-card request and response frames (little-endian), their builder,
// reader and checksum.
//
// A request frame is the data of an auxiliary-FPGA write to address 0x20000; the FPGA relays
// it to one card, the members of a slot group, or all cards. Each addressed card answers with
// a response frame, relayed back as the data of a packet addressed 0x10000 or 0x20000.
//
// Request frame
//   offset size field
//   0      2    0x55 0xAA
//   2      1    sequence of the channel
//   3      2    model id
//   5      1    group id (0 one card, 1 ... 254 slot group, 255 all cards)
//   6      1    slot id
//   7      1    flag: 0 FPGA, 1 MCU
//   8      2    0
//   10     1    code: 1 write, 0 read
//   11     1    block count: 1
//   12     4    register address
//   16     2    length: version 1 the data length (write) or the bytes wanted (read);
//                       version 2 L + 8
//   18     ...  body
//   last   2    checksum
// Version 1 body: the write data; a read has none. Frame 20 + data bytes.
// Version 2 body, L = data (write) or read-command (read) length, + 6 with a data head:
//   18     4    register address again
//   22     2    0
//   24     2    L
//   26     4    data-head address   (data head only; the address at 12 and 18 is the marker)
//   30     2    data-head length    (data head only)
//   26/32  ...  write data or read command
// Frame L + 28.
//
// Response frame (n bytes)
//   0      2    0xAA 0x55
//   2      1    sequence of the request answered
//   3      1    acknowledge, 0 = success
//   4      2    model id
//   6      1    -
//   7      1    slot id of the answering card
//   8      1    -
//   9      2    reserved word: 0x005A marks a version-2 card
//   11     1    code: 0 answers a read
//   12     1    block count
//   13     ...  blocks: address uint32, length uint16, that many data bytes
//   n - 2  2    checksum
// A version-2 card wraps read data in an 8-byte head inside block 1: address uint32, 2 bytes,
// length uint16 (block data offset 6), then the data.
//
// Checksum of both: the 16-bit sum of the bytes from offset 2 up to the checksum, plus
// 0x5555, stored low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO/MIO_Endian.h"
#include "MIO/MIO_PacketFrame.h"
#include "MIO/MIO_SubCardRequest.h"

namespace subcard_frame {

inline constexpr uint8_t kRequestMagic0 = 0x55;
inline constexpr uint8_t kRequestMagic1 = 0xAA;
inline constexpr size_t kReqSeqOffset = 2;
inline constexpr size_t kReqModelOffset = 3;
inline constexpr size_t kReqGroupOffset = 5;
inline constexpr size_t kReqSlotOffset = 6;
inline constexpr size_t kReqFlagOffset = 7;
inline constexpr size_t kReqCodeOffset = 10;
inline constexpr size_t kReqBlockCountOffset = 11;
inline constexpr size_t kReqAddrOffset = 12;
inline constexpr size_t kReqLengthOffset = 16;
inline constexpr size_t kReqBodyOffset = 18;
inline constexpr size_t kReqV1Overhead = 20;   // head + checksum
inline constexpr size_t kReqV2Overhead = 28;   // head + version-2 body head + checksum
inline constexpr size_t kReqV2LengthBias = 8;  // length field = L + 8
inline constexpr size_t kDataHeadSize = 6;
inline constexpr uint8_t kCodeRead = 0;
inline constexpr uint8_t kCodeWrite = 1;

inline constexpr uint8_t kResponseMagic0 = 0xAA;
inline constexpr uint8_t kResponseMagic1 = 0x55;
inline constexpr size_t kRespSeqOffset = 2;
inline constexpr size_t kRespAckOffset = 3;
inline constexpr size_t kRespModelOffset = 4;
inline constexpr size_t kRespSlotOffset = 7;
inline constexpr size_t kRespRsvOffset = 9;
inline constexpr size_t kRespCodeOffset = 11;
inline constexpr size_t kRespBlockCountOffset = 12;
inline constexpr size_t kRespBlocksOffset = 13;
inline constexpr size_t kRespMinSize = 15;  // head and checksum, no block
inline constexpr size_t kBlockHeadSize = 6;
inline constexpr size_t kV2ReadHeadSize = 8;
inline constexpr size_t kV2ReadHeadLengthOffset = 6;
inline constexpr uint16_t kRsvVersion2 = 0x005A;

// The system checksum over len bytes (the bytes from offset 2 up to the checksum).
inline uint16_t Checksum(const uint8_t* p, size_t len) { return MIO_Checksum5555(p, len); }

}  // namespace subcard_frame

// One frame to send (built per request by the channel).
struct st_send_request_t {
  uint16_t n_modelid;
  uint8_t n_group_id;
  uint8_t n_slot_id;
  uint8_t n_flag;
  uint8_t n_code;  // 1 write, 0 read
  uint32_t n_addr;
  const uint8_t* parr_buff;  // write data, or the version-2 read command
  uint16_t n_len;
  uint16_t n_read_cmd_datalen;
  int n_protocol_type;
};

// Length of the frame for req (head may be null): never overflows, so it can be checked
// against the room of a packet before anything is built.
size_t SubCardRequestFrameLength(const st_send_request_t& req, const st_tlv_data_head_t* head);

// Builds the frame with sequence seq into out. Returns its length, or 0 (out untouched)
// when it needs more than cap bytes.
size_t BuildSubCardRequestFrame(const st_send_request_t& req, const st_tlv_data_head_t* head,
                                uint8_t seq, uint8_t* out, size_t cap);

// Read-only view of a received response frame; every accessor stays inside the n bytes.
// The bytes must outlive the view.
class SubCardResponseView {
 public:
  SubCardResponseView(const uint8_t* data, size_t n) : mData(data), mLen(n) {}

  // At least a head and a checksum, and it starts 0xAA 0x55.
  bool IsWellFormed() const;
  const uint8_t* data() const { return mData; }
  size_t length() const { return mLen; }
  uint16_t getHeader() const { return MIO_GetLe16(mData); }
  uint8_t getPkgSeq() const { return mData[subcard_frame::kRespSeqOffset]; }
  uint8_t getAck() const { return mData[subcard_frame::kRespAckOffset]; }
  uint16_t getModelId() const { return MIO_GetLe16(mData + subcard_frame::kRespModelOffset); }
  uint8_t getSlotID() const { return mData[subcard_frame::kRespSlotOffset]; }
  uint16_t get_rsv() const { return MIO_GetLe16(mData + subcard_frame::kRespRsvOffset); }
  uint8_t getCode() const { return mData[subcard_frame::kRespCodeOffset]; }
  uint16_t getChecksum() const { return MIO_GetLe16(mData + mLen - 2); }
  uint16_t calculSum() const { return subcard_frame::Checksum(mData + 2, mLen - 4); }
  bool IsVersion2() const { return get_rsv() == subcard_frame::kRsvVersion2; }

  // Block k (1 = first): its data and length. False when the frame has no such block or the
  // block runs past the checksum.
  bool getBlock(int k, const uint8_t** data, uint16_t* len) const;

  // Copies the read data of block 1 to dest, at most want bytes: for a version-2 card the
  // data after its 8-byte head (as many as the head says), else the whole block. Returns the
  // bytes copied, or -1 when block 1 (or its version-2 head) is malformed.
  int CopyReadData(uint8_t* dest, size_t want) const;

 private:
  const uint8_t* mData;
  size_t mLen;
};
