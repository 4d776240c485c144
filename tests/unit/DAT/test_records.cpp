// Data records: template defaults, data files, nested keys and saves with retries.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The expected texts and results below rest on these numbers: "a" accepts 0..10, "w" starts at 1,
// "name" holds 8 bytes, "label" 4 and "tag" 3. Objects nest three levels deep (general, pos, x),
// which is what the Object3 accessors need. Changing a default here also means changing kDefaults.
constexpr const char* kTemplate = R"({
  "a":{"type":0,"default":5,"max":10,"min":0},
  "w":{"type":0,"default":1,"max":4096,"min":1},
  "flag":{"type":6,"default":false},
  "name":{"type":2,"length":8,"default":"abc"},
  "general":{"type":7,"param":{
    "enable":{"type":0,"default":0,"max":1,"min":0},
    "label":{"type":2,"length":4,"default":"L"},
    "pos":{"type":7,"param":{"x":{"type":0,"default":0,"max":100,"min":-100},
                             "on":{"type":6,"default":true},
                             "tag":{"type":2,"length":3,"default":"t"}}}}}
})";

// Binary mode keeps the bytes exactly as stored, so a stray line end would show in a comparison. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test runs with a fresh temporary folder as its working directory, because the template and
// data paths handed to the records are relative.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mw-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Remembered before the change of directory, since TearDown must be able to leave the folder
    // it is about to delete.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("node");
    // The temporary stream closes at the end of this statement, so the template is complete on
    // disk before a record reads it.
    std::ofstream("node/rec.json") << kTemplate;
  }
  // The hook is cleared first because it is global: a test that stopped half-way would otherwise
  // pass its failing writes on to the next test.
  void TearDown() override {
    MIO_JSON_SetWriteHook(nullptr);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Creation also loads the data file if there is one, so a test that wants stored values writes
  // the file before calling this. Passing nullptr gives a record that lives in memory only.
  std::unique_ptr<DAT_DataClass> Make(const char* data = "./data/Rec/rec.json") {
    auto rec = DAT_DataClassCreateSimple("./node/rec.json", data);
    EXPECT_TRUE(rec);
    return rec;
  }
  // The printed text belongs to MIO_JSONText and is copied into the returned string before that
  // owner releases it.
  static std::string Json(const DAT_DataClass& rec) {
    MIO_JSONText text(MIO_JSON_PrintUnformatted(rec.DataToJson().get()));
    return text.get();
  }
  fs::path dir_;
  fs::path old_cwd_;
};

// Compared as text, so member order and value kind count as well as the values: members follow the
// template's order, "flag" prints as false, while the int "enable" prints as 0.
constexpr const char* kDefaults =
    R"({"a":5,"w":1,"flag":false,"name":"abc","general":{"enable":0,"label":"L",)"
    R"("pos":{"x":0,"on":true,"tag":"t"}}})";

}  // namespace

TEST_F(RecordTest, DefaultsAndFileFormat) {
  auto rec = Make();
  EXPECT_EQ(Json(*rec), kDefaults);
  ASSERT_TRUE(rec->Save());
  EXPECT_EQ(ReadFile("data/Rec/rec.json"), kDefaults);  // folder created, compact, no line end
}

TEST_F(RecordTest, LoadKeepsRangesDropsUnknownKeysAndMatchesExactly) {
  fs::create_directories("data/Rec");
  std::ofstream("data/Rec/rec.json")
      << R"({"a":20,"b":1,"W":7,"name":"xyz","general":{"enable":1,"zz":3,"pos":{"x":-7}}})";
  auto rec = Make();
  // The fallback -9 tells two outcomes apart: 5 means the property exists and kept its default,
  // whereas -9 would mean that the key is unknown.
  EXPECT_EQ(rec->GetInt("a", -9), 5);  // 20 is out of range
  EXPECT_EQ(rec->GetInt("b", -9), -9);
  EXPECT_EQ(rec->GetInt("w", -9), 1);  // "W" is not "w"
  EXPECT_EQ(rec->GetObjectInt("general", "enable", -9), 1);
  // The unknown neighbour "zz" does not stop the rest of its object from loading, and -7 lies
  // within -100..100.
  EXPECT_EQ(rec->GetObject3Int("general", "pos", "x", -9), -7);
  // Saving writes the template's properties and not the text that was loaded, so the unknown keys
  // vanish from the file.
  ASSERT_TRUE(rec->Save());
  const std::string saved = ReadFile("data/Rec/rec.json");
  EXPECT_THAT(saved, Not(HasSubstr("\"b\"")));
  EXPECT_THAT(saved, Not(HasSubstr("zz")));
}

