// Output class commands (class 3): list, detail, general, test pattern, timing, image quality,
// gamma, fixed position and EDID export of the outputs.
#include "DAT/DAT_ProtocolOutput.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

namespace {

// Answers requests on the output records and passes changes on to the output manager. A handler
// returns non-zero on success; on failure it returns 0 with the reason in p->Ack, normally set
// through Refuse. Reads lock an output through OutputRead, build a JSON array and hand it to
// DAT_PrintReply. Writes parse the body, check it against the record under the read lock, let go
// of that lock and only then call the manager, because the manager's operations lock the output
// themselves. The settings and test-pattern writes collect their changes first and apply them in a
// second loop.
constexpr uint8_t kOutputBase = 3;
// Lies outside the valid output ids, so it cannot be mistaken for one output. The fixed-position
// read reports it as its outputId, and the fixed-position write accepts no other id.
constexpr int kAllOutputs = 255;
constexpr size_t kListNameBytes = 31;  // the list's name field: 32 bytes with its terminator

// Falls back to 0 while there is no box object, so a reply can still carry a number.
int DeviceId() { return gpVexlarBox ? static_cast<int>(gpVexlarBox->DeviceID.load()) : 0; }
// Null while the box or its output manager does not exist; handlers test for this first and answer
// ERR_F_INNERERROR.
BUSL_OutputManage* Outputs() { return gpVexlarBox ? gpVexlarBox->OutputManage.get() : nullptr; }

// The result is always 0, so a handler can end with "return Refuse(...)". The bool helpers write
// "Refuse(...) != 0", which sets the code and yields false in one expression.
int Refuse(DAT_ProtocolOrvo* p, uint8_t ack) {
  p->Ack = ack;
  return 0;
}

// One output's read lock.
class OutputRead {
 public:
  // The lock lasts as long as the object, so early returns and "continue" release it too. The
  // index is not checked here; callers pass an id below kOutputCount.
  OutputRead(BUSL_OutputManage& m, uint8_t o) : m_(m), o_(o) { m_.PermitRead(o_); }
  ~OutputRead() { m_.PermitRelease(o_); }
  // A copy would release the same lock a second time in its destructor.
  OutputRead(const OutputRead&) = delete;
  OutputRead& operator=(const OutputRead&) = delete;

 private:
  BUSL_OutputManage& m_;
  uint8_t o_;
};

// Caller holds the output's lock.
bool Exists(const BUSL_OutputData& d) { return d.IsCreate == 1 && d.outputID < kOutputCount && d.output; }

// A member that must be a whole number: false with code 2 when missing or mistyped, 16 when
// outside lo..hi.
bool ItemInt(DAT_ProtocolOrvo* p, const MIO_JSON* item, const char* key, int32_t& v, int lo, int hi) {
  if (!MIO_JSON_TryGetObjectItemInt(item, key, v)) {
    LOG_ERROR("ptemp is null: \"%s\"", key);
    return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  }
  // Both bounds are allowed: with 0..3, a 3 passes and a 4 is refused. v already holds the
  // rejected number at this point, so callers must not use it after false.
  if (v < lo || v > hi) return Refuse(p, ERR_F_IDERROR) != 0;
  return true;
}

// "deviceId" (any number) and "outputId" of an existing output, checked in full before it
// is narrowed to a byte.
bool ItemOutput(DAT_ProtocolOrvo* p, BUSL_OutputManage& outputs, const MIO_JSON* item, uint8_t& o) {
  int32_t device = 0, id = 0;
  // The member has to be present and numeric, but its value is not compared with this device's id.
  if (!ItemInt(p, item, "deviceId", device, INT32_MIN, INT32_MAX)) return false;
  // The range test has to come before the cast: 256 narrowed to a byte would be 0 and address the
  // first output.
  if (!ItemInt(p, item, "outputId", id, 0, kOutputCount - 1)) return false;
  o = static_cast<uint8_t>(id);
  // This answer can be out of date by the time the output is used, which is why SettingsFit tests
  // Exists again under the lock.
  if (!outputs.GetOutputIsCreate(o)) {
    LOG_ERROR("output %d does not exist", id);
    return Refuse(p, ERR_F_IDERROR) != 0;
  }
  return true;
}

// The elements of a write body, each an object; false with the code set otherwise.
bool BodyItems(DAT_ProtocolOrvo* p, const DAT_RequestJson& body, std::vector<const MIO_JSON*>& items) {
  // The collected pointers belong to body, so body must outlive items. An empty array gives no
  // items and true, and the calling write then succeeds without changing anything.
  const int n = MIO_JSON_GetArraySize(body.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), i);
    if (!item) {
      LOG_ERROR("pNode is null");
      return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    }
    if (!cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
    items.push_back(item);
  }
  return true;
}

