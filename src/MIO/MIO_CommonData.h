// DAT_CommonData: a JSON document loaded from a file, or from a default file when the file
// does not exist. Not shared between threads.
#pragma once

#include <memory>
#include <string>

#include "MIO/MIO_JSON.h"

struct DAT_CommonData {
  std::string defaultFileName;
  std::string fileName;
  MIO_JSONPtr data;  // the loaded document
};

using DAT_CommonDataPtr = std::unique_ptr<DAT_CommonData>;

// Loads fileName, or defaultFileName when fileName does not exist. Empty when neither exists
// or the chosen file does not parse.
DAT_CommonDataPtr DAT_CommonData_new(const char* defaultFileName, const char* fileName);
