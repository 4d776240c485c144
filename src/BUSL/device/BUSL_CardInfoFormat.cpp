// Bounded readers of the card blocks: texts and the interrupt record.
#include "BUSL/device/BUSL_CardInfoFormat.h"

#include <cstdio>
#include <cstring>

void BUSL_CopyCardText(char* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = static_cast<char>(src[i]);
  dst[i] = '\0';
}

bool BUSL_ParseRemark(SubCard_Version_t& entry, const uint8_t* block, size_t len,
                      size_t fileTypeLowAt) {
  if (block == nullptr || len < kRemarkBriefAt + kRemarkBriefLen || fileTypeLowAt >= len)
    return false;
  entry.file_type = static_cast<uint16_t>((block[1] << 8) | block[fileTypeLowAt]);
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d.%d", block[kRemarkVersionAt], block[kRemarkVersionAt + 1],
           block[kRemarkVersionAt + 2], block[kRemarkVersionAt + 3]);
  // The field keeps 8 characters, as the card's own version field does.
  memset(entry.version, 0, sizeof entry.version);
  memcpy(entry.version, text, strnlen(text, sizeof entry.version - 1));
  BUSL_CopyCardText(entry.brief, block + kRemarkBriefAt, kRemarkBriefLen);
  return true;
}

int BUSL_ParseWorkStatus(const uint8_t* data, size_t len, uint8_t* status) {
  if (data == nullptr || len < 1 || data[0] == 0) return 0;
  const unsigned count = data[0];
  size_t at = 1;
  for (unsigned e = 0; e < count; ++e) {
    if (at + 3 > len) return 0;
    const uint8_t type = data[at];
    const size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (length > len - at) return 0;  // an entry longer than what arrived ends the walk
    if (type == 0) {
      if (length < 1) return 0;
      if (status) *status = data[at];
      return 1;
    }
    at += length;
  }
  return 0;
}
