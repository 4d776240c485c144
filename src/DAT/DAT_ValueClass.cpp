// Typed values of the data records and their text conversions.
#include "DAT/DAT_ValueClass.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DAT/DAT_Properties.h"
#include "MIO/MIO_Log.h"

namespace {

void StoreNumber(uint8_t* bytes, int32_t v) { memcpy(bytes, &v, sizeof v); }

int32_t LoadNumber(const uint8_t* bytes) {
  int32_t v;
  memcpy(&v, bytes, sizeof v);
  return v;
}

// atoi/atol without their undefined overflow: out-of-range text saturates, so that a range
// check still refuses it.
int32_t ParseInt32(const char* str) {
  errno = 0;
  long long v = strtoll(str, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Bytes a value may hold, whatever its length says.
size_t ByteCapacity(int32_t length) {
  if (length <= 0) return 0;
  return static_cast<size_t>(length) < DAT_VALUE_SIZE ? static_cast<size_t>(length)
                                                      : DAT_VALUE_SIZE;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

void DAT_EnumItemClass::Init(const char* k, int32_t v) {
  snprintf(key, sizeof key, "%s", k ? k : "");
  value = v;
}

std::unique_ptr<DAT_EnumItemClass> DAT_EnumItemClassCreate() {
  return std::make_unique<DAT_EnumItemClass>();
}

std::unique_ptr<DAT_ValueClass> DAT_ValueClassCreate() { return std::make_unique<DAT_ValueClass>(); }

bool DAT_ValueClass::SetKey(const char* k) {
  memset(value, 0, sizeof value);
  if (!k) return false;
  const size_t n = strlen(k);
  if (n >= DAT_KEY_SIZE) return false;
  memcpy(key, k, n + 1);
  return true;
}

bool DAT_ValueClass::InitInt(const char* k, int32_t val, int32_t mx, int32_t mn) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_INT;
  max = mx;
  min = mn;
  length = 4;
  SetInt(val);  // an out-of-range default leaves 0
  return true;
}

bool DAT_ValueClass::InitLong(const char* k, int32_t val, int32_t mx, int32_t mn) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_LONG;
  max = mx;
  min = mn;
  length = 4;
  SetLong(val);
  return true;
}

bool DAT_ValueClass::InitEnum(const char* k, int32_t val) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_ENUM;
  length = 4;
  SetEnum(val);
  enumlist.clear();
  return true;
}

bool DAT_ValueClass::AddEnumItem(const char* enumkey, int32_t enumvalue) {
  if (!enumkey || strlen(enumkey) >= DAT_KEY_SIZE) return false;
  auto item = DAT_EnumItemClassCreate();
  item->Init(enumkey, enumvalue);
  enumlist.push_back(std::move(item));
  return true;
}

bool DAT_ValueClass::InitBool(const char* k, int32_t val) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_BOOL;
  length = 4;
  SetBool(val);
  return true;
}

bool DAT_ValueClass::InitIP(const char* k, const char* address) {
  return InitIPByInt(k, StrToIP(address));
}

bool DAT_ValueClass::InitIPByInt(const char* k, uint32_t val) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_IP;
  length = 4;
  SetIPByInt(val);
  return true;
}

bool DAT_ValueClass::InitString(const char* k, const char* val, int32_t len) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_STRING;
  length = len;
  string.emplace();
  return SetString(val);
}

bool DAT_ValueClass::InitBytes(const char* k, const char* val, int32_t len) {
  if (!SetKey(k)) return false;
  type = DAT_TYPE_BYTES;
  length = len;
  if (len < 0 || static_cast<size_t>(len) >= DAT_VALUE_SIZE) return false;
  return SetBytes(val);
}

