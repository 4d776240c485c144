// Source-detection debug log.
#include "BUSL/BUSL_Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Both limits are inclusive, so they must stay one below the 61 by 36 dimensions of
// source_status_old_.
constexpr int kMaxSlot = 60;
constexpr int kMaxPos = 35;
constexpr int kSwitchBytes = 100;  // 99 bytes and the NUL
constexpr size_t kLineMax = 511;

// The two switches must come first: they fill 30 + 26 = 56 bytes with their newlines, inside the
// 99 that Observe reads. The help lines contain neither phrase it searches for.
const char* const kDefaultConfig[] = {
    "source detection switch:false",
    "source detection up:false",
    "------------------------------------------------------------------",
    "whether to turn on the check switch :false is close ,true is open!",
    "whether to turn on the up switch :false is close ,true is open!",
};

}  // namespace

std::string GetData() {
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int write_to_file(const char* path, const char* text, bool append, bool stamp) {
  if (!path || !text) return -1;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
  if (fd < 0) return -1;
  std::string line = stamp ? GetData() + ":" + text : std::string(text);
  // The cut counts the time stamp and leaves room for the newline: a 600-character line becomes
  // 510 characters plus the newline, 511 bytes written.
  if (line.size() > kLineMax - 1) line.resize(kLineMax - 1);
  line += '\n';
  // A failed write is only reported on standard error; the result stays 0.
  if (!MIO_WriteAll(fd, line.data(), line.size())) perror("write error!\n");
  close(fd);
  return 0;
}

int read_file(const char* path, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  FILE* fp = path ? fopen(path, "re") : nullptr;
  if (!fp) {
    perror("FILE is NULL\n!");
    return -1;
  }
  // One byte is held back for the NUL, so a size of 100 reads at most 99 bytes. An empty file
  // gives an empty string and 0.
  const size_t n = fread(buffer, 1, static_cast<size_t>(size - 1), fp);
  buffer[n] = '\0';
  fclose(fp);
  return 0;
}

BUSL_SourceDetectionLog::BUSL_SourceDetectionLog(std::string folder) : folder_(std::move(folder)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void BUSL_SourceDetectionLog::Observe(int slot, int pos, int status) {
  std::lock_guard<std::mutex> g(lock_);
  if (!MIO_DirectoryExist(folder_.c_str())) {
    LOG_DEBUG("cmd:%s", ("mkdir -p " + folder_).c_str());
    MIO_CreateDirectory(folder_.c_str());
  }
  const std::string config = ConfigFile();
  char text[kSwitchBytes] = {};
  // The switch file is read again on every call, so an edit takes effect at the next observation.
  // When it has to be created, the current observation is dropped without being stored.
  if (access(config.c_str(), F_OK) != 0 || read_file(config.c_str(), text, sizeof text) != 0) {
    write_to_file(config.c_str(), kDefaultConfig[0], false, false);
    for (size_t i = 1; i < sizeof kDefaultConfig / sizeof kDefaultConfig[0]; ++i)
      write_to_file(config.c_str(), kDefaultConfig[i], true, false);
    return;
  }
  // Must come before the table is indexed below.
  if (slot < 0 || slot > kMaxSlot || pos < 0 || pos > kMaxPos) {
    LOG_ERROR("slot is %d,pos is %d;", slot, pos);
    return;
  }
  unsigned char& old = source_status_old_[slot][pos];
  // With the switch off the state is still tracked, so turning it on later does not log a change
  // that happened before.
  if (!strstr(text, "source detection switch:true")) {
    old = static_cast<unsigned char>(status);
    return;
  }
  const std::string events = EventFile();
  if (power_up_) {
    write_to_file(events.c_str(), "------------power up first write-----------", true, false);
    power_up_ = false;
  }
  if (static_cast<unsigned char>(status) == old) return;
  // Stored before the filters below, so an unlogged change still counts as seen: with "up" off, 0
  // to 1 writes nothing, but the following 1 to 0 writes "down".
  old = static_cast<unsigned char>(status);
  static const char* const kWord[] = {"down", "up", "warning"};
  // Keeps the index into kWord within its three entries.
  if (status < 0 || status > 2) return;
  // "down" needs only the main switch; "up" and "warning" need the second one too.
  if (status != 0 && !strstr(text, "source detection up:true")) return;
  char line[64];
  snprintf(line, sizeof line, "slot%02d-%02d %s", slot, pos, kWord[status]);
  write_to_file(events.c_str(), line, true, true);
}

// All callers share one log object, built on the first call, so its lock_ orders them.
void debug_source_Detection(int slot, int pos, int status) {
  static BUSL_SourceDetectionLog log;
  log.Observe(slot, pos, status);
}
