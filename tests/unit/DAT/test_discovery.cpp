// Discovery probe and answer bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DAT/DAT_ProtocolDiscovery.h"

namespace {

TEST(Discovery, AnswerBytes) {
  const uint8_t expected[16] = {0x72, 0x70, 0x54, 0x61, 0x76, 0x69, 0x78, 0x3A,
                                0x41, 0x70, 0x70, 0x2C, 0x30, 0x31, 0x36, 0x31};
  EXPECT_EQ(std::memcmp(UDPArr, expected, sizeof expected), 0);
  EXPECT_EQ(kDiscoveryAnswerLen, 16u);
}

TEST(Discovery, Probes) {
  struct Case { std::string datagram; bool probe; } cases[] = {
      {"rqTavix:", true},
      {"rqTavix:anything after", true},
      {std::string("rqTavix:\0\xff", 10), true},
      {"rqTavix", false},
      {"rpTavix:App,0161", false},
      {"RQTAVIX:", false},
      {std::string("rqTa\0ix:", 8), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DAT_IsDiscoveryProbe(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                   c.datagram.size()),
              c.probe)
        << c.datagram;
  }
  EXPECT_FALSE(DAT_IsDiscoveryProbe(nullptr, 8));
}

}  // namespace