TEST_F(RecordTest, MemberTypeCannotBypassThePropertyType) {
  auto rec = Make(nullptr);
  // The rows share one record and depend on their order. After {"a":true} has stored 1, the text
  // "7" and the object are ignored and "a" still reads 1. In the same way {"flag":5} leaves the 1
  // set by the row before it.
  struct Case { const char* json; const char* key; int want; } cases[] = {
      {R"({"w":false})", "w", 1},  // 0 is below min 1
      {R"({"w":true})", "w", 1},
      {R"({"a":true})", "a", 1},
      {R"({"a":"7"})", "a", 1},
      {R"({"a":{"x":1}})", "a", 1},
      {R"({"flag":1})", "flag", 1},
      {R"({"flag":5})", "flag", 1},  // not a flag value
      {R"({"flag":0})", "flag", 0},
      {R"({"flag":true})", "flag", 1},
      {R"({"a":9,"a":3})", "a", 3},  // the later member counts
  };
  for (const auto& c : cases) {
    MIO_JSONPtr j(MIO_JSON_Parse(c.json));
    // The result is true even where the member itself was refused, so only the value read back
    // shows what happened to it.
    EXPECT_TRUE(rec->JsonToData(j.get())) << c.json;
    EXPECT_EQ(rec->GetInt(c.key, -9), c.want) << c.json;
  }
  // No earlier row touched "name", so reading "abc" afterwards proves that the number was ignored
  // and not turned into text.
  MIO_JSONPtr j(MIO_JSON_Parse(R"({"name":5,"general":7})"));
  rec->JsonToData(j.get());
  char name[16];
  ASSERT_TRUE(rec->GetString("name", name, sizeof name));
  EXPECT_STREQ(name, "abc");
  // The message about an unsupported member goes to standard output, so capturing has to start
  // before the load.
  testing::internal::CaptureStdout();
  MIO_JSONPtr n(MIO_JSON_Parse(R"({"a":null,"w":[1]})"));
  rec->JsonToData(n.get());
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Don't support type. i=1."));
  EXPECT_FALSE(rec->JsonToData(nullptr));
  MIO_JSONPtr arr(MIO_JSON_Parse("[1]"));
  EXPECT_FALSE(rec->JsonToData(arr.get()));
}

