// Installation settings read from ./conf/platform.json.
#include "platform/Platform.h"

#include <cjson/cJSON.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

// Keeps one process-wide settings record and a table of per-key path overrides, both replaced
// together under gLock. Load and Configure parse their JSON before taking the lock, so Path waits
// only for the swap. Path then looks for an override first and falls back to the board root
// prefix.
std::mutex gLock;
Settings gSettings;
std::map<std::string, std::string, std::less<>> gOverrides;

// The caller holds gLock. A null root, as from empty or unparsable text, just clears the table;
// entries that are not strings are skipped.
void ReadOverrides(const cJSON* root) {
  gOverrides.clear();
  for (const cJSON* it = root ? root->child : nullptr; it; it = it->next) {
    if (cJSON_IsString(it) && it->string) gOverrides[it->string] = it->valuestring;
  }
}

// An entry that is missing or has the wrong type leaves the value already in s.
void ApplyObject(const cJSON* root, Settings& s) {
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, "boardRoot"); cJSON_IsString(v))
    s.boardRoot = v->valuestring;
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, "auxLink"); cJSON_IsString(v))
    s.auxLink = v->valuestring;
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, "auxTestHost"); cJSON_IsString(v))
    s.auxTestHost = v->valuestring;
  // The range is checked on the double, before the integer form is used: -1 or 3600001 keeps the
  // default wait.
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, "subCardWaitMs");
      cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= 3600000)
    s.subCardWaitMs = v->valueint;
  while (!s.boardRoot.empty() && s.boardRoot.back() == '/') s.boardRoot.pop_back();
}

// Prefixes end in a slash, so "/devices/x" does not match "/dev/".
bool IsBoardPath(std::string_view p) {
  for (std::string_view prefix : {"/sys/", "/dev/", "/run/", "/tmp/", "/mnt/"}) {
    if (p.substr(0, prefix.size()) == prefix) return true;
  }
  return p == "/tmp" || p == "/mnt" || p == "/run";
}

}  // namespace

bool Load(const std::string& file) {
  std::ifstream in(file);
  if (!in) return true;
  std::stringstream text;
  text << in.rdbuf();
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.str().c_str()),
                                                        cJSON_Delete);
  // Returning before the lock leaves earlier settings and overrides in force.
  if (!cJSON_IsObject(root.get())) return false;
  Settings s;
  ApplyObject(root.get(), s);
  std::lock_guard<std::mutex> guard(gLock);
  gSettings = s;
  ReadOverrides(root.get());
  return true;
}

void Configure(const Settings& settings, const std::string& overridesJson) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
      overridesJson.empty() ? nullptr : cJSON_Parse(overridesJson.c_str()), cJSON_Delete);
  std::lock_guard<std::mutex> guard(gLock);
  gSettings = settings;
  // Defaults start with a slash, so "/srv/board/" is cut to "/srv/board" and "/dev/x" becomes
  // "/srv/board/dev/x".
  while (!gSettings.boardRoot.empty() && gSettings.boardRoot.back() == '/')
    gSettings.boardRoot.pop_back();
  ReadOverrides(root.get());
}

const Settings& Get() { return gSettings; }

bool AuxLinkIsUdp() { return gSettings.auxLink == "udp"; }

std::string Path(std::string_view key, std::string_view boardDefault) {
  std::lock_guard<std::mutex> guard(gLock);
  // An override is returned as written, without boardRoot in front.
  if (auto it = gOverrides.find(key); it != gOverrides.end()) return it->second;
  if (IsBoardPath(boardDefault)) return gSettings.boardRoot + std::string(boardDefault);
  return std::string(boardDefault);
}

std::string Path(std::string_view boardDefault) { return Path(boardDefault, boardDefault); }

}  // namespace platform
