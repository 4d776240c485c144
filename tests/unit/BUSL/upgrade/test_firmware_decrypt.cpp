/*
 * Checks that firmware images are decrypted in place to their exact plaintext, that damaged final
 * chunks are refused and that key text is parsed strictly. Plain supplies the data, the support
 * helpers encrypt it, and the decrypt calls take the image length through a pointer and return the
 * plaintext length the same way. A whole chunk is 1032 bytes for 1024 of plaintext; a shorter
 * final chunk ends in padding that tells how much to drop.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "BUSL/upgrade/BUSL_FirmwareDecrypt.h"
#include "support/FirmwareImage.h"

using test_support::EncryptFirmware;
using test_support::EncryptPiece;
using test_support::TestFirmwareKey;

namespace {

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, so misplaced blocks within that span show up.
std::vector<uint8_t> Plain(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

TEST(FirmwareDecrypt, ImagesOfEveryShapeDecryptToTheirPlaintext) {
  // 1024 -> one whole chunk of 1032 and no final chunk; 1037 -> 1032 + 16 with padding 3;
  // short images are a final chunk only; 8 and 1024 + 8 end in a full padding block.
  for (size_t n : {0u, 1u, 7u, 8u, 100u, 1023u, 1024u, 1032u, 1037u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    auto key = TestFirmwareKey();
    auto plain = Plain(n);
    auto image = EncryptFirmware(key, plain);
    size_t len = image.size();
    ASSERT_EQ(1, General_RC2_CBC_DecryptEx(key, image.data(), &len));
    ASSERT_EQ(n, len);
    // The buffer stays as long as the encrypted image, so only its first n bytes are compared.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.begin()));
  }
}

TEST(FirmwareDecrypt, ExactlyOneChunkKeeps1024AndFinalPaddingThreeLeaves13) {
  auto key = TestFirmwareKey();
  auto image = EncryptFirmware(key, Plain(1024));
  ASSERT_EQ(1032u, image.size());
  auto two = EncryptFirmware(key, Plain(1037));
  ASSERT_EQ(1032u + 16u, two.size());
  size_t len = two.size();
  ASSERT_EQ(1, General_RC2_CBC_DecryptEx(key, two.data(), &len));
  // 1024 from the whole chunk plus 16 - 3 = 13 from the final one.
  EXPECT_EQ(1037u, len);
}

TEST(FirmwareDecrypt, MalformedFinalChunksAreRefused) {
  auto key = TestFirmwareKey();
  // A final chunk encrypted with a given last block: pad byte 0, 9, a mismatch, and a chunk
  // whose length is no multiple of 8.
  auto raw = [&](std::vector<uint8_t> p) {
    auto c = EncryptPiece(key, p.data(), p.size());
    // Sixteen bytes encrypt to 24. Cutting the last block leaves the first two intact in CBC, so
    // the chunk decrypts to exactly the chosen bytes.
    c.resize(p.size());  // drop OpenSSL's own padding block (p is whole blocks)
    return c;
  };
  std::vector<uint8_t> zero(16, 0x41), nine(16, 0x41), mismatch(16, 0x41);
  zero[15] = 0;
  nine[15] = 9;
  mismatch[15] = 3;
  mismatch[14] = 3;
  // The last byte claims three padding bytes of value 3, but the third from the end is 4.
  mismatch[13] = 4;
  std::vector<std::vector<uint8_t>> finals = {raw(zero), raw(nine), raw(mismatch)};
  auto truncated = EncryptFirmware(key, Plain(1030));
  // 1030 bytes give 1032 + 8, and cutting three leaves a final chunk of five.
  truncated.resize(truncated.size() - 3);
  auto onlyWhole = EncryptFirmware(key, Plain(2000));
  onlyWhole.resize(1032 + 5);  // a final chunk shorter than one block
  for (auto& f : finals) {
    // A valid whole chunk comes first, so the refusal can only be due to the final one. The length
    // must then stay as it was passed in.
    auto image = EncryptFirmware(key, Plain(1024));
    image.insert(image.end(), f.begin(), f.end());
    size_t len = image.size();
    EXPECT_EQ(0, General_RC2_CBC_DecryptEx(key, image.data(), &len));
    EXPECT_EQ(image.size(), len);
  }
  for (auto* image : {&truncated, &onlyWhole}) {
    size_t len = image->size();
    EXPECT_EQ(0, General_RC2_CBC_DecryptEx(key, image->data(), &len));
  }
}

TEST(FirmwareDecrypt, SingleChunkCallReportsPaddingOrKeepsLength) {
  auto key = TestFirmwareKey();
  auto p = Plain(13);
  auto c = EncryptPiece(key, p.data(), p.size());
  size_t len = c.size();
  // Starting at -1 shows that the call really stores the padding count, here 16 - 13 = 3.
  int flag = -1;
  ASSERT_EQ(1, General_RC2_CBC_Decrypt(key, c.data(), &len, &flag));
  EXPECT_EQ(13u, len);
  EXPECT_EQ(3, flag);
  auto whole = EncryptPiece(key, Plain(1024).data(), 1024);
  len = whole.size();
  flag = 0;
  ASSERT_EQ(1, General_RC2_CBC_Decrypt(key, whole.data(), &len, &flag));
  // For a whole chunk the length stays 1032 although only the first 1024 bytes are plaintext, so
  // the caller has to drop the last eight itself.
  EXPECT_EQ(1032u, len);
  EXPECT_EQ(0, std::memcmp(Plain(1024).data(), whole.data(), 1024));
}

TEST(FirmwareDecrypt, KeyFileTextIsTwoHexLines) {
  BUSL_FirmwareKey k{};
  ASSERT_EQ(0, BUSL_ParseFirmwareKey("00112233445566778899aabbccddeeff\n0102030405060708\n", &k));
  EXPECT_EQ(0xFF, k.key[15]);
  EXPECT_EQ(0x08, k.iv[7]);
  // Capital digits, a CRLF line end and a missing final line end are accepted too.
  ASSERT_EQ(0, BUSL_ParseFirmwareKey("00112233445566778899AABBCCDDEEFF\r\n0102030405060708", &k));
  // Refused in turn: empty text, no second line, 31 digits instead of 32, 14 instead of 16, and a
  // letter that is no hex digit.
  for (const char* bad : {"", "00112233445566778899aabbccddeeff\n",
                          "00112233445566778899aabbccddeef\n0102030405060708\n",
                          "00112233445566778899aabbccddeeff\n01020304050607\n",
                          "00112233445566778899aabbccddeegg\n0102030405060708\n"})
    EXPECT_EQ(-1, BUSL_ParseFirmwareKey(bad, &k)) << bad;
}

}  // namespace