// The checked load names the worst member and, unless all fit, leaves the record untouched.
TEST_F(RecordTest, CheckedLoadReportsRefusedAndMistypedMembers) {
  // REFUSED means a usable type with a value that does not fit: false counts as 0 for "w", below
  // its minimum of 1, and "four" has 4 bytes where "tag" holds 3. MISTYPED ranks as worse: with
  // {"a":11,"name":5} the refused 11 is outweighed by the number given for a text.
  struct Case {
    const char* json;
    DAT_JsonFit fit;
  } cases[] = {
      {R"({"a":11})", DAT_JSON_REFUSED},
      {R"({"a":3,"name":"too long!"})", DAT_JSON_REFUSED},
      {R"({"w":false})", DAT_JSON_REFUSED},
      {R"({"flag":2})", DAT_JSON_REFUSED},
      {R"({"general":{"enable":1,"pos":{"tag":"four"}}})", DAT_JSON_REFUSED},
      {R"({"a":"7"})", DAT_JSON_MISTYPED},
      {R"({"name":5})", DAT_JSON_MISTYPED},
      {R"({"flag":"1"})", DAT_JSON_MISTYPED},
      {R"({"general":7})", DAT_JSON_MISTYPED},
      {R"({"general":{"pos":{"x":[1]}}})", DAT_JSON_MISTYPED},
      {R"({"a":null})", DAT_JSON_MISTYPED},
      {R"({"a":11,"name":5})", DAT_JSON_MISTYPED},
      {"[1]", DAT_JSON_MISTYPED},
  };
  auto rec = Make(nullptr);
  for (const Case& c : cases) {
    MIO_JSONPtr j(MIO_JSON_Parse(c.json));
    EXPECT_EQ(rec->CheckJson(j.get()), c.fit) << c.json;
    EXPECT_EQ(rec->JsonToDataChecked(j.get()), c.fit) << c.json;
    // One record serves all rows because a failed load must change nothing. In the second row
    // "a":3 would fit by itself, yet it must not be applied when "name" is too long.
    EXPECT_EQ(Json(*rec), kDefaults) << c.json;
  }
  EXPECT_EQ(rec->CheckJson(nullptr), DAT_JSON_MISTYPED);

  // Members that fit are applied; unknown keys, whatever their type, are dropped.
  MIO_JSONPtr ok(MIO_JSON_Parse(
      R"({"a":true,"name":"\u00e9 b","zz":[1],"general":{"qq":null,"pos":{"x":-100}}})"));
  EXPECT_EQ(rec->JsonToDataChecked(ok.get()), DAT_JSON_FITS);
  // The name's bytes stand in an ordinary literal between the raw ones, because escapes are not
  // processed inside a raw string.
  EXPECT_EQ(Json(*rec), R"({"a":1,"w":1,"flag":false,"name":")" "\xc3\xa9 b"
                        R"(","general":{"enable":0,"label":"L","pos":{"x":-100,"on":true,)"
                        R"("tag":"t"}}})");
}

TEST_F(RecordTest, NestedGetAndSet) {
  auto rec = Make(nullptr);
  char buf[16];
  EXPECT_TRUE(rec->SetObjectInt("general", "enable", 1));
  // A refused set keeps the earlier value, which is why "enable" still reads 1 from the JSON
  // object at the end of this test.
  EXPECT_FALSE(rec->SetObjectInt("general", "enable", 2));
  EXPECT_FALSE(rec->SetObjectInt("general", "nope", 1));
  EXPECT_TRUE(rec->SetObject3Int("general", "pos", "x", -100));
  EXPECT_FALSE(rec->SetObject3Int("general", "pos", "x", 101));
  EXPECT_TRUE(rec->SetObject3Bool("general", "pos", "on", 0));
  EXPECT_TRUE(rec->SetObjectString("general", "label", "ABCD"));
  // "label" holds 4 bytes, so ABCD just fits and ABCDE does not. Neither this refusal nor the null
  // below disturbs the stored ABCD.
  EXPECT_FALSE(rec->SetObjectString("general", "label", "ABCDE"));
  EXPECT_FALSE(rec->SetObjectString("general", "label", nullptr));
  EXPECT_TRUE(rec->SetObject3String("general", "pos", "tag", "xyz"));
  EXPECT_EQ(rec->GetObject3Int("general", "pos", "x", 0), -100);
  // The fallback 9 is no possible flag value, so a result of 0 must come from the property.
  EXPECT_EQ(rec->GetObject3Bool("general", "pos", "on", 9), 0);
  EXPECT_EQ(rec->GetObject3Int("general", "pos", "missing", 77), 77);
  EXPECT_EQ(rec->GetObjectBool("nope", "x", 5), 5);
  ASSERT_TRUE(rec->GetObjectString("general", "label", buf, sizeof buf));
  EXPECT_STREQ(buf, "ABCD");
  ASSERT_TRUE(rec->GetObject3String("general", "pos", "tag", buf, sizeof buf));
  EXPECT_STREQ(buf, "xyz");

  {
    // The capture lives in its own block so that the exact comparison sees only the messages of
    // these three failed reads.
    test_support::LogCapture log;
    EXPECT_FALSE(rec->GetObjectString("nokey", "label", buf, sizeof buf));
    EXPECT_FALSE(rec->GetObjectString("general", "nosub", buf, sizeof buf));
    EXPECT_FALSE(rec->GetObject3String("general", "pos", "nosub3", buf, sizeof buf));
    // Only the first two reads log: a key missing at the third level returns false without a
    // message.
    EXPECT_EQ(log.Text(), "ERROR:No such key:nokey\nERROR:No such key:nosub\n");
    EXPECT_EQ(log.Count(MIO_LOG_ERROR, "ERROR:No such key:nokey"), 1u);
    EXPECT_EQ(log.Count(MIO_LOG_ERROR, "ERROR:No such key:nosub"), 1u);
  }

  MIO_JSONPtr general = rec->GetObject("GENERAL");  // matched ignoring case
  ASSERT_TRUE(general);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(general.get(), "enable"), 1);
  EXPECT_EQ(rec->GetObject("nothing"), nullptr);
}

