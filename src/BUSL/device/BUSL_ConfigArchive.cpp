// Configuration export and import, factory reset, shut-down, sub-card power.
#include "BUSL/device/BUSL_ConfigArchive.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "platform/CommandRunner.h"
#include "platform/Platform.h"
#include "platform/UploadArea.h"

namespace {

constexpr const char* kOwnerModel = "751E";  // main-control model 0x751E
constexpr const char* kOwnerMember = "data/ower";
constexpr const char* kBackup = "data-old.zip";
constexpr int kZipWriteError = 14;
constexpr int kShutdownDelayMs = 2000;
// A whole configuration is archived in seconds; this only ends a tool that hangs.
constexpr int kArchiveTimeoutMs = 600000;

std::mutex gTransferLock;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string ZipTool() { return platform::Path("zip", "zip"); }
std::string UnzipTool() { return platform::Path("unzip", "unzip"); }

void RemoveTree(const std::string& dir) {
  if (!dir.empty() && !MIO_DeleteDirectory(dir.c_str())) LOG_ERROR("cannot remove %s", dir.c_str());
}

// A private folder with a unique name in folder; empty when it cannot be made.
std::string MakePrivateDir(const std::string& folder, const char* prefix) {
  std::string tmpl = folder + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

// The canonical folder of a path's parent and the last component; false when the path has no
// usable last component or its folder does not exist.
bool SplitDestination(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") return false;
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char buf[PATH_MAX];
  if (!realpath(dir.c_str(), buf)) return false;
  *folder = buf;
  return true;
}

bool InsideUploadArea(const std::string& folder) {
  for (const std::string& area : platform::UploadFolders()) {
    if (folder == area || (folder.size() > area.size() && folder.compare(0, area.size(), area) == 0 &&
                           (area == "/" || folder[area.size()] == '/')))
      return true;
  }
  return false;
}

// Archives ./data/ of the working directory into a new file (which must not exist yet): the
// archiver's exit status, or -1 when it could not be started.
int ZipData(const std::string& archive) {
  const platform::CommandResult r =
      platform::RunCommand({ZipTool(), "-r", "-q", archive, "data"}, kArchiveTimeoutMs);
  // execvp failing in the child ends it with 127: the tool could not be started.
  return r.exitStatus == 127 ? -1 : r.exitStatus;
}

bool MakeMarker(const char* file) {
  const int fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    LOG_ERROR("cannot create %s: %s", file, strerror(errno));
    return false;
  }
  close(fd);
  sync();
  return true;
}

void RunRestoreScript(const char* argument) {
  std::vector<std::string> argv = {platform::Path("/usr/bin/python3.6"),
                                   platform::Path("/usr/Vexlar/bin/Middleware/restore.py",
                                                  "./restore.py")};
  if (argument) argv.emplace_back(argument);
  const platform::CommandResult r = platform::RunCommand(argv);
  LOG_INFO("restore script %s: %d", argument ? argument : "", r.exitStatus);
}

}  // namespace

