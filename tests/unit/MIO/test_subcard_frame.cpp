// Sub-card request and response frames against byte vectors worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "MIO/MIO_SubCardFrame.h"

namespace {

// Returns exactly the bytes the builder reports, so a refused request comes back as an empty
// vector. The 0xEE fill makes a byte that was counted but not written show up in the comparison,
// where a zeroed buffer could hide it.
std::vector<uint8_t> Build(const st_send_request_t& req, const st_tlv_data_head_t* head,
                           uint8_t seq) {
  std::vector<uint8_t> out(1600, 0xEE);
  size_t n = BuildSubCardRequestFrame(req, head, seq, out.data(), out.size());
  out.resize(n);
  return out;
}

// Fields not set here stay zero, among them n_read_cmd_datalen, which a version 2 read sets
// afterwards. The request holds just a pointer to the data, so the caller's array must outlive the
// build.
st_send_request_t Request(uint16_t model, uint8_t slot, uint8_t code, uint32_t addr,
                          const uint8_t* data, uint16_t len, int protocol) {
  st_send_request_t r{};
  r.n_modelid = model;
  r.n_slot_id = slot;
  r.n_flag = Mode_MCU;
  r.n_code = code;
  r.n_addr = addr;
  r.parr_buff = data;
  r.n_len = len;
  r.n_protocol_type = protocol;
  return r;
}

}  // namespace

// Address and length go out low byte first at bytes 12 to 17, then body and checksum. The sum
// leaves out the leading 55 aa: bytes 2 to 20 add up to 0xED, and 0x5555 + 0xED = 0x5642, sent as
// 42 56.
TEST(SubCardRequestFrame, Version1Write) {
  const uint8_t data[] = {0x01, 0x02, 0x03};
  auto frame = Build(Request(0x7B46, 21, 1, 0x2000900, data, 3, PROTOCOL_TYPE_VER1), nullptr, 0);
  const std::vector<uint8_t> want = {0x55, 0xaa, 0x00, 0x46, 0x7b, 0x00, 0x15, 0x01,
                                     0x00, 0x00, 0x01, 0x01, 0x00, 0x09, 0x00, 0x02,
                                     0x03, 0x00, 0x01, 0x02, 0x03, 0x42, 0x56};
  EXPECT_EQ(frame, want);
}

// A read declares the length it wants, here 35 (0x23), without carrying a body for it: 18 head
// bytes and the 2 checksum bytes make 20.
TEST(SubCardRequestFrame, Version1ReadHasNoBody) {
  auto frame = Build(Request(0xFFFF, 3, 0, 0x0, nullptr, 35, PROTOCOL_TYPE_VER1), nullptr, 0);
  const std::vector<uint8_t> want = {0x55, 0xaa, 0x00, 0xff, 0xff, 0x00, 0x03, 0x01, 0x00, 0x00,
                                     0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x7b, 0x57};
  EXPECT_EQ(frame, want);
}

// Two lengths nest. Byte 24 holds 18, the 12 data bytes plus the 6-byte data head (address and
// length); byte 16 holds 26, that 18 plus the 8-byte block head in front. The marker fills the
// address at byte 12 and again at byte 18, while the real address 0x2000940 travels in the data
// head at byte 26.
TEST(SubCardRequestFrame, Version2WriteWithDataHead) {
  uint8_t data[12];
  for (int i = 0; i < 12; ++i) data[i] = static_cast<uint8_t>(i);
  st_tlv_data_head_t head{true, 0x2000940, 12};
  auto frame = Build(Request(0x7B46, 22, 1, kAddrMarker, data, 12, PROTOCOL_TYPE_VER2), &head, 5);
  const std::vector<uint8_t> want = {
      0x55, 0xaa, 0x05, 0x46, 0x7b, 0x00, 0x16, 0x01, 0x00, 0x00, 0x01, 0x01,
      0x00, 0x00, 0x00, 0xef, 0x1a, 0x00, 0x00, 0x00, 0x00, 0xef, 0x00, 0x00,
      0x12, 0x00, 0x40, 0x09, 0x00, 0x02, 0x0c, 0x00, 0x00, 0x01, 0x02, 0x03,
      0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xd7, 0x58};
  EXPECT_EQ(frame, want);
}

