// The persistent data record: template, data file, get/set by key and saves with retries.
#include "DAT/DAT_DataClass.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "MIO/MIO_Log.h"

namespace {

void BuildObject(const DAT_ValueList& list, MIO_JSON* out) {
  for (const auto& v : list) {
    MIO_JSON* item = nullptr;
    switch (v->type) {
      case DAT_TYPE_INT: item = MIO_JSON_CreateNumber(v->GetInt()); break;
      case DAT_TYPE_STRING:
        if (v->string) item = MIO_JSON_CreateString(v->string->c_str());
        break;
      case DAT_TYPE_BOOL: item = v->GetBool() ? MIO_JSON_CreateTrue() : MIO_JSON_CreateFalse(); break;
      case DAT_TYPE_OBJECT:
        item = MIO_JSON_CreateObject();
        BuildObject(v->childlist, item);
        break;
      default: break;
    }
    if (item) MIO_JSON_AddItemToObject(out, v->key, item);
  }
}

void ApplyMember(DAT_ValueClass* v, const MIO_JSON* item);

void ApplyObject(const DAT_ValueList& list, const MIO_JSON* json) {
  const int n = MIO_JSON_GetArraySize(json);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(json, i);
    if (!item) {
      printf("ERROR:%s - %s:MIO_JSON_GetArrayItem i=%d.\n", __FILE__, __func__, i);
      continue;
    }
    const int jtype = item->type & 0xFF;
    if (jtype != MIO_JSON_FALSE && jtype != MIO_JSON_TRUE && jtype != MIO_JSON_NUMBER &&
        jtype != MIO_JSON_STRING && jtype != MIO_JSON_OBJECT) {
      printf("ERROR:%s - %s:Don't support type. i=%d.\n", __FILE__, __func__, i);
      continue;
    }
    // Keys the template does not know are dropped.
    if (DAT_ValueClass* v = DAT_SearchChildList(list, item->string)) ApplyMember(v, item);
  }
}

// The property's type, not the member's, picks the setter, so that a client's true/false
// cannot bypass an int's range.
void ApplyMember(DAT_ValueClass* v, const MIO_JSON* item) {
  const int jtype = item->type & 0xFF;
  const bool is_flag = jtype == MIO_JSON_FALSE || jtype == MIO_JSON_TRUE;
  switch (v->type) {
    case DAT_TYPE_INT:
      if (jtype == MIO_JSON_NUMBER) v->SetInt(item->valueint);
      else if (is_flag) v->SetInt(jtype == MIO_JSON_TRUE ? 1 : 0);
      break;
    case DAT_TYPE_BOOL:
      if (is_flag) v->SetBool(jtype == MIO_JSON_TRUE ? 1 : 0);
      else if (jtype == MIO_JSON_NUMBER && (item->valuedouble == 0 || item->valuedouble == 1))
        v->SetBool(item->valueint);
      break;
    case DAT_TYPE_STRING:
      if (jtype == MIO_JSON_STRING) v->SetString(item->valuestring);
      break;
    case DAT_TYPE_OBJECT:
      if (jtype == MIO_JSON_OBJECT) ApplyObject(v->childlist, item);
      break;
    default:
      break;
  }
}

DAT_JsonFit Worse(DAT_JsonFit a, DAT_JsonFit b) { return a > b ? a : b; }

DAT_JsonFit CheckMember(const DAT_ValueClass* v, const MIO_JSON* item);

// The same walk as ApplyObject, deciding for each member what ApplyMember would do with it.
DAT_JsonFit CheckObject(const DAT_ValueList& list, const MIO_JSON* json) {
  DAT_JsonFit fit = DAT_JSON_FITS;
  const int n = MIO_JSON_GetArraySize(json);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* item = MIO_JSON_GetArrayItem(json, i);
    if (!item) continue;
    if (const DAT_ValueClass* v = DAT_SearchChildList(list, item->string))
      fit = Worse(fit, CheckMember(v, item));
  }
  return fit;
}

