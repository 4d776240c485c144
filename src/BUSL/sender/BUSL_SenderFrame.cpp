#include "BUSL/sender/BUSL_SenderFrame.h"

#include <cstring>

#include "MIO/MIO_Log.h"

int calc_checksum(uint8_t* buf, int len) {
  uint16_t sum = 0x5555;
  for (int i = 2; i < len; ++i) sum = static_cast<uint16_t>(sum + buf[i]);
  buf[len] = static_cast<uint8_t>(sum & 0xFF);
  buf[len + 1] = static_cast<uint8_t>(sum >> 8);
  return 0;
}

int combination_3th(uint8_t dev_type, uint8_t dest, uint8_t code, uint32_t reg, const uint8_t* data,
                    uint16_t length, uint8_t* buf, uint16_t board) {
  if (!buf || length > kSenderFrameMaxData || (length > 0 && !data && code == 1)) return 0;
  uint8_t head[kSenderFrameHead] = {0x55, 0xAA, 0, 0, 0xFE, dest, dev_type, 0xFF,
                                    static_cast<uint8_t>(board & 0xFF), static_cast<uint8_t>(board >> 8),
                                    code, 0,
                                    static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8),
                                    static_cast<uint8_t>(reg >> 16), static_cast<uint8_t>(reg >> 24),
                                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  std::memcpy(buf, head, sizeof head);
  int n = kSenderFrameHead;
  if (data && length > 0) {
    std::memcpy(buf + n, data, length);
    n += length;
  }
  calc_checksum(buf, n);
  return n + 2;
}

int check_print_ack(const char* text, int expected, int answer) {
  if (answer != expected) LOG_ERROR("%s ack = %d", text ? text : "", answer);
  return answer;
}