TEST(SubCardRequestFrame, Version2WriteOfTenBytesWithHead) {
  uint8_t data[10] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  st_tlv_data_head_t head{true, 0x1000, 10};
  auto frame = Build(Request(0x7B46, 22, 1, kAddrMarker, data, 10, PROTOCOL_TYPE_VER2), &head, 0);
  // 18 head + 8 block head + 6 data head + 10 data + 2 checksum = 44, which puts the first data
  // byte at 18 + 8 + 6 = 32.
  ASSERT_EQ(frame.size(), 44u);
  EXPECT_EQ(frame[16], 24);  // L + 8
  EXPECT_EQ(frame[24], 16);  // L = 10 + 6
  EXPECT_EQ(frame[32], 0xA0);
}

TEST(SubCardRequestFrame, Version2ReadCarriesItsReadCommand) {
  const uint8_t cmd[] = {0x00};
  st_send_request_t req = Request(0x7B46, 22, 0, 0x0, cmd, 32, PROTOCOL_TYPE_VER2);
  // The lengths on the wire count the read command, not the answer: byte 24 is 1 and byte 16 is 1
  // + 8 = 9. The requested 32 does not appear in the frame.
  req.n_read_cmd_datalen = 1;
  auto frame = Build(req, nullptr, 0);
  const std::vector<uint8_t> want = {0x55, 0xaa, 0x00, 0x46, 0x7b, 0x00, 0x16, 0x01, 0x00, 0x00,
                                     0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x38, 0x56};
  EXPECT_EQ(frame, want);
}

TEST(SubCardRequestFrame, RefusedWhenItDoesNotFit) {
  uint8_t data[40] = {};
  st_send_request_t req = Request(0x7B46, 22, 1, 0x1000, data, 40, PROTOCOL_TYPE_VER2);
  // Without a data head the size is 18 + 8 + 40 + 2 = 68, so the 67-byte buffer below is one short
  // and the 68-byte one an exact fit.
  EXPECT_EQ(SubCardRequestFrameLength(req, nullptr), 68u);
  uint8_t out[67];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(BuildSubCardRequestFrame(req, nullptr, 0, out, sizeof out), 0u);
  EXPECT_EQ(out[0], 0xEE) << "nothing written";
  uint8_t exact[68];
  EXPECT_EQ(BuildSubCardRequestFrame(req, nullptr, 0, exact, sizeof exact), 68u);
}

// A write is answered with a block count of 0 at byte 12, so the checksum follows at once at byte
// 13.
TEST(SubCardResponseFrame, WriteAcknowledgement) {
  const uint8_t f[] = {0xaa, 0x55, 0x00, 0x00, 0x46, 0x7b, 0x00, 0x15,
                       0x00, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x56};
  SubCardResponseView v(f, sizeof f);
  ASSERT_TRUE(v.IsWellFormed());
  EXPECT_EQ(v.getHeader(), 0x55AA);
  EXPECT_EQ(v.getPkgSeq(), 0);
  EXPECT_EQ(v.getAck(), 0);
  EXPECT_EQ(v.getModelId(), 0x7B46);
  EXPECT_EQ(v.getSlotID(), 21);
  EXPECT_EQ(v.getCode(), 1);
  EXPECT_FALSE(v.IsVersion2());
  EXPECT_EQ(v.calculSum(), 0x562C);
  EXPECT_EQ(v.getChecksum(), 0x562C);
}