// Names are text the record can hold and clients can print: well-formed UTF-8, not empty.
bool NameFits(const MIO_JSON* settings) {
  const MIO_JSON* name = MIO_JSON_GetObjectItem(settings, "name");
  // A missing name passes as well, since a write may carry only some of the settings.
  if (!name || !cJSON_IsString(name)) return true;  // a mistyped name is the record's to refuse
  return name->valuestring[0] != '\0' && IsUtf8Format(name->valuestring);
}

// Whether the record takes the wrapped settings; false with the code set.
bool SettingsFit(DAT_ProtocolOrvo* p, BUSL_OutputManage& outputs, uint8_t o, const char* key,
                 const MIO_JSON* wrapped) {
  const MIO_JSON* settings = MIO_JSON_GetObjectItem(wrapped, key);
  if (!strcmp(key, "general") && !NameFits(settings)) return Refuse(p, ERR_F_IDERROR) != 0;
  // Held up to the return, so the existence test, CheckJson and the stored colour values all see
  // the same record. It is gone again before the caller applies the change.
  OutputRead lock(outputs, o);
  const BUSL_OutputData& d = outputs.OutputData[o];
  if (!Exists(d)) return Refuse(p, ERR_F_IDERROR) != 0;
  switch (d.output->CheckJson(wrapped)) {
    case DAT_JSON_FITS: break;
    case DAT_JSON_REFUSED: return Refuse(p, ERR_F_IDERROR) != 0;
    default: return Refuse(p, ERR_F_VERIFYREQERROR) != 0;
  }
  if (!strcmp(key, "general")) {
    // Only three colour formats exist on the cards; another pair is refused before it is stored.
    int32_t space = d.output->GetObjectInt("general", "colorSpace", 0);
    int32_t rate = d.output->GetObjectInt("general", "sampleRate", 0);
    // The stored pair is the starting point and the request's keys replace it, so a write of
    // sampleRate alone is judged together with the stored colorSpace. This relies on the variable
    // staying untouched when its key is missing.
    MIO_JSON_TryGetObjectItemInt(settings, "colorSpace", space);
    MIO_JSON_TryGetObjectItemInt(settings, "sampleRate", rate);
    if (OutputColorSample(space, rate) < 0) return Refuse(p, ERR_F_IDERROR) != 0;
  }
  return true;
}

// ---- reads -----------------------------------------------------------------------------------

// A reply array holding one new object, which is returned; nullptr when a node cannot be made.
MIO_JSON* ReplyObject(MIO_JSONPtr* reply) {
  // The array owns the returned object, so the pointer is good only while *reply lives and must
  // not be deleted by the caller.
  reply->reset(MIO_JSON_CreateArray());
  MIO_JSON* o = MIO_JSON_CreateObject();
  if (!*reply || !o) {
    // The object is not in the array yet and has to be freed by hand; the array goes with the
    // caller's pointer.
    MIO_JSON_Delete(o);
    return nullptr;
  }
  MIO_JSON_AddItemToArray(reply->get(), o);
  return o;
}

