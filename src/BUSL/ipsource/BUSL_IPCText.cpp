// Checks of client texts of the IP sources and the RTSP URL rebuild.
#include "BUSL/ipsource/BUSL_IPCText.h"

#include <cstdlib>
#include <vector>

#include "BUSL/ipsource/BUSL_IPCTypes.h"

namespace {
constexpr size_t kHostMax = 63;
}

bool BUSL_IPCHostValid(const std::string& host, bool allowEmpty) {
  if (host.empty()) return allowEmpty;
  if (host.size() > kHostMax) return false;
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  // Four parts of digits only: an IPv4 address, each part an octet.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  bool numeric = true;
  for (const std::string& p : parts)
    if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos) numeric = false;
  if (numeric) {
    if (parts.size() != 4) return false;
    for (const std::string& p : parts)
      if (p.size() > 3 || std::atoi(p.c_str()) > 255) return false;
  }
  return true;
}

int BUSL_IPCCheckHost(const MIO_JSON* item, bool allowEmpty) {
  if (!item) return 0;
  if (!cJSON_IsString(item)) return -1;
  return BUSL_IPCHostValid(item->valuestring, allowEmpty) ? 0 : ret_value_refused;
}

bool BUSL_IPCUrlValid(const std::string& url) {
  if (url.empty()) return true;  // no URL yet
  if (url.size() > static_cast<size_t>(kIPCUrlMax)) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return false;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  for (size_t i = 0; i < scheme; ++i) {
    const char c = url[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  std::string authority = url.substr(scheme + 3, url.find('/', scheme + 3) - (scheme + 3));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return !authority.empty() && authority[0] != ':';
}

int BUSL_IPCCheckProtocol(const MIO_JSON* protocol) {
  if (!protocol) return 0;
  if (!cJSON_IsObject(protocol)) return -1;
  int32_t type = 0;
  if (MIO_JSON_HasKey(protocol, "type")) {
    if (!MIO_JSON_TryGetObjectItemInt(protocol, "type", type)) return -1;
    if (type < 0 || type > 2) return ret_value_refused;
  }
  const MIO_JSON* rtsp = MIO_JSON_GetObjectItem(protocol, "rtsp");
  if (!rtsp) return 0;
  if (!cJSON_IsObject(rtsp)) return -1;
  const int host = BUSL_IPCCheckHost(MIO_JSON_GetObjectItem(rtsp, "rtspIp"), true);
  if (host) return host;
  if (MIO_JSON_HasKey(rtsp, "rtspPort")) {
    int32_t port = 0;
    if (!MIO_JSON_TryGetObjectItemInt(rtsp, "rtspPort", port)) return -1;
    if (port < 1 || port > 65535) return ret_value_refused;
  }
  if (const MIO_JSON* url = MIO_JSON_GetObjectItem(rtsp, "rtspUrl")) {
    if (!cJSON_IsString(url)) return -1;
    if (!BUSL_IPCUrlValid(url->valuestring)) return ret_value_refused;
  }
  return 0;
}

int BUSL_IPCRebuildRtspUrl(const std::string& url, const std::string& host, int port,
                           std::string& out) {
  if (host.empty()) return 1;
  static const std::string kPrefix = "rtsp://";
  std::string tail;
  const size_t from = url.compare(0, kPrefix.size(), kPrefix) == 0 ? kPrefix.size() : 0;
  const size_t slash = url.find('/', from);
  if (slash != std::string::npos && !url.empty()) tail = url.substr(slash);
  std::string rebuilt = kPrefix + host + ":" + std::to_string(port) + tail;
  if (rebuilt.size() > static_cast<size_t>(kIPCUrlMax)) return ret_value_refused;
  out = rebuilt;
  return 0;
}

const char* BUSL_IPCStr(const MIO_JSON* object, const char* key) {
  const MIO_JSON* item = object && key ? cJSON_GetObjectItem(object, key) : nullptr;
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

MIO_JSONPtr BUSL_IPCScalars(const MIO_JSON* object) {
  MIO_JSONPtr copy(MIO_JSON_Copy(object));
  if (!copy) return copy;
  for (MIO_JSON* m = copy->child; m;) {
    MIO_JSON* next = m->next;
    if (cJSON_IsArray(m)) MIO_JSON_Delete(MIO_JSON_DetachItemViaPointer(copy.get(), m));
    m = next;
  }
  return copy;
}