TEST_F(RecordTest, TopLevelSettersAndGetters) {
  auto rec = Make(nullptr);
  {
    test_support::LogCapture log;
    EXPECT_FALSE(rec->SetInt("unknown", 1));
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_TRUE(log.Has(MIO_LOG_ERROR, "\n search key error=unknown"));
  }
  // Any non-zero number is meant to end up as 1: here 5 goes in and 1 is read back.
  EXPECT_TRUE(rec->SetBool("flag", 5));
  EXPECT_EQ(rec->GetBool("flag", -1), 1);
  EXPECT_FALSE(rec->SetString("name", "123456789"));
  EXPECT_FALSE(rec->SetString("name", nullptr));
  // An empty text is a valid value, unlike the null pointer just before it.
  EXPECT_TRUE(rec->SetString("name", ""));
  EXPECT_FALSE(rec->SetLong("unknown", 1));
  EXPECT_FALSE(rec->SetEnumString("name", "x"));
  // SetValue converts the text by the property's own type and then applies its range: "7" is
  // stored and "70" exceeds 10, so the later reads of "a" still give 7.
  EXPECT_TRUE(rec->SetValue("a", "7"));
  EXPECT_FALSE(rec->SetValue("a", "70"));
  EXPECT_FALSE(rec->SetValue("unknown", "1"));
  // Filled beforehand to show that ToString leaves the buffer alone when the key is unknown.
  char text[16] = "untouched";
  rec->ToString("unknown", text, sizeof text);
  EXPECT_STREQ(text, "untouched");
  rec->ToString("a", text, sizeof text);
  EXPECT_STREQ(text, "7");
  EXPECT_EQ(rec->GetString("unknown", text, sizeof text), false);
  EXPECT_EQ(rec->GetString("name", nullptr, 4), false);
  uint8_t bytes[8];
  // An int property hands out its 4 bytes even though the buffer has room for 8; an unknown key
  // gives 0 bytes.
  EXPECT_EQ(rec->GetBytes("a", bytes, sizeof bytes), 4);
  EXPECT_EQ(rec->GetBytes("unknown", bytes, sizeof bytes), 0);
  EXPECT_EQ(rec->GetIP("unknown", 0x01020304u), 0x01020304u);
  EXPECT_EQ(rec->GetLong("a", 0), 7);
  EXPECT_EQ(rec->GetEnum("unknown", 3), 3);
}

