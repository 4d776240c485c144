// File and directory functions over plain file-system calls.
#include "MIO/MIO_File.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MIO/MIO_Log.h"

namespace {

// Deep trees are refused rather than exhausting descriptors; record folders are shallow.
constexpr int kMaxDepth = 64;

bool CopyOut(const std::string& text, char* out, size_t capacity) {
  if (text.size() >= capacity) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// "", "/", ".", "./", "//.", ... and any path with a ".." component.
bool IsProtectedSpelling(const char* path) {
  if (!path || !*path) return true;
  if (strspn(path, "/.") == strlen(path)) return true;
  const char* p = path;
  while (*p) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!slash) break;
    p = slash + 1;
  }
  return false;
}

std::string RealPath(const char* path) {
  char buf[PATH_MAX];
  return realpath(path, buf) ? std::string(buf) : std::string();
}

// The root, the working directory, or a folder that holds the working directory.
bool IsProtectedLocation(const char* path) {
  std::string real = RealPath(path);
  if (real.empty()) return false;
  if (real == "/") return true;
  std::string cwd = RealPath(".");
  if (cwd.empty()) return false;
  return cwd == real || cwd.compare(0, real.size() + 1, real + "/") == 0;
}

void PrintRefusal(const char* dir) {
  LOG_ERROR("Can not delete root directory   dir=%s  !!!", dir ? dir : "");
}

// Names in the directory open at fd, without "." and "..". Takes the descriptor.
bool ReadNames(int fd, std::vector<std::string>& names) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  while (dirent* e = readdir(d)) {
    if (is_special_dir(e->d_name)) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

bool RemoveAt(int dirfd, const char* name, int depth);

// Empties the directory open at fd (taking the descriptor); true when all entries went.
bool RemoveContents(int fd, int depth) {
  int keep = dup(fd);  // fdopendir takes fd; the removals need one of their own
  std::vector<std::string> names;
  bool ok = ReadNames(fd, names);
  if (keep < 0) return false;
  for (const std::string& n : names) ok = RemoveAt(keep, n.c_str(), depth + 1) && ok;
  close(keep);
  return ok;
}

// Removes one entry below dirfd without ever following a symbolic link.
bool RemoveAt(int dirfd, const char* name, int depth) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
  if (depth > kMaxDepth) return false;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = RemoveContents(fd, depth);
  if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  return ok;
}

// Sorted names of the entries of dirname that are (want_dirs) or are not directories.
int ListEntries(const char* dirname, ZListClass* zlist, bool want_dirs) {
  if (!dirname || !zlist) return 0;
  int fd = open(dirname, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    LOG_ERROR("scandir: %s: %s", dirname, strerror(errno));
    if (fd >= 0) close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    // Dot names are never records: this also hides the temporary files of atomic saves.
    if (e->d_name[0] == '.') continue;
    bool isdir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isdir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isdir == want_dirs) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  int appended = 0;
  for (const std::string& n : names) {
    if (n.size() >= static_cast<size_t>(MIO_FILE_PATH_LEN)) continue;
    auto* text = static_cast<char*>(ZNodeContentAlloc(MIO_FILE_PATH_LEN));
    memcpy(text, n.c_str(), n.size() + 1);
    if (zlist->AppendNode(ZNodeClassCreateSimple(text, DisposeCharPtr))) ++appended;
  }
  return appended;
}

std::string ParentOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

template <class Exists>
int UnusedName(const char* front, const char* ext, char* out, Exists exists) {
  if (!front || !ext || !out) {
    LOG_ERROR("NULL");
    return -1;
  }
  char name[MIO_FILE_PATH_LEN];
  for (int n = 0; n < 1000; ++n) {
    int len = snprintf(name, sizeof name, "%s%d%s", front, n, ext);
    if (len < 0 || len >= static_cast<int>(sizeof name)) return -1;
    if (!exists(name)) {
      memcpy(out, name, static_cast<size_t>(len) + 1);
      return n;
    }
  }
  return -1;
}

}  // namespace

bool MIO_WriteAll(int fd, const void* data, size_t n, MIO_WriteFn writer) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = writer ? writer(fd, p, n) : write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool MIO_FileExist(const char* filename) {
  struct stat st;
  return filename && lstat(filename, &st) == 0;
}

bool MIO_DirectoryExist(const char* dirname) {
  if (!dirname) return false;
  DIR* d = opendir(dirname);
  if (!d) return false;
  closedir(d);
  return true;
}

