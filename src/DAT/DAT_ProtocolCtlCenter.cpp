// Control-centre protocol: command text, acknowledge texts, and running a command.
#include "DAT_ProtocolCtlCenter.h"

#include <cstring>

#include "DAT_JsonText.h"
#include "MIO_Log.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Prints `array` into buf; on failure logs and leaves an empty answer, so nothing is sent.
int PrintAck(const cJSON* array, char* buf, size_t capacity) {
  if (DAT_PrintJsonInto(array, buf, capacity) >= 0) return 1;
  LOG_DEBUG("MIO_JSON_PrintPreallocated ERROR!!!");
  if (capacity > 0) buf[0] = '\0';
  return 0;
}

}  // namespace

int my_nhex2i(const char* text, int n) {
  if (text == nullptr) return -1;
  if (n <= 0) return -2;
  int value = 0;
  for (int i = 0; i < n; ++i) {
    int d = HexDigit(text[i]);  // a NUL is no digit, so a short text stops here
    if (d < 0) return -3;
    value = value * 16 + d;
  }
  return value;
}

int DAT_GetParam(const cJSON* object, const char* name, uint8_t* byte) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (item == nullptr || !cJSON_IsNumber(item)) {
    LOG_ERROR("Get Param err %s", name);
    return -1;
  }
  *byte = static_cast<uint8_t>(item->valueint);
  return 0;
}

int AckData4Write(const char* cmd, int ok, char* buf, size_t capacity) {
  DAT_JsonPtr array(cJSON_CreateArray());
  cJSON* o = cJSON_CreateObject();
  if (!array || o == nullptr) {
    cJSON_Delete(o);
    if (capacity > 0) buf[0] = '\0';
    return 0;
  }
  cJSON_AddItemToArray(array.get(), o);
  cJSON_AddStringToObject(o, "cmd", cmd);
  cJSON_AddNumberToObject(o, "deviceId", 0);
  cJSON_AddStringToObject(o, "ack", ok ? "Ok" : "Error");
  return PrintAck(array.get(), buf, capacity);
}

int AckData4Read(const char* cmd, int ok, char* buf, size_t capacity) {
  if (!ok) {
    DAT_JsonPtr array(cJSON_CreateArray());
    cJSON* o = cJSON_CreateObject();
    if (!array || o == nullptr) {
      cJSON_Delete(o);
      if (capacity > 0) buf[0] = '\0';
      return 0;
    }
    cJSON_AddItemToArray(array.get(), o);
    cJSON_AddNumberToObject(o, "deviceId", 0);
    cJSON_AddStringToObject(o, "cmd", cmd);
    cJSON_AddStringToObject(o, "ack", "Error");
    return PrintAck(array.get(), buf, capacity);
  }
  // The handler printed its reply NUL-terminated within the capacity.
  DAT_JsonPtr reply(cJSON_ParseWithLength(buf, strnlen(buf, capacity)));
  cJSON* first = reply && cJSON_IsArray(reply.get()) ? cJSON_GetArrayItem(reply.get(), 0)
                                                      : nullptr;
  if (first == nullptr || !cJSON_IsObject(first)) return 1;  // left as the handler wrote it
  cJSON_AddStringToObject(first, "cmd", cmd);
  cJSON_AddStringToObject(first, "ack", "Ok");
  return PrintAck(reply.get(), buf, capacity);
}

int DAT_CtlCenterParse(const char* buf, size_t len, DAT_CtlCenterCommand* out) {
  DAT_JsonPtr root(cJSON_ParseWithLength(buf, len));
  if (!root) {
    LOG_ERROR("Json CtlCenter protocol is null");
    return 0;
  }
  if (cJSON_IsArray(root.get()) && cJSON_GetArraySize(root.get()) == 0) return 0;
  const cJSON* node = cJSON_GetArrayItem(root.get(), 0);
  if (node == nullptr) {
    LOG_ERROR("pNode is null");
    return 0;
  }
  const cJSON* cmd = cJSON_GetObjectItem(node, "cmd");
  if (!cJSON_IsString(cmd) || cmd->valuestring == nullptr ||
      std::strlen(cmd->valuestring) != kCtlCenterCmdLen) {
    return 0;
  }
  const char* text = cmd->valuestring;
  if (text[0] != 'W' && text[0] != 'R') return 0;
  int base = my_nhex2i(text + 1, 2);
  int sub = my_nhex2i(text + 3, 2);
  if (base < 0 || sub < 0) {
    LOG_ERROR("cmd is error: %s", text);
    return 0;
  }

  *out = DAT_CtlCenterCommand{};
  std::memcpy(out->cmd, text, kCtlCenterCmdLen + 1);
  out->kind = text[0] == 'W' ? 2 : 1;
  out->base = static_cast<uint8_t>(base);
  out->sub = static_cast<uint8_t>(sub);
  if (out->kind == 1) {
    static const char* const kParams[4] = {"param0", "param1", "param2", "param3"};
    for (int i = 0; i < 4; ++i) DAT_GetParam(node, kParams[i], &out->args[i]);
  }
  return 1;
}
