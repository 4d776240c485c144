// Typed values and the property lists read from templates.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DAT/DAT_Properties.h"
#include "DAT/DAT_ValueClass.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Each test writes its template into a private folder and reads it back through DAT_Properties, so
// the property list is tested along with the file reading.
class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-values-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads a template given as text into props_.
  void Load(const std::string& text) {
    const std::string path = (dir_ / "t.json").string();
    std::ofstream(path) << text;
    // A second Load in the same test replaces the whole list, so fetch values again with Get and
    // do not keep pointers from before.
    props_ = DAT_CreateProperties();
    testing::internal::CaptureStdout();
    ASSERT_EQ(props_->Init(path.c_str()), 1);
    // What Init printed is kept so that a test can look for messages about skipped members.
    out_ = testing::internal::GetCapturedStdout();
  }
  // Gives null for an unknown key, so check the result first when a missing property is a possible
  // outcome.
  DAT_ValueClass* Get(const char* key) { return props_->SearchProperty(key); }

  fs::path dir_;
  std::unique_ptr<DAT_Properties> props_;
  std::string out_;
};

}  // namespace

TEST_F(PropertiesTest, IntDefaultAndRange) {
  Load(R"({"a":{"type":0,"default":5,"max":10,"min":0},
           "out":{"type":0,"default":11,"max":10,"min":0},
           "neg":{"type":0,"default":-5,"max":-1,"min":-9}})");
  DAT_ValueClass* a = Get("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, DAT_TYPE_INT);
  EXPECT_EQ(a->GetInt(), 5);
  // The limits belong to the range: 11 and -1 are refused and leave 5 in place, while 10 is
  // accepted.
  EXPECT_FALSE(a->SetInt(11));
  EXPECT_FALSE(a->SetInt(-1));
  EXPECT_EQ(a->GetInt(), 5);
  EXPECT_TRUE(a->SetInt(10));
  EXPECT_EQ(Get("out")->GetInt(), 0);  // a default outside its range leaves 0
  EXPECT_EQ(Get("neg")->GetInt(), -5);
  // "out" is counted too: a default that does not fit costs the property its value, not its place
  // in the list.
  EXPECT_EQ(props_->count, 3);
}

TEST_F(PropertiesTest, StringLengthCountsBytes) {
  Load(R"({"s":{"type":2,"length":8,"default":"abc"},
           "long":{"type":2,"length":2,"default":"abc"},
           "ip":{"type":4,"length":15,"default":"192.168.0.1"},
           "u":{"type":2,"length":3,"default":""},
           "nolen":{"type":2,"default":"x"}})");
  char buf[32];
  DAT_ValueClass* s = Get("s");
  ASSERT_TRUE(s->GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "abc");
  EXPECT_FALSE(s->SetString("123456789"));
  EXPECT_TRUE(s->SetString("12345678"));
  EXPECT_TRUE(s->SetString(""));  // an empty text is a text
  EXPECT_FALSE(s->SetString(nullptr));

  ASSERT_TRUE(Get("long")->GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "");  // a default longer than its length leaves the empty text
  // The template's type 4, used here for an address, is kept as an ordinary text with a length
  // limit.
  EXPECT_EQ(Get("ip")->type, DAT_TYPE_STRING);

  DAT_ValueClass* u = Get("u");
  // A single character, yet it uses up the whole length of 3, because bytes are counted and not
  // characters.
  EXPECT_TRUE(u->SetString("\xE4\xB8\xAD"));       // three bytes
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // last escape.
  EXPECT_FALSE(u->SetString("\xE4\xB8\xAD" "a"));  // four bytes

  DAT_ValueClass* nolen = Get("nolen");  // length reads as -1: only the empty text fits
  ASSERT_NE(nolen, nullptr);
  ASSERT_TRUE(nolen->GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(nolen->SetString("x"));
  EXPECT_TRUE(nolen->SetString(""));
}

TEST_F(PropertiesTest, GetStringNeverOverruns) {
  Load(R"({"s":{"type":2,"length":40,"default":"0123456789"}})");
  char buf[8];
  // The fill pattern makes a write past the given size visible: with size 5, four characters and
  // the terminator take positions 0 to 4, and position 5 must still hold '#'.
  memset(buf, '#', sizeof buf);
  EXPECT_FALSE(Get("s")->GetString(buf, 5));
  EXPECT_STREQ(buf, "0123");  // cut and terminated
  EXPECT_EQ(buf[5], '#');
  // Ten characters need eleven bytes. One byte too few gives false, and the same text succeeds
  // with the larger buffer below.
  char exact[10];
  EXPECT_FALSE(Get("s")->GetString(exact, sizeof exact));  // needs 11 with the terminator
  char big[11];
  EXPECT_TRUE(Get("s")->GetString(big, sizeof big));
  EXPECT_FALSE(Get("s")->GetString(nullptr, 10));
}