bool DAT_ValueClass::InitObject(const char* k, const MIO_JSON* node) {
  if (!k || !node) return false;
  if (!SetKey(k)) return false;
  type = DAT_TYPE_OBJECT;
  childlist.clear();
  const int n = MIO_JSON_GetArraySize(node);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* member = MIO_JSON_GetArrayItem(node, i);
    if (!member) {
      printf("ERROR:%s - %s:MIO_JSON_GetArrayItem i=%d.\n", __FILE__, __func__, i);
      break;
    }
    if (auto child = DAT_Properties::CreateProperty(member)) childlist.push_back(std::move(child));
  }
  return true;
}

int32_t DAT_ValueClass::GetInt() const { return LoadNumber(value); }
int32_t DAT_ValueClass::GetLong() const { return LoadNumber(value); }
int32_t DAT_ValueClass::GetEnum() const { return LoadNumber(value); }
int32_t DAT_ValueClass::GetBool() const { return LoadNumber(value); }
uint32_t DAT_ValueClass::GetIP() const { return static_cast<uint32_t>(LoadNumber(value)); }

bool DAT_ValueClass::GetString(char* str, int len) const {
  if (!string || !str || len <= 0) return false;
  const size_t cap = static_cast<size_t>(len);
  if (string->size() < cap) {
    memcpy(str, string->c_str(), string->size() + 1);
    return true;
  }
  // Never overrun the caller's buffer: hand back as much as fits.
  memcpy(str, string->data(), cap - 1);
  str[cap - 1] = '\0';
  return false;
}

int DAT_ValueClass::GetBytes(uint8_t* str, int buflen) const {
  if (!str || buflen <= 0) return 0;
  size_t n = ByteCapacity(length);
  if (static_cast<size_t>(buflen) < n) n = static_cast<size_t>(buflen);
  memcpy(str, value, n);
  return static_cast<int>(n);
}

bool DAT_ValueClass::SetInt(int32_t val) {
  if (val > max || val < min) {
    LOG_WARN("value %s: %d outside %d..%d", key, val, min, max);
    return false;
  }
  StoreNumber(value, val);
  return true;
}

bool DAT_ValueClass::SetLong(int32_t val) {
  StoreNumber(value, val);
  return true;
}

bool DAT_ValueClass::SetEnum(int32_t val) {
  StoreNumber(value, val);
  return true;
}

bool DAT_ValueClass::SetEnumString(const char*) { return false; }

bool DAT_ValueClass::SetBool(int32_t val) {
  StoreNumber(value, val);
  return true;
}

bool DAT_ValueClass::SetIPByInt(uint32_t val) {
  StoreNumber(value, static_cast<int32_t>(val));
  return true;
}

bool DAT_ValueClass::SetString(const char* str) {
  if (!str || !string) return false;
  const size_t n = strlen(str);
  const size_t cap = length > 0 ? static_cast<size_t>(length) : 0;
  if (n > cap) {
    LOG_WARN("value %s: text of %zu bytes longer than %d", key, n, length);
    return false;
  }
  string->assign(str, n);
  return true;
}

bool DAT_ValueClass::SetBytes(const char* val) {
  if (!val) return false;
  uint8_t bytes[DAT_VALUE_SIZE] = {};
  const size_t n = ByteCapacity(length);
  StringToByteArray(val, bytes, static_cast<int>(n));
  memcpy(value, bytes, n);
  return true;
}

bool DAT_ValueClass::SetValue(const char* str) {
  if (!str) return false;
  switch (type) {
    case DAT_TYPE_INT: return SetInt(ParseInt32(str));
    case DAT_TYPE_ENUM: return SetEnum(ParseInt32(str));
    case DAT_TYPE_STRING: return SetString(str);
    case DAT_TYPE_BYTES:
      StringToByteArray(str, value, static_cast<int>(ByteCapacity(length)));
      return true;
    case DAT_TYPE_IP: return SetIPByInt(StrToIP(str));
    case DAT_TYPE_LONG: return SetLong(ParseInt32(str));
    case DAT_TYPE_BOOL: return SetBool(ParseInt32(str));
    default: return false;
  }
}