TEST_F(RecordTest, BoolSavedAsTrueReadsBack) {
  auto rec = Make();
  rec->SetBool("flag", 5);
  ASSERT_TRUE(rec->Save());
  // The file must hold the JSON word true and neither 5 nor 1, and a second record has to
  // understand it when loading.
  EXPECT_THAT(ReadFile("data/Rec/rec.json"), HasSubstr(R"("flag":true)"));
  auto back = Make();
  EXPECT_EQ(back->GetBool("flag", -1), 1);
}

TEST_F(RecordTest, InvalidUtf8IsNeverWritten) {
  auto rec = Make();
  // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it. SetString accepts the bytes
  // because their count fits; the replacement text appears only when the record is written out.
  ASSERT_TRUE(rec->SetString("name", "\xC3\x28"));
  ASSERT_TRUE(rec->Save());
  EXPECT_THAT(ReadFile("data/Rec/rec.json"), HasSubstr(R"("name":"unknown!")"));
}

TEST_F(RecordTest, NoDataFileAndNoTemplate) {
  auto rec = Make(nullptr);
  EXPECT_FALSE(rec->Save());
  EXPECT_FALSE(fs::exists("data"));

  testing::internal::CaptureStdout();
  // A missing template still gives a usable, empty record: getters return their fallback, setters
  // fail, and saving writes an empty object.
  auto bare = DAT_DataClassCreateSimple("./node/absent.json", "./data/bare.json");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("file isn't exist."));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->GetInt("a", 42), 42);
  EXPECT_FALSE(bare->SetInt("a", 1));
  ASSERT_TRUE(bare->Save());
  EXPECT_EQ(ReadFile("data/bare.json"), "{}");
}

TEST_F(RecordTest, CreateRefusesBadPaths) {
  // With its folder and extension this path comes to 272 characters, and creation has to refuse it
  // instead of cutting it.
  const std::string long_path = "./node/" + std::string(260, 'n') + ".json";
  EXPECT_EQ(DAT_DataClassCreateSimple(nullptr, nullptr), nullptr);
  EXPECT_EQ(DAT_DataClassCreateSimple("", nullptr), nullptr);
  // An empty data path is an error, while a null one is the accepted way to ask for a record
  // without a file.
  EXPECT_EQ(DAT_DataClassCreateSimple("./node/rec.json", ""), nullptr);
  EXPECT_EQ(DAT_DataClassCreateSimple(long_path.c_str(), nullptr), nullptr);

  auto rec = DAT_DataClassCreate();
  // The two-step form needs the template path in place before Init, which reads the properties
  // from it.
  snprintf(rec->filename, sizeof rec->filename, "%s", "./node/rec.json");
  EXPECT_TRUE(rec->Init());
  EXPECT_EQ(rec->GetInt("a", 0), 5);
  // Dispose empties the record but not the pointer: calls remain possible, getters return the
  // fallback, and both setting and saving fail.
  rec->Dispose();
  EXPECT_EQ(rec->GetInt("a", 0), 0);
  EXPECT_FALSE(rec->SetInt("a", 1));
  EXPECT_FALSE(rec->Save());
}

TEST_F(RecordTest, BrokenDataFileKeepsDefaultsAndIsLeftAlone) {
  fs::create_directories("data/Rec");
  // Three ways to be unusable: text cut off in the middle, a root that is not an object, and no
  // content at all.
  for (const char* content : {R"({"a":7,)", "[1,2]", ""}) {
    std::ofstream("data/Rec/rec.json", std::ios::trunc) << content;
    testing::internal::CaptureStdout();
    auto rec = Make();
    // Ends the capture in every pass, since Google Test allows only one capture of standard output
    // at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Json(*rec), kDefaults) << content;
    EXPECT_EQ(ReadFile("data/Rec/rec.json"), content);
    // Creation carries on with the defaults after a bad file, whereas the explicit load reports
    // the failure to its caller.
    EXPECT_FALSE(rec->LoadDataFromJSON("data/Rec/rec.json")) << content;
  }
  auto rec = Make();
  EXPECT_FALSE(rec->LoadDataFromJSON("data/Rec/absent.json"));
  EXPECT_FALSE(rec->LoadDataFromJSON(nullptr));
}

