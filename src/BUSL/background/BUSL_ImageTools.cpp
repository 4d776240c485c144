// Image operations through the ImageMagick tools, run with argument lists.
#include "BUSL/background/BUSL_ImageTools.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/CommandRunner.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"
#include "platform/UploadArea.h"

namespace {

std::atomic<int> gToolTimeoutMs{20000};
constexpr size_t kToolOutputCap = 512;
constexpr size_t kMaxStoredName = 200;

std::string Tool(const char* name) {
  return platform::Path(name, std::string("/usr/bin/") + name);
}

// The tool ran and finished by itself (whatever its exit code).
bool ToolRan(const platform::CommandResult& r) {
  return !r.timedOut && r.exitStatus >= 0 && r.exitStatus != 127;
}

std::string SniffFd(int fd) {
  unsigned char b[8] = {};
  ssize_t n = pread(fd, b, sizeof b, 0);
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return "gif";
  return "";
}

// "<format>:<file>[0]": the coder is fixed by us and only the first frame is read.
std::string ToolInput(const std::string& format, const std::string& file) {
  return format + ":" + file + "[0]";
}

bool CopyFd(int in, int out) {
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(in, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    off += n;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// A unique hidden file in folder; its name in *path, the descriptor returned (-1 on failure).
int MakeTemp(const std::string& folder, const char* stem, const char* suffix, std::string* path) {
  std::string tmpl = folder + "." + stem + "-XXXXXX" + suffix;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), static_cast<int>(strlen(suffix)), O_CLOEXEC);
  if (fd >= 0) *path = buf.data();
  return fd;
}

bool ValidStoredName(const std::string& n) {
  if (n.empty() || n.size() > kMaxStoredName || n[0] == '.') return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// A name in folder that no file holds yet: name itself, else "<stem>_<n><ext>".
std::string FreeName(const std::string& folder, const std::string& name) {
  if (!Exists(folder + name)) return name;
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n < 100000; ++n) {
    std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!Exists(folder + candidate)) return candidate;
  }
  return "";
}

ImageResult SizeOf(const std::string& format, const std::string& file, uint32_t* w,
                   uint32_t* h) {
  // Only the size is printed: the file's name, which may hold blanks, never comes into it.
  auto r = platform::RunCommand({Tool("identify"), "-format", "%w %h", ToolInput(format, file)},
                                gToolTimeoutMs.load());
  if (!ToolRan(r)) {
    LOG_ERROR("popen %s error\n", "identify");
    return ImageResult::ToolFailed;
  }
  if (r.output.size() > kToolOutputCap) r.output.resize(kToolOutputCap);
  if (r.exitStatus != 0 || !ParseIdentifySize(r.output, w, h)) return ImageResult::Refused;
  LOG_DEBUG("width %d height %d\n", *w, *h);
  return ImageResult::Ok;
}

}  // namespace

void BUSL_SetImageToolTimeoutMs(int ms) { gToolTimeoutMs = ms; }
int BUSL_GetImageToolTimeoutMs() { return gToolTimeoutMs.load(); }

std::string ImageSniffFormat(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string f = SniffFd(fd);
  close(fd);
  return f;
}

