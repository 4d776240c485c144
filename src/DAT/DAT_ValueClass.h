// Typed values of the data records (int, enum, string, bytes, IP, long, bool, object), their
// enum items and the text conversions they use.
//
// A value is built by its property list (DAT_Properties) and then read and written under the
// lock of the record's owner; it has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MIO/MIO_JSON.h"

// The number stored in DAT_ValueClass::type.
enum DAT_ValueType : int32_t {
  DAT_TYPE_INT = 0,
  DAT_TYPE_ENUM = 1,
  DAT_TYPE_STRING = 2,
  DAT_TYPE_BYTES = 3,
  DAT_TYPE_IP = 4,
  DAT_TYPE_LONG = 5,
  DAT_TYPE_BOOL = 6,
  DAT_TYPE_OBJECT = 7,
};

constexpr size_t DAT_KEY_SIZE = 50;    // key text including its terminator
constexpr size_t DAT_VALUE_SIZE = 50;  // number or raw bytes of a value

class DAT_EnumItemClass {
 public:
  char key[DAT_KEY_SIZE] = {};
  int32_t value = 0;

  // Copies both (the key cut to 49 bytes).
  void Init(const char* key, int32_t value);
};
std::unique_ptr<DAT_EnumItemClass> DAT_EnumItemClassCreate();

class DAT_ValueClass;
using DAT_ValueList = std::vector<std::unique_ptr<DAT_ValueClass>>;

class DAT_ValueClass {
 public:
  char key[DAT_KEY_SIZE] = {};
  int32_t type = DAT_TYPE_INT;
  int32_t max = 0;
  int32_t min = 0;
  // 4 for the number types; the longest text in bytes for a string; the byte count for bytes.
  int32_t length = 0;
  uint8_t value[DAT_VALUE_SIZE] = {};
  std::optional<std::string> string;  // text of a string value; none for other types
  std::vector<std::unique_ptr<DAT_EnumItemClass>> enumlist;
  DAT_ValueList childlist;  // children of an object value

  // Initialisers first zero the value bytes and copy the key; a missing key or one of 50
  // bytes or more fails with nothing else set.
  bool InitInt(const char* key, int32_t val, int32_t max, int32_t min);
  bool InitLong(const char* key, int32_t val, int32_t max, int32_t min);
  bool InitEnum(const char* key, int32_t val);
  bool AddEnumItem(const char* enumkey, int32_t enumvalue);
  bool InitBool(const char* key, int32_t val);
  bool InitIP(const char* key, const char* address);
  bool InitIPByInt(const char* key, uint32_t val);
  // The value keeps a text in every case (the empty text when val does not fit len).
  bool InitString(const char* key, const char* val, int32_t len);
  bool InitBytes(const char* key, const char* val, int32_t len);
  // Children are built from the members of node, a nested schema object.
  bool InitObject(const char* key, const MIO_JSON* node);

  // The first 4 value bytes as a number, whatever the type.
  int32_t GetInt() const;
  int32_t GetLong() const;
  int32_t GetEnum() const;
  int32_t GetBool() const;
  uint32_t GetIP() const;
  // Copies the text into str[len]. True only when there is a text and it fits with its
  // terminator; a text that does not fit is copied cut, still terminated.
  bool GetString(char* str, int len) const;
  // Copies min(buflen, length) value bytes; returns that count.
  int GetBytes(uint8_t* str, int buflen) const;

  bool SetInt(int32_t val);  // false outside min..max
  bool SetLong(int32_t val);
  bool SetEnum(int32_t val);
  bool SetEnumString(const char* str);  // always false
  bool SetBool(int32_t val);
  bool SetIPByInt(uint32_t val);
  // False for no text, a text longer than length bytes, or a value without a text.
  bool SetString(const char* str);
  // Hexadecimal byte text into length bytes, the rest zero.
  bool SetBytes(const char* val);
  // Sets from text by type; false for objects.
  bool SetValue(const char* str);
  // The value as text into str[size] (always terminated when size > 0).
  void ToString(char* str, size_t size) const;
  void PrintDAT_Value() const;
  // Drops the text, the enum items and the children.
  void Dispose();
  // The first child whose key equals key exactly.
  DAT_ValueClass* SearchChildList(const char* key) const;

 private:
  bool SetKey(const char* key);
};

std::unique_ptr<DAT_ValueClass> DAT_ValueClassCreate();
// The first value of list whose key equals key exactly; nullptr for an empty key.
DAT_ValueClass* DAT_SearchChildList(const DAT_ValueList& list, const char* key);

// Text conversions. Addresses are host-order numbers; IPToStr needs 16 bytes.
void IPToStr(uint32_t ip, char* str);
// All ones for text that is not a dotted address.
uint32_t StrToIP(const char* str);
// Each byte as two upper-case digits and a blank; str needs count * 3 + 1 bytes.
void ByteArrayToString(const uint8_t* val, char* str, int count);
// Reads blank-separated tokens, the first two characters of each forming one byte (a token of
// one character yields nothing), at most count bytes; returns the number stored.
int StringToByteArray(const char* str, uint8_t* val, int count);
uint8_t StrToHex(const char* pair);
void HexToStr(uint8_t byte, char* out);