int BUSL_ZipListMembers(const std::string& archive, std::vector<BUSL_ZipMember>* members) {
  if (members) members->clear();
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Only the end record and the central directory are read: the members' data can be large.
  auto readAt = [fd](std::vector<unsigned char>& buf, uint64_t at, size_t n) {
    buf.resize(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = pread(fd, buf.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  struct stat st {};
  std::vector<unsigned char> tail, dir;
  int result = -1;
  do {
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) break;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // The end record lies within the last 65,557 bytes (22 bytes and a comment of up to 65,535).
    const uint64_t tailStart = fileSize > 65557 ? fileSize - 65557 : 0;
    if (!readAt(tail, tailStart, static_cast<size_t>(fileSize - tailStart))) break;
    size_t end = std::string::npos;
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
      if (U32(&tail[i]) == 0x06054b50 && i + 22 + U16(&tail[i + 20]) == tail.size()) {
        end = i;
        break;
      }
    }
    if (end == std::string::npos) break;
    const unsigned char* e = &tail[end];
    const uint16_t count = U16(e + 10);
    const uint32_t size = U32(e + 12), offset = U32(e + 16);
    // Zip64 archives and archives split over disks are not ours.
    if (U16(e + 4) != 0 || U16(e + 6) != 0 || count != U16(e + 8) || offset == 0xFFFFFFFF ||
        static_cast<uint64_t>(offset) + size > tailStart + end)
      break;
    if (!readAt(dir, offset, size)) break;
    size_t pos = 0;
    bool sound = true;
    for (uint16_t k = 0; k < count && sound; ++k) {
      if (pos + 46 > dir.size() || U32(&dir[pos]) != 0x02014b50) {
        sound = false;
        break;
      }
      const unsigned char* c = &dir[pos];
      const uint16_t nameLen = U16(c + 28), extraLen = U16(c + 30), commentLen = U16(c + 32);
      const size_t next = pos + 46 + nameLen + extraLen + commentLen;
      if (next > dir.size() || U32(c + 42) >= offset) {
        sound = false;
        break;
      }
      BUSL_ZipMember m;
      m.name.assign(reinterpret_cast<const char*>(c + 46), nameLen);
      if (c[5] == 3) m.mode = U32(c + 38) >> 16;  // made on Unix: the mode in the high half
      if (members) members->push_back(std::move(m));
      pos = next;
    }
    if (sound && pos == dir.size()) result = 0;
  } while (false);
  close(fd);
  if (result != 0 && members) members->clear();
  return result;
}

const char* BUSL_ZipMemberRefusal(const BUSL_ZipMember& m) {
  if (m.name.empty()) return "empty name";
  if (m.name.find('\0') != std::string::npos) return "NUL in name";
  if (m.name[0] == '/' || m.name[0] == '\\') return "absolute path";
  if (m.name.find('\\') != std::string::npos) return "backslash in name";
  size_t start = 0;
  while (start <= m.name.size()) {
    size_t stop = m.name.find('/', start);
    if (stop == std::string::npos) stop = m.name.size();
    if (stop - start == 2 && m.name.compare(start, 2, "..") == 0) return "\"..\" in name";
    start = stop + 1;
  }
  const uint32_t type = m.mode & S_IFMT;
  if (type == S_IFLNK) return "symbolic link";
  if (type != 0 && type != S_IFREG && type != S_IFDIR) return "special file";
  return nullptr;
}

int BUSL_ConfigExport(const std::string& filePath) {
  if (filePath.empty() || filePath[0] == '-') {
    LOG_ERROR("Guide export path refused:%s", filePath.c_str());
    return kGuideRefused;
  }
  std::string folder, name;
  struct stat st {};
  if (!SplitDestination(filePath, &folder, &name) || !InsideUploadArea(folder) ||
      (lstat(filePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))) {
    LOG_ERROR("Guide export path refused:%s", filePath.c_str());
    return kGuideRefused;
  }
  std::lock_guard<std::mutex> guard(gTransferLock);
  // The archive is made under a private name and renamed into place: an older file at the
  // path is replaced whole (zip would add to it), and a failed run leaves nothing half-made.
  const std::string work = MakePrivateDir(folder, ".export-");
  if (work.empty()) {
    const int err = errno;
    LOG_ERROR("Guide export: no work folder in %s: %s", folder.c_str(), strerror(err));
    return err == ENOSPC || err == EDQUOT ? kGuideMediumFull : kGuideFailed;
  }
  const std::string archive = work + "/config.zip";
  const int status = ZipData(archive);
  int result = kGuideOk;
  if (status < 0) {
    LOG_ERROR("Guide export: %s cannot be started", ZipTool().c_str());
    result = kGuideFailed;
  } else if (status == kZipWriteError) {
    result = kGuideMediumFull;
  } else if (status != 0) {
    LOG_ERROR("ifexited:%d, subprocess exited, exit code: %d", 1, status);
    result = kGuideFailed;
  } else if (rename(archive.c_str(), (folder + "/" + name).c_str()) != 0) {
    LOG_ERROR("Guide export: cannot place %s: %s", filePath.c_str(), strerror(errno));
    result = kGuideFailed;
  }
  RemoveTree(work);
  if (result == kGuideOk) sync();
  return result;
}

int BUSL_ConfigImport(const std::string& filePath) {
  std::string archive, why;
  const int fd = platform::OpenUploadFile(filePath, &archive, &why);
  if (fd < 0) {
    LOG_ERROR("Guide file isn't exist:%s", filePath.c_str());
    if (is_file(filePath.c_str())) LOG_ERROR("Guide file %s refused: %s", filePath.c_str(), why.c_str());
    return kGuideRefused;
  }
  close(fd);
  std::lock_guard<std::mutex> guard(gTransferLock);

  std::vector<BUSL_ZipMember> members;
  if (BUSL_ZipListMembers(archive, &members) != 0) {
    LOG_ERROR("Guide file data is ERROR:%s", filePath.c_str());
    return kGuideRefused;
  }
  int dataMembers = 0, owners = 0;
  for (const BUSL_ZipMember& m : members) {
    if (const char* refusal = BUSL_ZipMemberRefusal(m)) {
      LOG_ERROR("Guide file member refused (%s): %s", refusal, m.name.c_str());
      LOG_ERROR("Guide file data is ERROR:%s", filePath.c_str());
      return kGuideRefused;
    }
    if (m.name.rfind("data/", 0) == 0) ++dataMembers;
    if (m.name == kOwnerMember) ++owners;
  }
  if (dataMembers == 0) {
    LOG_ERROR("Guide file data is ERROR:%s", filePath.c_str());
    return kGuideRefused;
  }
  if (owners == 0) {
    LOG_ERROR("Guide file data has no ower:%s", filePath.c_str());
    return kGuideRefused;
  }
  // A private folder beside ./data/ (same file system), so that the finished tree is swapped
  // in by a rename.
  const std::string stage = MakePrivateDir(".", ".import-");
  if (stage.empty()) {
    LOG_ERROR("Guide file data is ERROR:%s", filePath.c_str());
    return kGuideRefused;
  }
  auto fail = [&stage](int code) {
    RemoveTree(stage);
    return code;
  };
  // Only the configuration tree is taken; anything else in the archive stays where it is. A
  // member whose data is spoiled fails the extraction, which then leaves ./data/ untouched.
  const platform::CommandResult x = platform::RunCommand(
      {UnzipTool(), "-qq", "-o", archive, "data/*", "-d", stage}, kArchiveTimeoutMs, true);
  if (x.exitStatus != 0) {
    LOG_ERROR("Guide file extraction failed (%d): %.200s", x.exitStatus, x.output.c_str());
    LOG_ERROR("Guide file data is ERROR:%s", filePath.c_str());
    return fail(kGuideRefused);
  }
  const std::string owner = stage + "/" + kOwnerMember;
  const int ofd = open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (ofd < 0) {
    LOG_ERROR("Guide file data ower open err:%s", filePath.c_str());
    return fail(kGuideRefused);
  }
  char text[11] = {};
  const ssize_t n = read(ofd, text, 10);
  close(ofd);
  if (n < 4 || memcmp(text, kOwnerModel, 4) != 0) {
    LOG_ERROR("Guide file data does not match device type :%s,local:%s,ower:%s!", filePath.c_str(),
              kOwnerModel, n > 0 ? text : "");
    return fail(kGuideRefused);
  }

  // The previous tree is kept as data-old.zip, replaced whole.
  if (is_dir("./data")) {
    const std::string backup = stage + "/old.zip";
    const int status = ZipData(backup);
    if (status != 0 || rename(backup.c_str(), kBackup) != 0) {
      LOG_ERROR("Guide import: the current configuration cannot be kept in %s (%d)", kBackup, status);
      return fail(kGuideRefused);
    }
  }
  const std::string fresh = stage + "/data";
  if (is_dir("./data")) {
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, "data", RENAME_EXCHANGE) != 0) {
      // Without an exchange the old tree moves aside first; both stay on this file system.
      const std::string aside = stage + "/old-data";
      if (rename("data", aside.c_str()) != 0) {
        LOG_ERROR("Guide import: cannot move ./data/ aside: %s", strerror(errno));
        return fail(kGuideRefused);
      }
      if (rename(fresh.c_str(), "data") != 0) {
        LOG_ERROR("Guide import: cannot place the new ./data/: %s", strerror(errno));
        if (rename(aside.c_str(), "data") != 0) LOG_ERROR("Guide import: ./data/ lost, see %s", kBackup);
        return fail(kGuideRefused);
      }
    }
  } else if (rename(fresh.c_str(), "data") != 0) {
    LOG_ERROR("Guide import: cannot place the new ./data/: %s", strerror(errno));
    return fail(kGuideRefused);
  }
  RemoveTree(stage);
  sync();
  LOG_INFO("Guide import of %s done; used from the next start", filePath.c_str());
  return kGuideOk;
}

int BUSL_RestoreFactory(int type) {
  if (type != 0 && type != 1) return 0;
  if (type == 0) {
    const std::string tool = platform::Path("sysconfig", "/usr/orvo/bin/sysconfig");
    for (const auto& kv : {std::pair<const char*, const char*>{"ethmode_eth1", "0"},
                           {"ipaddr_eth1", "192.168.0.10"},
                           {"netmask_eth1", "255.255.255.0"},
                           {"gateway_eth1", "192.168.0.1"}}) {
      const int status = platform::RunCommand({tool, "set", kv.first, kv.second}).exitStatus;
      LOG_INFO("%s set %s %s --> %d", tool.c_str(), kv.first, kv.second, status);
    }
    if (!MakeMarker("./data/restore_factory_edid")) return 7;
    RunRestoreScript("all");
  }
  if (!MakeMarker("./data/restore_factory")) return 7;
  RunRestoreScript(nullptr);
  return 0;
}

void BUSL_DeviceShutdown(BUSL_DeviceManage* dm, int type) {
  if (type != 0) return;
  LOG_INFO("Got Device_Shutdown_W");
  SetAllSubCardPower(dm, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownDelayMs));
  BUSL_DevicePwrOn();
}

