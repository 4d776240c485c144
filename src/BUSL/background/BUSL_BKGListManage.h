// Background list: the background images screens can show, one record file
// <path>bkg<N>.json each (ids 0..1024), their images under the sibling folder BKGImage/.
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease)
// guards the list and its backgrounds. Readers (screens, handlers) hold the read lock while
// they use a background found by SearchBKG. AddBKG, RemoveBKG, UpdateBKG and
// UpdateBKGGeneral take the write lock themselves: callers must not hold it. Lock order:
// screen list -> screen -> background list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/background/BUSL_BKGManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

inline constexpr int kBKGMaxId = 1024;
inline constexpr int kBKGIdleSearchEnd = 999;
inline constexpr int kBKGPoolEntries = 32;

struct _image_save_info_t {
  uint8_t bind_sta;  // 255 free, 1 bound
  uint8_t src_type;  // 0 one segment, 2 four segments
  uint8_t image_id;
  uint8_t serial_id;
  uint8_t index;
  uint8_t next_index;
};

class BUSL_BKGListManage {
 public:
  BUSL_BKGListManage();

  std::string path;        // ends with '/'
  std::string image_path;  // the image store beside it, ends with '/'
  std::vector<std::unique_ptr<BUSL_BKGManage>> p_BKGListHead;
  _image_save_info_t paddr_pool[kBKGPoolEntries];
  uint8_t BKG_loadComplete = 0;

  // Copies the folder and registers the background commands (class 9).
  void Init(const std::string& dataPath);
  void Dispose();
  // Loads every record file named exactly "bkg<decimal id>.json"; a background whose image is
  // missing (or outside the store) is dropped with its record file; one whose image is there
  // but whose size could not be read is kept, image and record, with its stored size.
  void Load();
  // Caller holds the lock. The first background with that id, or nullptr.
  BUSL_BKGManage* SearchBKG(int id) const;
  // Adds a background from the request ("bkgId" -1 picks a free id). The new background, or
  // nullptr when refused; *id gets its id. Takes the write lock itself.
  BUSL_BKGManage* AddBKG(MIO_JSON* json, int* id);
  // 1 removed (record, and its image when no other background uses it); 0 unknown or in use.
  int RemoveBKG(int id);
  // The background named by "bkgId" takes the request (UpdateBKG) or its name
  // (UpdateBKGGeneral). 1, or 0 when not found or refused.
  int UpdateBKG(MIO_JSON* json);
  int UpdateBKGGeneral(const MIO_JSON* json);
  // The DDR entry pool (bookkeeping only). Index, or 255.
  int Apply_DDR_EntryAddress(int type, uint8_t imageId);
  int search_bkgIndex(int type, uint8_t imageId) const;

  // Caller holds the lock. True when a background other than except uses the image file.
  bool ImageUsedByOther(const std::string& file, const BUSL_BKGManage* except) const;

  void PermitRead();
  // 0 when the read lock was taken.
  int PermitTryRead();
  void PermitWrite();
  void PermitRelease();

 private:
  bool RecordFileExists(int id) const;
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_BKGListManage> BUSL_CreateBKGListManageStruct();

// "bkg<decimal>.json" without leading zeros and with an id 0..1024: the id; else -1.
int BUSL_ParseBKGFileName(const std::string& name);