// Text of up to max bytes of s, cut before a character that does not fit whole.
std::string CutUtf8(const char* s, size_t max) {
  size_t n = 0;
  while (s[n] != '\0') {
    const int len = GetUtf8charByteNum(static_cast<unsigned char>(s[n]));
    // Stops at a byte that starts no character, or at a character that would pass the limit. With
    // max 31, thirty ASCII bytes and then a three-byte character give 30 + 3 = 33, so 30 bytes are
    // kept.
    if (len <= 0 || n + static_cast<size_t>(len) > max) break;
    n += static_cast<size_t>(len);
  }
  return std::string(s, n);
}

int ParserOutput_ALL_R(DAT_ProtocolOrvo* p) {
  BUSL_OutputManage* outputs = Outputs();
  if (!outputs) return Refuse(p, ERR_F_INNERERROR);
  int32_t used[kInterfaceUseCount] = {};
  // The use counts are gathered once, before any output lock is taken in the loop.
  BUSL_InterfaceUsedAnalysis(used);
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply);
  MIO_JSON* list = MIO_JSON_CreateArray();
  if (!o || !list) {
    // Until it is added to o below, the list has no owner and must be freed here.
    MIO_JSON_Delete(list);
    return Refuse(p, ERR_F_INNERERROR);
  }
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  MIO_JSON_AddItemToObject(o, "outputs", list);
  // The second argument chooses the entry form: 1 gives whole records, any other value just name,
  // id and use flag.
  const bool full = p->App4th.AproArg2 == 1;
  bool complete = true;
  for (int id = 0; id < kOutputCount; ++id) {
    const uint8_t out = static_cast<uint8_t>(id);
    // Scoped to one turn of the loop, so it is released before the next output is locked, also
    // when "continue" skips an output.
    OutputRead lock(*outputs, out);
    const BUSL_OutputData& d = outputs->OutputData[out];
    if (!Exists(d)) continue;
    char name[101] = "";
    if (!d.output->GetObjectString("general", "name", name, sizeof name)) name[0] = '\0';
    const int usedIndex = OutputUseIndex(id);
    // A negative index means the output has no use counter; it is reported as not in use and the
    // array is not read.
    const int isUsed = usedIndex >= 0 && used[usedIndex] > 0 ? 1 : 0;
    // The entry belongs to this function after release(), until the list takes it at the end of
    // the turn.
    MIO_JSON* e = full ? d.output->DataToJson().release() : MIO_JSON_CreateObject();
    if (!e) {
      complete = false;  // the other outputs are still listed
      continue;
    }
    cJSON_AddStringToObject(e, "name", CutUtf8(name, kListNameBytes).c_str());
    if (!full) cJSON_AddNumberToObject(e, "outputId", d.output->GetInt("outputId", 0));
    cJSON_AddNumberToObject(e, "isUsed", isUsed);
    MIO_JSON_AddItemToArray(list, e);
  }
  // A single entry that could not be built turns the whole answer into ERR_F_INNERERROR; the list
  // is not sent in part.
  if (!complete) return Refuse(p, ERR_F_INNERERROR);
  return DAT_PrintReply(p, reply.get());
}

int ParserOutput_FullDetail_R(DAT_ProtocolOrvo* p) {
  BUSL_OutputManage* outputs = Outputs();
  const int id = p->App4th.AproArg2;
  if (!outputs) return Refuse(p, ERR_F_INNERERROR);
  if (id >= kOutputCount) return Refuse(p, ERR_F_IDERROR);
  // Stays held while the record is turned into JSON and printed; the id was tested against
  // kOutputCount above because it also indexes OutputData.
  OutputRead lock(*outputs, static_cast<uint8_t>(id));
  const BUSL_OutputData& d = outputs->OutputData[id];
  if (!Exists(d)) return Refuse(p, ERR_F_IDERROR);
  MIO_JSONPtr reply(MIO_JSON_CreateArray());
  MIO_JSONPtr rec = d.output->DataToJson();
  if (!reply || !rec) return Refuse(p, ERR_F_INNERERROR);
  MIO_JSON_AddItemToArray(reply.get(), rec.release());
  return DAT_PrintReply(p, reply.get());
}