TEST_F(RecordTest, CreateWithFileSavesOnlyWhenMissing) {
  auto made = DAT_DataClassCreateWithFile("./node/rec.json", "./data/New/rec.json");
  ASSERT_TRUE(made);
  EXPECT_EQ(ReadFile("data/New/rec.json"), kDefaults);

  // The spaces are deliberate: a save would write the compact form with all properties, so any
  // rewrite would show in the comparison.
  const std::string stored = R"({ "a" : 7 })";
  std::ofstream("data/New/rec.json", std::ios::trunc) << stored;
  auto loaded = DAT_DataClassCreateWithFile("./node/rec.json", "./data/New/rec.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetInt("a", 0), 7);
  EXPECT_EQ(ReadFile("data/New/rec.json"), stored);  // not rewritten
  EXPECT_EQ(DAT_DataClassCreateWithFile("./node/rec.json", nullptr), nullptr);
}

namespace {
// These counters are at file scope because the hook is a plain function pointer and cannot carry
// state. The test sets both before each save it measures.
int gFailures = 0;  // writes still to fail
int gWrites = 0;
// Fails the way write does, with -1 and errno set, until gFailures is used up; then it passes the
// data on to the real call.
ssize_t FailingWrite(int fd, const void* buf, size_t count) {
  ++gWrites;
  if (gFailures > 0) {
    --gFailures;
    errno = EIO;
    return -1;
  }
  return write(fd, buf, count);
}
}  // namespace

TEST_F(RecordTest, SaveRetriesThenReportsFailure) {
  auto rec = Make();
  // Done before the hook is installed, so a good file already exists when writes begin to fail.
  ASSERT_TRUE(rec->Save());
  MIO_JSON_SetWriteHook(&FailingWrite);

  // One failure fewer than the allowed attempts, so the save succeeds on its very last try and the
  // write count equals the limit.
  gFailures = DAT_SAVE_ATTEMPTS - 1;
  gWrites = 0;
  rec->SetInt("a", 6);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rec->Save());  // the last attempt succeeds
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gWrites, DAT_SAVE_ATTEMPTS);
  EXPECT_THAT(ReadFile("data/Rec/rec.json"), HasSubstr(R"("a":6)"));

  const std::string good = ReadFile("data/Rec/rec.json");
  // Any number of at least DAT_SAVE_ATTEMPTS would do; the write count shows that the save gives
  // up at the limit.
  gFailures = 100;
  gWrites = 0;
  rec->SetInt("a", 8);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rec->Save());
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("file write error"));
  EXPECT_EQ(gWrites, DAT_SAVE_ATTEMPTS);
  EXPECT_EQ(rec->GetInt("a", 0), 8);  // memory keeps the change
  // The earlier content survives, so the target must not be emptied before the new data has been
  // written successfully.
  EXPECT_EQ(ReadFile("data/Rec/rec.json"), good);
  int entries = 0;
  for (auto& e : fs::directory_iterator("data/Rec")) (void)e, ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(RecordTest, JsonRoundTrip) {
  auto a = Make(nullptr);
  a->SetInt("a", 9);
  a->SetObject3String("general", "pos", "tag", "q");
  MIO_JSONPtr j = a->DataToJson();
  // Starts from the defaults, so equal texts at the end show that the changed values travelled
  // through the JSON object.
  auto b = Make(nullptr);
  ASSERT_TRUE(b->JsonToData(j.get()));
  EXPECT_EQ(Json(*b), Json(*a));
  // An explicit path works even though this record was made without a data file, and the folder
  // for it is created.
  ASSERT_TRUE(b->SaveDataToJSON("./other/copy.json"));
  EXPECT_EQ(ReadFile("other/copy.json"), Json(*a));
  EXPECT_FALSE(b->SaveDataToJSON(""));
  EXPECT_FALSE(b->SaveDataToJSON(nullptr));
}
