// Command registry, dispatcher and handler-contract helpers.
#include "DAT/DAT_ProtocolHelper.h"

#include <atomic>
#include <cstring>
#include <map>

#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_RwLock.h"

namespace {

// Finds and runs the handler for a command. Handler tables are merged into one map under the write
// lock; CommonClassProcess checks the start-up and upgrade gates, looks the handler up under the
// read lock, runs it and measures the text it left as the reply. The parse and print helpers work
// on the same record, and apro_data holds first the request and then the reply, so a handler must
// finish parsing before it prints. The gate functions live in two atomics outside the lock.
struct Registry {
  MIO_RwLock lock;
  std::map<int, DAT_FuncProtocolProcessor> protocolProcessors;
};

// Created on first use, so that registration from any static initialiser finds it.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// Until the owner installs its sources the device counts as still starting.
int NotStarted() { return 0; }
bool NotUpgrading() { return false; }

std::atomic<DAT_StartupRateFn> gStartupRate{NotStarted};
std::atomic<DAT_UpgradingFn> gUpgrading{NotUpgrading};

// Each field gets its own byte, so no two triples share a key: base 10, function 0x1D, kind 2
// gives 0x0A1D02.
constexpr int Key(uint8_t base, uint8_t func, uint8_t kind) {
  return (static_cast<int>(base) << 16) | (static_cast<int>(func) << 8) | kind;
}

}  // namespace

int DAT_RegisterProcessor(uint8_t base_code, const DAT_ProcessorStru* rows, int count) {
  if (!rows || count <= 0) return 0;
  Registry& reg = GetRegistry();
  MIO_WriteGuard guard(reg.lock);
  int added = 0;
  for (int i = 0; i < count; ++i) {
    const DAT_ProcessorStru& row = rows[i];
    const DAT_FuncProtocolProcessor handlers[4] = {row.func_r, row.func_w, row.func_r_raw,
                                                   row.func_w_raw};
    for (uint8_t k = 0; k < 4; ++k) {
      if (!handlers[k]) continue;
      // The column index 0 to 3 becomes kind 1 to 4. emplace leaves an existing entry alone and
      // reports false, so a repeated key adds nothing to the count.
      added += reg.protocolProcessors.emplace(Key(base_code, row.func_code, k + 1), handlers[k])
                   .second ? 1 : 0;
    }
  }
  return added;
}

DAT_FuncProtocolProcessor DAT_GetProcessor(uint8_t base_code, uint8_t func_code, uint8_t kind) {
  Registry& reg = GetRegistry();
  MIO_ReadGuard guard(reg.lock);
  auto it = reg.protocolProcessors.find(Key(base_code, func_code, kind));
  // The pointer is copied out before the guard ends, so the handler later runs without the
  // registry lock.
  return it == reg.protocolProcessors.end() ? nullptr : it->second;
}

void DAT_ClearProcessors() {
  Registry& reg = GetRegistry();
  MIO_WriteGuard guard(reg.lock);
  reg.protocolProcessors.clear();
}

void DAT_SetGateSources(DAT_StartupRateFn startupRate, DAT_UpgradingFn upgrading) {
  // A null argument puts the built-in source back, so the dispatcher can call the loaded pointer
  // without a test. The two stores are separate: a command dispatched between them sees the new
  // rate source with the old upgrade source.
  gStartupRate.store(startupRate ? startupRate : NotStarted, std::memory_order_release);
  gUpgrading.store(upgrading ? upgrading : NotUpgrading, std::memory_order_release);
}

uint8_t CommonClassProcess(DAT_ProtocolOrvo* record) {
  if (!record) return 0;
  cAppFuction& app = record->App4th;
  const uint8_t kind = app.AproCode4th;
  const uint8_t base = app.AproFucntionBase4th;
  const uint8_t func = app.AproFucntionSel4th;

  if (gStartupRate.load(std::memory_order_acquire)() != 100 &&
      !(base == DAT_BASE_DEVICE && func == DAT_DEVICE_STARTUP_PROGRESS)) {
    record->Ack = ERR_F_DEVICEINITING;
    return 1;
  }
  // Device-class commands pass during an upgrade; every other class gets the refusal before its
  // handler is even looked up.
  if (base != DAT_BASE_DEVICE && gUpgrading.load(std::memory_order_acquire)()) {
    record->Ack = ERR_F_DEVICEUPGRADING;
    return 1;
  }
  const DAT_FuncProtocolProcessor handler = DAT_GetProcessor(base, func, kind);
  if (!handler) {
    LOG_WARN("no command base_code:0x%02X,sub_code:0x%02X for kind %d", base, func, kind);
    record->Ack = ERR_F_NOTVALIDCMD;
    return 0;
  }
  // Both fields are reset before the call, so a value left from an earlier use of the record
  // cannot pass for this handler's reply.
  record->AproDataLen = 0;
  record->WriteAckISJson = 0;
  // Only the low byte survives the cast: a handler returning 256 would count as failed.
  const uint8_t result = static_cast<uint8_t>(handler(record));
  // Multiviewer work the command's screen and layer changes queued runs now that the handler
  // holds no lock, before the reply.
  BUSL_ScreenRunMVRActions();
  const bool printed = (kind == 1 && result != 0) ||
                       (kind == 2 && result != 0 && record->WriteAckISJson);
  if (printed && app.apro_data) {
    // Bounded: a handler that left no terminated text must not make the reply run past the
    // buffer.
    const size_t n = strnlen(app.apro_data, record->ReplyCapacity);
    // strnlen returns the capacity when it meets no NUL. With a capacity of 16 the longest text
    // accepted is 15 characters, and a capacity of 0 ends here too.
    if (n >= record->ReplyCapacity) {
      LOG_ERROR("reply of base 0x%02X sub 0x%02X is not terminated within %u bytes", base, func,
                record->ReplyCapacity);
      record->Ack = ERR_F_INNERERROR;
      record->AproDataLen = 0;
      return 0;
    }
    record->AproDataLen = static_cast<uint32_t>(n);
  }
  return result;
}