int ParserOuput_FixedPosition_R(DAT_ProtocolOrvo* p) {
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply);
  if (!o) return Refuse(p, ERR_F_INNERERROR);
  cJSON_AddNumberToObject(o, "outputId", kAllOutputs);
  cJSON_AddNumberToObject(o, "enable", gpVexlarBox ? gpVexlarBox->fixed_position.load() : 0);
  return DAT_PrintReply(p, reply.get());
}

int ParserOutput_ReadEDID(DAT_ProtocolOrvo* p) {
  const int id = p->App4th.AproArg2;
  printf("receive command output is %d\n", id);
  BUSL_OutputManage* outputs = Outputs();
  // An id past the last output gets ERR_F_INNERERROR here, unlike the detail read; only a valid id
  // without an output gets ERR_F_IDERROR.
  if (!outputs || id >= kOutputCount) return Refuse(p, ERR_F_INNERERROR);
  if (!outputs->GetOutputIsCreate(static_cast<uint8_t>(id))) return Refuse(p, ERR_F_IDERROR);
  EDID_File_Info file;
  if (!outputs->GetOuputReadEDID(static_cast<uint8_t>(id), &file)) {
    LOG_ERROR("EDID EXPORT ERROR");
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSONPtr reply;
  MIO_JSON* o = ReplyObject(&reply);
  MIO_JSON* f = MIO_JSON_CreateObject();
  if (!o || !f) {
    MIO_JSON_Delete(f);
    return Refuse(p, ERR_F_INNERERROR);
  }
  cJSON_AddNumberToObject(o, "deviceId", DeviceId());
  cJSON_AddNumberToObject(o, "outputId", id);
  // Both texts are terminated within their fields (the record starts zeroed).
  cJSON_AddStringToObject(f, "fileName", std::string(file.name, strnlen(file.name, sizeof file.name)).c_str());
  cJSON_AddStringToObject(f, "fileData", std::string(file.data, strnlen(file.data, sizeof file.data)).c_str());
  // The cast keeps the byte in 0..255; as a signed char, 0xF0 would be printed as -16 instead of
  // 240.
  cJSON_AddNumberToObject(f, "hashSum", static_cast<unsigned char>(file.hash));
  MIO_JSON_AddItemToObject(o, "file", f);
  return DAT_PrintReply(p, reply.get());
}

// ---- writes ----------------------------------------------------------------------------------

using SettingsOp = int (BUSL_OutputManage::*)(const MIO_JSON*, uint8_t);

// The general, timing, image-quality and gamma writes: each element without its ids, wrapped
// under key, goes to op. Every element is checked before the first is applied, so a bad
// element leaves every output as it was.
int SettingsWrite(DAT_ProtocolOrvo* p, const char* key, SettingsOp op) {
  BUSL_OutputManage* outputs = Outputs();
  if (!outputs) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) {
    LOG_ERROR("JsonRootArray is null");
    // Ack is left as the parser set it. If it still says ERR_F_ACKOK, BaseFunctionsParser turns
    // the 0 into ERR_F_VERIFYREQERROR.
    return 0;
  }
  std::vector<const MIO_JSON*> items;
  if (!BodyItems(p, body, items)) return 0;
  std::vector<std::pair<uint8_t, MIO_JSONPtr>> changes;
  for (const MIO_JSON* item : items) {
    uint8_t o = 0;
    if (!ItemOutput(p, *outputs, item, o)) return 0;
    // The ids are removed from a copy because the item belongs to body and is const here.
    MIO_JSONPtr settings(MIO_JSON_Copy(item));
    MIO_JSONPtr wrapped(MIO_JSON_CreateObject());
    if (!settings || !wrapped) return Refuse(p, ERR_F_INNERERROR);
    MIO_JSON_DeleteItemFromObject(settings.get(), "deviceId");
    MIO_JSON_DeleteItemFromObject(settings.get(), "outputId");
    // Ownership moves into wrapped. For the general write, {"deviceId":0,"outputId":5,"name":"A"}
    // has now become {"general":{"name":"A"}}, with 5 kept in o.
    MIO_JSON_AddItemToObject(wrapped.get(), key, settings.release());
    // Two elements for the same output are each checked against the stored record, and later
    // applied in request order.
    if (!SettingsFit(p, *outputs, o, key, wrapped.get())) return 0;
    changes.emplace_back(o, std::move(wrapped));
  }
  for (const auto& [o, wrapped] : changes)
    if (!(outputs->*op)(wrapped.get(), o)) {
      LOG_ERROR("output %d: %s not applied", o, key);
      // A failure at this stage ends the loop: outputs already handled keep their change and the
      // remaining ones are not touched.
      return Refuse(p, ERR_F_INNERERROR);
    }
  return 1;
}

