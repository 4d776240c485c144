// Millisecond clocks with a wrap-aware difference, the I/O hex dump and UTF-8 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A 32-bit millisecond tick that wraps. It runs on the monotonic clock so that setting the
// time of day never stretches or shortens a timeout.
int32_t GetTickMs();
// Elapsed ticks from stick to etick, taking etick < stick as one wrap of the counter.
int32_t GetTimeGap(int32_t stick, int32_t etick);
// Prints "A:used time:%fs" for two back-to-back clock reads; returns 0.
int CounterTime();

// Length that a UTF-8 sequence starting with byte ch claims (0 for a continuation byte).
int GetUtf8charByteNum(unsigned char ch);
// 1 when the NUL-terminated text is well formed by GetUtf8charByteNum, else 0.
int IsUtf8Format(const char* str);
// Number of characters, 0 when a byte that cannot start a character stands at a start.
int GetUtf8Length(const char* str);
// Piece count for a text length.
int GetChargeNum(int len);

class MIO_Util {
 public:
  // Milliseconds since the first call in this process (monotonic).
  static int64_t gettime_ms();
  // Hex dump of len bytes to standard output.
  static void print_array(const char* title, const uint8_t* buffer, size_t len);
  // The dump text itself, at most 10,240 bytes; rows that do not fit are left out.
  static std::string format_array(const char* title, const uint8_t* buffer, size_t len,
                                  int64_t start_ms);
};
