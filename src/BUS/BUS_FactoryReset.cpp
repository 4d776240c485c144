// Factory reset of ./data/ with file-system calls.
#include "BUS/BUS_FactoryReset.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResetMarker = "restore_factory";
constexpr std::string_view kFullResetMarker = "restore_factory_edid";
// What a settings-only reset keeps in the state tree (substring tests on the entry name).
constexpr std::array<std::string_view, 5> kKeptEntries = {"edid", "BKGImage", "BKGList", "Device",
                                                          "language"};
constexpr std::string_view kKeptDeviceEntry = "deviceCom.json";

bool Present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool IsRealDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

template <typename Keep>
void DeleteEntries(const fs::path& dir, Keep keep) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || keep(name)) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) {
    // Takes a link itself and never what it points to.
    if (!MIO_DeleteDirectory(p.c_str())) LOG_WARN("factory reset: cannot delete %s", p.c_str());
  }
}

}  // namespace

BUS_ResetKind BUS_FactoryReset(const std::string& dataDir) {
  const fs::path data(dataDir);
  const bool reset = Present(data / kResetMarker);
  const bool full = Present(data / kFullResetMarker);

  if (reset && full) {
    DeleteEntries(data, [](const std::string&) { return false; });
    sync();
    LOG_DEBUG("reset all");
    return BUS_ResetKind::Full;
  }
  if (reset) {
    DeleteEntries(data, [](const std::string& name) {
      for (std::string_view kept : kKeptEntries)
        if (name.find(kept) != std::string::npos) return true;
      return false;
    });
    // A Device entry that is a link could lead anywhere; only a real folder is cleared.
    if (IsRealDirectory(data / "Device")) {
      DeleteEntries(data / "Device", [](const std::string& name) {
        return name.find(kKeptDeviceEntry) != std::string::npos;
      });
    }
    sync();
    LOG_DEBUG("reset message exist edid bkg");
    return BUS_ResetKind::SettingsOnly;
  }
  if (full) {
    MIO_DeleteFile((data / kFullResetMarker).c_str());
    LOG_NOTICE("removed a lone %s marker left from an unfinished reset", kFullResetMarker.data());
  }
  return BUS_ResetKind::None;
}