// The key names the record section and also steers SettingsFit: "general" switches on its name and
// colour format checks.
int ParserOutput_General_W(DAT_ProtocolOrvo* p) {
  return SettingsWrite(p, "general", &BUSL_OutputManage::UpdataOutputGeneral);
}
int ParserOutput_Timing_W(DAT_ProtocolOrvo* p) {
  return SettingsWrite(p, "timing", &BUSL_OutputManage::UpdataOutputTiming);
}
int ParserOutput_ImageQuality_W(DAT_ProtocolOrvo* p) {
  return SettingsWrite(p, "imageQuality", &BUSL_OutputManage::UpdataOutputImageQuality);
}
int ParserOutput_Gamma_W(DAT_ProtocolOrvo* p) {
  return SettingsWrite(p, "gamma", &BUSL_OutputManage::UpdataOutputGamma);
}

int ParserOutput_TestPattern_W(DAT_ProtocolOrvo* p) {
  BUSL_OutputManage* outputs = Outputs();
  if (!outputs) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) return 0;
  std::vector<const MIO_JSON*> items;
  if (!BodyItems(p, body, items)) return 0;
  std::vector<std::pair<uint8_t, preset_test_pattern_t>> patterns;
  for (const MIO_JSON* item : items) {
    uint8_t o = 0;
    int32_t mode = 0, bright = 0, grid = 0, speed = 0;
    // The card counts brightness and speed down from 3.
    if (!ItemOutput(p, *outputs, item, o) || !ItemInt(p, item, "testPattern", mode, 0, 0xFFFF) ||
        !ItemInt(p, item, "bright", bright, 0, 3) || !ItemInt(p, item, "grid", grid, 0, 0xFF) ||
        !ItemInt(p, item, "speed", speed, 0, 3))
      return 0;
    preset_test_pattern_t t;
    // The ranges above match the field widths, so these casts lose nothing.
    t.mode = static_cast<uint16_t>(mode);
    t.bright = static_cast<uint8_t>(bright);
    t.grid = static_cast<uint8_t>(grid);
    t.speed = static_cast<uint8_t>(speed);
    patterns.emplace_back(o, t);
  }
  for (const auto& [o, t] : patterns) {
    const uint8_t r = outputs->SetTestInfo(o, &t);
    // The output may have gone since it was checked, so this code is passed on as it is; other
    // codes are only logged and answered as ERR_F_INNERERROR.
    if (r == ERR_F_IDERROR) return Refuse(p, ERR_F_IDERROR);
    if (r != 0) {
      LOG_ERROR("output %d: test pattern refused, ack %d", o, r);
      return Refuse(p, ERR_F_INNERERROR);
    }
  }
  return 1;
}

