// Builds encrypted firmware images the way the image producer does: every 1024 plaintext bytes
// encrypted on their own with RC2-CBC and standard padding (so 1032 bytes each), the rest
// likewise. Uses OpenSSL's own padding, not the code under test.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "BUSL/upgrade/BUSL_FirmwareDecrypt.h"

namespace test_support {

inline BUSL_FirmwareKey TestFirmwareKey() {
  BUSL_FirmwareKey k{};
  for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(0x10 + 7 * i);
  for (int i = 0; i < 8; ++i) k.iv[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}

inline std::vector<uint8_t> EncryptPiece(const BUSL_FirmwareKey& key, const uint8_t* p,
                                         size_t n) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!c || !ctx) throw std::runtime_error("no RC2-CBC");
  std::vector<uint8_t> out(n + 8);
  int a = 0, b = 0;
  EVP_EncryptInit_ex2(ctx, c, key.key, key.iv, nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &a, p, static_cast<int>(n));
  EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
  out.resize(a + b);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

inline std::vector<uint8_t> EncryptFirmware(const BUSL_FirmwareKey& key,
                                            const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < plain.size(); at += 1024) {
    size_t n = plain.size() - at < 1024 ? plain.size() - at : 1024;
    auto piece = EncryptPiece(key, plain.data() + at, n);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// A plaintext image of len bytes carrying model at offset 136.
inline std::vector<uint8_t> FirmwarePlain(size_t len, uint16_t model, uint8_t seed = 1) {
  std::vector<uint8_t> p(len);
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  if (len > 137) {
    p[136] = static_cast<uint8_t>(model & 0xFF);
    p[137] = static_cast<uint8_t>(model >> 8);
  }
  return p;
}

}  // namespace test_support
