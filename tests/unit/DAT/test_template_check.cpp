// The template checker refuses templates the records would misread.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../tools/TemplateCheck.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(TemplateCheck, GoodTemplatePasses) {
  // Covers the accepted forms: a negative default inside its range, types 3 and 7 both holding a
  // "param", and general.pos.x at the third level, the deepest one allowed.
  auto problems = template_check::CheckText("good.json", R"({
    "deviceId":{"type":0,"default":0,"max":255,"min":0},
    "offset":{"type":0,"default":-5,"max":100,"min":-100},
    "general":{"type":7,"param":{
      "name":{"type":2,"length":32,"default":"Screen"},
      "ip":{"type":4,"length":15,"default":"0.0.0.0"},
      "enable":{"type":0,"default":0,"max":1,"min":0},
      "pos":{"type":3,"param":{"x":{"type":0,"default":0,"max":9,"min":0}}}}}})");
  // The streamed part is evaluated only when the check fails, so problems[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(problems.empty()) << problems[0].key << ": " << problems[0].text;
}

TEST(TemplateCheck, BadTemplatesNameFileAndKey) {
  // Declared before the table because one row keeps a pointer to its characters. With 50 bytes it
  // is one over the limit of 49.
  const std::string long_key(50, 'k');
  // "key" is the dotted path to the faulty description, such as g.on or a.b.c. It is empty when
  // the whole text is at fault and no single key can be named.
  struct Case { const char* name; std::string text; const char* key; const char* problem; };
  // Each row breaks one rule. A bool is reported even when its description is complete and its
  // default valid, and this holds for types 1, 5 and 6 as well as inside an object. A fourth level
  // would begin inside a.b.c, so that key is the one named.
  const Case cases[] = {
      {"unknown type", R"({"a":{"type":9}})", "a", "unknown type 9"},
      {"no type", R"({"a":{"default":1}})", "a", "no integer \"type\""},
      {"text type", R"({"a":{"type":"0"}})", "a", "no integer \"type\""},
      {"not a description", R"({"a":5})", "a", "description is not an object"},
      {"default above", R"({"a":{"type":0,"default":11,"max":10,"min":0}})", "a",
       "default 11 outside 0..10"},
      {"default below", R"({"a":{"type":0,"default":-1,"max":10,"min":0}})", "a",
       "default -1 outside 0..10"},
      {"missing limit", R"({"a":{"type":0,"default":1,"min":0}})", "a", "without an integer \"max\""},
      {"fraction", R"({"a":{"type":0,"default":0.5,"max":1,"min":0}})", "a",
       "without an integer \"default\""},
      {"bool flag", R"({"en":{"type":6,"default":false}})", "en", "flag is a bool (type 6)"},
      {"enum flag", R"({"en":{"type":1,"default":true}})", "en", "flag is a bool (type 1)"},
      {"long flag", R"({"en":{"type":5,"default":true}})", "en", "flag is a bool (type 5)"},
      {"nested bool", R"({"g":{"type":7,"param":{"on":{"type":6,"default":true}}}})", "g.on",
       "flag is a bool"},
      {"string too long", R"({"s":{"type":2,"length":2,"default":"abc"}})", "s",
       "default longer than 2 bytes"},
      {"string no length", R"({"s":{"type":2,"default":""}})", "s", "\"length\""},
      {"string no default", R"({"s":{"type":2,"length":4}})", "s", "text \"default\""},
      {"no param", R"({"o":{"type":7}})", "o", "without a \"param\" object"},
      {"too deep",
       R"({"a":{"type":7,"param":{"b":{"type":7,"param":{"c":{"type":7,"param":{}}}}}}})",
       "a.b.c", "nested deeper than 3 levels"},
      {"long key", "{\"" + long_key + R"(":{"type":0,"default":0,"max":1,"min":0}})",
       long_key.c_str(), "key longer than 49 bytes"},
      {"duplicate", R"({"a":{"type":0,"default":0,"max":1,"min":0},"a":{"type":0,"default":0,"max":1,"min":0}})",
       "a", "duplicate key"},
      {"not json", R"({"a":)", "", "not valid JSON"},
      {"array", "[1]", "", "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto problems = template_check::CheckText("bad.json", c.text);
    // Stops the test here if nothing was found, because the following checks read the first entry.
    ASSERT_FALSE(problems.empty()) << c.name;
    EXPECT_EQ(problems[0].file, "bad.json") << c.name;
    EXPECT_EQ(problems[0].key, c.key) << c.name;
    // Only a fragment has to match, so the message may say more than the table does.
    EXPECT_THAT(problems[0].text, HasSubstr(c.problem)) << c.name;
  }
}

TEST(TemplateCheck, FolderSkipsPlainAndHiddenFiles) {
  char tmpl[] = "/tmp/mw-tcheck-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "good.json") << R"({"a":{"type":0,"default":0,"max":1,"min":0}})";
  // Valid JSON, but its member is a list and not a description; the folder check has to pass over
  // such a file without reporting it.
  std::ofstream(dir / "layerCellList.json") << R"({"cellList":[{"id":0}]})";
  // This file and notes.txt hold text that is no JSON, so reading either of them would add a
  // problem to the list.
  std::ofstream(dir / ".hidden.json") << "not json";
  std::ofstream(dir / "notes.txt") << "not json";
  std::vector<template_check::Problem> problems;
  ASSERT_TRUE(template_check::CheckDir(dir.string(), problems));
  EXPECT_TRUE(problems.empty());

  // The default 3 exceeds the maximum 1. This must be the only entry, which also shows that the
  // skipped files stay skipped.
  std::ofstream(dir / "zbad.json") << R"({"a":{"type":0,"default":3,"max":1,"min":0}})";
  ASSERT_TRUE(template_check::CheckDir(dir.string(), problems));
  ASSERT_EQ(problems.size(), 1u);
  // Problems from a folder check carry the path including the folder, not the bare file name.
  EXPECT_EQ(problems[0].file, (dir / "zbad.json").string());
  EXPECT_EQ(problems[0].key, "a");
  fs::remove_all(dir);

  // The list belongs to the caller and still holds the entry for zbad.json, which would spoil the
  // check for emptiness below.
  problems.clear();
  // A folder that does not exist counts as having no problems, while a path that exists but is a
  // plain file makes the check fail.
  EXPECT_TRUE(template_check::CheckDir((dir / "absent").string(), problems));
  EXPECT_TRUE(problems.empty());
  std::ofstream(dir.string() + "-file") << "x";  // not a folder
  EXPECT_FALSE(template_check::CheckDir(dir.string() + "-file", problems));
  fs::remove(dir.string() + "-file");
}

// The templates shipped in the install tree keep the rules (the template_check test runs the
// tool over them too; this keeps the failure next to the others when run alone).
TEST(TemplateCheck, ShippedTemplates) {
  std::vector<template_check::Problem> problems;
  ASSERT_TRUE(template_check::CheckDir(std::string(MW_SOURCE_DIR) + "/runtime/node", problems));
  // Adds one failure per problem and goes on, so a single run lists everything that is wrong.
  for (const auto& p : problems) ADD_FAILURE() << p.file << ": " << p.key << ": " << p.text;
}