// The block head takes 6 bytes with its length in the last two (bytes 17 and 18), so the data
// starts at byte 19.
TEST(SubCardResponseFrame, Version1ReadData) {
  const uint8_t f[] = {0xaa, 0x55, 0x00, 0x00, 0xff, 0xff, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01,
                       0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x93, 0x5a};
  SubCardResponseView v(f, sizeof f);
  ASSERT_TRUE(v.IsWellFormed());
  EXPECT_EQ(v.calculSum(), v.getChecksum());
  uint8_t out[8] = {};
  EXPECT_EQ(v.CopyReadData(out, 8), 4);
  EXPECT_EQ(out[0], 0xde);
  EXPECT_EQ(out[3], 0xef);
  uint8_t two[2] = {};
  EXPECT_EQ(v.CopyReadData(two, 2), 2) << "never more than asked for";
}

// Byte 9 is 0x5a here and 0 in the version 1 frames. The block length of 10 covers an 8-byte inner
// head and 2 data bytes; only the data is copied, and the rest of the output keeps its 0x77.
TEST(SubCardResponseFrame, Version2ReadDataAfterItsHead) {
  const uint8_t f[] = {0xaa, 0x55, 0x00, 0x00, 0x46, 0x7b, 0x00, 0x16, 0x00, 0x5a, 0x00,
                       0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x02, 0x00, 0x11, 0x22, 0xc6, 0x56};
  SubCardResponseView v(f, sizeof f);
  ASSERT_TRUE(v.IsWellFormed());
  EXPECT_TRUE(v.IsVersion2());
  EXPECT_EQ(v.calculSum(), v.getChecksum());
  uint8_t out[4] = {0, 0, 0x77, 0x77};
  EXPECT_EQ(v.CopyReadData(out, 4), 2);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0x22);
  EXPECT_EQ(out[2], 0x77);
}

TEST(SubCardResponseFrame, MalformedBlocksAndShortFrames) {
  // Block length 0x40 runs past the checksum.
  uint8_t runaway[] = {0xaa, 0x55, 0x00, 0x00, 0xff, 0xff, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                       0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0xde, 0xad, 0x00, 0x00};
  SubCardResponseView v(runaway, sizeof runaway);
  // Being well formed says nothing about block lengths or the checksum, which is 0 here and does
  // not match. A caller has to compare calculSum() with getChecksum() and handle a -1 from
  // CopyReadData() itself.
  ASSERT_TRUE(v.IsWellFormed());
  uint8_t out[64];
  EXPECT_EQ(v.CopyReadData(out, sizeof out), -1);

  // A version-2 head that says more than the block holds: only what is there.
  uint8_t v2[] = {0xaa, 0x55, 0x00, 0x00, 0x46, 0x7b, 0x00, 0x16, 0x00, 0x5a, 0x00, 0x00, 0x01,
                  0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x30, 0x00, 0x11, 0x22, 0x00, 0x00};
  // The inner head claims 0x30 = 48 bytes, but the block length of 10 less the 8-byte head leaves
  // 2.
  EXPECT_EQ(SubCardResponseView(v2, sizeof v2).CopyReadData(out, sizeof out), 2);

  const uint8_t shortFrame[] = {0xaa, 0x55, 0x00, 0x00, 0x46, 0x7b, 0x00, 0x15, 0x00, 0x00};
  EXPECT_FALSE(SubCardResponseView(shortFrame, sizeof shortFrame).IsWellFormed());
  // Same bytes as the write acknowledgement except for the first two, which stand in request
  // order, so the start bytes alone decide the refusal.
  const uint8_t request[] = {0x55, 0xaa, 0x00, 0x00, 0x46, 0x7b, 0x00, 0x15,
                             0x00, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x56};
  EXPECT_FALSE(SubCardResponseView(request, sizeof request).IsWellFormed());
}

TEST(Checksum, SumPlus5555) {
  const uint8_t two[] = {0x01, 0x02};
  EXPECT_EQ(subcard_frame::Checksum(two, 2), 0x5558);
  std::vector<uint8_t> ff(600, 0xFF);  // wraps at 16 bits
  // 600 * 255 + 0x5555 = 174845; taking off 2 * 65536 leaves 43773 (0xAAFD).
  EXPECT_EQ(subcard_frame::Checksum(ff.data(), ff.size()), static_cast<uint16_t>(600 * 255 + 0x5555));
}
