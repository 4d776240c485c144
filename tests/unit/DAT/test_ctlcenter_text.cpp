// Control-centre command text and acknowledge texts, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DAT/DAT_ProtocolCtlCenter.h"

namespace {

TEST(CtlCenterText, HexDigits) {
  struct Case { const char* text; int n; int value; } cases[] = {
      {"0a", 2, 10}, {"FF", 2, 255}, {"fF", 2, 255}, {"00", 2, 0}, {"1g", 2, -3},
      {"G1", 2, -3}, {"1", 2, -3}, {"12", 0, -2}, {"12", -1, -2}, {nullptr, 2, -1},
      {"abc", 3, 0xabc},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(my_nhex2i(c.text, c.n), c.value) << (c.text ? c.text : "null") << " " << c.n;
  }
}

TEST(CtlCenterText, CommandsThatRun) {
  struct Case {
    const char* text;
    const char* cmd;
    uint8_t kind, base, sub;
    uint8_t args[4];
  } cases[] = {
      {R"([{"cmd":"R0201"}])", "R0201", 1, 2, 1, {0, 0, 0, 0}},
      {R"([{"cmd":"R02ff","param0":300}])", "R02ff", 1, 2, 0xFF, {44, 0, 0, 0}},
      {R"([{"cmd":"R0a0B","param0":1,"param1":2,"param2":3,"param3":-1}])", "R0a0B", 1, 10, 11,
       {1, 2, 3, 255}},
      {R"([{"cmd":"W0407","param0":9,"screenId":1}])", "W0407", 2, 4, 7, {0, 0, 0, 0}},
      {R"( [ {"CMD":"W0101"} , {"x":1} ] )", "W0101", 2, 1, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DAT_CtlCenterCommand cmd;
    ASSERT_EQ(DAT_CtlCenterParse(c.text, std::strlen(c.text), &cmd), 1) << c.text;
    EXPECT_STREQ(cmd.cmd, c.cmd);
    EXPECT_EQ(cmd.kind, c.kind) << c.text;
    EXPECT_EQ(cmd.base, c.base) << c.text;
    EXPECT_EQ(cmd.sub, c.sub) << c.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cmd.args[i], c.args[i]) << c.text << " arg " << i;
  }
}

TEST(CtlCenterText, CommandsWithoutAnswer) {
  const char* texts[] = {
      R"([{"cmd":"w0201"}])", R"([{"cmd":"W0G01"}])", R"([{"cmd":"R0G01"}])", "[]", "[1]",
      "not json", R"({"cmd":"W0101"})", R"([{"cmd":"W010"}])", R"([{"cmd":"W01011"}])",
      R"([{"cmd":5}])", R"([{"nocmd":"W0101"}])", R"([{"cmd":"X0101"}])", "",
  };
  for (const char* t : texts) {
    DAT_CtlCenterCommand cmd;
    EXPECT_EQ(DAT_CtlCenterParse(t, std::strlen(t), &cmd), 0) << t;
  }
}

TEST(CtlCenterText, ParsesOnlyTheGivenLength) {
  // Bytes behind the length are not part of the command.
  const char text[] = R"([{"cmd":"W0101"}])" R"(garbage)";
  DAT_CtlCenterCommand cmd;
  EXPECT_EQ(DAT_CtlCenterParse(text, 17, &cmd), 1);
  EXPECT_EQ(DAT_CtlCenterParse(text, 16, &cmd), 0);
}

TEST(CtlCenterText, WriteAcknowledges) {
  char buf[128];
  ASSERT_EQ(AckData4Write("W0407", 1, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, R"([{"cmd":"W0407","deviceId":0,"ack":"Ok"}])");
  ASSERT_EQ(AckData4Write("W0407", 0, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, R"([{"cmd":"W0407","deviceId":0,"ack":"Error"}])");
}

TEST(CtlCenterText, ReadAcknowledges) {
  char buf[256];
  ASSERT_EQ(AckData4Read("R0201", 0, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, R"([{"deviceId":0,"cmd":"R0201","ack":"Error"}])");

  std::strcpy(buf, R"([{"deviceId":0,"name":"a b"},{"x":1}])");
  ASSERT_EQ(AckData4Read("R0101", 1, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, R"([{"deviceId":0,"name":"a b","cmd":"R0101","ack":"Ok"},{"x":1}])");

  // Not an array with an object first: the handler's text stays as it is.
  for (const char* reply : {R"({"a":1})", "[]", "[1]", "[{"}) {
    std::strcpy(buf, reply);
    EXPECT_EQ(AckData4Read("R0101", 1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, reply);
  }
}

TEST(CtlCenterText, AcknowledgeThatDoesNotFitSendsNothing) {
  const std::string ok = R"([{"cmd":"W0407","deviceId":0,"ack":"Ok"}])";
  char buf[128];
  EXPECT_EQ(AckData4Write("W0407", 1, buf, ok.size() + 1), 1);
  EXPECT_EQ(buf, ok);
  EXPECT_EQ(AckData4Write("W0407", 1, buf, ok.size()), 0);
  EXPECT_STREQ(buf, "");

  // A read reply that grows past the capacity once "cmd" and "ack" are appended.
  const std::string reply = R"([{"deviceId":0}])";
  const std::string done = R"([{"deviceId":0,"cmd":"R0135","ack":"Ok"}])";
  std::strcpy(buf, reply.c_str());
  EXPECT_EQ(AckData4Read("R0135", 1, buf, done.size()), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, reply.c_str());
  EXPECT_EQ(AckData4Read("R0135", 1, buf, done.size() + 1), 1);
  EXPECT_EQ(buf, done);
}

}  // namespace