bool is_dir(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_special_dir(const char* path) {
  return path && (strcmp(path, ".") == 0 || strcmp(path, "..") == 0);
}

int64_t MIO_GetFileSize(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool MIO_IsProtectedPath(const char* path) {
  return IsProtectedSpelling(path) || IsProtectedLocation(path);
}

bool MIO_GetDirname(const char* path, char* dirname) {
  if (!path || !dirname) return false;
  const char* slash = strrchr(path, '/');
  std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : path;
  return CopyOut(dir, dirname, MIO_FILE_PATH_LEN);
}

bool MIO_GetFilename(const char* path, char* filename) {
  if (!path || !filename) return false;
  const char* slash = strrchr(path, '/');
  if (!slash) return false;
  return CopyOut(slash + 1, filename, MIO_FILE_PATH_LEN);
}

bool get_file_path(const char* path, const char* file_name, char* file_path) {
  if (!path || !file_name || !file_path) return false;
  std::string p = path;
  if (p.empty() || p.back() != '/') p += '/';
  p += file_name;
  return CopyOut(p, file_path, MIO_FILE_PATH_LEN);
}

int MIO_GetUnusedFilename(const char* front, const char* ext, char* filename) {
  return UnusedName(front, ext, filename, MIO_FileExist);
}

int MIO_GetUnusedDirname(const char* front, const char* ext, char* dirname) {
  return UnusedName(front, ext, dirname, MIO_DirectoryExist);
}

bool MIO_CreateDirectory(const char* dirname) {
  if (!dirname || !*dirname) return false;
  if (mkdir(dirname, MIO_DIR_MODE) != 0 && !MIO_DirectoryExist(dirname)) {
    // The effect of mkdir -p: create each missing level in turn.
    std::string path = dirname;
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        std::string level = path.substr(0, i);
        if (!MIO_DirectoryExist(level.c_str())) mkdir(level.c_str(), MIO_DIR_MODE);
      }
    }
  }
  Sync();
  return MIO_DirectoryExist(dirname);
}

bool MIO_DeleteDirectory(const char* path) {
  if (IsProtectedSpelling(path)) {
    LOG_ERROR("refusing to delete [%s]", path ? path : "");
    return false;
  }
  // "link/" would resolve the link; judge the entry itself.
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  struct stat st;
  if (lstat(entry.c_str(), &st) != 0) return errno == ENOENT;
  // A file or a symbolic link goes by itself; a link is never followed.
  if (!S_ISDIR(st.st_mode)) return unlink(entry.c_str()) == 0 || errno == ENOENT;
  if (IsProtectedLocation(entry.c_str())) {
    LOG_ERROR("refusing to delete [%s]", path);
    return false;
  }
  int fd = open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = RemoveContents(fd, 0);
  if (rmdir(entry.c_str()) != 0 && errno != ENOENT) ok = false;
  return ok;
}

bool MIO_ClearDirectory(const char* dir) {
  LOG_INFO("\n MIO_ClearDirectory  [%s] ", dir ? dir : "");
  if (!dir || !*dir || strcmp(dir, "/*") == 0 || strcmp(dir, "\\*") == 0 ||
      strcmp(dir, "*") == 0) {
    PrintRefusal(dir);
    return false;
  }
  // dir + "*": with a final '/' the folder's entries, otherwise the parent's entries that
  // begin with the last component.
  std::string target;
  std::string prefix;
  size_t len = strlen(dir);
  if (dir[len - 1] == '/') {
    target = dir;
  } else {
    const char* slash = strrchr(dir, '/');
    target = slash ? std::string(dir, static_cast<size_t>(slash - dir) + 1) : "./";
    prefix = slash ? slash + 1 : dir;
  }
  if (IsProtectedSpelling(dir) || MIO_IsProtectedPath(target.c_str())) {
    PrintRefusal(dir);
    return false;
  }
  int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  int keep = dup(fd);
  std::vector<std::string> names;
  bool ok = ReadNames(fd, names) && keep >= 0;
  if (keep >= 0) {
    for (const std::string& n : names) {
      if (n[0] == '.' || n.compare(0, prefix.size(), prefix) != 0) continue;
      ok = RemoveAt(keep, n.c_str(), 1) && ok;
    }
    close(keep);
  }
  Sync();
  return ok;
}

bool MIO_MoveDirectory(const char* srcdir, const char* desdir) {
  if (!srcdir || !desdir) return false;
  LOG_INFO("MIO_SDFILE MIO_MoveDirectory command = rename %s %s", srcdir, desdir);
  if (MIO_IsProtectedPath(srcdir)) return false;
  bool ok = rename(srcdir, desdir) == 0;
  if (!ok && (errno == ENOTEMPTY || errno == EEXIST || errno == EISDIR || errno == ENOTDIR)) {
    // rename() replaces only an empty directory; a full destination goes first.
    ok = MIO_DeleteDirectory(desdir) && rename(srcdir, desdir) == 0;
  }
  Sync();
  return ok;
}

