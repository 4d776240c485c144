// Control-centre protocol: command text, acknowledge texts, and running a command.
#include "DAT/DAT_ProtocolCtlCenter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DAT/DAT_JsonText.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_UdpSingleReceiver.h"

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
  if (cJSON_IsArray(root.get()) && cJSON_GetArraySize(root.get()) == 0) {
    LOG_DEBUG("CtlCenter command is an empty array");
    return 0;
  }
  const cJSON* node = cJSON_GetArrayItem(root.get(), 0);
  if (node == nullptr) {
    LOG_ERROR("pNode is null");
    return 0;
  }
  const cJSON* cmd = cJSON_GetObjectItem(node, "cmd");
  if (!cJSON_IsString(cmd) || cmd->valuestring == nullptr ||
      std::strlen(cmd->valuestring) != kCtlCenterCmdLen ||
      (cmd->valuestring[0] != 'W' && cmd->valuestring[0] != 'R')) {
    LOG_ERROR("CtlCenter command without a valid \"cmd\"");
    return 0;
  }
  const char* text = cmd->valuestring;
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

void DAT_Protocol_CtlCenter(char* buf, int len, size_t capacity) {
  if (buf == nullptr || len <= 0 || capacity == 0) {
    LOG_INFO("Got CtlCenter command data:%s", "(none)");
    return;
  }
  // The text itself is not logged: IP-camera commands carry camera logins.
  char summary[32];
  snprintf(summary, sizeof summary, "(%d bytes)", len);
  LOG_INFO("Got CtlCenter command data:%s", summary);

  DAT_CtlCenterCommand cmd;
  size_t textLen = std::min(static_cast<size_t>(len), capacity - 1);
  if (!DAT_CtlCenterParse(buf, textLen, &cmd)) {
    buf[0] = '\0';
    return;
  }
  LOG_INFO("Got CtlCenter command [w base_code:%d,sub_code:%d]", cmd.base, cmd.sub);

  DAT_ProtocolOrvo record{};
  DAT_PrepareTextCommand(&record, cmd.kind, cmd.base, cmd.sub, buf,
                         static_cast<uint32_t>(textLen), static_cast<uint32_t>(capacity));
  record.App4th.AproArg1 = cmd.args[0];
  record.App4th.AproArg2 = cmd.args[1];
  record.App4th.AproArg3 = cmd.args[2];
  record.App4th.AproArg4 = cmd.args[3];
  uint8_t result = CommonClassProcess(&record);
  // Refusals by the start-up or upgrade gate come back as results with a code: "Error".
  int done = DAT_CommandDone(record, result) ? 1 : 0;
  if (cmd.kind == 2) {
    AckData4Write(cmd.cmd, done, buf, capacity);
  } else {
    AckData4Read(cmd.cmd, done, buf, capacity);
  }
}

int DAT_Protocol4UDP_CtlCenter(MIO_UDPSingleReceiver* receiver, uint32_t client_ip,
                               uint16_t client_port, uint8_t* buf, int len) {
  (void)client_ip;
  (void)client_port;
  if (receiver == nullptr || buf == nullptr) return 1;
  char* text = reinterpret_cast<char*>(buf);
  DAT_Protocol_CtlCenter(text, len, kCtlCenterUdpCapacity);
  size_t n = strnlen(text, kCtlCenterUdpCapacity);
  if (len > 0 && n != 0) receiver->Response(buf, static_cast<int>(n));
  return 1;
}
