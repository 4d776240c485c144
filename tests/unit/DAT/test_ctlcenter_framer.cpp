// Serial framer of the control-centre protocol: frame starts, bracket depth, resync, limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DAT/DAT_CtlCenterFramer.h"

namespace {

struct Collector {
  std::vector<std::string> frames;
  DAT_CtlCenterFramer framer{[this](char* text, size_t len, size_t capacity) {
    EXPECT_EQ(capacity, DAT_CtlCenterFramer::kCapacity);
    EXPECT_EQ(text[len], '\0');
    frames.emplace_back(text, len);
  }};
  void Feed(const std::string& bytes) {
    for (unsigned char c : bytes) framer.ComDataAnalysis(c);
  }
};

TEST(CtlCenterFramer, CutsCommandsOutOfTheStream) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> frames;
  } cases[] = {
      {"garbage before", "xx[{\"cmd\":\"W0101\"}]", {"[{\"cmd\":\"W0101\"}]"}},
      {"blank after [", "[ {\"cmd\":\"W0101\"}]", {}},
      {"two objects", "[{\"a\":1},{\"b\":2}]", {"[{\"a\":1},{\"b\":2}]"}},
      {"nested object", "[{\"a\":{\"b\":1}}]", {"[{\"a\":{\"b\":1}}]"}},
      {"nested array of objects", "[{\"x\":[{\"id\":1}],\"y\":2}]",
       {"[{\"x\":[{\"id\":1}],\"y\":2}]"}},
      {"brackets inside a string", "[{\"s\":\"}]{[\"}]", {"[{\"s\":\"}]{[\"}]"}},
      {"escaped quote", "[{\"s\":\"a\\\"}]\"}]", {"[{\"s\":\"a\\\"}]\"}]"}},
      {"line ends between commands", "[{\"cmd\":\"R0118\"}]\r\n[{\"cmd\":\"R0135\"}]\r\n",
       {"[{\"cmd\":\"R0118\"}]", "[{\"cmd\":\"R0135\"}]"}},
      {"blanks inside", "[{ \"a\" : 1 } , {\"b\":2} ]", {"[{ \"a\" : 1 } , {\"b\":2} ]"}},
      // A command that lost its closing ']' costs only itself.
      {"missing ]", "[{\"cmd\":\"W0101\"}[{\"cmd\":\"W0102\"}]", {"[{\"cmd\":\"W0102\"}]"}},
      {"mismatched closer", "[{\"cmd\":\"W0101\"][{\"cmd\":\"W0102\"}]",
       {"[{\"cmd\":\"W0102\"}]"}},
      {"unclosed string", "[{\"cmd\":\"W0101}]\n[{\"cmd\":\"W0102\"}]", {"[{\"cmd\":\"W0102\"}]"}},
      {"[ then other byte", "[x[{\"a\":1}]", {"[{\"a\":1}]"}},
      {"lone closers", "}]]}[{\"a\":1}]", {"[{\"a\":1}]"}},
  };
  for (const auto& c : cases) {
    Collector col;
    col.Feed(c.input);
    EXPECT_EQ(col.frames, c.frames) << c.name;
  }
}

TEST(CtlCenterFramer, FrameSplitAcrossReads) {
  Collector col;
  const std::string part1 = "[{\"cmd\":\"W0401\",\"layer\":{\"win\":[{\"x\":1}";
  const std::string part2 = "]}}]";
  col.Feed(part1);
  EXPECT_TRUE(col.frames.empty());
  EXPECT_EQ(col.framer.State(), 2);
  EXPECT_EQ(col.framer.Stored(), part1.size());
  col.Feed(part2);
  ASSERT_EQ(col.frames.size(), 1u);
  EXPECT_EQ(col.frames[0], part1 + part2);
  EXPECT_EQ(col.framer.State(), 0);
  EXPECT_EQ(col.framer.Stored(), 0u);
}

TEST(CtlCenterFramer, ResetForgetsAPartialFrame) {
  // Cut inside a nested string: without the reset the next command would be part of it.
  Collector col;
  col.Feed("[{\"a\":[{\"s\":\"x");
  col.framer.Reset();
  EXPECT_EQ(col.framer.State(), 0);
  EXPECT_EQ(col.framer.Stored(), 0u);
  col.Feed("[{\"cmd\":\"R0118\"}]");
  EXPECT_EQ(col.frames, std::vector<std::string>{"[{\"cmd\":\"R0118\"}]"});
}

TEST(CtlCenterFramer, LengthLimit) {
  const size_t maxLen = DAT_CtlCenterFramer::kCapacity - 1;  // 524321
  const std::string head = "[{\"a\":\"";
  const std::string tail = "\"}]";
  std::string exact = head + std::string(maxLen - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), maxLen);
  {
    Collector col;
    col.Feed(exact);
    ASSERT_EQ(col.frames.size(), 1u);
    EXPECT_EQ(col.frames[0].size(), maxLen);
  }
  {
    // One byte longer: dropped, and the framer is ready for the next command.
    Collector col;
    std::string over = head + "x" + exact.substr(head.size());
    col.Feed(over);
    EXPECT_TRUE(col.frames.empty());
    col.Feed("[{\"b\":1}]");
    ASSERT_EQ(col.frames.size(), 1u);
    EXPECT_EQ(col.frames[0], "[{\"b\":1}]");
  }
  {
    Collector col;
    col.Feed(head + std::string(600000, 'y'));
    EXPECT_TRUE(col.frames.empty());
    col.Feed("\"}][{\"c\":1}]");
    ASSERT_EQ(col.frames.size(), 1u);
    EXPECT_EQ(col.frames[0], "[{\"c\":1}]");
  }
}

TEST(CtlCenterFramer, HandlerMayOverwriteTheBufferWithItsAnswer) {
  std::vector<std::string> answers;
  DAT_CtlCenterFramer framer([&](char* text, size_t, size_t capacity) {
    snprintf(text, capacity, "answer");
    answers.emplace_back(text);
  });
  for (unsigned char c : std::string("[{\"a\":123456}][{\"b\":1}]")) framer.ComDataAnalysis(c);
  EXPECT_EQ(answers, (std::vector<std::string>{"answer", "answer"}));
}

}  // namespace
