// Background list: the background records, their ids and the DDR entry pool.
#include "BUSL/background/BUSL_BKGListManage.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "DAT/DAT_ProtocolBKG.h"
#include "MIO/MIO_Log.h"

namespace {

// Keeps the backgrounds in memory in step with their record files on disk and picks ids for new
// ones. Init sets the two folders and has to run before Load or AddBKG, which build file names
// from them. Load fills the list, AddBKG and RemoveBKG change it together with the files, and the
// update calls look up a background and pass the request on to it. These calls take the write lock
// themselves, while the lookups and the entry pool rely on the caller for locking.
std::string SiblingImageFolder(const std::string& listPath) {
  // Trailing slashes go first, otherwise the last slash would be the end of the path and the
  // folder would count as its own parent: "./data/list/" gives "./data/BKGImage/".
  std::string p = listPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "." : p.substr(0, slash);
  return parent + "/BKGImage/";
}

}  // namespace

int BUSL_ParseBKGFileName(const std::string& name) {
  constexpr size_t kPre = 3, kPost = 5;  // "bkg", ".json"
  // More than eight characters guarantees at least one character between prefix and suffix, and
  // keeps the length subtraction below from wrapping.
  if (name.size() <= kPre + kPost || name.compare(0, kPre, "bkg") != 0 ||
      name.compare(name.size() - kPost, kPost, ".json") != 0)
    return -1;
  std::string digits = name.substr(kPre, name.size() - kPre - kPost);
  // Refusing leading zeros leaves one file name per id, so RecordFile later names the same file:
  // "bkg7.json" gives 7, "bkg07.json" gives -1. Four digits at most also keep the sum below from
  // overflowing.
  if (digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  return id <= kBKGMaxId ? id : -1;
}

std::unique_ptr<BUSL_BKGListManage> BUSL_CreateBKGListManageStruct() {
  return std::make_unique<BUSL_BKGListManage>();
}

// Filling each byte with 255 marks all entries free, since bind_sta 255 is what
// Apply_DDR_EntryAddress looks for.
BUSL_BKGListManage::BUSL_BKGListManage() { memset(paddr_pool, 255, sizeof paddr_pool); }

void BUSL_BKGListManage::Init(const std::string& dataPath) {
  path = dataPath;
  if (!path.empty() && path.back() != '/') path += '/';
  image_path = SiblingImageFolder(path);
  p_BKGListHead.clear();
  DAT_Protocol_BKG_Init();
}

void BUSL_BKGListManage::Dispose() {
  MIO_WriteGuard g(rwlock_);
  for (auto& b : p_BKGListHead) b->Dispose();
  p_BKGListHead.clear();
}

void BUSL_BKGListManage::Load() {
  // Names are collected and sorted first, so the list order does not depend on the directory
  // order. The sort is by text: bkg10.json comes before bkg2.json. A folder that cannot be opened
  // simply loads nothing.
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  MIO_WriteGuard g(rwlock_);
  for (const auto& name : names) {
    LOG_INFO("DAT_LoadAllBKG filename=%s", name.c_str());
    int id = BUSL_ParseBKGFileName(name);
    // Ids already in the list are skipped, so loading again adds no duplicates.
    if (id < 0 || SearchBKG(id)) continue;
    auto bkg = BUSL_CreateBKGManageStruct();
    if (bkg->Init(path, image_path, this) != 0) continue;
    int r = bkg->Load(static_cast<uint16_t>(id));
    // Only result 1 drops the record; kBKGLoadSizeUnknown falls through and the background joins
    // the list. The image file itself is not touched here.
    if (r == 1) {
      std::string record = path + name;
      LOG_INFO("BKG load delete bkg file %s\n", record.c_str());
      bkg->Dispose();
      unlink(record.c_str());
      continue;
    }
    p_BKGListHead.push_back(std::move(bkg));
  }
  LOG_INFO("DAT_LoadAllScreen BKG count=[%d]", static_cast<int>(p_BKGListHead.size()));
}

// The list keeps ownership. The pointer is good only while the lock is held, because RemoveBKG
// destroys the object.
BUSL_BKGManage* BUSL_BKGListManage::SearchBKG(int id) const {
  for (const auto& b : p_BKGListHead)
    if (b->Id == id) return b.get();
  return nullptr;
}

// Asks the disk, not the list: a record file that Load skipped still occupies its id.
bool BUSL_BKGListManage::RecordFileExists(int id) const {
  return access((path + "bkg" + std::to_string(id) + ".json").c_str(), F_OK) == 0;
}

bool BUSL_BKGListManage::ImageUsedByOther(const std::string& file,
                                          const BUSL_BKGManage* except) const {
  for (const auto& b : p_BKGListHead)
    if (b.get() != except && b->FileName() == file) return true;
  return false;
}

// Settles the id, writes it and a default name into the caller's json, then lets the background
// store itself. It joins the list only after that succeeded, so a refusal leaves the list as it
// was.
BUSL_BKGManage* BUSL_BKGListManage::AddBKG(MIO_JSON* json, int* id) {
  LOG_INFO("Add bkg");
  if (!json) return nullptr;
  MIO_WriteGuard g(rwlock_);
  int32_t want = -1;
  if (!MIO_JSON_TryGetObjectItemInt(json, "bkgId", want)) {
    LOG_ERROR("Add bkg: no bkgId");
    return nullptr;
  }
  if (want == -1) {
    // The value -2 stays when each id from 0 to 999 has a record file. With bkg0.json and
    // bkg1.json on disk, the search stops at 2.
    want = -2;
    for (int n = 0; n <= kBKGIdleSearchEnd; ++n)
      if (!RecordFileExists(n)) {
        want = n;
        break;
      }
    if (want < 0) {
      LOG_ERROR("Add bkg: no idle id");
      return nullptr;
    }
    LOG_INFO("Add bkg use idle id %d", want);
  } else if (want < 0 || want > kBKGMaxId) {
    LOG_ERROR("Add bkg id[%d] out of range", want);
    return nullptr;
  } else if (RecordFileExists(want)) {
    LOG_ERROR("Add bkg id[%d] file is already exist", want);
    return nullptr;
  }
  // A background can be listed while its record file is gone, so the file test alone does not
  // prove an id free. The second search wants an id free in both places and runs up to 1024. It
  // also replaces an id the client asked for, so callers must use the returned one.
  if (SearchBKG(want)) {
    int other = -1;
    for (int n = 0; n <= kBKGMaxId; ++n) {
      if (SearchBKG(n)) continue;
      if (RecordFileExists(n)) continue;
      LOG_DEBUG("search bkg file %sbkg%d.json not exist", path.c_str(), n);
      other = n;
      break;
    }
    if (other < 0) {
      LOG_ERROR("Add bkg id[%d] id is already exist", want);
      return nullptr;
    }
    want = other;
    LOG_INFO("Reapply BKG id ok [id = %d]", want);
  }
  MIO_JSON_ReplaceItemInObjectCaseSensitive(json, "bkgId", MIO_JSON_CreateNumber(want));
  // Names count from one, so id 0 becomes "BKG-1". A name sent in the request is replaced.
  std::string name = "BKG-" + std::to_string(want + 1);
  MIO_JSON* general = MIO_JSON_GetObjectItem(json, "general");
  // A "general" that is absent or not an object is replaced by an empty one, so the name always
  // has a place to go.
  if (!general || !cJSON_IsObject(general)) {
    MIO_JSON_DeleteItemFromObject(json, "general");
    general = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(json, "general", general);
  }
  MIO_JSON_DeleteItemFromObject(general, "name");
  MIO_JSON_AddItemToObject(general, "name", MIO_JSON_CreateString(name.c_str()));

  auto bkg = BUSL_CreateBKGManageStruct();
  if (bkg->Init(path, image_path, this) != 0 ||
      bkg->UpdateBKG(json, static_cast<uint16_t>(want)) != 0) {
    bkg->Dispose();
    LOG_ERROR("Add bkg id[%d] failed", want);
    return nullptr;
  }
  // Taken before the move, which leaves bkg empty. The object itself stays where it is on the
  // heap.
  BUSL_BKGManage* added = bkg.get();
  p_BKGListHead.push_back(std::move(bkg));
  if (id) *id = want;
  return added;
}

int BUSL_BKGListManage::RemoveBKG(int id) {
  MIO_WriteGuard g(rwlock_);
  auto it = std::find_if(p_BKGListHead.begin(), p_BKGListHead.end(),
                         [id](const auto& b) { return b->Id == id; });
  if (it == p_BKGListHead.end()) {
    LOG_ERROR("Remove bkg failed - no such bkg");
    return 0;
  }
  BUSL_BKGManage* bkg = it->get();
  // 255 is neither add nor remove, so this only reads the count. A background still shown by a
  // screen is refused.
  if (int cnt = bkg->BKG_UsedCnt(255); cnt != 0) {
    LOG_ERROR("BKG is used delete failed %d", cnt);
    return 0;
  }
  std::string file = bkg->FileName();
  if (bkg->InStore(file) && !ImageUsedByOther(file, bkg)) {
    LOG_INFO("delete bkg file %s\n", file.c_str());
    unlink(file.c_str());
  }
  // Built before Dispose and erase, because the path depends on members of the object that erase
  // destroys. The image name above is likewise read while the record data still exists.
  std::string record = bkg->RecordFile();
  bkg->Dispose();
  p_BKGListHead.erase(it);
  unlink(record.c_str());
  return 1;
}

int BUSL_BKGListManage::UpdateBKG(MIO_JSON* json) {
  int32_t id = -1;
  if (!json || !MIO_JSON_TryGetObjectItemInt(json, "bkgId", id)) return 0;
  // The update changes the background: a write lock, so two updates cannot interleave.
  MIO_WriteGuard g(rwlock_);
  BUSL_BKGManage* bkg = SearchBKG(id);
  if (!bkg) return 0;
  // The result turns round here: the background reports 0 for success, the list reports 1.
  return bkg->UpdateBKG(json, bkg->Id) == 0 ? 1 : 0;
}

int BUSL_BKGListManage::UpdateBKGGeneral(const MIO_JSON* json) {
  int32_t id = -1;
  if (!json || !MIO_JSON_TryGetObjectItemInt(json, "bkgId", id)) return 0;
  MIO_WriteGuard g(rwlock_);
  BUSL_BKGManage* bkg = SearchBKG(id);
  if (!bkg) return 0;
  return bkg->UpdateBKGGeneral(json, bkg->Id) == 0 ? 1 : 0;
}

// Single entries are taken from the bottom and groups of four from the top, which keeps the two
// kinds apart while there is room. In an empty pool type 0 gets 0, and type 2 binds 31 to 28 and
// returns 28, the lowest of the group.
int BUSL_BKGListManage::Apply_DDR_EntryAddress(int type, uint8_t imageId) {
  auto bind = [&](int i, uint8_t srcType) {
    paddr_pool[i].bind_sta = 1;
    paddr_pool[i].src_type = srcType;
    paddr_pool[i].image_id = imageId;
    paddr_pool[i].index = static_cast<uint8_t>(i);
  };
  if (type == 0) {
    for (int i = 0; i < kBKGPoolEntries; ++i)
      if (paddr_pool[i].bind_sta == 255) {
        bind(i, 0);
        return i;
      }
    return 255;
  }
  if (type == 2) {
    int taken[4];
    int n = 0;
    for (int i = kBKGPoolEntries - 1; i >= 0 && n < 4; --i)
      if (paddr_pool[i].bind_sta == 255) {
        bind(i, 2);
        taken[n++] = i;
      }
    // Only the four highest free entries are considered. If 30 is bound, the loop takes 31, 29, 28
    // and 27; 29 is not 31 - 1, so all four are freed again and the result is 255.
    bool consecutive = n == 4;
    for (int k = 1; consecutive && k < 4; ++k) consecutive = taken[k] == taken[0] - k;
    if (consecutive) return taken[3];
    for (int k = 0; k < n; ++k) memset(&paddr_pool[taken[k]], 255, sizeof paddr_pool[0]);
    return 255;
  }
  return 255;
}

int BUSL_BKGListManage::search_bkgIndex(int type, uint8_t imageId) const {
  if (type == 0) {
    // The src_type test also keeps free entries out, whose fields are all 255 and would otherwise
    // match imageId 255.
    for (int i = 0; i < kBKGPoolEntries; ++i)
      if (paddr_pool[i].image_id == imageId && paddr_pool[i].src_type == 0) return i;
    return 255;
  }
  if (type == 2) {
    // Counting down from the top, the fourth match is the lowest entry of the group, the same
    // index Apply_DDR_EntryAddress returned.
    int found = 0;
    for (int i = kBKGPoolEntries - 1; i >= 0; --i)
      if (paddr_pool[i].image_id == imageId && paddr_pool[i].src_type == 2 && ++found == 4)
        return i;
  }
  return 255;
}

void BUSL_BKGListManage::PermitRead() { rwlock_.ReadLock(); }

int BUSL_BKGListManage::PermitTryRead() { return rwlock_.TryReadLock(); }

void BUSL_BKGListManage::PermitWrite() { rwlock_.WriteLock(); }

void BUSL_BKGListManage::PermitRelease() { rwlock_.Unlock(); }
