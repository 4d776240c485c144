// RC2-CBC decryption of firmware images through OpenSSL 3's legacy provider.
#include "BUSL/upgrade/BUSL_FirmwareDecrypt.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Platform.h"

namespace {

// RC2 lives in the legacy provider; the default one is loaded beside it so that the rest of
// the process keeps its ciphers. Fetched once for the process.
EVP_CIPHER* Rc2Cbc() {
  static std::once_flag once;
  static EVP_CIPHER* cipher = nullptr;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    cipher = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
  });
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Decrypts count bytes in place with a fresh key schedule and IV.
bool DecryptBlocks(EVP_CIPHER_CTX* ctx, const BUSL_FirmwareKey& key, uint8_t* buf, size_t count) {
  EVP_CIPHER* cipher = Rc2Cbc();
  if (!cipher || count % 8 != 0 || count > static_cast<size_t>(INT32_MAX)) return false;
  if (count == 0) return true;
  if (EVP_DecryptInit_ex2(ctx, cipher, key.key, key.iv, nullptr) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  if (EVP_DecryptUpdate(ctx, buf, &out, buf, static_cast<int>(count)) != 1) return false;
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx, buf + out, &tail) != 1) return false;
  return static_cast<size_t>(out + tail) == count;
}

int Chunk(EVP_CIPHER_CTX* ctx, const BUSL_FirmwareKey& key, uint8_t* buffer, size_t* length,
          int* flag) {
  if (*flag >= 0) {
    if (*length < 8) return 0;
    return DecryptBlocks(ctx, key, buffer, *length - 8) ? 1 : 0;
  }
  // The final chunk: whole blocks, at least one, ending in k bytes of value k.
  if (*length < 8 || *length % 8 != 0) return 0;
  if (!DecryptBlocks(ctx, key, buffer, *length)) return 0;
  uint8_t k = buffer[*length - 1];
  if (k < 1 || k > 8) return 0;
  for (size_t i = *length - k; i < *length; ++i)
    if (buffer[i] != k) return 0;
  *length -= k;
  *flag = k;
  return 1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexLine(std::string line, uint8_t* out, size_t bytes) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  if (line.size() != bytes * 2) return false;
  for (size_t i = 0; i < bytes; ++i) {
    int hi = HexDigit(line[2 * i]), lo = HexDigit(line[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

int BUSL_ParseFirmwareKey(const std::string& text, BUSL_FirmwareKey* out) {
  std::istringstream in(text);
  std::string keyLine, ivLine;
  if (!std::getline(in, keyLine) || !std::getline(in, ivLine)) return -1;
  BUSL_FirmwareKey k{};
  if (!HexLine(keyLine, k.key, sizeof k.key) || !HexLine(ivLine, k.iv, sizeof k.iv)) return -1;
  *out = k;
  return 0;
}

int BUSL_LoadFirmwareKey(BUSL_FirmwareKey* out, std::string* why) {
  std::string file = platform::Path("firmwareKeyFile", "");
  if (file.empty()) {
    if (why) *why = "no firmware key file configured (setting \"firmwareKeyFile\")";
    return -1;
  }
  std::ifstream in(file);
  if (!in) {
    if (why) *why = "firmware key file cannot be read";
    return -1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 256 || BUSL_ParseFirmwareKey(text, out) != 0) {
    if (why) *why = "firmware key file is malformed (want a 32-digit key line and a 16-digit IV line)";
    return -1;
  }
  return 0;
}

int General_decryptCBC(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t count) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  return ctx && DecryptBlocks(ctx.get(), key, buffer, count) ? 1 : 0;
}

int General_RC2_CBC_Decrypt(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t* length,
                            int* flag) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  return ctx ? Chunk(ctx.get(), key, buffer, length, flag) : 0;
}

int General_RC2_CBC_DecryptEx(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t* length) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return 0;
  const size_t n = *length / kFwChunkCipher;
  const size_t rest = *length - n * kFwChunkCipher;
  // Chunk i's plaintext goes to i * 1024, which never overtakes the chunk still to be read at
  // i * 1032, so the work runs in place through one chunk-sized block.
  uint8_t work[kFwChunkCipher];
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(work, buffer + i * kFwChunkCipher, kFwChunkCipher);
    size_t len = kFwChunkCipher;
    int whole = 0;
    if (!Chunk(ctx.get(), key, work, &len, &whole)) return 0;
    std::memcpy(buffer + i * kFwChunkPlain, work, kFwChunkPlain);
  }
  size_t plain = n * kFwChunkPlain;
  if (rest > 0) {
    std::memcpy(work, buffer + n * kFwChunkCipher, rest);
    size_t len = rest;
    int final = -1;
    if (!Chunk(ctx.get(), key, work, &len, &final)) return 0;
    std::memcpy(buffer + plain, work, len);
    plain += len;
  }
  *length = plain;
  return 1;
}
