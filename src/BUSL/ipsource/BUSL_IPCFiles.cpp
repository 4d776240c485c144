// Files of the IP sources: private folders and records, ids in folder names.
#include "BUSL/ipsource/BUSL_IPCFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

bool BUSL_IPCMakePrivateDir(const std::string& dir) {
  if (dir.empty()) return false;
  std::string level;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    level = dir.substr(0, pos);
    if (level.empty() || level == "." || level == "..") continue;
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 0777) == 0700 || chmod(dir.c_str(), 0700) == 0;
}

namespace {
bool MakeFilePrivate(const std::string& file) { return chmod(file.c_str(), 0600) == 0; }

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}
}  // namespace

bool BUSL_IPCSaveRecord(const DAT_DataClass* data) {
  if (!data || data->dataFileName.empty()) return false;
  // The folder goes first, so that no save creates it world-readable.
  if (!BUSL_IPCMakePrivateDir(FolderOf(data->dataFileName))) return false;
  return data->Save() && MakeFilePrivate(data->dataFileName);
}

bool BUSL_IPCWriteJson(const std::string& file, const MIO_JSON* json) {
  if (!json || !BUSL_IPCMakePrivateDir(FolderOf(file))) return false;
  return MIO_JSON_ToFile(file.c_str(), json) == 1 && MakeFilePrivate(file);
}

bool BUSL_IPCRemoveTree(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return false;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return !ec;
}

int BUSL_IPCNameId(const std::string& name, const std::string& word, const std::string& ext,
                   int maxId) {
  if (name.size() <= word.size() + ext.size() || name.compare(0, word.size(), word) != 0 ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return -1;
  const std::string digits = name.substr(word.size(), name.size() - word.size() - ext.size());
  if (digits.empty() || digits.size() > 6) return -1;
  long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= maxId ? static_cast<int>(v) : -1;
}

std::vector<std::string> BUSL_IPCListDir(const std::string& dir, bool directories) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    const std::string full = dir + "/" + e->d_name;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (directories ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}
