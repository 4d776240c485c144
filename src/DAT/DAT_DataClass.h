// The persistent data record: a property list from a template under ./node/ plus the JSON data
// file under ./data/ it is loaded from and saved to.
//
// Data file format: one compact JSON object without a line end, one member per property in
// template order, named by the key: int -> number, string -> string, bool -> true/false
// (true for any non-zero number), object -> object by the same rules. Enum, bytes, IP and long
// values are not written (templates never make them).
//
// Reading a data file (and JsonToData) applies the members in file order; each is matched by
// its exact name against the keys of its level, and members that match no key are dropped.
// The property's type decides what a member may set: an int takes a number or true/false as
// 1/0, both within its min..max; a bool takes true/false or the number 0 or 1; a string takes
// a string that fits its length; an object takes an object, applied to its children. Any other
// pairing is ignored. Properties without a member keep their value.
//
// A record has no lock: its owner serialises every read, set and save with its manager lock.
// Setters change memory only; the owner calls Save after a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DAT/DAT_Properties.h"
#include "DAT/DAT_ValueClass.h"
#include "MIO/MIO_JSON.h"

constexpr size_t DAT_FILENAME_SIZE = 256;
// Writes of one save before it is reported as failed, 1 ms apart.
constexpr int DAT_SAVE_ATTEMPTS = 6;

// How a JSON object fits a record, the worst member deciding.
enum DAT_JsonFit : int {
  DAT_JSON_FITS = 0,
  DAT_JSON_REFUSED = 1,   // a value its property refuses: out of range, too long
  DAT_JSON_MISTYPED = 2,  // not an object, or a member of a JSON type its property cannot take
};

class DAT_DataClass {
 public:
  char filename[DAT_FILENAME_SIZE] = {};  // template path
  std::string dataFileName;               // data file path; empty: no file of its own
  std::unique_ptr<DAT_Properties> properties;

  // Writes the record to filename (DAT_SAVE_ATTEMPTS tries, each an atomic file save); false
  // for an empty name or when every try failed (the values in memory stay as they are).
  bool SaveDataToJSON(const char* filename) const;
  // SaveDataToJSON(dataFileName); false for a record without a data file.
  bool Save() const;
  // Applies the file; false when it does not exist, does not parse or is not an object.
  bool LoadDataFromJSON(const char* filename);
  // A new JSON object of the record in the data file format.
  MIO_JSONPtr DataToJson() const;
  // Applies a JSON object as if read from the data file; false when json is empty or not an
  // object.
  bool JsonToData(const MIO_JSON* json);
  // What JsonToData would make of json, changing nothing. Members whose key the template does
  // not know are dropped and do not count; every other member must be one the property takes
  // (the pairings above) with a value it accepts.
  DAT_JsonFit CheckJson(const MIO_JSON* json) const;
  // Applies json only when every member fits; otherwise the record stays as it was.
  DAT_JsonFit JsonToDataChecked(const MIO_JSON* json);
  // Creates the property set when missing and reads the template named by filename.
  bool Init();
  // Drops the properties and the data file name; the record then has no keys.
  void Dispose();
  DAT_ValueClass* SearchProerty(const char* key) const;
  void PrintProperties() const;
  void PrintProperty(const char* key) const;

  // Getters return defaultvalue when a key at any level is missing. No type check.
  int32_t GetInt(const char* key, int32_t defaultvalue) const;
  int32_t GetLong(const char* key, int32_t defaultvalue) const;
  int32_t GetEnum(const char* key, int32_t defaultvalue) const;
  int32_t GetBool(const char* key, int32_t defaultvalue) const;
  uint32_t GetIP(const char* key, uint32_t defaultvalue) const;
  // True only when the key exists and its text fits str[buflen] with the terminator.
  bool GetString(const char* key, char* str, int buflen) const;
  // Number of bytes copied; 0 without str or for an unknown key.
  int GetBytes(const char* key, uint8_t* str, int buflen) const;
  // The member named key (matched ignoring case) of the record's JSON, or nullptr.
  MIO_JSONPtr GetObject(const char* key) const;
  int32_t GetObjectInt(const char* key, const char* subkey, int32_t defaultvalue) const;
  int32_t GetObjectBool(const char* key, const char* subkey, int32_t defaultvalue) const;
  bool GetObjectString(const char* key, const char* subkey, char* str, int buflen) const;
  int32_t GetObject3Int(const char* key, const char* subkey, const char* subkey3,
                        int32_t defaultvalue) const;
  int32_t GetObject3Bool(const char* key, const char* subkey, const char* subkey3,
                         int32_t defaultvalue) const;
  bool GetObject3String(const char* key, const char* subkey, const char* subkey3, char* str,
                        int buflen) const;

  // Setters: true when the value was changed; false for a missing key at any level, an empty
  // text, an int outside its min..max or a text longer than its length.
  bool SetInt(const char* key, int32_t val);
  bool SetLong(const char* key, int32_t val);
  bool SetEnum(const char* key, int32_t val);
  bool SetEnumString(const char* key, const char* str);  // always false
  bool SetBool(const char* key, int32_t val);            // stores 0 or 1
  bool SetIPByInt(const char* key, uint32_t val);
  bool SetString(const char* key, const char* str);
  bool SetBytes(const char* key, const char* val);
  bool SetObjectInt(const char* key, const char* subkey, int32_t val);
  bool SetObjectBool(const char* key, const char* subkey, int32_t val);
  bool SetObjectString(const char* key, const char* subkey, const char* str);
  bool SetObject3Int(const char* key, const char* subkey, const char* subkey3, int32_t val);
  bool SetObject3Bool(const char* key, const char* subkey, const char* subkey3, int32_t val);
  bool SetObject3String(const char* key, const char* subkey, const char* subkey3,
                        const char* str);
  bool SetValue(const char* key, const char* str);
  // The value's text form into str[size]; nothing for an empty str or unknown key.
  void ToString(const char* key, char* str, size_t size) const;
  // The record's JSON, indented, on standard output.
  void Print() const;

 private:
  DAT_ValueClass* Child(const char* key, const char* subkey) const;
  DAT_ValueClass* Child3(const char* key, const char* subkey, const char* subkey3) const;
};

// An empty record (no template read yet): copy the template path into filename, then Init.
std::unique_ptr<DAT_DataClass> DAT_DataClassCreate();
// A record from the template nodeFileName, loaded from fileName when given (a missing or bad
// data file leaves the template defaults and is not created). nullptr for an empty or too long
// template path or an empty data path.
std::unique_ptr<DAT_DataClass> DAT_DataClassCreateSimple(const char* nodeFileName,
                                                         const char* fileName);
// For records whose file is created when missing: as DAT_DataClassCreateSimple with a data
// path, then saved once when the data file did not exist, so that it exists afterwards. A
// failed save is logged; the record is returned all the same.
std::unique_ptr<DAT_DataClass> DAT_DataClassCreateWithFile(const char* nodeFileName,
                                                           const char* fileName);
// Prints a JSON tree indented to standard output, then frees it.
void JSON_Print(MIO_JSONPtr json);
