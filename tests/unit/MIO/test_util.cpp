// Clocks, hex dump and UTF-8 helpers.
#include <gtest/gtest.h>

#include "MIO/MIO_Util.h"

TEST(TimeGap, ForwardAndAcrossTheWrap) {
  struct Case { int32_t s, e, gap; } cases[] = {
      {100, 250, 150}, {5, 5, 0}, {2147483647, -2147483647 - 1, 0}, {-10, 10, 20},
      {2147483600, -2147483600, 95},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTimeGap(c.s, c.e), c.gap) << c.s << " " << c.e;
}

TEST(Utf8, LeadByteLengths) {
  struct Case { unsigned ch; int n; } cases[] = {
      {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
      {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 5},
      {0xFF, 5}};
  for (const auto& c : cases) EXPECT_EQ(GetUtf8charByteNum(c.ch), c.n) << std::hex << c.ch;
}

TEST(Utf8, FormatCheck) {
  EXPECT_EQ(IsUtf8Format(nullptr), 0);
  EXPECT_EQ(IsUtf8Format(""), 1);
  EXPECT_EQ(IsUtf8Format("abc"), 1);
  EXPECT_EQ(IsUtf8Format("a\xC3"), 0);
  EXPECT_EQ(IsUtf8Format("\xC3\x28"), 0);
  EXPECT_EQ(IsUtf8Format("\xE4\xB8\xAD"), 1);
  EXPECT_EQ(IsUtf8Format("\x80"), 0);
  EXPECT_EQ(GetUtf8Length("\xE4\xB8\xAD" "ab"), 3);
  EXPECT_EQ(GetUtf8Length("a\x80"), 0);
}

TEST(Util, ChargeNum) {
  struct Case { int len, n; } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {70, 1}, {71, 2},
                                         {134, 3}, {500, 8}, {501, 1}};
  for (const auto& c : cases) EXPECT_EQ(GetChargeNum(c.len), c.n) << c.len;
}

TEST(HexDump, EmptyAndPartialRows) {
  std::string empty = MIO_Util::format_array("t", nullptr, 0, 1234);
  EXPECT_EQ(empty.rfind("1,234(s) - t\n    ", 0), 0u);
  EXPECT_EQ(empty.substr(empty.size() - 83), std::string(82, '-') + "\n");

  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::string dump = MIO_Util::format_array("t", bytes, sizeof bytes, 0);
  EXPECT_NE(dump.find(" 0 > 00 | 01 | "), std::string::npos);
  EXPECT_NE(dump.find("0F    0x00-0x0F\r\n 1 > 10"), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 10), " 1 > 10 | ");
}

TEST(HexDump, LongDataStaysWithinCapacity) {
  std::vector<uint8_t> big(4000, 0xAB);
  EXPECT_LT(MIO_Util::format_array("big", big.data(), big.size(), 0).size(), 10240u);
}
