// Clocks, the hex dump of the card links' debug output, and UTF-8 helpers.
#include "MIO/MIO_Util.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "MIO/MIO_Log.h"

namespace {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<int64_t> gOriginMs{-1};

constexpr size_t kDumpCapacity = 10240;

}  // namespace

int32_t GetTickMs() {
  // Truncate to 32 bits through unsigned arithmetic so the wrap is defined.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(MonotonicMs())));
}

int32_t GetTimeGap(int32_t stick, int32_t etick) {
  const uint32_t s = static_cast<uint32_t>(stick);
  const uint32_t e = static_cast<uint32_t>(etick);
  if (etick >= stick) return static_cast<int32_t>(e - s);
  return static_cast<int32_t>(e - s - 1u);
}

int CounterTime() {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double used = static_cast<double>(b.tv_sec - a.tv_sec) +
                static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  LOG_DEBUG("A:used time:%fs", used);
  return 0;
}

int GetUtf8charByteNum(unsigned char ch) {
  if (ch <= 0x7F) return 1;
  if (ch <= 0xBF) return 0;
  if (ch <= 0xDF) return 2;
  if (ch <= 0xEF) return 3;
  if (ch <= 0xF7) return 4;
  if (ch == 0xFC || ch == 0xFD) return 6;
  return 5;  // 0xF8-0xFB and 0xFE-0xFF
}

int IsUtf8Format(const char* str) {
  if (!str) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(str);
  while (*p) {
    int n = GetUtf8charByteNum(*p);
    if (n == 0) return 0;
    ++p;
    for (int i = 1; i < n; ++i, ++p) {
      if (*p == 0) return 0;  // text ends inside a sequence
      if ((*p & 0xC0) != 0x80) return 0;
    }
  }
  return 1;
}

int GetUtf8Length(const char* str) {
  if (!str) return 0;
  const size_t bytes = strlen(str);
  const auto* p = reinterpret_cast<const unsigned char*>(str);
  size_t pos = 0;
  int count = 0;
  while (pos < bytes && p[pos] && static_cast<size_t>(count) < bytes) {
    int n = GetUtf8charByteNum(p[pos]);
    if (n == 0) return 0;
    pos += static_cast<size_t>(n);
    ++count;
  }
  return count;
}

int GetChargeNum(int len) {
  if (len <= 0) return 0;
  if (len <= 70) return 1;
  if (len <= 500) return len / 67 + 1;
  return 1;
}

int64_t MIO_Util::gettime_ms() {
  const int64_t now = MonotonicMs();
  int64_t expected = -1;
  if (gOriginMs.compare_exchange_strong(expected, now)) return 0;
  return now - gOriginMs.load();
}

std::string MIO_Util::format_array(const char* title, const uint8_t* buffer, size_t len,
                                   int64_t start_ms) {
  std::string out;
  out.reserve(1024);
  char piece[128];
  snprintf(piece, sizeof piece, "%lld,%lld(s) - ", static_cast<long long>(start_ms / 1000),
           static_cast<long long>(start_ms % 1000));
  out += piece;
  out += title ? title : "";
  out += "\n    ";
  for (int col = 0; col < 16; ++col) {
    snprintf(piece, sizeof piece, " %02X ", col);
    out += piece;
    if (col != 15) out += "|";
  }
  out += "\n";
  out.append(82, '-');
  out += "\n";
  for (size_t i = 0; i < len; ++i) {
    std::string cell;
    if (i % 16 == 0) {
      snprintf(piece, sizeof piece, "%2X > ", static_cast<unsigned>(i / 16));
      cell += piece;
    }
    if (i % 16 == 15) {
      snprintf(piece, sizeof piece, "%02X    0x%02X-0x%02X\r\n", buffer[i],
               static_cast<unsigned>(i - 15), static_cast<unsigned>(i));
    } else {
      snprintf(piece, sizeof piece, "%02X | ", buffer[i]);
    }
    cell += piece;
    // Never grow past the dump's fixed capacity; a too-long dump is cut at a cell boundary.
    if (out.size() + cell.size() >= kDumpCapacity) break;
    out += cell;
  }
  return out;
}

void MIO_Util::print_array(const char* title, const uint8_t* buffer, size_t len) {
  const int64_t start = gettime_ms();
  std::string text = format_array(title, buffer, len, start);
  printf("%s -- elapse(%lld)\n", text.c_str(), static_cast<long long>(gettime_ms() - start));
}