DAT_JsonFit CheckMember(const DAT_ValueClass* v, const MIO_JSON* item) {
  const int jtype = item->type & 0xFF;
  const bool is_flag = jtype == MIO_JSON_FALSE || jtype == MIO_JSON_TRUE;
  const char* key = v->key;
  switch (v->type) {
    case DAT_TYPE_INT: {
      if (jtype != MIO_JSON_NUMBER && !is_flag) break;
      const int32_t val = jtype == MIO_JSON_NUMBER ? item->valueint : jtype == MIO_JSON_TRUE;
      if (val >= v->min && val <= v->max) return DAT_JSON_FITS;
      LOG_WARN("member %s: %d outside %d..%d", key, val, v->min, v->max);
      return DAT_JSON_REFUSED;
    }
    case DAT_TYPE_BOOL:
      if (is_flag) return DAT_JSON_FITS;
      if (jtype != MIO_JSON_NUMBER) break;
      if (item->valuedouble == 0 || item->valuedouble == 1) return DAT_JSON_FITS;
      LOG_WARN("member %s: %g is not a flag", key, item->valuedouble);
      return DAT_JSON_REFUSED;
    case DAT_TYPE_STRING: {
      if (jtype != MIO_JSON_STRING) break;
      const size_t n = strlen(item->valuestring);
      if (v->string && n <= static_cast<size_t>(v->length > 0 ? v->length : 0))
        return DAT_JSON_FITS;
      LOG_WARN("member %s: text of %zu bytes longer than %d", key, n, v->length);
      return DAT_JSON_REFUSED;
    }
    case DAT_TYPE_OBJECT:
      if (jtype != MIO_JSON_OBJECT) break;
      return CheckObject(v->childlist, item);
    default:
      // Types the data file never carries cannot be set from JSON.
      LOG_WARN("member %s: a value of type %d is not set from JSON", key, v->type);
      return DAT_JSON_REFUSED;
  }
  LOG_WARN("member %s: JSON type %d does not fit a value of type %d", key, jtype, v->type);
  return DAT_JSON_MISTYPED;
}

const DAT_ValueList& EmptyList() {
  static const DAT_ValueList empty;
  return empty;
}

void NoSuchKey(const char* key) { LOG_ERROR("ERROR:No such key:%s", key ? key : "(null)"); }

}  // namespace

std::unique_ptr<DAT_DataClass> DAT_DataClassCreate() {
  auto data = std::make_unique<DAT_DataClass>();
  data->properties = DAT_CreateProperties();
  return data;
}

std::unique_ptr<DAT_DataClass> DAT_DataClassCreateSimple(const char* nodeFileName,
                                                         const char* fileName) {
  if (!nodeFileName || nodeFileName[0] == '\0' || strlen(nodeFileName) >= DAT_FILENAME_SIZE ||
      (fileName && fileName[0] == '\0')) {
    LOG_DEBUG("DAT_DataClassCreateSimple ERROR");
    return nullptr;
  }
  auto data = DAT_DataClassCreate();
  memcpy(data->filename, nodeFileName, strlen(nodeFileName) + 1);
  data->Init();
  if (fileName) {
    data->dataFileName = fileName;
    data->LoadDataFromJSON(fileName);
  }
  return data;
}

std::unique_ptr<DAT_DataClass> DAT_DataClassCreateWithFile(const char* nodeFileName,
                                                           const char* fileName) {
  if (!fileName) {
    LOG_DEBUG("DAT_DataClassCreateSimple ERROR");
    return nullptr;
  }
  const bool existed = access(fileName, F_OK) == 0;
  auto data = DAT_DataClassCreateSimple(nodeFileName, fileName);
  if (data && !existed && !data->Save()) LOG_ERROR("cannot create record file %s", fileName);
  return data;
}

bool DAT_DataClass::Init() {
  if (!properties) properties = DAT_CreateProperties();
  return properties->Init(filename) == 1;
}

void DAT_DataClass::Dispose() {
  properties.reset();
  dataFileName.clear();
}

bool DAT_DataClass::SaveDataToJSON(const char* file) const {
  if (!file || file[0] == '\0') return false;
  MIO_JSONPtr json = DataToJson();
  for (int attempt = 1; attempt <= DAT_SAVE_ATTEMPTS; ++attempt) {
    if (MIO_JSON_ToFile(file, json.get()) == 1) return true;
    if (attempt < DAT_SAVE_ATTEMPTS) usleep(1000);
  }
  LOG_ERROR("record file %s not saved after %d attempts", file, DAT_SAVE_ATTEMPTS);
  return false;
}

bool DAT_DataClass::Save() const {
  if (dataFileName.empty()) return false;
  return SaveDataToJSON(dataFileName.c_str());
}

bool DAT_DataClass::LoadDataFromJSON(const char* file) {
  if (!file || access(file, F_OK) != 0) return false;
  MIO_JSONPtr json(MIO_JSON_FromFile(file));
  if (!json) return false;
  if ((json->type & 0xFF) != MIO_JSON_OBJECT) {
    LOG_ERROR("record file %s does not hold an object", file);
    return false;
  }
  return JsonToData(json.get());
}

