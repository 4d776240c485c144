// The MIO_JSON wrapper over cJSON and the JSON file load and atomic save.
#include "MIO/MIO_JSON.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

// MIO_GetFiledir's limit and the array in MIO_JSON_ToFile both use this size, so the longest
// folder part is 255 bytes plus its terminator.
constexpr size_t kDirBufferSize = 256;
constexpr mode_t kDirMode = 0775;

// Read twice in each save: before the rename for the file itself and after it for the folder.
std::atomic<bool> gFileSync{true};
std::atomic<MIO_JSON_WriteFn> gWriteFn{nullptr};
// Gives each save in this process its own number, so two threads saving the same target never
// write to one temporary file.
std::atomic<unsigned> gTempCounter{0};

// cJSON keeps flag bits above the low byte of type, for instance 512 for a constant key. A number
// with that flag holds 520, and 520 & 0xFF gives back 8, so compare types only through this mask.
int TypeOf(const MIO_JSON* item) { return item->type & 0xFF; }

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p without a shell: creates every missing level of path with kDirMode.
bool CreateDirectoryPath(const char* path) {
  // An empty path comes from a file name without a folder part and stands for the current folder,
  // so there is nothing to create.
  if (path[0] == '\0' || IsDirectory(path)) return true;
  // One mkdir is enough when only the last level is missing. The second IsDirectory accepts a
  // folder that another process created in between.
  if (mkdir(path, kDirMode) == 0 || IsDirectory(path)) return true;
  std::string level(path);
  // Starting at 1 keeps the leading '/' of an absolute path from being cut to an empty name. For
  // "a/b/c" the cuts fall at 1, 3 and 5, giving "a", "a/b" and "a/b/c"; the last one is why i runs
  // up to size() itself.
  for (size_t i = 1; i <= level.size(); ++i) {
    if (i != level.size() && level[i] != '/') continue;
    const char saved = level[i];
    level[i] = '\0';
    // EEXIST is not a failure here, since someone else may have just made the level. It can also
    // mean a plain file of that name, which the final IsDirectory catches.
    if (!IsDirectory(level.c_str()) && mkdir(level.c_str(), kDirMode) != 0 && errno != EEXIST) {
      level[i] = saved;
      return false;
    }
    level[i] = saved;
  }
  return IsDirectory(path);
}

// Reads fd to its end; false on a read error or past MIO_JSON_MAX_FILE_SIZE.
bool ReadAll(int fd, std::string& out) {
  struct stat st;
  // The reported size is only a hint that saves reallocations. The loop below reads until read
  // returns 0, so a file whose size is reported as 0 or changes meanwhile is still read to its
  // end.
  if (fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= MIO_JSON_MAX_FILE_SIZE) {
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  char block[16384];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    // A signal that interrupts read before any data arrives is no error, so the same read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Tested before the append, so out never grows past the limit; a file of exactly the limit
    // still passes.
    if (out.size() + static_cast<size_t>(n) > MIO_JSON_MAX_FILE_SIZE) return false;
    out.append(block, static_cast<size_t>(n));
  }
}

}  // namespace

void MIO_JSONDeleter::operator()(MIO_JSON* item) const { cJSON_Delete(item); }
// The text was allocated by cJSON, so it must go back through cJSON_free, which follows any
// allocator hooks installed in the library.
void MIO_JSONTextDeleter::operator()(char* text) const { cJSON_free(text); }

int MIO_JSON_Assert(const void* param) {
  if (param) return 1;
  printf("MIO_JSON_Assert ERROR,param = NULL.\n");
  return 0;
}

MIO_JSON* MIO_JSON_Parse(const char* value) {
  if (!MIO_JSON_Assert(value)) return nullptr;
  return cJSON_Parse(value);
}

char* MIO_JSON_Print(const MIO_JSON* item) {
  if (!MIO_JSON_Assert(item)) return nullptr;
  return cJSON_Print(item);
}

char* MIO_JSON_PrintUnformatted(const MIO_JSON* item) {
  if (!MIO_JSON_Assert(item)) return nullptr;
  return cJSON_PrintUnformatted(item);
}

int MIO_JSON_PrintPreallocated(const MIO_JSON* item, char* buffer, int length) {
  // Refusing length <= 0 here also keeps the later cast to size_t from turning a negative length
  // into a huge one.
  if (!MIO_JSON_Assert(item) || !MIO_JSON_Assert(buffer) || length <= 0) return 0;
  // The library's own preallocated print wants a few bytes of slack, which would make the
  // "does the reply fit" boundary fuzzy; printing to the heap first keeps it exact.
  MIO_JSONText text(cJSON_PrintUnformatted(item));
  if (!text) return 0;
  // Counts the terminator: {"a":1} has 7 characters and needs 8, so a length of 8 succeeds and 7
  // returns 0 before the buffer is touched.
  const size_t need = strlen(text.get()) + 1;
  if (need > static_cast<size_t>(length)) return 0;
  memcpy(buffer, text.get(), need);
  return 1;
}

