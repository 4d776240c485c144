// Customisation images and their file, power-off through the shutdown script, and the serial
// settings of the two control ports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/protocol/BUSL_ProtocolManage.h"
#include "MIO/MIO_ComClass.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"
#include "platform/UploadArea.h"

namespace {

constexpr const char* kCustomDir = "custom/";
constexpr const char* kCustomCfg = "custom/customCfg.json";
// What the web front end finds the images under: the install folder's own custom/ folder.
constexpr const char* kInstallDir = "/usr/Vexlar/bin/Middleware/";
constexpr const char* kCustomKeys[] = {"logo", "bkg", "icon"};
constexpr int kSupportedRates[] = {4800, 9600, 19200, 38400, 57600, 115200};

// Moves the checked upload (open as fd, canonical name src) to dst: a rename, or across file
// systems a copy beside dst renamed into place and the source removed.
bool MoveUpload(int fd, const std::string& src, const std::string& dst) {
  struct stat opened {}, now {};
  // The name must still be the file that was checked.
  if (fstat(fd, &opened) != 0 || lstat(src.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
      now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
    return false;
  if (rename(src.c_str(), dst.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (!MIO_CopyFile(src.c_str(), dst.c_str())) return false;
  unlink(src.c_str());
  return true;
}

bool RateSupported(const MIO_JSON* json, const char* port) {
  const MIO_JSON* settings = MIO_JSON_GetObjectItem(json, port);
  int32_t rate = 0;
  if (!cJSON_IsObject(settings) || !MIO_JSON_TryGetObjectItemInt(settings, "baudRate", rate))
    return true;  // absent, or mistyped (the record's check answers that)
  for (int r : kSupportedRates)
    if (r == rate) return true;
  return false;
}

}  // namespace

// 0 moved (path holds the stored name); -1 the key is absent, not a usable upload, or the
// move failed: the key then keeps what the file held.
int ChangeCustomFilePathname(const MIO_JSON* json, const char* key, std::string* path) {
  if (json == nullptr || key == nullptr || path == nullptr) {
    LOG_ERROR("name or path or pJson is null");
    return -1;
  }
  if (!MIO_JSON_HasKey(json, key)) {
    LOG_INFO("custom haven't change %s", key);
    return -1;
  }
  const char* value = MIO_JSON_GetObjectItemStr(json, key);
  if (value == nullptr) {
    LOG_ERROR("custom %s value is null", key);
    return -1;
  }
  const char* slash = strrchr(value, '/');
  const std::string name = slash ? slash + 1 : value;
  if (name.empty() || name == "." || name == "..") {
    LOG_ERROR("custom %s file name error", key);
    return -1;
  }
  std::string canonical, why;
  const int fd = platform::OpenUploadFile(value, &canonical, &why);
  if (fd < 0) {
    LOG_ERROR("custom %s file %s refused: %s", key, value, why.c_str());
    return -1;
  }
  const bool moved = MoveUpload(fd, canonical, std::string(kCustomDir) + name);
  close(fd);
  if (!moved) {
    LOG_ERROR("custom %s file %s not moved: %s", key, value, strerror(errno));
    return -1;
  }
  *path = std::string(kInstallDir) + kCustomDir + name;
  return 0;
}

int BUSL_DeviceManage::UpdateDeviceCustom(MIO_JSON* json) {
  if (json == nullptr) {
    LOG_ERROR("stu or pJson is null");
    return -1;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(kCustomDir, ec)) {
    LOG_DEBUG("cmd %s", "create_directories custom/");
    std::filesystem::create_directories(kCustomDir, ec);
    std::filesystem::permissions(kCustomDir, std::filesystem::perms(0775), ec);
  }
  for (const char* key : kCustomKeys) {
    std::string path;
    if (ChangeCustomFilePathname(json, key, &path) == 0) {
      MIO_JSON_DeleteItemFromObject(json, key);
      MIO_JSON_AddItemToObject(json, key, MIO_JSON_CreateString(path.c_str()));
    } else {
      // A file that did not arrive must not replace the stored one.
      MIO_JSON_DeleteItemFromObject(json, key);
    }
  }
  MIO_JSONPtr stored(MIO_JSON_FromFile(kCustomCfg));
  for (const char* key : kCustomKeys) {
    if (!stored || MIO_JSON_HasKey(json, key)) continue;
    if (MIO_JSON* old = MIO_JSON_GetObjectItem(stored.get(), key))
      MIO_JSON_AddItemToObject(json, key, MIO_JSON_Copy(old));
  }
  // Written beside the old file and renamed over it: a crash keeps one whole file.
  return MIO_JSON_ToFile(kCustomCfg, json) ? 0 : -1;
}

void BUSL_DevicePwrOn(int delayMs) {
  sync();
  std::thread([delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::string script = platform::Path("shutdownScript", "/usr/Vexlar/bin/Vexlar-shutdown.sh");
    printf("%s --> %d\n", script.c_str(), orvo_sysconf({script}, nullptr));
  }).detach();
}

int BUSL_isPowerOn() { return 1; }

int BUSL_DeviceManage::UpdateDeviceCom(const MIO_JSON* json) {
  if (json == nullptr || !ComData) {
    LOG_ERROR("parameter error");
    return 0;
  }
  if (!cJSON_IsObject(json)) return kGeneralMistyped;
  // The port would silently fall back to another speed.
  if (!RateSupported(json, "comIn") || !RateSupported(json, "comOut")) {
    LOG_ERROR("serial settings refused: unsupported baud rate");
    return kGeneralRefused;
  }
  {
    MIO_WriteGuard guard(rwlock);
    switch (ComData->JsonToDataChecked(json)) {
      case DAT_JSON_FITS: break;
      case DAT_JSON_MISTYPED: return kGeneralMistyped;
      case DAT_JSON_REFUSED: return kGeneralRefused;
    }
    if (!ComData->SaveDataToJSON((path + "deviceCom.json").c_str())) return -1;
  }
  // The serial thread reopens both ports with the stored settings between two reads.
  if (BUSL_ComManage* com = peers.serial.load()) com->RequestReapply();
  return 1;
}
