// One background: its record, its stored image and its users.
#include "BUSL/background/BUSL_BKGManage.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/background/BUSL_ImageTools.h"
#include "MIO/MIO_Log.h"

namespace {

// Holds one background's record data, its image file and its size, and keeps them consistent
// through loading, replacing and renaming. Init must come first, since loading and updating return
// 1 without the record object it builds. UpdateBKG stores the new image, then saves the record,
// and only then removes the old image, undoing the record data in memory if a step fails. Stored
// images are resized or deleted as the old picture only after InStore has accepted their path. The
// user count is independent of the record.
constexpr const char* kTemplate = "./node/BKG.json";
constexpr int kFileNameSize = 256;

// Resolves links and ".." parts. A folder that does not exist gives an empty string, which callers
// must not take for a match.
std::string CanonicalDir(const std::string& dir) {
  char buf[PATH_MAX];
  return realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

std::unique_ptr<BUSL_BKGManage> BUSL_CreateBKGManageStruct() {
  return std::make_unique<BUSL_BKGManage>();
}

int BUSL_BKGManage::Init(const std::string& listPath, const std::string& imagePath,
                         BUSL_BKGListManage* parent) {
  path = listPath;
  image_path = imagePath;
  pFather = parent;
  BKGData = DAT_DataClassCreateSimple(kTemplate, nullptr);
  // When the short way yields nothing, the data object is set up by hand from the same template; 1
  // is returned only if that fails too.
  if (!BKGData) {
    auto data = DAT_DataClassCreate();
    snprintf(data->filename, sizeof data->filename, "%s", kTemplate);
    if (!data->Init()) {
      LOG_ERROR("background template %s missing", kTemplate);
      return 1;
    }
    BKGData = std::move(data);
  }
  return 0;
}

// Depends on Id, so Id has to be set before the path is asked for.
std::string BUSL_BKGManage::RecordFile() const { return path + "bkg" + std::to_string(Id) + ".json"; }

std::string BUSL_BKGManage::FileName() const {
  // Without record data or without the item the result is empty, which InStore refuses.
  char name[kFileNameSize] = {};
  if (!BKGData || !BKGData->GetObject3String("data", "image", "fileName", name, sizeof name))
    return "";
  return name;
}

bool BUSL_BKGManage::InStore(const std::string& file) const {
  if (file.empty()) return false;
  std::string store = CanonicalDir(image_path);
  size_t slash = file.rfind('/');
  // The slash is kept so that a file in the root folder resolves to "/" and not to an empty path.
  // Since the folder is resolved, "BKGImage/../a.png" counts as lying in the parent and is
  // refused, as is a file in a subfolder.
  std::string dir = CanonicalDir(slash == std::string::npos ? "." : file.substr(0, slash + 1));
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  // The store must have resolved, otherwise two missing folders would both be empty and compare
  // equal.
  return !store.empty() && dir == store && !base.empty() && base != "." && base != "..";
}

int BUSL_BKGManage::Load(uint16_t id) {
  if (!BKGData) return 1;
  Id = id;
  std::string record = RecordFile();
  if (!BKGData->LoadDataFromJSON(record.c_str())) return 1;
  BKGData->dataFileName = record;
  std::string file = FileName();
  if (!InStore(file)) {
    // Only images in the store are ever read or deleted.
    LOG_ERROR("BKG %d names an image outside the store: %s", id, file.c_str());
    return 1;
  }
  uint32_t w = 0, h = 0;
  const ImageResult size = GetImageSize(file, &w, &h);
  if (size == ImageResult::Ok) {
    width = w;
    height = h;
    return 0;
  }
  struct stat st{};
  // Only a definite "no such file" counts as missing; other errors, such as denied access, keep
  // the record. lstat does not follow links, so a link whose target is gone still counts as
  // present.
  if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
    LOG_ERROR("BKG %d: image %s missing, record dropped", id, file.c_str());
    return 1;
  }
  // A tool that failed or misread the picture is no reason to lose a client's picture: keep
  // it with the size it was stored with.
  width = static_cast<uint32_t>(BKGData->GetObject3Int("data", "image", "width", 0));
  height = static_cast<uint32_t>(BKGData->GetObject3Int("data", "image", "height", 0));
  LOG_ERROR("BKG %d: size of %s not read (%s), kept with its stored size %ux%u", id, file.c_str(),
            size == ImageResult::ToolFailed ? "tool failed" : "unreadable", width, height);
  return kBKGLoadSizeUnknown;
}

// Afterwards BKGData is null, so FileName is empty and loading or updating returns 1.
void BUSL_BKGManage::Dispose() {
  if (BKGData) BKGData->Dispose();
  BKGData.reset();
}

int BUSL_BKGManage::UpdateBKG(MIO_JSON* json, uint16_t id) {
  if (!BKGData || !json) return 1;
  // The snapshot and the old file name must be taken before JsonToData overwrites the record with
  // the request.
  MIO_JSONPtr before = BKGData->DataToJson();
  const uint32_t oldW = width, oldH = height;
  const uint16_t oldId = Id;
  std::string oldFile = FileName();
  // Puts record data, size and id back in memory and always returns 1, so a failing step can end
  // with "return undo()". Files are not its concern: steps after the image was stored unlink it
  // themselves.
  auto undo = [&] {
    if (before) BKGData->JsonToData(before.get());
    width = oldW;
    height = oldH;
    Id = oldId;
    return 1;
  };

  BKGData->JsonToData(json);
  Id = id;
  BKGData->SetInt("bkgId", id);
  // At this point the record holds the client's upload path. It is replaced by the stored path
  // further down, so the saved record names the copy in the store.
  std::string upload = FileName();
  std::string stored;
  uint32_t w = 0, h = 0;
  const char* why = nullptr;
  if (StoreUploadedImage(upload, image_path, &stored, &w, &h, &why) != ImageResult::Ok) {
    LOG_ERROR("BKG %d: upload %s not stored (%s)", id, upload.c_str(), why ? why : "?");
    return undo();
  }
  width = w;
  height = h;
  BKGData->SetObject3Int("data", "image", "width", static_cast<int32_t>(w));
  BKGData->SetObject3Int("data", "image", "height", static_cast<int32_t>(h));
  if (!BKGData->SetObject3String("data", "image", "fileName", stored.c_str())) {
    unlink(stored.c_str());
    return undo();
  }
  std::string record = RecordFile();
  BKGData->dataFileName = record;
  // Saved before the old image is deleted, so a failed save still finds the previous picture in
  // place. The new copy is removed then, because the restored record does not name it.
  if (!BKGData->SaveDataToJSON(record.c_str())) {
    LOG_ERROR("BKG %d record %s not saved", id, record.c_str());
    unlink(stored.c_str());
    return undo();
  }
  // The image this record showed before goes when nobody else shows it.
  if (!oldFile.empty() && oldFile != stored && InStore(oldFile) &&
      (!pFather || !pFather->ImageUsedByOther(oldFile, this)))
    unlink(oldFile.c_str());
  return 0;
}

int BUSL_BKGManage::UpdateBKGGeneral(const MIO_JSON* json, uint16_t id) {
  if (!BKGData || !json) return 1;
  const MIO_JSON* general = MIO_JSON_GetObjectItem(json, "general");
  const char* name = general ? MIO_JSON_GetObjectItemStr(general, "name") : nullptr;
  if (!name) return 1;
  if (!BKGData->SetObjectString("general", "name", name)) {
    // The setter also returns false for an unchanged name, so comparing with the current one tells
    // that case from a refusal.
    char current[64] = {};
    // Unchanged is fine; too long or empty is refused.
    if (!BKGData->GetObjectString("general", "name", current, sizeof current) ||
        strcmp(current, name) != 0)
      return 1;
  }
  Id = id;
  BKGData->dataFileName = RecordFile();
  return BKGData->SaveDataToJSON(BKGData->dataFileName.c_str()) ? 0 : 1;
}

int BUSL_BKGManage::SaveBKG() {
  // The data file name is set by loading or updating; before that there is nowhere to save to.
  if (!BKGData || BKGData->dataFileName.empty()) return 1;
  return BKGData->Save() ? 0 : 1;
}

int BUSL_BKGManage::BKG_Resize(int w, int h, uint8_t* dst) {
  std::string file = FileName();
  if (!InStore(file) || access(file.c_str(), R_OK) != 0) return 1;
  // Any scaling failure becomes -1, so callers can tell it from 1, an unusable source file.
  return ImageResizeToStream(file.c_str(), w, h, dst) == 0 ? 0 : -1;
}

int BUSL_BKGManage::BKG_toStream(const char* src, const char* dst) {
  if (!src || access(src, R_OK) != 0) return 1;
  return Image_toStream(src, dst);
}

int BUSL_BKGManage::BKG_UsedCnt(int op) {
  int cnt;
  if (op == 1) {
    // fetch_add returns the count before the addition, hence the + 1.
    cnt = used_count.fetch_add(1) + 1;
  } else if (op == 0) {
    int cur = used_count.load();
    // A failed exchange reloads cur, so the loop tries again with the fresh count or stops at 0.
    // If two threads release the last user at once, one takes 1 to 0 and the other sees 0 and
    // leaves it.
    while (cur > 0 && !used_count.compare_exchange_weak(cur, cur - 1)) {
    }
    // After a successful exchange cur still holds the old count: going from 3 to 2 leaves cur at 3
    // and returns 2.
    cnt = cur > 0 ? cur - 1 : 0;
  } else {
    cnt = used_count.load();
  }
  LOG_DEBUG("BKG_UsedCnt opt[%d] cnt[%d]", op, cnt);
  return cnt;
}