void MIO_JSON_FreeText(char* text) { cJSON_free(text); }

void MIO_JSON_Delete(MIO_JSON* c) {
  if (!MIO_JSON_Assert(c)) return;
  cJSON_Delete(c);
}

int MIO_JSON_GetArraySize(const MIO_JSON* array) {
  if (!MIO_JSON_Assert(array)) return 0;
  return cJSON_GetArraySize(array);
}

MIO_JSON* MIO_JSON_GetArrayItem(const MIO_JSON* array, int index) {
  if (!MIO_JSON_Assert(array)) return nullptr;
  return cJSON_GetArrayItem(array, index);
}

const char* MIO_JSON_GetKeyFormItem(const MIO_JSON* item) {
  if (!MIO_JSON_Assert(item)) return nullptr;
  // The name belongs to the item and lives no longer than it. It is null for an item that is not
  // an object member, such as an array element or a root.
  return item->string;
}

int MIO_JSON_GetTypeFormItem(const MIO_JSON* item) {
  if (!MIO_JSON_Assert(item)) return 0;
  return TypeOf(item);
}

MIO_JSON* MIO_JSON_GetObjectItem(const MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return nullptr;
  return cJSON_GetObjectItem(object, string);
}

int MIO_JSON_HasKey(const MIO_JSON* object, const char* string) {
  // Prints nothing for null arguments; the library's lookup answers them with "not found".
  return cJSON_HasObjectItem(object, string) ? 1 : 0;
}

int MIO_JSON_GetObjectItemInt(const MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return -2;
  const MIO_JSON* item = cJSON_GetObjectItem(object, string);
  // A missing member also goes through MIO_JSON_Assert, so its console line appears for an absent
  // name as well as for a null argument.
  if (!MIO_JSON_Assert(item)) return -1;
  if (TypeOf(item) != MIO_JSON_NUMBER) {
    printf("MIO_JSON_GetObjectItemInt type ERROR.\n");
    return -3;
  }
  // cJSON fills valueint by dropping the fraction and clamping to the int range: 2.7 reads as 2
  // and 3000000000 as 2147483647. MIO_JSON_TryGetObjectItemInt refuses both.
  return item->valueint;
}

int MIO_JSON_GetObjectItemBool(const MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return -1;
  const MIO_JSON* item = cJSON_GetObjectItem(object, string);
  if (!MIO_JSON_Assert(item)) {
    printf("MIO_JSON_GetObjectItemBool string ERROR.\n");
    return -1;
  }
  if (TypeOf(item) == MIO_JSON_TRUE) return 1;
  if (TypeOf(item) == MIO_JSON_FALSE) return 0;
  printf("MIO_JSON_GetObjectItemBool type ERROR.\n");
  return -1;
}

const char* MIO_JSON_GetObjectItemStr(const MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return nullptr;
  const MIO_JSON* item = cJSON_GetObjectItem(object, string);
  if (!MIO_JSON_Assert(item)) {
    printf("MIO_JSON_GetObjectItemStr string ERROR.\n");
    return nullptr;
  }
  if (TypeOf(item) != MIO_JSON_STRING) {
    printf("MIO_JSON_GetObjectItemStr type ERROR.\n");
    return nullptr;
  }
  // Points into the tree, so it becomes invalid once the member is deleted or replaced.
  return item->valuestring;
}

int MIO_JSON_GetArrayItemInt(const MIO_JSON* array, int index) {
  if (!MIO_JSON_Assert(array)) return -1;
  // The type test comes first because cJSON_GetArraySize would count an object's members too. An
  // index past the end returns quietly, while a negative one becomes a null item below and prints
  // a line.
  if (TypeOf(array) != MIO_JSON_ARRAY || index >= cJSON_GetArraySize(array)) return -1;
  const MIO_JSON* item = index < 0 ? nullptr : cJSON_GetArrayItem(array, index);
  if (!item) {
    printf("MIO_JSON_GetArrayItemInt string ERROR.\n");
    return -1;
  }
  if (TypeOf(item) != MIO_JSON_NUMBER) {
    printf("MIO_JSON_GetArrayItemInt type ERROR.\n");
    return -1;
  }
  return item->valueint;
}

