// Auxiliary UART frames, checked against hand-worked bytes.
#include <gtest/gtest.h>

#include <vector>

#include "MIO/MIO_AuxUartFrame.h"

using Bytes = std::vector<uint8_t>;

namespace {

Bytes Build(const auxuart::Request& r) {
  Bytes out(auxuart::kRequestBufSize);
  out.resize(auxuart::BuildRequest(r, out.data(), out.size()));
  return out;
}

}  // namespace

TEST(AuxUartFrame, RequestsByteForByte) {
  // Variant 0: presence read of the back-board MCU, label 0.
  const auxuart::Request hpd{0, 0, auxuart::kCodeRead, 0x7B88, 0, 203, 1, 0x2000, 8, nullptr};
  EXPECT_EQ(Build(hpd), (Bytes{0x55, 0xaa, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x00,
                               0x01, 0x00, 0x20, 0x00, 0x00, 0x08, 0x00, 0x4d, 0x57}));
  // Variant 0: power on slot 5 (one byte 1 to 0x2100 + 5).
  const uint8_t on = 1;
  const auxuart::Request power{0, 0, auxuart::kCodeWrite, 0x7B88, 0, 203, 1, 0x2105, 1, &on};
  EXPECT_EQ(Build(power), (Bytes{0x55, 0xaa, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x01,
                                 0x01, 0x05, 0x21, 0x00, 0x00, 0x01, 0x00, 0x01, 0x4e, 0x57}));
  // Variant 1: auxiliary power type 1 to 0x1000.
  const auxuart::Request aux{1, 0, auxuart::kCodeWrite, 0, 0, 0, 0, 0x1000, 1, &on};
  EXPECT_EQ(Build(aux), (Bytes{0x55, 0xaa, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00,
                               0x00, 0x01, 0x00, 0x01, 0x69, 0x55}));
  // A request that does not fit is not built.
  Bytes small(10);
  EXPECT_EQ(auxuart::BuildRequest(hpd, small.data(), small.size()), 0u);
}

TEST(AuxUartFrame, RepliesAreReadAndChecked) {
  const Bytes hpd{0xaa, 0x55, 0x00, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20,
                  0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x6e, 0x57};
  auxuart::Reply r;
  ASSERT_TRUE(auxuart::ParseReply(0, hpd.data(), hpd.size(), &r));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.label, 0);
  EXPECT_EQ(r.addr, 0x2000u);
  ASSERT_EQ(r.len, 8);
  EXPECT_EQ(r.data[0], 0x01);
  EXPECT_EQ(r.data[6], 0x20);

  Bytes bad = hpd;
  bad[20] ^= 1;
  EXPECT_FALSE(auxuart::ParseReply(0, bad.data(), bad.size(), &r));  // checksum
  Bytes cut(hpd.begin(), hpd.end() - 3);
  EXPECT_FALSE(auxuart::ParseReply(0, cut.data(), cut.size(), &r));  // length field disagrees

  // Variant 0 write acknowledgement without data block: 15 bytes.
  Bytes ack{0xaa, 0x55, 0x07, 0x00, 0x88, 0x7b, 0x00, 0xcb, 0x01, 0x00, 0x00, 0x01, 0x00, 0, 0};
  const uint16_t sum = auxuart::Checksum(ack.data() + 2, ack.size() - 4);
  ack[13] = static_cast<uint8_t>(sum);
  ack[14] = static_cast<uint8_t>(sum >> 8);
  ASSERT_TRUE(auxuart::ParseReply(0, ack.data(), ack.size(), &r));
  EXPECT_EQ(r.label, 7);
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(r.has_addr);

  // Variant 1 write acknowledgement of the auxiliary power command, LEN 0.
  const Bytes v1{0xaa, 0x55, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x67, 0x55};
  ASSERT_TRUE(auxuart::ParseReply(1, v1.data(), v1.size(), &r));
  EXPECT_EQ(r.addr, 0x1000u);
  EXPECT_EQ(r.len, 0);
  EXPECT_FALSE(auxuart::ParseReply(0, v1.data(), v1.size(), &r));  // not a variant-0 packet
}