bool MIO_CopyDirectory(const char* oldPath, const char* newPath) {
  if (!is_dir(oldPath) || !newPath) return false;
  std::string src = RealPath(oldPath);
  if (src.empty() || src == RealPath(newPath)) return false;  // a copy onto itself
  if (MIO_FileExist(newPath) && !MIO_DeleteDirectory(newPath)) return false;
  if (!MIO_CreateDirectory(newPath)) return false;
  int fd = open(oldPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::string> names;
  if (!ReadNames(fd, names)) return false;
  bool ok = true;
  char from[MIO_COPY_PATH_LEN];
  char to[MIO_COPY_PATH_LEN];
  for (const std::string& n : names) {
    int a = snprintf(from, sizeof from, "%s/%s", oldPath, n.c_str());
    int b = snprintf(to, sizeof to, "%s/%s", newPath, n.c_str());
    if (a < 0 || b < 0 || a >= static_cast<int>(sizeof from) || b >= static_cast<int>(sizeof to)) {
      ok = false;
      continue;
    }
    if (is_file(from)) {
      ok = MIO_CopyFile(from, to) && ok;
    } else if (is_dir(from)) {
      ok = MIO_CopyDirectory(from, to) && ok;
    }
    // Links and special files are not copied.
  }
  return ok;
}

bool MIO_CopyFile(const char* oldFile, const char* newFile) {
  if (!oldFile || !newFile || !*newFile) return false;
  int in = open(oldFile, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  std::string dir = ParentOf(newFile);
  if (!MIO_DirectoryExist(dir.c_str())) MIO_CreateDirectory(dir.c_str());
  const char* slash = strrchr(newFile, '/');
  std::string tmp = dir + "/." + (slash ? slash + 1 : newFile) + ".XXXXXX";
  int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char block[2048];
  for (;;) {
    ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (!MIO_WriteAll(out, block, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  close(in);
  ok = ok && fchmod(out, st.st_mode & 0777) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(tmp.c_str(), newFile) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

void Sync() {}

int MIO_GetDirectories(const char* dirname, ZListClass* zlist) {
  return ListEntries(dirname, zlist, true);
}

int MIO_GetFiles(const char* dirname, ZListClass* zlist) {
  return ListEntries(dirname, zlist, false);
}

void DisposeCharPtr(void* content) { ZNodeNodeContentCommonDispose(content); }

MIO_FilePtr MIO_OpenWriteFile(const char* filename) {
  return MIO_FilePtr(filename ? fopen(filename, "wbe") : nullptr);
}

MIO_FilePtr MIO_OpenReadFile(const char* filename) {
  return MIO_FilePtr(filename ? fopen(filename, "rbe") : nullptr);
}

void MIO_CloseFile(MIO_FilePtr& fp) { fp.reset(); }

bool MIO_WriteCharToSD(FILE* fp, long begin, int length, const char* chr) {
  if (!fp || !chr || length <= 0 || fseek(fp, begin, SEEK_SET) != 0) return false;
  return fwrite(chr, 1, static_cast<size_t>(length), fp) > 0;
}

int MIO_ReadCharFromSD(FILE* fp, long begin, int length, char* chr) {
  if (!fp || !chr) return -1;
  if (length <= 0 || fseek(fp, begin, SEEK_SET) != 0) return 0;
  return static_cast<int>(fread(chr, 1, static_cast<size_t>(length), fp));
}

bool MIO_WriteStructToSD(FILE* fp, long begin, int length, const void* record) {
  if (!fp || !record || length <= 0 || fseek(fp, begin, SEEK_SET) != 0) return false;
  return fwrite(record, static_cast<size_t>(length), 1, fp) == 1;
}

int MIO_ReadStructFromSD(FILE* fp, long begin, int length, void* record) {
  if (!fp || !record) return -1;
  if (length <= 0 || fseek(fp, begin, SEEK_SET) != 0) return 0;
  return static_cast<int>(fread(record, static_cast<size_t>(length), 1, fp));
}

bool MIO_WriteIntToSD(FILE* fp, long begin, int number) {
  return MIO_WriteStructToSD(fp, begin, sizeof number, &number);
}

int MIO_ReadIntFromSD(FILE* fp, long begin, int* number) {
  return MIO_ReadStructFromSD(fp, begin, sizeof *number, number);
}

bool MIO_DeleteFile(const char* filename) { return filename && remove(filename) == 0; }
