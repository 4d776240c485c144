// Response-time statistics of command codes and line appends to files.
#include "MIO/MIO_DebugRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "MIO/MIO_File.h"
#include "platform/Platform.h"

namespace {

using CodeCounts = std::map<std::string, int>;
using BucketMap = std::map<int, CodeCounts>;

std::mutex gRecordLock;
BucketMap gReadMap;   // guarded by gRecordLock
BucketMap gWriteMap;  // guarded by gRecordLock

int Bucket(int ms) {
  int bucket = MIO_RECORD_BUCKETS[0];
  for (int b : MIO_RECORD_BUCKETS) {
    if (ms >= b) bucket = b;
  }
  return bucket;
}

std::string Line(const char* title, const BucketMap& map) {
  std::string text = "222 ";
  text += title;
  for (const auto& [bucket, codes] : map) {
    text += "Up" + std::to_string(bucket) + ":[";
    for (const auto& [code, count] : codes) text += code + "(" + std::to_string(count) + "),";
    text += "],";
  }
  text += "\n";
  return text;
}

}  // namespace

void processRecord(int ms, int baseCode, int subCode, int flag) {
  char code[32];
  snprintf(code, sizeof code, "0x%02x%02x", baseCode, subCode);
  std::lock_guard<std::mutex> guard(gRecordLock);
  BucketMap& map = (flag == 1 || flag == 3) ? gReadMap : gWriteMap;
  ++map[Bucket(ms)][code];
}

int saveRecordToFile() {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(gRecordLock);
    text = Line("Read -- : ", gReadMap) + Line("Write -- : ", gWriteMap);
  }
  // A fixed name below /tmp: refuse to follow a link planted there, keep the file private.
  std::string path = platform::Path("/tmp/log_statistic.txt");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  bool ok = MIO_WriteAll(fd, text.data(), text.size());
  ok = close(fd) == 0 && ok;
  return ok ? 1 : 0;
}

int printf_to_file(const char* fileName, const char* cmd, ...) {
  if (!fileName || !cmd) return 0;
  va_list ap;
  va_start(ap, cmd);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, cmd, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), cmd, ap);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  if (n < 0) return 0;
  text += '\n';
  int fd = open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool ok = MIO_WriteAll(fd, text.data(), text.size());  // one write keeps concurrent lines whole
  ok = close(fd) == 0 && ok;
  return ok ? 1 : 0;
}
