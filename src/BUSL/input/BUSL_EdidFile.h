// EDID files: the text dump the inputs' import and export and the outputs' EDID read use.
//
// Dump layout, each line ending in '\n': "EDID BYTES:", the column header
// "0x   00 01 ... 0F", four blanks and 48 '-', then sixteen rows "%02X |" followed by
// " %02X" for each of the row's 16 bytes (upper-case hex). Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kEdidBytes = 256;

// What an EDID export hands to a client, and what an import names (513 bytes in memory).
struct EDID_File_Info {
  char name[256] = {};  // a file path
  char data[256] = {};
  char hash = 0;
};

// The dump of `edid` (kEdidBytes bytes).
std::string EdidDumpText(const uint8_t* edid);

// Writes the dump of `edid` to `path`: a new file beside it, then renamed over the name, so a
// link planted under the name is replaced, never followed. 0 on success; -1 when the file
// cannot be written ("create %s error").
int save_edid_file(const char* path, const uint8_t* edid);

// Reads the 256 bytes of a dump text (len bytes, need not end in NUL) into out. False when the
// header or one of the sixteen rows is missing or malformed; out is then left as it was.
bool ParseEdidDump(const char* text, size_t len, uint8_t* out);
