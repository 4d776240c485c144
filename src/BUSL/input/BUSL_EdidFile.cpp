// EDID dump files (see BUSL_EdidFile.h).
#include "BUSL/input/BUSL_EdidFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Turns 256 EDID bytes into a readable hex dump, stores such a dump in a file and reads the text
// back into bytes. Writing and parsing share the layout constants here, so a change to the layout
// has to be made on both sides. Parsing works line by line on a bounded text and tolerates CRLF
// line ends and trailing blanks, but no missing or reordered rows.
constexpr char kHeadLine[] = "EDID BYTES:";
constexpr char kColumnLine[] = "0x   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
constexpr int kRows = 16;
constexpr int kRowBytes = 16;

// Together with the process id this gives each save its own temporary name, also when two threads
// save to one path.
std::atomic<unsigned> gTempCounter{0};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits at p (within end): the byte, or -1.
int HexByte(const char* p, const char* end) {
  if (end - p < 2) return -1;
  const int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The next line of [*p, end) without its '\n'; false at the end of the text.
bool NextLine(const char** p, const char* end, const char** line, const char** lineEnd) {
  if (*p >= end) return false;
  const char* nl = static_cast<const char*>(memchr(*p, '\n', static_cast<size_t>(end - *p)));
  *line = *p;
  *lineEnd = nl ? nl : end;
  if (*lineEnd > *line && (*lineEnd)[-1] == '\r') --*lineEnd;
  *p = nl ? nl + 1 : end;
  return true;
}

}  // namespace

std::string EdidDumpText(const uint8_t* edid) {
  std::string out;
  // Enough for the whole dump: 12 + 53 + 53 characters of header and 16 rows of 53 make 966.
  out.reserve(1024);
  out += kHeadLine;
  out += '\n';
  out += kColumnLine;
  out += '\n';
  out += "    ";
  out.append(48, '-');
  out += '\n';
  char cell[8];
  for (int r = 0; r < kRows; ++r) {
    snprintf(cell, sizeof cell, "%02X |", r);
    out += cell;
    for (int c = 0; c < kRowBytes; ++c) {
      snprintf(cell, sizeof cell, " %02X", edid[r * kRowBytes + c]);
      out += cell;
    }
    out += '\n';
  }
  return out;
}

int save_edid_file(const char* path, const uint8_t* edid) {
  if (path == nullptr || edid == nullptr || path[0] == '\0') {
    LOG_ERROR("create %s error", path ? path : "(null)");
    return -1;
  }
  const std::string text = EdidDumpText(edid);
  const char* slash = strrchr(path, '/');
  const std::string head(path, slash ? static_cast<size_t>(slash - path + 1) : 0);
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems.
  const std::string temp = head + "." + (slash ? slash + 1 : path) + "." +
                           std::to_string(getpid()) + "." + std::to_string(gTempCounter++) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG_ERROR("create %s error", path);
    return -1;
  }
  bool ok = MIO_WriteAll(fd, text.data(), text.size());
  // close stands on the left so that it also runs after a failed write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) {
    unlink(temp.c_str());
    LOG_ERROR("create %s error", path);
    return -1;
  }
  return 0;
}

bool ParseEdidDump(const char* text, size_t len, uint8_t* out) {
  if (text == nullptr || out == nullptr) return false;
  const char* p = text;
  const char* end = text + len;
  const char *line, *lineEnd;
  // The header lines are only recognised, not compared to the byte: editors change blanks.
  if (!NextLine(&p, end, &line, &lineEnd) ||
      static_cast<size_t>(lineEnd - line) < sizeof kHeadLine - 1 ||
      memcmp(line, kHeadLine, sizeof kHeadLine - 1) != 0)
    return false;
  if (!NextLine(&p, end, &line, &lineEnd) || lineEnd - line < 2 || memcmp(line, "0x", 2) != 0)
    return false;
  if (!NextLine(&p, end, &line, &lineEnd)) return false;
  // Rows are collected here first, so a bad last row cannot leave half a dump in out.
  uint8_t bytes[kEdidBytes];
  for (int r = 0; r < kRows; ++r) {
    if (!NextLine(&p, end, &line, &lineEnd)) return false;
    // The label must equal the row number, so row 10 has to start with "0A |".
    if (HexByte(line, lineEnd) != r || lineEnd - line < 4 || memcmp(line + 2, " |", 2) != 0)
      return false;
    const char* q = line + 4;
    for (int c = 0; c < kRowBytes; ++c) {
      if (q >= lineEnd || *q != ' ') return false;
      const int b = HexByte(q + 1, lineEnd);
      if (b < 0) return false;
      bytes[r * kRowBytes + c] = static_cast<uint8_t>(b);
      // Each cell is a blank and two digits, so column c starts at offset 4 + 3c.
      q += 3;
    }
    while (q < lineEnd && (*q == ' ' || *q == '\t')) ++q;
    if (q != lineEnd) return false;
  }
  memcpy(out, bytes, sizeof bytes);
  return true;
}
