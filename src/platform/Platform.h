// Installation settings: where every board path, device file and external tool is found.
//
// Read once from ./conf/platform.json (every key optional). On the real board the file is
// absent and each path is the board's own; tests and the emulated chassis point them into a
// folder of their own through "boardRoot", or override single entries by key.
//
// Threads: Load and Configure replace the settings under a mutex (process entry, test set-up,
// before other threads start); Path takes the same mutex and may be called from any thread. Get
// and AuxLinkIsUdp read without it, so they are for use once the settings are in place.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct Settings {
  std::string boardRoot;                  // "boardRoot": prefixes /sys, /dev, /run, /tmp, /mnt
  std::string auxLink = "hardware";       // "auxLink": "hardware" or "udp"
  std::string auxTestHost = "127.0.0.1";  // "auxTestHost": peer of the UDP test devices
  int subCardWaitMs = 120000;             // "subCardWaitMs": start-up wait for the cards
};

// Loads the settings file; a missing file keeps the defaults. Returns false (and keeps the
// defaults) when the file exists but is not a JSON object.
bool Load(const std::string& file = "./conf/platform.json");
// Replaces the settings and the per-key overrides (tests). overridesJson may be empty or a
// JSON object text of key -> string.
void Configure(const Settings& settings, const std::string& overridesJson = "");
const Settings& Get();

// True when the auxiliary-FPGA channels use the UDP test devices.
bool AuxLinkIsUdp();

// Resolves a path the system names by its board value: a string under `key` in the settings
// file wins; otherwise a default below /sys, /dev, /run, /tmp or /mnt gets boardRoot in front;
// anything else (tools under /usr, relative paths) is returned as it stands.
std::string Path(std::string_view key, std::string_view boardDefault);
// Same, keyed by the default path itself.
std::string Path(std::string_view boardDefault);

}  // namespace platform
