// One background: an image stored under ./data/BKGImage/, its size and its record
// bkg<N>.json (template ./node/BKG.json: "bkgId", "general" {"name"}, "data" {"image"
// {"fileName", "width", "height"}}).
//
// Locks: the background list's lock guards every member but used_count, which screens change
// under the list's read lock and is therefore atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

class BUSL_BKGListManage;

// Load results besides 0 (loaded) and 1 (image missing, the record goes).
inline constexpr int kBKGLoadSizeUnknown = 2;  // size not read: record and image kept

class BUSL_BKGManage {
 public:
  std::string path;        // the list folder, ends with '/'
  std::string image_path;  // the image store, ends with '/'
  uint16_t Id = 0;
  int Capacity = 0;  // en_source_capacity: SINGLE_LINK
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t FpgaAddrIndex = 0;
  std::unique_ptr<DAT_DataClass> BKGData;
  uint8_t completeSta = 0;
  std::atomic<int> used_count{0};  // screens showing it
  BUSL_BKGListManage* pFather = nullptr;

  // Copies the folders and builds the record from ./node/BKG.json. 0, or 1 without template.
  int Init(const std::string& listPath, const std::string& imagePath, BUSL_BKGListManage* parent);
  // Loads <path>bkg<id>.json and reads the image size: 0 loaded; 1 the record names no image
  // in the store or the image is missing; kBKGLoadSizeUnknown when the image is there but its
  // size could not be read (tool failure or an unreadable picture): record and image are kept
  // with the size stored in the record, since a stored picture is never deleted at start.
  int Load(uint16_t id);
  void Dispose();
  // Stores the client's upload named by "data"."image"."fileName" and saves the record as
  // <path>bkg<id>.json. 0 stored; 1 refused or failed, the record and every file as before.
  int UpdateBKG(MIO_JSON* json, uint16_t id);
  // Renames: takes only "general"."name" from the request and saves. 0, or 1.
  int UpdateBKGGeneral(const MIO_JSON* json, uint16_t id);
  // Saves the record to its data file when it has one. 0, or 1.
  int SaveBKG();
  // The stored image resized to width x height 32-bit pixels into dst (width x height x 4
  // bytes). 0; 1 when the stored file is missing or outside the store; -1 when scaling failed.
  int BKG_Resize(int w, int h, uint8_t* dst);
  // Raw BGRA bytes of src into dst. 0; 1 when src is missing.
  int BKG_toStream(const char* src, const char* dst);
  // op 1 adds a user, 0 removes one (not below 0), other ops only read. The count.
  int BKG_UsedCnt(int op);

  // "data"."image"."fileName": the stored image.
  std::string FileName() const;
  // <path>bkg<Id>.json
  std::string RecordFile() const;
  // True when file names a file inside the image store.
  bool InStore(const std::string& file) const;
};

std::unique_ptr<BUSL_BKGManage> BUSL_CreateBKGManageStruct();