// Whether the fixed-position mode goes to output o (its record read under its lock): a card
// with one fixed position takes it on its first interface only; the first interface of a
// dual-link pair keeps its own setting.
bool TakesFixedPosition(BUSL_OutputManage& outputs, uint8_t o) {
  int model = kModelIdEmptySlot;
  {
    // The inner block ends the lock before the slot record is looked at below.
    OutputRead lock(outputs, o);
    const BUSL_OutputData& d = outputs.OutputData[o];
    if (!Exists(d)) return false;
    model = d.output->GetInt("modelId", kModelIdEmptySlot);
  }
  // The place within a group of four: output 6 gives 2, output 8 gives 0.
  const int ch = o % 4;
  if (IsOnlyDisplayOnePosition(static_cast<uint16_t>(model)) && ch != 0) return false;
  if (ch == 1 || ch == 3) return true;
  BUSL_DeviceManage* dm = gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr;
  if (!dm) return true;
  const BUSL_SlotManage& rec = dm->SlotData[OutputSlot(o)];
  // Place 0 looks at "id0" and place 2 at "id1", so output 6 depends on the functionType of "id1".
  // A missing entry reads as 0.
  return rec.RecordObject3Int("functions", ch == 0 ? "id0" : "id1", "functionType", 0) != FUNC_DL;
}

int ParserOuput_FixedPosition_W(DAT_ProtocolOrvo* p) {
  BUSL_OutputManage* outputs = Outputs();
  if (!outputs || !gpVexlarBox) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestArray(p);
  if (!body) {
    LOG_ERROR("FixedPosition JsonRootArray id is err");
    return 0;
  }
  const MIO_JSON* item = MIO_JSON_GetArrayItem(body.get(), 0);
  // The item was fetched before the size was known; for an empty array it is null, which
  // cJSON_IsObject reports as no object.
  if (MIO_JSON_GetArraySize(body.get()) != 1 || !cJSON_IsObject(item)) return Refuse(p, ERR_F_VERIFYREQERROR);
  int32_t id = 0, enable = 0;
  if (!MIO_JSON_TryGetObjectItemInt(item, "outputId", id)) {
    LOG_ERROR("FixedPosition output id is err");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  if (!MIO_JSON_TryGetObjectItemInt(item, "enable", enable)) {
    LOG_ERROR("FixedPosition enable id is err");
    return Refuse(p, ERR_F_VERIFYREQERROR);
  }
  // The mode is set for all outputs at once.
  if (id != kAllOutputs) return Refuse(p, ERR_F_VERIFYREQERROR);
  if (enable < 0 || enable > 1) return Refuse(p, ERR_F_IDERROR);
  // Stored before the outputs are told, so one that comes up during or after the loop finds the
  // new mode. It stays stored even when an output refuses.
  gpVexlarBox->fixed_position = static_cast<uint8_t>(enable);
  bool refused = false;
  for (int i = 0; i < kOutputCount; ++i) {
    const uint8_t o = static_cast<uint8_t>(i);
    if (!TakesFixedPosition(*outputs, o)) continue;
    const uint8_t r = outputs->Func_SetFixedPosition(o, static_cast<uint8_t>(enable));
    // 16: the output went offline meanwhile; its next bring-up sends the mode.
    if (r != 0 && r != ERR_F_IDERROR) {
      LOG_ERROR("output %d: fixed position refused, ack %d", i, r);
      // Remembered instead of returned, so the remaining outputs still get the mode.
      refused = true;
    }
  }
  return refused ? Refuse(p, ERR_F_INNERERROR) : 1;
}

// Each row has its sub-code, the read handler and the write handler; rows 0x04 and 0x08 have
// neither.
const DAT_ProcessorStru processorStru[] = {
    {0x00, ParserOutput_ALL_R, nullptr, nullptr, nullptr},
    {0x01, ParserOutput_FullDetail_R, nullptr, nullptr, nullptr},
    {0x02, nullptr, ParserOutput_General_W, nullptr, nullptr},
    {0x03, nullptr, ParserOutput_TestPattern_W, nullptr, nullptr},
    {0x04, nullptr, nullptr, nullptr, nullptr},
    {0x05, nullptr, ParserOutput_Timing_W, nullptr, nullptr},
    {0x06, nullptr, ParserOutput_ImageQuality_W, nullptr, nullptr},
    {0x07, nullptr, ParserOutput_Gamma_W, nullptr, nullptr},
    {0x08, nullptr, nullptr, nullptr, nullptr},
    {0x09, ParserOuput_FixedPosition_R, ParserOuput_FixedPosition_W, nullptr, nullptr},
    {0x0a, ParserOutput_ReadEDID, nullptr, nullptr, nullptr},
};

}  // namespace

