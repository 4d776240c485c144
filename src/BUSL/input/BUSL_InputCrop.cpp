// Input crops: the crop list of an input and the crop operations of the input manager.
#include "BUSL/input/BUSL_InputCrop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BUSL/input/BUSL_InputInternal.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_ZList.h"

using input_detail::CheckFit;
using input_detail::SaveRecord;
using input_detail::ValidId;

namespace {

// With a size of 0, CropRate would return 0 for every edge and the crop's proportions would be
// lost. Measured against this size instead, a width of 960 is stored as half of kCropRateOne and
// can be turned into pixels once the input has an active size.
constexpr uint32_t kRefWidth = 1920, kRefHeight = 1080;

// The size crops are measured against: the input's active size, 1920 x 1080 without one.
// Caller holds the input's leaf mutex.
void RefSize(const BUSL_InputData& in, uint32_t* w, uint32_t* h, bool* known) {
  *known = in.input_source.HActive != 0 && in.input_source.VActive != 0;
  *w = *known ? in.input_source.HActive : kRefWidth;
  *h = *known ? in.input_source.VActive : kRefHeight;
}

// "crop<digits>.json": the files a crop folder holds.
bool CropFileName(const char* name) {
  // The prefix match also proves the name has at least four characters, so name + 4 is at worst
  // the terminator.
  if (strncmp(name, "crop", 4) != 0) return false;
  const char* p = name + 4;
  // At least one digit is required, so "crop.json" is refused. The cast matters because isdigit is
  // undefined for negative char values.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  // Comparing the whole rest of the name refuses leftovers such as "crop12.json.bak".
  return strcmp(p, ".json") == 0;
}

// Nothing is put between the path and "crop/", so in.path must already end with a separator.
std::string CropFile(const BUSL_InputData& in, int cropId) {
  return in.path + "crop/crop" + std::to_string(cropId) + ".json";
}

// A record without a "backup" object gives ids of 255 and a disabled pair. SyncCrop does not touch
// hot_backup, so loading has to call this separately.
void TakeBackup(BUSL_InputCropManage& c) {
  const DAT_DataClass& r = *c.CropData;
  c.hot_backup.src_id = static_cast<uint8_t>(r.GetObjectInt("backup", "inputId", 255));
  c.hot_backup.crop_id = static_cast<uint8_t>(r.GetObjectInt("backup", "cropId", 255));
  c.hot_backup.en = static_cast<uint8_t>(r.GetObjectInt("backup", "enable", 0));
  c.hot_backup.type = static_cast<uint8_t>(r.GetObjectInt("backup", "type", 0));
}

// The rectangle from the rates at size w x h; a start that would push the crop past the edge
// becomes 0 when the size is known. Written back to the record (not saved).
void PlaceFromRates(BUSL_InputCropManage& c, uint32_t w, uint32_t h, bool known) {
  c.crop.h_width = CropPixels(c.crop_h_rate, w);
  c.crop.v_width = CropPixels(c.crop_v_rate, h);
  c.crop.h_start = static_cast<int32_t>(CropPixels(c.crop_x_rate, w));
  c.crop.v_start = static_cast<int32_t>(CropPixels(c.crop_y_rate, h));
  // Example at w = 1920: start 1000 and width 1000 end at 2000, so the start becomes 0 and the
  // width stays. The sum is taken in 64 bits so it cannot wrap. With an unknown size the start is
  // kept, as the real edge may lie further out.
  if (known && static_cast<uint64_t>(c.crop.h_start) + c.crop.h_width > w) c.crop.h_start = 0;
  if (known && static_cast<uint64_t>(c.crop.v_start) + c.crop.v_width > h) c.crop.v_start = 0;
  c.CropData->SetInt("x", c.crop.h_start);
  c.CropData->SetInt("y", c.crop.v_start);
  c.CropData->SetInt("width", static_cast<int32_t>(c.crop.h_width));
  c.CropData->SetInt("height", static_cast<int32_t>(c.crop.v_width));
}

}  // namespace

// Truncated share of size, in units of kCropRateOne. Zero or negative pixels give 0, so a negative
// start is stored as rate 0; pixels beyond size give more than kCropRateOne, which CropPixels
// caps.
uint32_t CropRate(int64_t pixels, uint32_t size) {
  if (size == 0 || pixels <= 0) return 0;
  return static_cast<uint32_t>(std::trunc(static_cast<double>(pixels) / size * kCropRateOne));
}

