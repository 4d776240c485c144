// Compact printing into a caller's fixed buffer, for protocol replies.
// Threads: no state of its own; any thread, on a tree and buffer the caller owns.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>

#include "MIO/MIO_JSON.h"

using DAT_JsonPtr = MIO_JSONPtr;

// Prints `item` compact into `buf` of `capacity` bytes, the terminating NUL included. Returns the
// text's length, or -1 (buffer untouched) when the text and its NUL do not fit or printing
// failed. The library's own preallocated print wants a few bytes of slack beyond the text, so
// the exact capacity is honoured here instead.
inline long DAT_PrintJsonInto(const cJSON* item, char* buf, size_t capacity) {
  if (item == nullptr || buf == nullptr || capacity == 0) return -1;
  char* text = cJSON_PrintUnformatted(item);
  if (text == nullptr) return -1;
  size_t len = std::strlen(text);
  long result = -1;
  if (len + 1 <= capacity) {
    std::memcpy(buf, text, len + 1);
    result = static_cast<long>(len);
  }
  cJSON_free(text);
  return result;
}