bool MIO_JSON_TryGetObjectItemInt(const MIO_JSON* object, const char* string, int32_t& out) {
  if (!object || !string) return false;
  const MIO_JSON* item = cJSON_GetObjectItem(object, string);
  if (!item || TypeOf(item) != MIO_JSON_NUMBER) return false;
  // Works from valuedouble because valueint is already clamped: 2147483648 would show up there as
  // a plausible 2147483647.
  const double v = item->valuedouble;
  // 1e2 passes as 100, while 2.5 fails the trunc test and 2147483648 the range test. The range has
  // to be checked before the cast, as converting an out-of-range double to int32_t is undefined.
  if (!std::isfinite(v) || v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

MIO_JSON* MIO_JSON_CreateArray() { return cJSON_CreateArray(); }
MIO_JSON* MIO_JSON_CreateObject() { return cJSON_CreateObject(); }
MIO_JSON* MIO_JSON_CreateNumber(double num) { return cJSON_CreateNumber(num); }
MIO_JSON* MIO_JSON_CreateTrue() { return cJSON_CreateTrue(); }
MIO_JSON* MIO_JSON_CreateFalse() { return cJSON_CreateFalse(); }

MIO_JSON* MIO_JSON_CreateString(const char* string) {
  if (!MIO_JSON_Assert(string)) return nullptr;
  if (!IsUtf8Format(string)) {
    // The cast through unsigned char keeps a byte such as 0xE9 from being logged as ffffffe9 where
    // char is signed.
    LOG_ERROR("not utf-8 code use string [unknown!] char0[%x]",
              static_cast<unsigned>(static_cast<unsigned char>(string[0])));
    return cJSON_CreateString("unknown!");
  }
  return cJSON_CreateString(string);
}

int MIO_JSON_AddItemToArray(MIO_JSON* array, MIO_JSON* item) {
  if (!MIO_JSON_Assert(array) || !MIO_JSON_Assert(item)) return 0;
  return cJSON_AddItemToArray(array, item) ? 1 : 0;
}

int MIO_JSON_AddItemToObject(MIO_JSON* object, const char* string, MIO_JSON* item) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string) || !MIO_JSON_Assert(item)) return 0;
  // The library does not look for an existing member of that name: adding "a" twice keeps both,
  // and lookups find the first.
  return cJSON_AddItemToObject(object, string, item) ? 1 : 0;
}

int MIO_JSON_ReplaceItemInObjectCaseSensitive(MIO_JSON* object, const char* string,
                                              MIO_JSON* newitem) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(newitem) || !string) return 0;
  // The library renames newitem even when nothing matches; look first so that it stays as it
  // was with the caller.
  if (!cJSON_GetObjectItemCaseSensitive(object, string)) return 0;
  return cJSON_ReplaceItemInObjectCaseSensitive(object, string, newitem) ? 1 : 0;
}

MIO_JSON* MIO_JSON_DetachItemFromObject(MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return nullptr;
  return cJSON_DetachItemFromObject(object, string);
}

MIO_JSON* MIO_JSON_DetachItemViaPointer(MIO_JSON* object, MIO_JSON* sub_object) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(sub_object)) return nullptr;
  // sub_object must be a direct child of object, because the library unlinks it through its
  // neighbour pointers instead of searching for it.
  return cJSON_DetachItemViaPointer(object, sub_object);
}

void MIO_JSON_DeleteItemFromObject(MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return;
  cJSON_DeleteItemFromObject(object, string);
}

void MIO_JSON_DeleteItemFromObjectCaseSensitive(MIO_JSON* object, const char* string) {
  if (!MIO_JSON_Assert(object) || !MIO_JSON_Assert(string)) return;
  cJSON_DeleteItemFromObjectCaseSensitive(object, string);
}

void MIO_JSON_cJSON_DeleteItemFromArray(MIO_JSON* array, int which) {
  if (!MIO_JSON_Assert(array)) return;
  cJSON_DeleteItemFromArray(array, which);
}

MIO_JSON* MIO_JSON_TakeItemFromArrayHead(MIO_JSON* array) {
  if (!MIO_JSON_Assert(array)) return nullptr;
  // Together with MIO_JSON_AddItemToArray, which appends at the tail, this takes items out in the
  // order they went in. The caller owns the result, and an empty array gives null.
  return cJSON_DetachItemFromArray(array, 0);
}

MIO_JSON* MIO_JSON_Copy(const MIO_JSON* object) {
  if (!object) return nullptr;
  // The 1 asks for a deep copy, so the result shares no children with the original and is freed
  // separately.
  return cJSON_Duplicate(object, 1);
}

