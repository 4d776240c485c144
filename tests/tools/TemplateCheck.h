// Rules every record template under node/ must keep, shared by the template_check tool and
// its unit tests.
//
// A template is refused when a key cannot be stored (empty, 50 bytes or more, duplicated), a
// type is unknown, a flag is a bool (types 1, 5, 6) instead of an int 0..1, an int lacks a limit
// or its default lies outside them, a string default does not fit its length, or an object
// lacks its "param" or nests deeper than the three levels the records can read by key.
#pragma once

#include <dirent.h>

#include <cerrno>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Util.h"

namespace template_check {

struct Problem {
  std::string file;
  std::string key;  // dotted path of the member, empty for the whole file
  std::string text;
};

// node/ files that are plain default documents, copied rather than read as templates.
inline const std::set<std::string>& PlainFiles() {
  static const std::set<std::string> names{"layerCellList.json"};
  return names;
}

namespace detail {

constexpr int kMaxDepth = 3;

inline bool IntegerMember(const MIO_JSON* desc, const char* name, long long& out) {
  const MIO_JSON* item = cJSON_GetObjectItem(desc, name);
  if (!item || (item->type & 0xFF) != MIO_JSON_NUMBER) return false;
  const double v = item->valuedouble;
  if (!std::isfinite(v) || v != std::trunc(v) || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<long long>(v);
  return true;
}

inline void CheckLevel(const std::string& file, const MIO_JSON* level, const std::string& prefix,
                       int depth, std::vector<Problem>& out) {
  std::set<std::string> seen;
  for (const MIO_JSON* m = level->child; m; m = m->next) {
    const std::string name = m->string ? m->string : "";
    const std::string path = prefix.empty() ? name : prefix + "." + name;
    auto report = [&](const std::string& text) { out.push_back({file, path, text}); };
    if (name.empty()) report("empty key");
    if (name.size() >= 50) report("key longer than 49 bytes");
    if (!seen.insert(name).second) report("duplicate key");
    if ((m->type & 0xFF) != MIO_JSON_OBJECT) {
      report("description is not an object");
      continue;
    }
    long long type = 0;
    if (!IntegerMember(m, "type", type)) {
      report("no integer \"type\"");
      continue;
    }
    switch (type) {
      case 0: {
        long long def = 0, max = 0, min = 0;
        const bool has_def = IntegerMember(m, "default", def);
        const bool has_max = IntegerMember(m, "max", max);
        const bool has_min = IntegerMember(m, "min", min);
        if (!has_def) report("int without an integer \"default\"");
        if (!has_max) report("int without an integer \"max\"");
        if (!has_min) report("int without an integer \"min\"");
        if (has_max && has_min && min > max) report("\"min\" above \"max\"");
        if (has_def && has_max && has_min && (def < min || def > max))
          report("default " + std::to_string(def) + " outside " + std::to_string(min) + ".." +
                 std::to_string(max));
        break;
      }
      case 2:
      case 4: {
        long long length = 0;
        if (!IntegerMember(m, "length", length) || length < 0) {
          report("string without a \"length\" of 0 or more");
          length = -1;
        }
        const MIO_JSON* def = cJSON_GetObjectItem(m, "default");
        if (!def || (def->type & 0xFF) != MIO_JSON_STRING) {
          report("string without a text \"default\"");
        } else {
          if (length >= 0 && static_cast<long long>(strlen(def->valuestring)) > length)
            report("default longer than " + std::to_string(length) + " bytes");
          if (!IsUtf8Format(def->valuestring)) report("default is not UTF-8");
        }
        break;
      }
      case 3:
      case 7: {
        const MIO_JSON* param = cJSON_GetObjectItem(m, "param");
        if (!param || (param->type & 0xFF) != MIO_JSON_OBJECT) {
          report("object without a \"param\" object");
        } else if (depth >= kMaxDepth) {
          report("object nested deeper than " + std::to_string(kMaxDepth) + " levels");
        } else {
          CheckLevel(file, param, path, depth + 1, out);
        }
        break;
      }
      case 1:
      case 5:
      case 6:
        report("flag is a bool (type " + std::to_string(type) +
               "); use type 0 with min 0 and max 1");
        break;
      default:
        report("unknown type " + std::to_string(type));
        break;
    }
  }
}

}  // namespace detail

// Problems of one template given as text; file names it in the reports.
inline std::vector<Problem> CheckText(const std::string& file, const std::string& text) {
  std::vector<Problem> out;
  MIO_JSONPtr root(cJSON_Parse(text.c_str()));
  if (!root) {
    out.push_back({file, "", "not valid JSON"});
  } else if ((root->type & 0xFF) != MIO_JSON_OBJECT) {
    out.push_back({file, "", "not a JSON object"});
  } else {
    detail::CheckLevel(file, root.get(), "", 1, out);
  }
  return out;
}

inline std::vector<Problem> CheckFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{path, "", "cannot be read"}};
  std::stringstream ss;
  ss << in.rdbuf();
  return CheckText(path, ss.str());
}

// Checks every *.json template of dir (dot files and plain default files skipped), in name
// order. A missing folder has no templates yet (git keeps no empty folder); false when the
// folder exists but cannot be read.
inline bool CheckDir(const std::string& dir, std::vector<Problem>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return errno == ENOENT;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    if (PlainFiles().count(name)) continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto found = CheckFile(dir + "/" + name);
    out.insert(out.end(), found.begin(), found.end());
  }
  return true;
}

}  // namespace template_check
