// What the record files under ./data hold, and a write hook that makes every save fail.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "support/FakeChassis.h"

namespace fake {

// {path: content} of every file under ./data.
inline std::map<std::string, std::string> DataFiles() {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists("./data")) return files;
  for (auto& e : std::filesystem::recursive_directory_iterator("./data"))
    if (e.is_regular_file()) files[e.path().string()] = InstallDir::Read(e.path().string());
  return files;
}

// Install with MIO_JSON_SetWriteHook(FailingWrite); while failWrites is set every write of a
// save fails as on a full medium.
inline std::atomic<bool> failWrites{false};
inline ssize_t FailingWrite(int fd, const void* buf, size_t n) {
  if (failWrites) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

}  // namespace fake