// Inverse of CropRate. The small addition offsets the truncation there: for 640 of 1920, a rate
// cut below one third gives less than 640, which would truncate to 639 or lower. Rate 0 still
// gives 0 for sizes under 20000 (1920 * 0.00005 = 0.096), and the minimum keeps a full rate at
// exactly size.
uint32_t CropPixels(uint32_t rate, uint32_t size) {
  const double px = std::trunc(size * (static_cast<double>(rate) / kCropRateOne + 0.00005));
  return static_cast<uint32_t>(std::min<double>(size, px));
}

// Only attaches the record. The id, name, rectangle and rates stay unset until SyncCrop, or
// Cropload for the rates, fills them from it.
bool BUSL_InputCropManage::Init(const std::string& file) {
  if (file.empty()) {
    LOG_ERROR("BUSL_InputCropManage stu or path is NULL!");
    return false;
  }
  CropData = DAT_DataClassCreateSimple(kInputCropTemplate, file.c_str());
  if (!CropData) {
    LOG_ERROR("dataclasscreaterror");
    return false;
  }
  return true;
}

// ---- the list ------------------------------------------------------------------------------

int BUSL_InputCropListManage::ListInputCropCreate(std::unique_ptr<BUSL_InputCropManage> crop) {
  // Takes ownership and appends, so list order is order of adding. Duplicate ids are not checked
  // here: CropCreate passes an unused id and Cropload skips taken ones.
  if (!crop) return -1;
  p_InputCropHead.push_back(std::move(crop));
  return 0;
}

int BUSL_InputCropListManage::ListInputCropDelete(int cropId) {
  if (cropId < 0 || cropId > kInputCropIdMax) return -1;
  auto it = std::find_if(p_InputCropHead.begin(), p_InputCropHead.end(),
                         [&](const auto& c) { return ListInputCropAssertID(*c, cropId); });
  if (it == p_InputCropHead.end()) return -2;
  // The file goes first because its name is held by the record, which the erase destroys.
  if ((*it)->CropData) MIO_DeleteFile((*it)->CropData->dataFileName.c_str());
  p_InputCropHead.erase(it);
  return 0;
}

// Copies the plain values only; CropData keeps its old contents and nothing is written to disk.
// Returns -2 when no crop has that id.
int BUSL_InputCropListManage::ListInputCropUpdate(const BUSL_InputCropManage& crop) {
  BUSL_InputCropManage* c = ListInputcropSearch(crop.cropId);
  if (!c) return -2;
  memcpy(c->name, crop.name, sizeof c->name);
  c->crop = crop.crop;
  c->crop_h_rate = crop.crop_h_rate;
  c->crop_v_rate = crop.crop_v_rate;
  c->crop_x_rate = crop.crop_x_rate;
  c->crop_y_rate = crop.crop_y_rate;
  c->hot_backup = crop.hot_backup;
  return 0;
}

// The list keeps ownership. The pointer survives additions, since the elements are held by
// unique_ptr, but not a delete or Clear, so callers use it only while holding the input's leaf
// mutex.
BUSL_InputCropManage* BUSL_InputCropListManage::ListInputcropSearch(int cropId) const {
  if (cropId < 0 || cropId > kInputCropIdMax) return nullptr;
  for (const auto& c : p_InputCropHead)
    if (ListInputCropAssertID(*c, cropId)) return c.get();
  return nullptr;
}

// Positions count from 0 in list order and shift down after a delete, so they are no substitute
// for crop ids.
BUSL_InputCropManage* BUSL_InputCropListManage::ListInputcropSearchNode(int position) const {
  if (position < 0 || static_cast<size_t>(position) >= p_InputCropHead.size()) return nullptr;
  return p_InputCropHead[static_cast<size_t>(position)].get();
}

// Lowest free id: with 0, 1 and 3 in use it returns 2. kInputCropWhole means that all ids are
// taken.
int BUSL_InputCropListManage::ListInputcropGetUnuseId() const {
  bool used[kInputCropIdMax + 1] = {};
  for (const auto& c : p_InputCropHead)
    if (c->cropId >= 0 && c->cropId <= kInputCropIdMax) used[c->cropId] = true;
  for (int i = 0; i <= kInputCropIdMax; ++i)
    if (!used[i]) return i;
  return kInputCropWhole;
}

// With deleteFiles false the files stay on disk, and Cropload can read them again.
void BUSL_InputCropListManage::Clear(bool deleteFiles) {
  if (deleteFiles)
    for (const auto& c : p_InputCropHead)
      if (c->CropData) MIO_DeleteFile(c->CropData->dataFileName.c_str());
  p_InputCropHead.clear();
}