void DAT_ValueClass::ToString(char* str, size_t size) const {
  if (!str || size == 0) return;
  str[0] = '\0';
  switch (type) {
    case DAT_TYPE_INT:
    case DAT_TYPE_ENUM:
    case DAT_TYPE_BOOL:
      snprintf(str, size, "%d", GetInt());
      break;
    case DAT_TYPE_LONG:
      snprintf(str, size, "%ld", static_cast<long>(GetLong()));
      break;
    case DAT_TYPE_IP: {
      char ip[16];
      IPToStr(GetIP(), ip);
      snprintf(str, size, "%s", ip);
      break;
    }
    case DAT_TYPE_STRING:
      if (string) snprintf(str, size, "%s", string->c_str());
      break;
    case DAT_TYPE_BYTES: {
      char hex[DAT_VALUE_SIZE * 3 + 1];
      ByteArrayToString(value, hex, static_cast<int>(ByteCapacity(length)));
      snprintf(str, size, "%s", hex);
      break;
    }
    default:
      break;
  }
}

void DAT_ValueClass::PrintDAT_Value() const {
  static const char* const kTypeLines[] = {
      "\n...type=int", "\n...type=enum", "\n...type=string", "\n...type=ByteArray",
      "\n...type=IP",  "\n...type=long", "\n...type=bool"};
  if (type < DAT_TYPE_INT || type >= DAT_TYPE_OBJECT) return;
  printf("\n...key=[%s]", key);
  printf("%s", kTypeLines[type]);
  if (type == DAT_TYPE_INT || type == DAT_TYPE_LONG) {
    printf("\n...max=[%ld]", static_cast<long>(max));
    printf("\n...min=[%ld]", static_cast<long>(min));
  }
  printf("\n...length=[%d]", length);
  // The hex text is built in 256 bytes: 85 bytes of a long text fit, the rest is cut.
  char hex[256];
  constexpr int kHexBytes = (sizeof hex - 1) / 3;
  if (type == DAT_TYPE_STRING) {
    const std::string& text = string ? *string : std::string();
    const int n = text.size() < kHexBytes ? static_cast<int>(text.size()) : kHexBytes;
    ByteArrayToString(reinterpret_cast<const uint8_t*>(text.data()), hex, n);
  } else {
    ByteArrayToString(value, hex, static_cast<int>(ByteCapacity(length)));
  }
  printf("\n...byte array =[%s]", hex);
  char text[256];
  ToString(text, sizeof text);
  printf("\n...value=[%s]\n", text);
}

void DAT_ValueClass::Dispose() {
  enumlist.clear();
  string.reset();
  childlist.clear();
}

DAT_ValueClass* DAT_ValueClass::SearchChildList(const char* k) const {
  return DAT_SearchChildList(childlist, k);
}

DAT_ValueClass* DAT_SearchChildList(const DAT_ValueList& list, const char* key) {
  if (!key) return nullptr;
  for (const auto& v : list)
    if (strcmp(v->key, key) == 0) return v.get();
  return nullptr;
}

void IPToStr(uint32_t ip, char* str) {
  if (!str) return;
  snprintf(str, 16, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
           ip & 0xFF);
}

uint32_t StrToIP(const char* str) {
  in_addr addr;
  if (!str || inet_pton(AF_INET, str, &addr) != 1) return 0xFFFFFFFFu;
  return ntohl(addr.s_addr);
}

void ByteArrayToString(const uint8_t* val, char* str, int count) {
  if (!str) return;
  char* p = str;
  for (int i = 0; val && i < count; ++i) {
    HexToStr(val[i], p);
    p[2] = ' ';
    p += 3;
  }
  *p = '\0';
}

int StringToByteArray(const char* str, uint8_t* val, int count) {
  if (!str || !val) return 0;
  int stored = 0;
  const char* p = str;
  while (*p && stored < count) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p - start >= 2) val[stored++] = StrToHex(start);
  }
  return stored;
}

uint8_t StrToHex(const char* pair) {
  return static_cast<uint8_t>((HexDigit(pair[0]) << 4) + HexDigit(pair[1]));
}

void HexToStr(uint8_t byte, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
}
