// Auxiliary UART request building and reply reading.
#include "MIO/MIO_AuxUartFrame.h"

#include <cstring>

namespace auxuart {

size_t BuildRequest(const Request& r, uint8_t* out, size_t cap) {
  const size_t total = RequestSize(r);
  const bool write = r.code == kCodeWrite;
  if (!out || total > cap || (write && r.len > 0 && !r.data)) return 0;
  memset(out, 0, total);
  out[0] = 0x55;
  out[1] = 0xAA;
  size_t head;
  if (r.variant == 0) {
    out[2] = r.label;
    MIO_PutLe16(out + 3, r.model_id);
    out[5] = r.group_id;
    out[6] = r.slot_id;
    out[7] = r.fpga_mcu;
    out[10] = r.code;
    out[11] = 1;  // pack_num
    MIO_PutLe32(out + 12, r.addr);
    MIO_PutLe16(out + 16, r.len);
    head = kReqV0Head;
  } else {
    out[2] = 0;  // ack
    out[3] = r.label;
    out[4] = r.code;
    out[5] = 0;  // pack_type
    out[6] = 0;  // source_addr
    out[7] = 1;  // dest_addr
    MIO_PutLe32(out + 8, r.addr);
    MIO_PutLe16(out + 12, r.len);
    head = kReqV1Head;
  }
  if (write && r.len > 0) memcpy(out + head, r.data, r.len);
  MIO_PutLe16(out + total - 2, Checksum(out + 2, total - 4));
  return total;
}

bool ParseReply(int variant, const uint8_t* p, size_t n, Reply* out) {
  if (!p || !out || n < 4 || p[0] != 0xAA || p[1] != 0x55) return false;
  Reply r;
  if (variant == 0) {
    if (n < kReplyV0NoData) return false;
    r.label = p[2];
    r.ack = p[3];
    r.code = p[11];
    if (p[12] != 0) {
      if (n < kReplyV0Head + 2) return false;
      r.has_addr = true;
      r.addr = MIO_GetLe32(p + 13);
      r.len = MIO_GetLe16(p + 17);
      if (n != kReplyV0Head + r.len + 2u) return false;
      r.data = p + kReplyV0Head;
    } else if (n != kReplyV0NoData) {
      return false;
    }
  } else {
    if (n < kReplyV1Head + 2) return false;
    r.ack = p[2];
    r.label = p[3];
    r.code = p[4];
    r.has_addr = true;
    r.addr = MIO_GetLe32(p + 8);
    r.len = MIO_GetLe16(p + 12);
    if (n != kReplyV1Head + r.len + 2u) return false;
    r.data = p + kReplyV1Head;
  }
  if (Checksum(p + 2, n - 4) != MIO_GetLe16(p + n - 2)) return false;
  *out = r;
  return true;
}

}  // namespace auxuart