// ---- the manager's crop operations -------------------------------------------------------

void BUSL_InputManage::SyncCrop(BUSL_InputData& in, BUSL_InputCropManage& c, bool fromRates) {
  uint32_t w = 0, h = 0;
  bool known = false;
  RefSize(in, &w, &h, &known);
  DAT_DataClass& r = *c.CropData;
  r.GetString("name", c.name, sizeof c.name);
  c.cropId = r.GetInt("cropId", kInputCropWhole);
  // Two directions: from the rates, the pixels are recomputed for the current size; otherwise the
  // record's pixels rule and the rates follow from them. Rates must already be in c for the first
  // case, as they are not read from the record here.
  if (fromRates) {
    PlaceFromRates(c, w, h, known);
    return;
  }
  c.crop.h_start = r.GetInt("x", 0);
  c.crop.v_start = r.GetInt("y", 0);
  c.crop.h_width = static_cast<uint32_t>(r.GetInt("width", 0));
  c.crop.v_width = static_cast<uint32_t>(r.GetInt("height", 0));
  c.crop_x_rate = CropRate(c.crop.h_start, w);
  c.crop_y_rate = CropRate(c.crop.v_start, h);
  c.crop_h_rate = CropRate(c.crop.h_width, w);
  c.crop_v_rate = CropRate(c.crop.v_width, h);
  // Cropload starts from the rates, so they must go into the record along with the pixels, or an
  // edited crop would return to its old place after a restart.
  r.SetInt("x_rate", static_cast<int32_t>(c.crop_x_rate));
  r.SetInt("y_rate", static_cast<int32_t>(c.crop_y_rate));
  r.SetInt("h_rate", static_cast<int32_t>(c.crop_h_rate));
  r.SetInt("v_rate", static_cast<int32_t>(c.crop_v_rate));
}

int BUSL_InputManage::CropCreate(const MIO_JSON* json, int id) {
  if (!json) {
    LOG_ERROR("CropCreat pjson is NULL");
    return kInputCropWhole;
  }
  if (!ValidId(id)) {
    LOG_ERROR("CropCreat input id = %d is invalid", id);
    return kInputCropWhole;
  }
  BUSL_InputData& in = InputData[id];
  input_detail::InputLock lock(*this, id, input_detail::InputLock::Write);
  if (!in.IsCreate || !in.crop_list) {
    LOG_ERROR("\nCropCreat is not creat");
    return kInputCropWhole;
  }
  // Lock order is the input's write lock, then the leaf mutex. Both are held until the crop is in
  // the list, so the id picked below cannot be given out twice.
  std::lock_guard<std::mutex> g(in.leaf);
  const int cropId = in.crop_list->ListInputcropGetUnuseId();
  if (cropId == kInputCropWhole) return -5;
  auto c = std::make_unique<BUSL_InputCropManage>();
  if (!c->Init(CropFile(in, cropId))) return kInputCropWhole;
  const int fit = CheckFit(*c->CropData, json);
  // Any result other than 1 is handed to the caller unchanged, and the new crop is dropped before
  // anything is written.
  if (fit != 1) return fit;
  uint32_t w = 0, h = 0;
  bool known = false;
  RefSize(in, &w, &h, &known);
  // Presets the whole frame, so values absent from the JSON have a sensible start: only "width"
  // 960 on a 1920 x 1080 input gives 960 x 1080 at 0, 0.
  c->CropData->SetInt("x", 0);
  c->CropData->SetInt("y", 0);
  c->CropData->SetInt("width", static_cast<int32_t>(w));
  c->CropData->SetInt("height", static_cast<int32_t>(h));
  c->CropData->JsonToData(json);
  // Set after the JSON is applied, so a "cropId" sent by the caller cannot replace the id that the
  // file name is built from.
  c->CropData->SetInt("cropId", cropId);
  SyncCrop(in, *c, false);
  MIO_CreateDirectory((in.path + "crop").c_str());
  // Saved before it joins the list; a failed write leaves the list as it was.
  if (!SaveRecord(*c->CropData)) return kInputCropWhole;
  in.crop_list->ListInputCropCreate(std::move(c));
  return cropId;
}

