// Debug record utility: counts command codes by response-time bucket and appends the
// statistics to a text file; plus a formatted line append to any file.
//
// The statistics live for the process behind one mutex; any thread may record or save.
#pragma once

// Time buckets in milliseconds; a duration falls into the largest bucket not above it.
constexpr int MIO_RECORD_BUCKETS[] = {1, 5, 10, 20, 50, 100, 500, 1000, 2000, 5000, 10000, 20000};

// Counts code "0x%02x%02x" (baseCode, subCode) in the duration's bucket of the read map
// (flag 1 or 3) or the write map (any other flag).
void processRecord(int ms, int baseCode, int subCode, int flag);
// Appends one line per map to the statistics file (default /tmp/log_statistic.txt, resolved
// through the platform paths): "222 Read -- : Up5:[0x0102(2),],..." and the same for "Write".
// The file is created private to the daemon's user and never written through a link.
// 1 when both lines were written.
int saveRecordToFile();
// Formats the message (any length) and appends it with a line feed to fileName; 1 on success.
int printf_to_file(const char* fileName, const char* cmd, ...) __attribute__((format(printf, 2, 3)));