int MIO_JSON_Compare(const MIO_JSON* a, const MIO_JSON* b) {
  // A null on either side compares unequal, even null with null. The order of object members does
  // not matter, the order of array elements does.
  return cJSON_Compare(a, b, 1) ? 1 : 0;
}

MIO_JSON* MIO_JSON_FromFile(const char* filename) {
  if (!MIO_JSON_Assert(filename)) return nullptr;
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once because the printf below may change errno.
    const int err = errno;
    printf("ERROR:%s - %s:file open error file name is %s\n", __FILE__, __func__, filename);
    // A missing file is the usual first-start case; anything else is worth a log line.
    if (err != ENOENT) LOG_ERROR("json file %s cannot be opened: %s", filename, strerror(err));
    return nullptr;
  }
  std::string text;
  const bool read_ok = ReadAll(fd, text);
  close(fd);
  if (!read_ok) {
    LOG_ERROR("json file %s unreadable or larger than %zu bytes", filename,
              MIO_JSON_MAX_FILE_SIZE);
    return nullptr;
  }
  // An empty file arrives here as an empty text, which does not parse, so it ends in the same null
  // result as malformed content.
  MIO_JSON* tree = cJSON_Parse(text.c_str());
  if (!tree) {
    printf("ERROR:%s - %s:cJSON_Parse error\n", __FILE__, __func__);
    LOG_ERROR("json file %s does not parse", filename);
  }
  return tree;
}

int MIO_GetFiledir(const char* filename, char* filedir) {
  if (!filename || !filedir) return -1;
  const char* slash = strrchr(filename, '/');
  // "conf/a/b.json" gives "conf/a"; both "b.json" and "/b.json" give an empty folder, which
  // CreateDirectoryPath accepts as existing.
  const size_t len = slash ? static_cast<size_t>(slash - filename) : 0;
  if (len >= kDirBufferSize) {
    filedir[0] = '\0';
    return -1;
  }
  memcpy(filedir, filename, len);
  filedir[len] = '\0';
  return 0;
}