TEST_F(PropertiesTest, BoolTypesAndObjects) {
  Load(R"({"t":{"type":6,"default":true},
           "e":{"type":1,"default":false},
           "l":{"type":5,"default":true},
           "nodef":{"type":6},
           "o":{"type":7,"param":{"x":{"type":0,"default":1,"max":9,"min":0},
                                  "in":{"type":3,"param":{"y":{"type":2,"length":4,"default":"y"}}}}}})");
  EXPECT_EQ(Get("t")->type, DAT_TYPE_BOOL);
  EXPECT_EQ(Get("t")->GetBool(), 1);
  // The kind of the default decides here: types 1 and 5 become bools when the default is true or
  // false.
  EXPECT_EQ(Get("e")->type, DAT_TYPE_BOOL);  // not an enum
  EXPECT_EQ(Get("e")->GetBool(), 0);
  EXPECT_EQ(Get("l")->type, DAT_TYPE_BOOL);
  // Without a default the flag reads -1, which sets it apart from a stored false.
  EXPECT_EQ(Get("nodef")->GetBool(), -1);
  DAT_ValueClass* o = Get("o");
  ASSERT_EQ(o->type, DAT_TYPE_OBJECT);
  ASSERT_EQ(o->childlist.size(), 2u);
  DAT_ValueClass* x = o->SearchChildList("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->type, DAT_TYPE_INT);
  EXPECT_EQ(x->GetInt(), 1);
  EXPECT_EQ(x->max, 9);
  DAT_ValueClass* in = o->SearchChildList("in");
  ASSERT_NE(in, nullptr);
  // Type 3 produces the same kind of nested object as type 7, with children of its own.
  EXPECT_EQ(in->type, DAT_TYPE_OBJECT);
  ASSERT_NE(in->SearchChildList("y"), nullptr);
  EXPECT_EQ(o->SearchChildList("X"), nullptr);  // keys are exact
}

TEST_F(PropertiesTest, SkippedMembers) {
  const std::string key50(50, 'k');
  // One row for each reason to skip: an unknown type number, no type, a type given as text, a bare
  // number, an object without "param", and a key of 50 bytes. Only "kept" may remain, and skipping
  // the others must not make Init fail.
  Load(R"({"nine":{"type":9},"none":{"default":1},"str":{"type":"0"},"num":5,
           "noparam":{"type":7},")" + key50 + R"(":{"type":0,"default":0,"max":1,"min":0},
           "kept":{"type":0,"default":0,"max":1,"min":0}})");
  ASSERT_EQ(props_->count, 1);
  EXPECT_STREQ(props_->propertylist[0]->key, "kept");
  EXPECT_THAT(out_, HasSubstr("bad key"));
  // Member names inside a description are matched ignoring case.
  Load(R"({"a":{"TYPE":0,"Default":3,"MAX":4,"min":0}})");
  EXPECT_EQ(Get("a")->GetInt(), 3);
}

TEST_F(PropertiesTest, MissingOrBrokenTemplateGivesAnEmptyList) {
  auto props = DAT_CreateProperties();
  testing::internal::CaptureStdout();
  // Init returns 0 on failure and 1 on success. After a failure the list is empty but can still be
  // used.
  EXPECT_EQ(props->Init((dir_ / "absent.json").c_str()), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("file isn't exist."));
  EXPECT_EQ(props->count, 0);
  std::ofstream(dir_ / "broken.json") << R"({"a":{"type":0,)";
  testing::internal::CaptureStdout();
  EXPECT_EQ(props->Init((dir_ / "broken.json").c_str()), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("cJSON_Parse error"));
  EXPECT_TRUE(props->propertylist.empty());
  EXPECT_EQ(DAT_Properties::CreateProperty(nullptr), nullptr);
}

TEST(DatValue, HexByteText) {
  const uint8_t bytes[] = {0x01, 0xAB};
  // Each byte becomes two digits and a space, so two bytes need 6 characters plus the terminator.
  char text[16];
  ByteArrayToString(bytes, text, 2);
  EXPECT_STREQ(text, "01 AB ");
  uint8_t out[4] = {};
  // The lone "1" is passed over because it does not make a pair of digits; the next two groups
  // fill the output. Lower-case digits are accepted.
  EXPECT_EQ(StringToByteArray("1 AB cd", out, 2), 2);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(StringToByteArray("12345 ff 00 11", out, 4), 4);
  EXPECT_EQ(out[0], 0x12);  // characters past the second are ignored
  EXPECT_EQ(out[3], 0x11);
  // Exactly two characters are written and no terminator, hence the string below is built with an
  // explicit length.
  char pair[2];
  HexToStr(0x5E, pair);
  EXPECT_EQ(std::string(pair, 2), "5E");
}

TEST(DatValue, IpText) {
  char text[16];
  // The highest byte comes first in the text: C0, A8, 00 and 01 give 192, 168, 0 and 1.
  IPToStr(0xC0A80001u, text);
  EXPECT_STREQ(text, "192.168.0.1");
  EXPECT_EQ(StrToIP("10.1.2.3"), 0x0A010203u);
  // All bits set is the answer for text that is no address, and also for a null pointer.
  EXPECT_EQ(StrToIP("not an ip"), 0xFFFFFFFFu);
  EXPECT_EQ(StrToIP(nullptr), 0xFFFFFFFFu);
}