int ParserOutput_Crop_W(DAT_ProtocolOrvo* p) {
  LOG_INFO("Handle command Output_Crop_W");
  BUSL_OutputManage* outputs = Outputs();
  if (!outputs) return Refuse(p, ERR_F_INNERERROR);
  DAT_RequestJson body = DAT_ParseRequestJson(p);
  const MIO_JSON* item = body ? MIO_JSON_GetArrayItem(body.get(), 0) : nullptr;
  // The body may be any JSON here, hence the array test; GetArrayItem alone would also step into
  // an object's members.
  if (!body || !cJSON_IsArray(body.get()) || !cJSON_IsObject(item)) {
    LOG_ERROR("output corp w error");
    return Refuse(p, ERR_F_IDERROR);
  }
  static constexpr const char* kKeys[] = {"outputId", "enable", "width", "height", "x", "y"};
  // All keys are looked for first, so a missing one gives ERR_F_IDERROR, while a present "width"
  // that is no integer gives ERR_F_VERIFYREQERROR in the copy loop below.
  for (const char* k : kKeys)
    if (!MIO_JSON_HasKey(item, k)) {
      LOG_ERROR("output corp w error");
      return Refuse(p, ERR_F_IDERROR);
    }
  int32_t id = 0;
  if (!ItemInt(p, item, "outputId", id, 0, kOutputCount - 1)) return 0;
  const uint8_t o = static_cast<uint8_t>(id);
  MIO_JSONPtr wrapped(MIO_JSON_CreateObject());
  MIO_JSON* crop = MIO_JSON_CreateObject();
  if (!wrapped || !crop) {
    MIO_JSON_Delete(crop);
    return Refuse(p, ERR_F_INNERERROR);
  }
  MIO_JSON_AddItemToObject(wrapped.get(), "crop", crop);
  for (const char* k : {"enable", "width", "height", "x", "y"}) {
    int32_t v = 0;
    if (!MIO_JSON_TryGetObjectItemInt(item, k, v)) return Refuse(p, ERR_F_VERIFYREQERROR);
    cJSON_AddNumberToObject(crop, k, v);
  }
  {
    // Ends with this block, because SetOutputCrop locks the output itself.
    OutputRead lock(*outputs, o);
    const BUSL_OutputData& d = outputs->OutputData[o];
    if (!Exists(d)) return Refuse(p, ERR_F_IDERROR);
    // Both a wrong type and a refused value end in ERR_F_IDERROR here; SettingsFit tells them
    // apart.
    if (d.output->CheckJson(wrapped.get()) != DAT_JSON_FITS) return Refuse(p, ERR_F_IDERROR);
  }
  if (!outputs->SetOutputCrop(o, wrapped.get())) {
    LOG_ERROR("output corp w error");
    return Refuse(p, ERR_F_INNERERROR);
  }
  return 1;
}

int DAT_Protocol_Output_Init() { return DAT_RegisterProcessor(kOutputBase, processorStru); }
