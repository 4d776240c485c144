// The daemon's command line: prefix tests on argv[1] only.
#include <gtest/gtest.h>

#include <vector>

#include "BUS/BUS_CommandLine.h"

TEST(CommandLine, OnlyTheFirstTwoCharactersOfTheFirstArgumentCount) {
  struct Case {
    std::vector<const char*> args;
    bool debug, startMarker;
  } cases[] = {
      {{}, false, false},           {{"-d"}, true, false},   {{"-dx"}, true, false},
      {{"-debug"}, true, false},    {{"-r"}, false, true},   {{"-rd"}, false, true},
      {{"-x"}, false, false},       {{"d"}, false, false},   {{"-"}, false, false},
      {{"--d"}, false, false},      {{""}, false, false},    {{"-D"}, false, false},
      {{"-d", "-r"}, true, false},  {{"x", "-d"}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"middleware"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const BUS_CommandLine line = BUS_ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.debug, c.debug) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(line.startMarker, c.startMarker) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(CommandLine, MissingArgumentVectorStartsNormally) {
  const BUS_CommandLine line = BUS_ParseCommandLine(0, nullptr);
  EXPECT_FALSE(line.debug);
  EXPECT_FALSE(line.startMarker);
}