TEST(DatValue, InitializersOfEveryType) {
  // One object is initialised again as several types in turn, so each initializer has to replace
  // what the previous one left.
  DAT_ValueClass v;
  EXPECT_FALSE(v.InitInt(std::string(50, 'k').c_str(), 1, 2, 0));
  EXPECT_FALSE(v.InitInt(nullptr, 1, 2, 0));
  ASSERT_TRUE(v.InitLong("l", 7, 1, 0));  // limits of a long are kept, not enforced
  EXPECT_TRUE(v.SetLong(100));
  EXPECT_EQ(v.GetLong(), 100);
  ASSERT_TRUE(v.InitEnum("e", 2));
  EXPECT_TRUE(v.AddEnumItem("two", 2));
  EXPECT_FALSE(v.AddEnumItem(std::string(50, 'x').c_str(), 3));
  // The refused 50-byte item was not added, so only "two" is in the list.
  EXPECT_EQ(v.enumlist.size(), 1u);
  EXPECT_FALSE(v.SetEnumString("two"));
  ASSERT_TRUE(v.InitIP("ip", "10.0.0.1"));
  EXPECT_EQ(v.GetIP(), 0x0A000001u);
  DAT_ValueClass b;
  EXPECT_FALSE(b.InitBytes("b", "01", 50));
  // Three bytes of text for a length of 4: the remaining byte is filled with zero and still counts
  // in GetBytes.
  ASSERT_TRUE(b.InitBytes("b", "01 02 03", 4));
  uint8_t out[8] = {};
  EXPECT_EQ(b.GetBytes(out, sizeof out), 4);
  EXPECT_EQ(out[2], 0x03);
  EXPECT_EQ(out[3], 0x00);
  // A smaller buffer limits the copy, and the result is the number of bytes copied, not the stored
  // length.
  EXPECT_EQ(b.GetBytes(out, 2), 2);
}

TEST(DatValue, SetValueAndToStringByType) {
  struct Case {
    const char* text;
    bool ok;
    const char* shown;
  };
  DAT_ValueClass i;
  i.InitInt("i", 0, 100, -100);
  DAT_ValueClass s;
  s.InitString("s", "", 5);
  DAT_ValueClass ip;
  ip.InitIPByInt("ip", 0);
  DAT_ValueClass by;
  by.InitBytes("by", "", 3);
  DAT_ValueClass bo;
  bo.InitBool("bo", 0);
  DAT_ValueClass o;
  o.InitObject("o", nullptr);  // refused: no description
  // Rows run in order on shared values, so a refused row shows what the row before it stored:
  // "toolong" has 7 bytes for a length of 5 and "hello" stays. For the 3-byte value, "0a ff" sets
  // two bytes and the third shows as 00.
  struct Row { DAT_ValueClass* v; Case c; } rows[] = {
      {&i, {"42", true, "42"}},
      {&i, {"-100", true, "-100"}},
      {&i, {"99999999999", false, "-100"}},  // saturates, then the range refuses it
      {&s, {"hello", true, "hello"}},
      {&s, {"toolong", false, "hello"}},
      {&ip, {"1.2.3.4", true, "1.2.3.4"}},
      {&by, {"0a ff", true, "0A FF 00 "}},
      {&bo, {"1", true, "1"}},
  };
  char text[64];
  for (const auto& r : rows) {
    EXPECT_EQ(r.v->SetValue(r.c.text), r.c.ok) << r.c.text;
    r.v->ToString(text, sizeof text);
    EXPECT_STREQ(text, r.c.shown) << r.c.text;
  }
  DAT_ValueClass obj;
  MIO_JSONPtr param(MIO_JSON_Parse("{}"));
  ASSERT_TRUE(obj.InitObject("obj", param.get()));
  // An object has no text form to parse, so setting it from a text is refused.
  EXPECT_FALSE(obj.SetValue("1"));
  // With a size of 3 there is room for two characters and the terminator.
  s.ToString(text, 3);  // cut to the buffer
  EXPECT_STREQ(text, "he");
}

TEST(DatValue, DebugPrintCutsLongTexts) {
  DAT_ValueClass s;
  // The reported length must be the full 300 even if less of the text is printed; 7A is the
  // character z.
  const std::string long_text(300, 'z');
  ASSERT_TRUE(s.InitString("s", long_text.c_str(), 300));
  testing::internal::CaptureStdout();
  s.PrintDAT_Value();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("\n...key=[s]\n...type=string\n...length=[300]"));
  EXPECT_THAT(out, HasSubstr("\n...byte array =[7A 7A "));

  DAT_ValueClass i;
  i.InitInt("i", 3, 9, 0);
  testing::internal::CaptureStdout();
  // The int 3 is shown with its low byte first, as it lies in memory on a little-endian machine,
  // and its length is the 4 bytes of an int.
  i.PrintDAT_Value();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n...key=[i]\n...type=int\n...max=[9]\n...min=[0]\n...length=[4]"
            "\n...byte array =[03 00 00 00 ]\n...value=[3]\n");
}
