// The property list of a data record, read from its template.
#include "DAT/DAT_Properties.h"

#include <unistd.h>

#include <cstdio>

#include "MIO/MIO_Log.h"

namespace {

std::unique_ptr<DAT_ValueClass> BuildInt(const char* key, const MIO_JSON* node) {
  auto v = DAT_ValueClassCreate();
  // InitInt takes default, max, min in that order; swapping the last two would still compile.
  v->InitInt(key, MIO_JSON_GetObjectItemInt(node, "default"), MIO_JSON_GetObjectItemInt(node, "max"),
             MIO_JSON_GetObjectItemInt(node, "min"));
  return v;
}

std::unique_ptr<DAT_ValueClass> BuildString(const char* key, const MIO_JSON* node) {
  auto v = DAT_ValueClassCreate();
  v->InitString(key, MIO_JSON_GetObjectItemStr(node, "default"),
                MIO_JSON_GetObjectItemInt(node, "length"));
  return v;
}

std::unique_ptr<DAT_ValueClass> BuildObject(const char* key, const MIO_JSON* node) {
  auto v = DAT_ValueClassCreate();
  // The children come from the node's "param" member, not from the node itself.
  v->InitObject(key, MIO_JSON_GetObjectItem(node, "param"));
  return v;
}

std::unique_ptr<DAT_ValueClass> BuildBool(const char* key, const MIO_JSON* node) {
  auto v = DAT_ValueClassCreate();
  v->InitBool(key, MIO_JSON_GetObjectItemBool(node, "default"));
  return v;
}

}  // namespace

std::unique_ptr<DAT_Properties> DAT_CreateProperties() { return std::make_unique<DAT_Properties>(); }

// The old list is dropped before the file is looked at, so a failed call leaves no properties
// rather than the previous ones, and pointers got from SearchProperty are invalid after any call.
// A result of 1 means the template was parsed, not that every member was accepted.
int DAT_Properties::Init(const char* filename) {
  propertylist.clear();
  count = 0;
  if (!filename || access(filename, F_OK) != 0) {
    printf("ERROR:%s - %s:file isn't exist.\n", __FILE__, __func__);
    LOG_ERROR("template %s is missing", filename ? filename : "(null)");
    return 0;
  }
  MIO_JSONPtr root(MIO_JSON_FromFile(filename));
  if (!root) return 0;
  // cJSON links an object's members like array elements, so they can be walked by index in file
  // order, each carrying its key in string.
  const int n = MIO_JSON_GetArraySize(root.get());
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* member = MIO_JSON_GetArrayItem(root.get(), i);
    if (!member) {
      printf("ERROR:%s - %s:MIO_JSON_GetArrayItem i=%d.\n", __FILE__, __func__, i);
      break;
    }
    if (auto v = CreateProperty(member)) propertylist.push_back(std::move(v));
  }
  // Taken from the list, not from n, because refused members are left out: five members with one
  // of an unknown type give 4.
  count = static_cast<int32_t>(propertylist.size());
  return 1;
}

void DAT_Properties::Dispose() {
  propertylist.clear();
  count = 0;
}

// The list keeps ownership; the pointer is good until the next Init or Dispose.
DAT_ValueClass* DAT_Properties::SearchProperty(const char* key) const {
  return DAT_SearchChildList(propertylist, key);
}

std::unique_ptr<DAT_ValueClass> DAT_Properties::CreateProperty(const MIO_JSON* node) {
  if (!node) {
    printf("ERROR:%s - %s:node is NULL.\n", __FILE__, __func__);
    return nullptr;
  }
  // Points into the parsed tree and may be null for a member without a name, hence the checks
  // before printing it.
  const char* key = node->string;
  std::unique_ptr<DAT_ValueClass> v;
  // Several type numbers share one builder: 2 and 4 become strings, 3 and 7 objects, 1, 5 and 6
  // bools. Any other number, such as 8, drops the member without a log line.
  switch (MIO_JSON_GetObjectItemInt(node, "type")) {
    case 0: v = BuildInt(key, node); break;
    case 2:
    case 4: v = BuildString(key, node); break;
    case 3:
    case 7: v = BuildObject(key, node); break;
    case 1:
    case 5:
    case 6: v = BuildBool(key, node); break;
    default: return nullptr;
  }
  // A value whose key could not be stored would be written to data files under the empty
  // name; leave it out instead.
  if (v->key[0] == '\0') {
    printf("ERROR:%s - %s:bad key [%.60s].\n", __FILE__, __func__, key ? key : "");
    LOG_ERROR("template member [%.60s] skipped: key missing, too long or without param",
              key ? key : "");
    return nullptr;
  }
  return v;
}