MIO_JSONPtr DAT_DataClass::DataToJson() const {
  MIO_JSONPtr json(MIO_JSON_CreateObject());
  if (json) BuildObject(properties ? properties->propertylist : EmptyList(), json.get());
  return json;
}

bool DAT_DataClass::JsonToData(const MIO_JSON* json) {
  if (!json || (json->type & 0xFF) != MIO_JSON_OBJECT) return false;
  ApplyObject(properties ? properties->propertylist : EmptyList(), json);
  return true;
}

DAT_JsonFit DAT_DataClass::CheckJson(const MIO_JSON* json) const {
  if (!json || (json->type & 0xFF) != MIO_JSON_OBJECT) return DAT_JSON_MISTYPED;
  return CheckObject(properties ? properties->propertylist : EmptyList(), json);
}

DAT_JsonFit DAT_DataClass::JsonToDataChecked(const MIO_JSON* json) {
  const DAT_JsonFit fit = CheckJson(json);
  if (fit == DAT_JSON_FITS) JsonToData(json);
  return fit;
}

DAT_ValueClass* DAT_DataClass::SearchProerty(const char* key) const {
  return properties ? properties->SearchProperty(key) : nullptr;
}

DAT_ValueClass* DAT_DataClass::Child(const char* key, const char* subkey) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SearchChildList(subkey) : nullptr;
}

DAT_ValueClass* DAT_DataClass::Child3(const char* key, const char* subkey,
                                      const char* subkey3) const {
  DAT_ValueClass* v = Child(key, subkey);
  return v ? v->SearchChildList(subkey3) : nullptr;
}

void DAT_DataClass::PrintProperties() const {
  if (!properties) return;
  for (const auto& v : properties->propertylist) {
    v->PrintDAT_Value();
    usleep(10000);
  }
}

void DAT_DataClass::PrintProperty(const char* key) const {
  if (DAT_ValueClass* v = SearchProerty(key)) v->PrintDAT_Value();
}

int32_t DAT_DataClass::GetInt(const char* key, int32_t defaultvalue) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetInt() : defaultvalue;
}

int32_t DAT_DataClass::GetLong(const char* key, int32_t defaultvalue) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetLong() : defaultvalue;
}

int32_t DAT_DataClass::GetEnum(const char* key, int32_t defaultvalue) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetEnum() : defaultvalue;
}

int32_t DAT_DataClass::GetBool(const char* key, int32_t defaultvalue) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetBool() : defaultvalue;
}

uint32_t DAT_DataClass::GetIP(const char* key, uint32_t defaultvalue) const {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetIP() : defaultvalue;
}

bool DAT_DataClass::GetString(const char* key, char* str, int buflen) const {
  if (!str) return false;
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetString(str, buflen) : false;
}

int DAT_DataClass::GetBytes(const char* key, uint8_t* str, int buflen) const {
  if (!str) return 0;
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->GetBytes(str, buflen) : 0;
}

MIO_JSONPtr DAT_DataClass::GetObject(const char* key) const {
  MIO_JSONPtr json = DataToJson();
  if (!json || !key) return nullptr;
  return MIO_JSONPtr(MIO_JSON_DetachItemFromObject(json.get(), key));
}

int32_t DAT_DataClass::GetObjectInt(const char* key, const char* subkey,
                                    int32_t defaultvalue) const {
  DAT_ValueClass* v = Child(key, subkey);
  return v ? v->GetInt() : defaultvalue;
}

int32_t DAT_DataClass::GetObjectBool(const char* key, const char* subkey,
                                     int32_t defaultvalue) const {
  DAT_ValueClass* v = Child(key, subkey);
  return v ? v->GetBool() : defaultvalue;
}

bool DAT_DataClass::GetObjectString(const char* key, const char* subkey, char* str,
                                    int buflen) const {
  DAT_ValueClass* top = SearchProerty(key);
  if (!top) {
    NoSuchKey(key);
    return false;
  }
  DAT_ValueClass* v = top->SearchChildList(subkey);
  if (!v) {
    NoSuchKey(subkey);
    return false;
  }
  return v->GetString(str, buflen);
}