bool ParseIdentifySize(const std::string& output, uint32_t* width, uint32_t* height) {
  std::istringstream in(output.substr(0, output.find('\n')));
  std::string fw, fh, rest;
  if (!(in >> fw >> fh) || (in >> rest)) return false;
  auto number = [](const std::string& f, unsigned long* v) {
    if (f.empty() || f.size() > 9 || f.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *v = strtoul(f.c_str(), nullptr, 10);
    return true;
  };
  unsigned long w = 0, h = 0;
  if (!number(fw, &w) || !number(fh, &h)) return false;
  if (w == 0 || h == 0 || w > kImageMaxWidth || h > kImageMaxHeight) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

ImageResult GetImageSize(const std::string& file, uint32_t* width, uint32_t* height) {
  if (file.empty()) return ImageResult::Refused;
  std::string format = ImageSniffFormat(file);
  if (format.empty()) return ImageResult::Refused;
  return SizeOf(format, file, width, height);
}

ImageResult StoreUploadedImage(const std::string& upload, const std::string& folder,
                               std::string* stored, uint32_t* width, uint32_t* height,
                               const char** why) {
  const char* dummy;
  if (!why) why = &dummy;
  *why = "name";
  size_t slash = upload.rfind('/');
  std::string name = slash == std::string::npos ? upload : upload.substr(slash + 1);
  if (!ValidStoredName(name)) {
    LOG_ERROR("Get BKg file name failed");
    return ImageResult::Refused;
  }
  std::string canonical, reason;
  int in = platform::OpenUploadFile(upload, &canonical, &reason);
  if (in < 0) {
    LOG_ERROR("image upload %s refused: %s", upload.c_str(), reason.c_str());
    return ImageResult::Refused;
  }
  *why = "info";
  std::string format = SniffFd(in);
  if (format.empty()) {
    close(in);
    LOG_ERROR("Get BKg file info failed");
    LOG_ERROR("image upload %s is not an image", upload.c_str());
    return ImageResult::Refused;
  }
  bool convert = name.find(".png") != std::string::npos;
  if (convert) {
    name = name.substr(0, name.find('.')) + ".jpg";
    LOG_INFO("image is png need convert");
    if (!ValidStoredName(name)) {
      close(in);
      LOG_ERROR("Get BKg file name failed");
      *why = "name";
      return ImageResult::Refused;
    }
  }
  if (!folder.empty() && mkdir(folder.c_str(), 0775) != 0 && errno != EEXIST) {
    close(in);
    *why = "move";
    LOG_ERROR("Move BKG failed");
    return ImageResult::ToolFailed;
  }

  // Work on a private copy: the client cannot change what the tools read after the checks.
  std::string copy;
  int out = MakeTemp(folder, "upload", "", &copy);
  bool copied = out >= 0 && CopyFd(in, out);
  if (out >= 0 && close(out) != 0) copied = false;
  close(in);
  if (!copied) {
    if (out >= 0) unlink(copy.c_str());
    *why = "move";
    LOG_ERROR("Move BKG failed");
    return ImageResult::ToolFailed;
  }
  uint32_t w = 0, h = 0;
  ImageResult size = SizeOf(format, copy, &w, &h);
  if (size != ImageResult::Ok) {
    unlink(copy.c_str());
    LOG_ERROR("Get BKg file info failed");
    return size;
  }

  *why = "move";
  std::string finalName = FreeName(folder, name);
  std::string ready = copy;
  if (convert) {
    std::string jpg;
    int fd = MakeTemp(folder, "convert", ".jpg", &jpg);
    if (fd >= 0) close(fd);
    auto r = fd < 0 ? platform::CommandResult{}
                    : platform::RunCommand({Tool("convert"), ToolInput(format, copy), "jpeg:" + jpg},
                                           gToolTimeoutMs.load());
    unlink(copy.c_str());
    if (!ToolRan(r) || r.exitStatus != 0 || ImageSniffFormat(jpg) != "jpeg") {
      if (fd >= 0) unlink(jpg.c_str());
      if (!ToolRan(r)) LOG_ERROR("popen %s error\n", "convert");
      LOG_ERROR("Move BKG failed");
      return ToolRan(r) ? ImageResult::Refused : ImageResult::ToolFailed;
    }
    ready = jpg;
  }
  // link() never replaces an existing file, so two stores cannot take the same name.
  while (!finalName.empty() && link(ready.c_str(), (folder + finalName).c_str()) != 0) {
    if (errno != EEXIST) {
      finalName.clear();
      break;
    }
    finalName = FreeName(folder, finalName);
  }
  unlink(ready.c_str());
  if (finalName.empty()) {
    LOG_ERROR("Move BKG failed");
    return ImageResult::ToolFailed;
  }
  LOG_INFO("BKG_MoveFile src[%s] dst[%s]", upload.c_str(), (folder + finalName).c_str());
  if (unlink(canonical.c_str()) != 0)
    LOG_WARN("upload %s could not be removed: %s", canonical.c_str(), strerror(errno));
  *stored = folder + finalName;
  *width = w;
  *height = h;
  return ImageResult::Ok;
}

int ImageResizeToStream(const char* src, int width, int height, uint8_t* buffer) {
  if (!src || !buffer || width <= 0 || height <= 0) return -1;
  std::string format = ImageSniffFormat(src);
  if (format.empty()) return -1;
  std::string folder = platform::Path("/tmp") + "/";
  std::string bmp;
  int fd = MakeTemp(folder, "mw-cvt", ".bmp", &bmp);
  if (fd < 0) {
    LOG_ERROR("temporary image file in %s: %s", folder.c_str(), strerror(errno));
    return -1;
  }
  close(fd);
  std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  auto r = platform::RunCommand({Tool("convert"), ToolInput(format, src), "-resize", size,
                                 "-colorspace", "sRGB", "-alpha", "on", "-depth", "8", "-flip",
                                 "-define", "bmp:format=bmp4", "BMP:" + bmp},
                                gToolTimeoutMs.load());
  int result = -1;
  int in = -1;
  if (!ToolRan(r)) {
    LOG_ERROR("popen %s error\n", "convert");
  } else if ((in = open(bmp.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) {
    uint8_t off[4];
    if (pread(in, off, 4, 10) != 4) {
      LOG_ERROR("get bmp pixel offset error");
    } else {
      uint32_t offset = off[0] | off[1] << 8 | off[2] << 16 | static_cast<uint32_t>(off[3]) << 24;
      size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
      size_t got = 0;
      while (got < need) {
        ssize_t n = pread(in, buffer + got, need - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == need)
        result = 0;
      else
        LOG_ERROR("read bmp pixel data failed read size %d need size %d [%dx%d]",
                  static_cast<int>(got), static_cast<int>(need), width, height);
    }
    close(in);
  } else {
    LOG_ERROR("get bmp pixel offset error");
  }
  unlink(bmp.c_str());
  return result;
}

int Image_toStream(const char* src, const char* dst) {
  if (!src || !dst) return 1;
  std::string format = ImageSniffFormat(src);
  if (format.empty()) return 1;
  auto r = platform::RunCommand({Tool("stream"), "-map", "bgra", "-storage-type", "char",
                                 ToolInput(format, src), dst},
                                gToolTimeoutMs.load());
  if (!ToolRan(r)) LOG_ERROR("popen %s error\n", "stream");
  return ToolRan(r) && r.exitStatus == 0 ? 0 : -1;
}
