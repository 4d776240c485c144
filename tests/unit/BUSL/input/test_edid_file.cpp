// EDID dump files: the exact dump layout, the round trip through the parser, malformed dumps,
// and a planted link at the export name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BUSL/input/BUSL_EdidFile.h"

namespace fs = std::filesystem;

namespace {

// The tests write a 256-byte EDID as a text dump, read it back and compare both the text and the
// parsed bytes. The fixture makes a fresh temporary folder for each test and fills edid with
// descending values. Broken dumps are made by editing a good one at known offsets, and the file
// tests check what saving does to a link or a bad path.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct EdidFileTest : ::testing::Test {
  void SetUp() override {
    // mkdtemp needs the six trailing X characters and overwrites them in place, hence a writable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "edid-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Each position holds a different value, from FF down to 00, so a lost or swapped byte shows
    // up.
    for (int i = 0; i < kEdidBytes; ++i) edid[i] = static_cast<uint8_t>(255 - i);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  uint8_t edid[kEdidBytes];
};

TEST_F(EdidFileTest, DumpHasTheHeaderAndSixteenUpperCaseRows) {
  const fs::path file = dir / "EDID_Export_output21_1.dat";
  ASSERT_EQ(save_edid_file(file.c_str(), edid), 0);
  const std::string text = ReadAll(file);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "EDID BYTES:");
  std::getline(lines, line);
  EXPECT_EQ(line, "0x   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  std::getline(lines, line);
  EXPECT_EQ(line, "    " + std::string(48, '-'));
  std::getline(lines, line);
  EXPECT_EQ(line, "00 | FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0");
  // Row 00 has been read; fifteen more reads leave the last row, 0F, in line.
  for (int r = 1; r < 16; ++r) std::getline(lines, line);
  EXPECT_EQ(line, "0F | 0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(std::getline(lines, line));

  uint8_t back[kEdidBytes] = {};
  ASSERT_TRUE(ParseEdidDump(text.data(), text.size(), back));
  EXPECT_EQ(memcmp(back, edid, kEdidBytes), 0);
}

TEST_F(EdidFileTest, MalformedDumpsAreRefusedAndLeaveTheBytes) {
  const std::string good = EdidDumpText(edid);
  const size_t row5 = good.find("05 |");
  std::string badDigit = good;
  // A row starts with five characters such as "05 | ", so offset 6 is the second digit of its
  // first byte.
  badDigit[row5 + 6] = 'G';
  std::string shortRow = good;
  // Three characters are one byte and its space, which leaves fifteen bytes in the row.
  shortRow.erase(row5 + 5, 3);
  std::string wrongRowNumber = good;
  wrongRowNumber[row5 + 1] = '6';
  std::string trailing = good;
  // A row is 5 + 16 * 3 - 1 = 52 characters long, so this lands just before the line break.
  trailing.insert(row5 + 52, " 11");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no header", good.substr(good.find('\n') + 1)},
      {"truncated", good.substr(0, good.size() - 60)},
      {"bad digit", badDigit},
      {"short row", shortRow},
      {"rows out of order", wrongRowNumber},
      {"seventeen bytes in a row", trailing},
  };
  for (const auto& c : cases) {
    uint8_t out[kEdidBytes];
    // A good dump would put FF first and 00 last, so a parser that stored rows before finding the
    // error would disturb the A5 fill.
    memset(out, 0xA5, sizeof out);
    EXPECT_FALSE(ParseEdidDump(c.text.data(), c.text.size(), out)) << c.what;
    EXPECT_EQ(out[0], 0xA5) << c.what;
    EXPECT_EQ(out[kEdidBytes - 1], 0xA5) << c.what;
  }
  std::string crlf;
  // Line ends of CR LF must parse to the same bytes.
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  uint8_t out[kEdidBytes] = {};
  EXPECT_TRUE(ParseEdidDump(crlf.data(), crlf.size(), out));
  EXPECT_EQ(memcmp(out, edid, kEdidBytes), 0);
}

TEST_F(EdidFileTest, APlantedLinkIsReplacedNotFollowed) {
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path name = dir / "EDID_input1_1.dat";
  fs::create_symlink(victim, name);
  ASSERT_EQ(save_edid_file(name.c_str(), edid), 0);
  EXPECT_EQ(ReadAll(victim), "keep me");
  // The link itself has given way to a regular file, which is why its target kept its text.
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(ReadAll(name), EdidDumpText(edid));
  // Nothing stays behind but the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(EdidFileTest, AnUnwritableFolderFails) {
  EXPECT_EQ(save_edid_file((dir / "no-such-folder" / "x.dat").c_str(), edid), -1);
  EXPECT_EQ(save_edid_file("", edid), -1);
  EXPECT_EQ(save_edid_file(nullptr, edid), -1);
}

}  // namespace
