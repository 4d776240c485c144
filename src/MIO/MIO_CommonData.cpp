// Common-data record loading.
#include "MIO/MIO_CommonData.h"

#include "MIO/MIO_File.h"

DAT_CommonDataPtr DAT_CommonData_new(const char* defaultFileName, const char* fileName) {
  auto record = std::make_unique<DAT_CommonData>();
  record->defaultFileName = defaultFileName ? defaultFileName : "";
  record->fileName = fileName ? fileName : "";
  const std::string& chosen =
      MIO_FileExist(record->fileName.c_str()) ? record->fileName : record->defaultFileName;
  if (!MIO_FileExist(chosen.c_str())) return nullptr;
  record->data.reset(MIO_JSON_FromFile(chosen.c_str()));
  if (!record->data) return nullptr;
  return record;
}
