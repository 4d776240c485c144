// The property list of a data record, read from its template under ./node/.
//
// Template format (one JSON object; members in file order become properties in that order):
//   "<key>": {"type": T, ...}        key at most 49 bytes
//   T = 0        "default", "max", "min" (numbers)   -> int, range enforced on every set
//   T = 2 or 4   "length" (bytes), "default" (text)  -> string
//   T = 3 or 7   "param" (a nested template object)  -> object with children
//   T = 1, 5, 6  "default" (true or false)           -> bool
// Member names inside a description are matched ignoring case. A member without a numeric
// "type", or with a type outside 0..7, is skipped; so is one whose key cannot be stored. A
// missing or mistyped limit or default reads as the JSON getter's failure result (-1 for a
// missing number, -3 for a non-number, -1 for a bool without a boolean default, no text for a
// string without a text default).
//
// Built once by the record's owner, then read and written under the owner's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "DAT/DAT_ValueClass.h"
#include "MIO/MIO_JSON.h"

class DAT_Properties {
 public:
  int32_t count = 0;  // number of properties read
  DAT_ValueList propertylist;

  // Replaces the list by the properties of the template file. 1 when the file was read, 0
  // when it is missing or unreadable (the list is then empty).
  int Init(const char* filename);
  void Dispose();
  // The first top-level value whose key equals key exactly.
  DAT_ValueClass* SearchProperty(const char* key) const;
  // One value from one template member (its name is the key); nullptr when skipped.
  static std::unique_ptr<DAT_ValueClass> CreateProperty(const MIO_JSON* node);
};

std::unique_ptr<DAT_Properties> DAT_CreateProperties();
