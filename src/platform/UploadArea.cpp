// The upload area: which client-named files may be read.
#include "platform/UploadArea.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"

namespace platform {

namespace {

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return path;
  return buf;
}

bool Inside(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0 &&
         file[folder.size()] == '/';
}

bool HasDotDot(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> UploadFolders() {
  std::vector<std::string> out;
  std::string setting = Path("uploadArea", "");
  if (setting.empty()) {
    for (const char* d : {"/tmp", "/mnt/usb1", "/mnt/usb2"}) out.push_back(Canonical(Path(d)));
    return out;
  }
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(':', start);
    if (end == std::string::npos) end = setting.size();
    std::string folder = setting.substr(start, end - start);
    if (!folder.empty()) out.push_back(Canonical(Path(folder)));
    start = end + 1;
  }
  return out;
}

int OpenUploadFile(const std::string& name, std::string* canonical, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return -1;
  };
  if (name.empty() || name.size() >= PATH_MAX) return refuse("empty or too long name");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return refuse("control character in name");
  if (HasDotDot(name)) return refuse("\"..\" in name");

  // The last component must not be a link; O_NOFOLLOW makes the open itself refuse one, so a
  // name swapped for a link after the check cannot be followed either.
  int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(errno == ELOOP ? "symbolic link" : "cannot open");
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refuse("not a regular file");
  }
  char buf[PATH_MAX];
  if (!realpath(name.c_str(), buf)) {
    close(fd);
    return refuse("cannot resolve");
  }
  // The resolved name must still be the file we opened (no swap between open and resolve).
  struct stat st2{};
  if (stat(buf, &st2) != 0 || st2.st_dev != st.st_dev || st2.st_ino != st.st_ino) {
    close(fd);
    return refuse("file changed while checked");
  }
  std::string path = buf;
  for (const auto& folder : UploadFolders()) {
    if (Inside(path, folder)) {
      if (canonical) *canonical = path;
      return fd;
    }
  }
  close(fd);
  return refuse("outside the upload area");
}

}  // namespace platform