int BUSL_InputManage::Cropload(int id) {
  if (!ValidId(id)) return -1;
  BUSL_InputData& in = InputData[id];
  if (!in.crop_list) return -1;
  // No folder simply means that no crop was stored, which counts as success.
  if (!MIO_DirectoryExist((in.path + "crop").c_str())) return 0;
  ZListClass files;
  files.Init();
  MIO_GetFiles((in.path + "crop").c_str(), &files);
  std::vector<std::string> names;
  files.Foreach(&names, nullptr, [](ZListClass*, ZNodeClass* node, int, void* out, void*) -> int {
    if (node && node->content)
      static_cast<std::vector<std::string>*>(out)->push_back(static_cast<const char*>(node->content));
    return 0;
  });
  // Released by hand at the end, so the loop may skip files with continue but must not return.
  PermitWrite(id);
  std::lock_guard<std::mutex> g(in.leaf);
  for (const std::string& name : names) {
    if (!CropFileName(name.c_str())) continue;
    auto c = std::make_unique<BUSL_InputCropManage>();
    if (!c->Init(in.path + "crop/" + name)) continue;
    const int cropId = c->CropData->GetInt("cropId", kInputCropWhole);
    // A file whose id is out of range or taken could never be addressed; it stays on disk.
    if (cropId < 0 || cropId > kInputCropIdMax || in.crop_list->ListInputcropSearch(cropId)) {
      LOG_ERROR("crop file %s%s skipped: crop id %d", in.path.c_str(), name.c_str(), cropId);
      continue;
    }
    // SyncCrop below works from these members. Missing width or height rates default to the full
    // size, missing starts to 0.
    c->crop_x_rate = static_cast<uint32_t>(c->CropData->GetInt("x_rate", 0));
    c->crop_y_rate = static_cast<uint32_t>(c->CropData->GetInt("y_rate", 0));
    c->crop_h_rate = static_cast<uint32_t>(c->CropData->GetInt("h_rate", kCropRateOne));
    c->crop_v_rate = static_cast<uint32_t>(c->CropData->GetInt("v_rate", kCropRateOne));
    TakeBackup(*c);
    SyncCrop(in, *c, true);
    in.crop_list->ListInputCropCreate(std::move(c));
  }
  PermitRelease(id);
  return 0;
}

int BUSL_InputManage::CropDelete(int id, int cropId) {
  if (!ValidId(id) || cropId < 0 || cropId > kInputCropIdMax || !InputData[id].crop_list) return -1;
  BUSL_InputData& in = InputData[id];
  {
    // The leaf mutex is dropped again before the calls below, since it is not recursive and the
    // layer code may read this input's crops.
    std::lock_guard<std::mutex> g(in.leaf);
    if (!in.crop_list->ListInputcropSearch(cropId)) return -1;
  }
  // Layers showing the crop are set idle while it still exists, so none is left with a source that
  // is gone.
  InputCropDelAdaption(id, cropId);
  // The partner of a bound crop must not keep pointing at a crop that is gone.
  if (auto hook = unbindBackup.load()) hook(this, id, cropId);
  // Taken only after the unbind hook: bindings change under hotBackupBindMu, which comes before an
  // input's write lock.
  PermitWrite(id);
  int r = 0;
  {
    std::lock_guard<std::mutex> g(in.leaf);
    // The crop is looked up again, as another thread may have deleted it while no lock was held;
    // that gives -1.
    r = in.crop_list->ListInputCropDelete(cropId) == 0 ? 0 : -1;
  }
  PermitRelease(id);
  return r;
}

int BUSL_InputManage::CropUpdata(const MIO_JSON* json, int id, int cropId) {
  if (!json) {
    LOG_ERROR("CropUpdata pjson is NULL");
    return -2;
  }
  if (!ValidId(id)) {
    LOG_ERROR("CropUpdata input id = %d is invalid", id);
    return -3;
  }
  BUSL_InputData& in = InputData[id];
  int result = 0;
  // From here on every outcome goes into result, so the single release below is always reached.
  PermitWrite(id);
  {
    std::lock_guard<std::mutex> g(in.leaf);
    BUSL_InputCropManage* c = in.crop_list ? in.crop_list->ListInputcropSearch(cropId) : nullptr;
    if (!in.IsCreate) {
      LOG_ERROR("CropUpdata is not creat");
      result = -4;
    } else if (!c) {
      LOG_ERROR("CropUpdata is not creat");
      result = -5;
    } else if ((result = CheckFit(*c->CropData, json)) == 1) {
      c->CropData->JsonToData(json);
      // Restores the id in case the JSON carried a different one.
      c->CropData->SetInt("cropId", cropId);
      SyncCrop(in, *c, false);
      result = SaveRecord(*c->CropData) ? 0 : -7;
    }
  }
  PermitRelease(id);
  // Layers are re-fitted only after a saved change, and with both locks released because layer
  // code may read the crop.
  if (result == 0) InputCropAdaption(id, cropId);
  return result;
}

