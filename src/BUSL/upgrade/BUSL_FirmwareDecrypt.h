// Decryption of the RC2-encrypted firmware images of the sub-cards.
//
// Layout of an image file of L bytes: L / 1032 whole chunks, each the CBC encryption of 1024
// plaintext bytes plus one padding block (only the 1024 bytes are kept), then a final chunk of
// the remaining bytes, the CBC encryption of the rest padded with k bytes of value k (1..8).
// Every chunk starts afresh from the key and IV. The cipher itself is OpenSSL's RC2-CBC with a
// 16-byte key of 128 effective bits, taken from the legacy provider.
//
// The key and IV are no part of the program: they come from the file named by the setting
// "firmwareKeyFile", two lines of hexadecimal digits, the key (32 digits) then the IV (16).
// They are never logged.
//
// Threads: any; each call uses its own cipher context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BUSL_FirmwareKey {
  uint8_t key[16];
  uint8_t iv[8];
};

inline constexpr size_t kFwChunkCipher = 1032;
inline constexpr size_t kFwChunkPlain = 1024;

// Reads the key file named by the setting "firmwareKeyFile". 0 on success; -1 with the reason
// in *why (no setting, the file missing or unreadable, malformed lines).
int BUSL_LoadFirmwareKey(BUSL_FirmwareKey* out, std::string* why);
// Parses the text of a key file (two hexadecimal lines). 0 on success, -1 otherwise.
int BUSL_ParseFirmwareKey(const std::string& text, BUSL_FirmwareKey* out);

// RC2-CBC decryption in place of count bytes (a multiple of 8), no padding removed. 1 on
// success, 0 when the cipher is unavailable or count is not whole blocks.
int General_decryptCBC(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t count);
// One chunk. flag < 0: the final chunk, decrypted whole, its padding checked and removed
// (*length reduced, *flag = the padding count). flag >= 0: a whole chunk, its first
// length - 8 bytes decrypted, *length unchanged. 1 on success, 0 for a chunk that is not
// whole blocks or whose padding is not k bytes of value k (1..8).
int General_RC2_CBC_Decrypt(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t* length,
                            int* flag);
// A whole image in place; *length becomes the plaintext length. 1 on success, 0 (buffer
// contents unspecified, *length unchanged) for a malformed final chunk.
int General_RC2_CBC_DecryptEx(const BUSL_FirmwareKey& key, uint8_t* buffer, size_t* length);