int MIO_JSON_ToFile(const char* filename, const MIO_JSON* object) {
  if (!MIO_JSON_Assert(filename) || !MIO_JSON_Assert(object)) return 0;
  char dir[kDirBufferSize];
  if (MIO_GetFiledir(filename, dir) != 0) {
    printf("ERROR:%s - %s:file open error file name is %s\n", __FILE__, __func__, filename);
    LOG_ERROR("json file %s: folder name too long", filename);
    return 0;
  }
  // A failure is only logged here; whether the save can go on is decided by opening the temporary
  // file below.
  if (!CreateDirectoryPath(dir)) {
    LOG_ERROR("json file %s: cannot create folder %s: %s", filename, dir, strerror(errno));
  }
  MIO_JSONText text(cJSON_PrintUnformatted(object));
  if (!text) {
    LOG_ERROR("json file %s: cannot print the tree", filename);
    return 0;
  }

  // The temporary file sits beside the target so that the rename stays on one file system;
  // its leading '.' keeps folder listings from taking it for a record.
  const char* slash = strrchr(filename, '/');
  // head keeps its trailing '/', so for "data/user.json", pid 812 and counter 3 the temporary name
  // is "data/.user.json.812.3.tmp". TempFileOwner parses this form, so change the two together.
  const std::string head(filename, slash ? static_cast<size_t>(slash - filename + 1) : 0);
  const std::string base(slash ? slash + 1 : filename);
  const std::string temp = head + "." + base + "." + std::to_string(getpid()) + "." +
                           std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
  // O_EXCL makes the open fail on a name that already exists instead of writing into that file.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    printf("ERROR:%s - %s:file open error file name is %s\n", __FILE__, __func__, filename);
    LOG_ERROR("json file %s: cannot create %s: %s", filename, temp.c_str(), strerror(errno));
    return 0;
  }
  // A record made private by its owner stays private across saves.
  struct stat old;
  // The rename puts a new file in the target's place, so the old mode would be lost without this.
  // It is set before any content is written, and fchmod ignores the umask, so 0600 stays exactly
  // 0600.
  if (stat(filename, &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

  const size_t len = strlen(text.get());
  bool ok = MIO_WriteAll(fd, text.get(), len, gWriteFn.load(std::memory_order_relaxed));
  if (!ok) {
    printf("ERROR:%s - %s:file write error\n", __FILE__, __func__);
    LOG_ERROR("json file %s: write error: %s", filename, strerror(errno));
  }
  // Must come before the rename; otherwise a power cut could leave the target's name on a file
  // whose content never reached the medium.
  if (ok && gFileSync.load(std::memory_order_relaxed) && fsync(fd) != 0) {
    LOG_ERROR("json file %s: flush error: %s", filename, strerror(errno));
    ok = false;
  }
  // The descriptor is closed even after an earlier error; testing ok second only avoids logging a
  // follow-up failure.
  if (close(fd) != 0 && ok) {
    LOG_ERROR("json file %s: close error: %s", filename, strerror(errno));
    ok = false;
  }
  if (ok && rename(temp.c_str(), filename) != 0) {
    LOG_ERROR("json file %s: rename error: %s", filename, strerror(errno));
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return 0;
  }
  // The rename lives in the folder: flush it too, or a power cut can bring the old file back.
  if (gFileSync.load(std::memory_order_relaxed)) {
    // A failure from here on only warns, because the target already has its new content and the
    // save counts as done.
    const int dfd = open(head.empty() ? "." : head.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0)
      LOG_WARN("json file %s: folder not flushed: %s", filename, strerror(errno));
    if (dfd >= 0) close(dfd);
  }
  return 1;
}

namespace {

// The pid in a name of the form ".<base>.<pid>.<n>.tmp" that MIO_JSON_ToFile gives its
// temporary files; 0 for any other name.
pid_t TempFileOwner(const std::string& name) {
  static const std::string kTail = ".tmp";
  // The shortest possible name is ".a.1.0.tmp", 1 + 1 + 2 + 2 + 4 = 10 characters.
  if (name.size() < 1 + 1 + 2 + 2 + kTail.size() || name[0] != '.' ||
      name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
    return 0;
  // Parsed from the right because the base may itself contain dots and digits. In
  // ".user.json.812.3.tmp" end is 16, the counter starts at 15, and the pid runs from 11 to 14,
  // giving 812.
  size_t end = name.size() - kTail.size();
  auto digitsBefore = [&name](size_t stop) -> size_t {  // start of the digit run ending at stop
    size_t b = stop;
    while (b > 0 && name[b - 1] >= '0' && name[b - 1] <= '9') --b;
    return b;
  };
  const size_t counter = digitsBefore(end);
  if (counter == end || counter < 2 || name[counter - 1] != '.') return 0;
  const size_t pidEnd = counter - 1;
  const size_t pidStart = digitsBefore(pidEnd);
  // At most 9 digits keeps the value within pid_t, and a start of at least 3 leaves room for the
  // leading dot, one base character and the dot before the pid.
  if (pidStart == pidEnd || pidEnd - pidStart > 9 || pidStart < 3 || name[pidStart - 1] != '.') return 0;
  return static_cast<pid_t>(std::stol(name.substr(pidStart, pidEnd - pidStart)));
}

}  // namespace

int MIO_JSON_RemoveStaleTempFiles(const char* dir) {
  namespace fs = std::filesystem;
  if (!dir || !*dir) return 0;
  int removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so trouble with a single entry skips that entry while an iteration error
    // ends the walk.
    std::error_code sec;
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    const pid_t owner = TempFileOwner(it->path().filename().string());
    // Another live owner may be saving right now (EPERM also means it lives). Our own pid is
    // a previous boot's: pids repeat from boot to boot, and we have not saved anything yet.
    if (owner <= 0 || (owner != getpid() && (kill(owner, 0) == 0 || errno == EPERM))) continue;
    if (unlink(it->path().c_str()) == 0) {
      LOG_NOTICE("removed %s, left by a save that did not finish", it->path().c_str());
      ++removed;
    } else {
      LOG_WARN("cannot remove %s: %s", it->path().c_str(), strerror(errno));
    }
  }
  if (ec) LOG_WARN("stale save files of %s: %s", dir, ec.message().c_str());
  return removed;
}

int DeleteFile(const char* filename) {
  // Success is 0 here, the reverse of MIO_JSON_ToFile, where 1 means done.
  if (!filename || access(filename, F_OK) != 0) return 1;
  printf("~~~~~~~~~~~~~~~ file :%s\n", filename);
  if (remove(filename) != 0) {
    printf("~~~~~~~~~~~~~~~ rmdir failure");
    return 1;
  }
  return 0;
}

void MIO_JSON_SetFileSync(bool enabled) { gFileSync.store(enabled); }
bool MIO_JSON_GetFileSync() { return gFileSync.load(); }
void MIO_JSON_SetWriteHook(MIO_JSON_WriteFn fn) { gWriteFn.store(fn); }