// Copies the rectangle out under the leaf mutex. The whole input is reported with its active size,
// which is 0 x 0 without one; the 1920 x 1080 fallback is not used here. Returns -3 for a bad
// input id, -1 without out, -2 for an unknown crop.
int BUSL_InputManage::CropSearch(int id, int cropId, size_pos_info_t* out) {
  if (!ValidId(id)) return -3;
  if (!out) return -1;
  const BUSL_InputData& in = InputData[id];
  std::lock_guard<std::mutex> g(in.leaf);
  if (cropId == kInputCropWhole) {
    *out = {in.input_source.HActive, in.input_source.VActive, 0, 0};
    return 0;
  }
  const BUSL_InputCropManage* c = in.crop_list ? in.crop_list->ListInputcropSearch(cropId) : nullptr;
  if (!c) return -2;
  *out = c->crop;
  return 0;
}

// Copies every value except the record: out->CropData is left as it was.
int BUSL_InputManage::CropSearchOrder(int id, int position, BUSL_InputCropManage* out) {
  if (!ValidId(id) || !out || !InputData[id].crop_list) return -1;
  const BUSL_InputData& in = InputData[id];
  std::lock_guard<std::mutex> g(in.leaf);
  const BUSL_InputCropManage* c = in.crop_list->ListInputcropSearchNode(position);
  if (!c) return -1;
  memcpy(out->name, c->name, sizeof out->name);
  out->cropId = c->cropId;
  out->crop = c->crop;
  out->crop_h_rate = c->crop_h_rate;
  out->crop_v_rate = c->crop_v_rate;
  out->crop_x_rate = c->crop_x_rate;
  out->crop_y_rate = c->crop_y_rate;
  out->hot_backup = c->hot_backup;
  return 0;
}

MIO_JSONPtr BUSL_InputManage::CropJsonOrder(int id, int position) {
  if (!ValidId(id) || !InputData[id].crop_list) return nullptr;
  const BUSL_InputData& in = InputData[id];
  std::lock_guard<std::mutex> g(in.leaf);
  const BUSL_InputCropManage* c = in.crop_list->ListInputcropSearchNode(position);
  return c && c->CropData ? c->CropData->DataToJson() : nullptr;
}

int BUSL_InputManage::CropGetNums(int id) {
  if (!ValidId(id) || !InputData[id].crop_list) return 0;
  std::lock_guard<std::mutex> g(InputData[id].leaf);
  return static_cast<int>(InputData[id].crop_list->p_InputCropHead.size());
}

// Only a snapshot: nothing is reserved, and CropCreate picks its own id under the write lock.
int BUSL_InputManage::CropGetUnuseId(int id) {
  if (!ValidId(id) || !InputData[id].crop_list) return kInputCropWhole;
  std::lock_guard<std::mutex> g(InputData[id].leaf);
  return InputData[id].crop_list->ListInputcropGetUnuseId();
}

// Fits the crops to a changed active size by keeping their rates: a crop at half rate goes from
// 960 to 1920 pixels when the width grows from 1920 to 3840. Layers are not re-fitted here.
int BUSL_InputManage::CropsUpdataAll(int id) {
  if (!ValidId(id) || !InputData[id].crop_list) return -1;
  BUSL_InputData& in = InputData[id];
  PermitWrite(id);
  {
    std::lock_guard<std::mutex> g(in.leaf);
    for (const auto& c : in.crop_list->p_InputCropHead) {
      SyncCrop(in, *c, true);
      if (c->hot_backup.en) LOG_DEBUG("----->backup CropsUpdataAll");
    }
  }
  PermitRelease(id);
  return 0;
}

// Does nothing while no screen list is set, and returns 0 either way. The pointer is loaded once,
// so the one tested is the one used.
int BUSL_InputManage::InputCropAdaption(int id, int cropId) {
  if (BUSL_ScreenListManage* l = screens.load())
    l->AdationAllScreenLayers(SOURCE_INPUT, id, static_cast<uint8_t>(cropId));
  return 0;
}

int BUSL_InputManage::InputCropDelAdaption(int id, int cropId) {
  if (BUSL_ScreenListManage* l = screens.load())
    l->SetAllScreenLayerSrcTypeToIDLE(SOURCE_INPUT, id, static_cast<uint8_t>(cropId));
  return 0;
}
