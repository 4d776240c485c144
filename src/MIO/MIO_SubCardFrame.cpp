// Builder and reader of the sub-card request and response frames.
#include "MIO/MIO_SubCardFrame.h"

#include <algorithm>
#include <cstring>

using namespace subcard_frame;

namespace {

// The length calculation and the builder both use this test, so the space reserved for the data
// head always matches what is written.
bool HasHead(const st_send_request_t& req, const st_tlv_data_head_t* head) {
  return req.n_protocol_type == PROTOCOL_TYPE_VER2 && head != nullptr && head->b_has_data_head;
}

// Bytes of the body after the version-2 body head (write data or read command).
size_t V2Payload(const st_send_request_t& req) {
  return req.n_code == kCodeWrite ? req.n_len : req.n_read_cmd_datalen;
}

}  // namespace

size_t SubCardRequestFrameLength(const st_send_request_t& req, const st_tlv_data_head_t* head) {
  if (req.n_protocol_type != PROTOCOL_TYPE_VER2) {
    // Only a write carries data in version 1; a read frame is the bare overhead even when n_len is
    // not 0.
    return kReqV1Overhead + (req.n_code == kCodeWrite ? req.n_len : 0);
  }
  return kReqV2Overhead + V2Payload(req) + (HasHead(req, head) ? kDataHeadSize : 0);
}

size_t BuildSubCardRequestFrame(const st_send_request_t& req, const st_tlv_data_head_t* head,
                                uint8_t seq, uint8_t* out, size_t cap) {
  const size_t total = SubCardRequestFrameLength(req, head);
  // Checked before the first byte is written, so a buffer that is too small stays untouched.
  if (total > cap) return 0;
  // The length field is 16 bits; a version-2 L above 65,527 cannot be described.
  const bool v2 = req.n_protocol_type == PROTOCOL_TYPE_VER2;
  const size_t L = v2 ? V2Payload(req) + (HasHead(req, head) ? kDataHeadSize : 0) : 0;
  if (v2 && L + kReqV2LengthBias > 0xFFFF) return 0;

  // Bytes that are not set below, such as bytes 4 and 5 of the version-2 body head, go out as 0
  // and are covered by the checksum.
  memset(out, 0, total);
  out[0] = kRequestMagic0;
  out[1] = kRequestMagic1;
  out[kReqSeqOffset] = seq;
  MIO_PutLe16(out + kReqModelOffset, req.n_modelid);
  out[kReqGroupOffset] = req.n_group_id;
  out[kReqSlotOffset] = req.n_slot_id;
  out[kReqFlagOffset] = req.n_flag;
  out[kReqCodeOffset] = req.n_code;
  out[kReqBlockCountOffset] = 1;
  MIO_PutLe32(out + kReqAddrOffset, req.n_addr);

  uint8_t* body = out + kReqBodyOffset;
  if (!v2) {
    // Written for reads too, although no data follows in that case.
    MIO_PutLe16(out + kReqLengthOffset, req.n_len);
    if (req.n_code == kCodeWrite && req.n_len > 0) memcpy(body, req.parr_buff, req.n_len);
  } else {
    // The header length is larger than the body head's own length by the bias: an L of 20 is
    // stored as 28 here and as 20 in the body head.
    MIO_PutLe16(out + kReqLengthOffset, static_cast<uint16_t>(L + kReqV2LengthBias));
    MIO_PutLe32(body, req.n_addr);
    MIO_PutLe16(body + 6, static_cast<uint16_t>(L));
    uint8_t* payload = body + 8;
    if (HasHead(req, head)) {
      MIO_PutLe32(payload, head->n_addr);
      MIO_PutLe16(payload + 4, head->n_len);
      // Moves past the data head so that the write data or read command lands behind it, in the
      // order L was summed.
      payload += kDataHeadSize;
    }
    const size_t n = V2Payload(req);
    // Without a buffer the payload area keeps its zeros, while the lengths still count it.
    if (n > 0 && req.parr_buff != nullptr) memcpy(payload, req.parr_buff, n);
  }
  // Has to come last, since it sums the finished bytes. It leaves out the two magic bytes and the
  // checksum itself: a 40-byte frame sums 36 bytes from offset 2.
  MIO_PutLe16(out + total - 2, Checksum(out + 2, total - 4));
  return total;
}

bool SubCardResponseView::IsWellFormed() const {
  // The size is tested before the magic bytes are read. Block lengths are not looked at here;
  // getBlock checks them as it walks.
  return mData != nullptr && mLen >= kRespMinSize && mData[0] == kResponseMagic0 &&
         mData[1] == kResponseMagic1;
}

bool SubCardResponseView::getBlock(int k, const uint8_t** data, uint16_t* len) const {
  // Blocks are numbered from 1.
  if (k < 1 || mLen < kRespMinSize) return false;
  const size_t end = mLen - 2;  // the checksum is no block data
  size_t pos = kRespBlocksOffset;
  for (int i = 1;; ++i) {
    // Each block passed on the way to block k must fit whole, head and data, before the checksum.
    // The position grows by at least a block head per round, so the walk ends even over empty
    // blocks. The outputs are set only on success.
    if (pos + kBlockHeadSize > end) return false;
    const uint16_t n = MIO_GetLe16(mData + pos + 4);
    if (pos + kBlockHeadSize + n > end) return false;
    if (i == k) {
      *data = mData + pos + kBlockHeadSize;
      *len = n;
      return true;
    }
    pos += kBlockHeadSize + n;
  }
}

int SubCardResponseView::CopyReadData(uint8_t* dest, size_t want) const {
  const uint8_t* block = nullptr;
  uint16_t n = 0;
  // -1 means there is no usable block, while 0 is a valid block without data.
  if (!getBlock(1, &block, &n)) return -1;
  if (IsVersion2()) {
    if (n < kV2ReadHeadSize) return -1;
    const size_t said = MIO_GetLe16(block + kV2ReadHeadLengthOffset);
    const size_t present = n - kV2ReadHeadSize;
    // The smallest of the three limits wins: a head that says 10 bytes, 8 present and 16 wanted
    // copies 8.
    const size_t count = std::min({said, present, want});
    if (count > 0) memcpy(dest, block + kV2ReadHeadSize, count);
    return static_cast<int>(count);
  }
  // Version 1 has no inner head, so the block is all data. With 4 bytes present and 8 wanted, 4
  // are copied and the rest of dest is left as it was.
  const size_t count = std::min<size_t>(n, want);
  if (count > 0) memcpy(dest, block, count);
  return static_cast<int>(count);
}
