// Hot-plug bitmap and slot power / boot selection files.
#include "MIO/MIO_HotPlug.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {

std::atomic<uint64_t> gHPDStatus{0};

constexpr char kPowerFile[] = "/sys/devices/platform/multi_iocfg.0/multi_iocfg/pwr_ctl";
constexpr char kBootFile[] = "/sys/devices/platform/multi_iocfg.0/multi_iocfg/boot_sel";
constexpr int kEntries = 63;
constexpr int kEntryWidth = 6;
constexpr int kFileChars = kEntries * kEntryWidth;  // 378

// Reads the 63-entry text of a slot file; bit n of the result for entry n, n < 32.
uint32_t ReadSlotFile(const char* boardPath, const char* errText) {
  const std::string path = platform::Path(boardPath);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("%s", errText);
    return 0;
  }
  char text[kFileChars];
  int got = 0;
  while (got < kFileChars) {
    ssize_t r = read(fd, text + got, static_cast<size_t>(kFileChars - got));
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  close(fd);
  if (got < kFileChars) return 0;
  uint32_t bits = 0;
  for (int n = 0; n < 32; ++n)
    if (PowerStatusByChar(text[n * kEntryWidth])) bits |= 1u << n;
  return bits;
}

}  // namespace

void set_hpd(uint64_t value) { gHPDStatus.store(value); }
uint64_t get_hpd() { return gHPDStatus.load(); }
uint64_t GetHPDStatus() { return get_hpd(); }

int HPDStatusByChar(char status) { return status == '0' ? 1 : 0; }
int PowerStatusByChar(char status) { return status == '1' ? 1 : 0; }

uint32_t GetSubPowerStatus() { return ReadSlotFile(kPowerFile, "power file open err"); }
uint32_t GetBootStatus() { return ReadSlotFile(kBootFile, "boot file open err"); }

bool SetBootStatus(uint32_t channel, uint32_t status) {
  if (channel >= kEntries) {
    LOG_ERROR("channel is err");
    return false;
  }
  if (status > 1) {
    LOG_ERROR("status is err");
    return false;
  }
  const std::string path = platform::Path(kBootFile);
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("boot file open err");
    return false;
  }
  char text[32];
  int n = snprintf(text, sizeof text, "%u %u\n", channel, status);
  bool ok = write(fd, text, static_cast<size_t>(n)) == n;
  close(fd);
  return ok;
}

uint64_t get_hpd_from_file() { return 0; }
