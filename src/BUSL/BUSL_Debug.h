// Source-detection debug log: a technician's switch file turns on a time-stamped record of
// every change of a card's signal or link state, to chase intermittent sources.
//
// Files, in ./log/debug/: "config" (the switch file, created with its defaults when missing;
// only its first 99 bytes count) and "source-detection.txt" (appended to).
//
// Threads: debug_source_Detection is called by the slot poll thread and by the threads that
// read input signals; one mutex held for the whole call keeps the comparison with the last
// state, its update and the line written for it together.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// The last state of every slot (0-60) and position (0-35) and the first-write flag, over one
// folder. The daemon uses one for ./log/debug/; tests make their own.
class BUSL_SourceDetectionLog {
 public:
  explicit BUSL_SourceDetectionLog(std::string folder = "./log/debug/");

  // Records one observed state: 0 down, 1 up, 2 warning.
  void Observe(int slot, int pos, int status);

  std::string ConfigFile() const { return folder_ + "config"; }
  std::string EventFile() const { return folder_ + "source-detection.txt"; }

 private:
  std::mutex lock_;
  std::string folder_;
  unsigned char source_status_old_[61][36] = {};
  bool power_up_ = true;
};

void debug_source_Detection(int slot, int pos, int status);

// Opens or creates the file (mode 0644); with append writes at its end, otherwise at its start
// over the old content without shortening the file. With stamp the line is the time text, a
// colon and the text; at most 511 characters in all and a newline. 0, or -1 when the file
// cannot be opened.
int write_to_file(const char* path, const char* text, bool append, bool stamp);
// Reads at most size - 1 bytes, NUL-terminated. 0, or -1 for a missing buffer, a size of 0 or
// less, or a file that cannot be opened.
int read_file(const char* path, char* buffer, int size);
// Local time as "%04d-%02d-%02d %02d-%02d-%02d".
std::string GetData();