int32_t DAT_DataClass::GetObject3Int(const char* key, const char* subkey, const char* subkey3,
                                     int32_t defaultvalue) const {
  DAT_ValueClass* v = Child3(key, subkey, subkey3);
  return v ? v->GetInt() : defaultvalue;
}

int32_t DAT_DataClass::GetObject3Bool(const char* key, const char* subkey, const char* subkey3,
                                      int32_t defaultvalue) const {
  DAT_ValueClass* v = Child3(key, subkey, subkey3);
  return v ? v->GetBool() : defaultvalue;
}

bool DAT_DataClass::GetObject3String(const char* key, const char* subkey, const char* subkey3,
                                     char* str, int buflen) const {
  DAT_ValueClass* top = SearchProerty(key);
  if (!top) {
    NoSuchKey(key);
    return false;
  }
  DAT_ValueClass* mid = top->SearchChildList(subkey);
  if (!mid) {
    NoSuchKey(subkey);
    return false;
  }
  DAT_ValueClass* v = mid->SearchChildList(subkey3);
  return v ? v->GetString(str, buflen) : false;
}

bool DAT_DataClass::SetInt(const char* key, int32_t val) {
  DAT_ValueClass* v = SearchProerty(key);
  if (!v) {
    LOG_ERROR("\n search key error=%s", key ? key : "(null)");
    return false;
  }
  return v->SetInt(val);
}

bool DAT_DataClass::SetLong(const char* key, int32_t val) {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SetLong(val) : false;
}

bool DAT_DataClass::SetEnum(const char* key, int32_t val) {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SetEnum(val) : false;
}

bool DAT_DataClass::SetEnumString(const char* key, const char* str) {
  DAT_ValueClass* v = str ? SearchProerty(key) : nullptr;
  return v ? v->SetEnumString(str) : false;
}

bool DAT_DataClass::SetBool(const char* key, int32_t val) {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SetBool(val != 0 ? 1 : 0) : false;
}

bool DAT_DataClass::SetIPByInt(const char* key, uint32_t val) {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SetIPByInt(val) : false;
}

bool DAT_DataClass::SetString(const char* key, const char* str) {
  DAT_ValueClass* v = str ? SearchProerty(key) : nullptr;
  return v ? v->SetString(str) : false;
}

bool DAT_DataClass::SetBytes(const char* key, const char* val) {
  DAT_ValueClass* v = val ? SearchProerty(key) : nullptr;
  return v ? v->SetBytes(val) : false;
}

bool DAT_DataClass::SetObjectInt(const char* key, const char* subkey, int32_t val) {
  DAT_ValueClass* v = Child(key, subkey);
  return v ? v->SetInt(val) : false;
}

bool DAT_DataClass::SetObjectBool(const char* key, const char* subkey, int32_t val) {
  DAT_ValueClass* v = Child(key, subkey);
  return v ? v->SetBool(val != 0 ? 1 : 0) : false;
}

bool DAT_DataClass::SetObjectString(const char* key, const char* subkey, const char* str) {
  DAT_ValueClass* v = str ? Child(key, subkey) : nullptr;
  return v ? v->SetString(str) : false;
}

bool DAT_DataClass::SetObject3Int(const char* key, const char* subkey, const char* subkey3,
                                  int32_t val) {
  DAT_ValueClass* v = Child3(key, subkey, subkey3);
  return v ? v->SetInt(val) : false;
}

bool DAT_DataClass::SetObject3Bool(const char* key, const char* subkey, const char* subkey3,
                                   int32_t val) {
  DAT_ValueClass* v = Child3(key, subkey, subkey3);
  return v ? v->SetBool(val != 0 ? 1 : 0) : false;
}

bool DAT_DataClass::SetObject3String(const char* key, const char* subkey, const char* subkey3,
                                     const char* str) {
  DAT_ValueClass* v = str ? Child3(key, subkey, subkey3) : nullptr;
  return v ? v->SetString(str) : false;
}

bool DAT_DataClass::SetValue(const char* key, const char* str) {
  DAT_ValueClass* v = SearchProerty(key);
  return v ? v->SetValue(str) : false;
}

void DAT_DataClass::ToString(const char* key, char* str, size_t size) const {
  if (!str) return;
  if (DAT_ValueClass* v = SearchProerty(key)) v->ToString(str, size);
}

void DAT_DataClass::Print() const { JSON_Print(DataToJson()); }

void JSON_Print(MIO_JSONPtr json) {
  if (!json) return;
  MIO_JSONText text(MIO_JSON_Print(json.get()));
  if (text) printf("%s\n", text.get());
}