void DAT_PrepareTextCommand(DAT_ProtocolOrvo* record, uint8_t kind, uint8_t base_code,
                            uint8_t func_code, char* buf, uint32_t len, uint32_t capacity) {
  record->App4th.AproCode4th = kind;
  record->App4th.AproFucntionBase4th = base_code;
  record->App4th.AproFucntionSel4th = func_code;
  record->App4th.apro_data = buf;
  // This copy of the length keeps 16 bits, so 70000 is stored as 4464. The parse helpers read
  // ReqDataLen, which holds the full value.
  record->App4th.OpValidLength4th = static_cast<uint16_t>(len);
  record->App4th.IsJsonWanted = 0;
  record->ReqDataLen = len;
  record->ReplyCapacity = capacity;
}

DAT_RequestJson DAT_ParseRequestJson(const DAT_ProtocolOrvo* record) {
  if (!record || !record->App4th.apro_data || record->ReqDataLen == 0) return nullptr;
  return DAT_RequestJson(
      cJSON_ParseWithLength(record->App4th.apro_data, record->ReqDataLen));
}

DAT_RequestJson DAT_ParseRequestArray(DAT_ProtocolOrvo* record) {
  DAT_RequestJson json = DAT_ParseRequestJson(record);
  if (!json || !cJSON_IsArray(json.get())) {
    LOG_ERROR("request of base 0x%02X sub 0x%02X is not a JSON array",
              record ? record->App4th.AproFucntionBase4th : 0,
              record ? record->App4th.AproFucntionSel4th : 0);
    if (record) record->Ack = ERR_F_INNERERROR;
    return nullptr;
  }
  return json;
}

void DAT_ReplyEmpty(DAT_ProtocolOrvo* record) {
  if (record && record->App4th.apro_data && record->ReplyCapacity > 0) {
    record->App4th.apro_data[0] = '\0';
  }
}

int DAT_PrintReply(DAT_ProtocolOrvo* record, const cJSON* item) {
  if (!record || !record->App4th.apro_data) return 0;
  char* out = record->App4th.apro_data;
  const uint32_t cap = record->ReplyCapacity;
  bool ok = false;
  if (item && cap > 0) {
    // The preallocated print keeps a few bytes of slack; when it refuses, measure exactly so
    // that a text that does fit is not refused.
    if (cJSON_PrintPreallocated(const_cast<cJSON*>(item), out, static_cast<int>(cap), 0)) {
      ok = true;
    } else if (char* text = cJSON_PrintUnformatted(item)) {
      const size_t n = strlen(text);
      // The NUL needs a byte as well: 15 characters fit a capacity of 16, 16 do not.
      if (n + 1 <= cap) {
        memcpy(out, text, n + 1);
        ok = true;
      }
      cJSON_free(text);
    }
  }
  if (!ok) {
    LOG_DEBUG("MIO_JSON_PrintPreallocated ERROR!!!");
    // A refused print may have left part of a text behind, so the buffer is cut back to an empty
    // one.
    if (cap > 0) out[0] = '\0';
    record->Ack = ERR_F_INNERERROR;
    return 0;
  }
  return 1;
}

int DAT_AckIdJsonData(DAT_ProtocolOrvo* record, int id) {
  DAT_RequestJson array(cJSON_CreateArray());
  if (!array) return 0;
  cJSON* obj = cJSON_CreateObject();
  if (!obj) return 0;
  // From here the array owns obj, and the returns below free both.
  cJSON_AddItemToArray(array.get(), obj);
  if (!cJSON_AddNumberToObject(obj, "id", id)) return 0;
  if (!DAT_PrintReply(record, array.get())) return 0;
  record->WriteAckISJson = 1;
  return 1;
}
