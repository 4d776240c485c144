// Crops of a montage template: records, files and their effect on the layers showing them.
#include "BUSL/ipsource/BUSL_IPCCropManage.h"

#include <cstdio>

#include "BUSL/ipsource/BUSL_IPCFiles.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "BUSL/ipsource/BUSL_IPCSeams.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {
constexpr const char* kCropNode = "./node/ipcCrop.json";

std::string CropFile(const std::string& dir, int id) {
  return dir + "/cropSource" + std::to_string(id) + ".json";
}

// A crop request: ints where numbers go, a size of at least one pixel, and what the template
// takes. 0, -1 mistyped, -4 refused.
int CheckCrop(const MIO_JSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  for (const char* key : {"x", "y", "width", "height"}) {
    if (!MIO_JSON_HasKey(json, key)) continue;
    int32_t v = 0;
    if (!MIO_JSON_TryGetObjectItemInt(json, key, v)) return ret_malformed;
    const bool size = key[0] == 'w' || key[0] == 'h';
    if (size ? (v < 1 || v > 65535) : (v < -65535 || v > 65535)) return ret_value_refused;
  }
  auto probe = DAT_DataClassCreateSimple(kCropNode, nullptr);
  if (!probe) return -1;
  const DAT_JsonFit fit = probe->CheckJson(json);
  return fit == DAT_JSON_FITS ? 0 : fit == DAT_JSON_REFUSED ? ret_value_refused : ret_malformed;
}
}  // namespace

uint32_t CropNum2Rate(double value, double reference) {
  if (reference <= 0 || value <= 0) return 0;
  return static_cast<uint32_t>(value / reference * 100000.0);
}

std::unique_ptr<BUSL_IPCCropListManage_t> BUSL_CreateCropManageStruct() {
  return std::make_unique<BUSL_IPCCropListManage_t>();
}

void BUSL_IPCCropManage_t::cropInit(const std::string& directory, int id) {
  if (directory.empty()) {
    LOG_ERROR(">>crop-- stu is null or path is null");
    return;
  }
  path = CropFile(directory, id);
  LOG_DEBUG(">>crop-- cropInit filename:%s", path.c_str());
  CropData = DAT_DataClassCreateSimple(kCropNode, path.c_str());
  if (!CropData) return;
  char buf[33] = {};
  CropData->GetString("name", buf, sizeof(buf));
  name = buf;
  cropId = id;
  CropData->SetInt("cropId", id);
  crop.h_start = CropData->GetInt("x", 0);
  crop.v_start = CropData->GetInt("y", 0);
  crop.h_width = static_cast<uint32_t>(CropData->GetInt("width", 0));
  crop.v_width = static_cast<uint32_t>(CropData->GetInt("height", 0));
  crop_x_rate = static_cast<uint32_t>(CropData->GetInt("x_rate", 0));
  crop_y_rate = static_cast<uint32_t>(CropData->GetInt("y_rate", 0));
  crop_h_rate = static_cast<uint32_t>(CropData->GetInt("h_rate", 0));
  crop_v_rate = static_cast<uint32_t>(CropData->GetInt("v_rate", 0));
  BUSL_IPCSaveRecord(CropData.get());
}

void BUSL_IPCCropListManage_t::Init(const std::string& dir, IPCTemplateSource_t* tmpl) {
  path = dir;
  p_source = tmpl;
  p_IPCCropHead.clear();
}

void BUSL_IPCCropListManage_t::Load() {
  for (const std::string& name : BUSL_IPCListDir(path, false)) {
    const int id = BUSL_IPCNameId(name, "cropSource", ".json", kIPCCropMaxId);
    if (id < 0) continue;
    auto crop = std::make_unique<BUSL_IPCCropManage_t>();
    crop->p_source = p_source;
    crop->cropInit(path, id);
    if (!crop->CropData) continue;
    p_IPCCropHead.push_back(std::move(crop));
  }
  LOG_DEBUG(">>crop-- load crop Source path:%s, count:%d", path.c_str(),
            static_cast<int>(p_IPCCropHead.size()));
}

void BUSL_IPCCropListManage_t::Dispose() { p_IPCCropHead.clear(); }

void BUSL_IPCCropListManage_t::SyncIPCCropData(BUSL_IPCCropManage_t* c, int sourceType) {
  DAT_DataClass* d = c->CropData.get();
  char buf[33] = {};
  d->GetString("name", buf, sizeof(buf));
  c->name = buf;
  c->cropId = d->GetInt("cropId", c->cropId);
  c->crop.h_start = d->GetInt("x", 0);
  c->crop.v_start = d->GetInt("y", 0);
  c->crop.h_width = static_cast<uint32_t>(d->GetInt("width", 0));
  c->crop.v_width = static_cast<uint32_t>(d->GetInt("height", 0));
  const double w = sourceType == kIPCSourceMontage ? 3840.0 : 960.0;
  const double h = sourceType == kIPCSourceMontage ? 2160.0 : 540.0;
  c->crop_x_rate = CropNum2Rate(c->crop.h_start, w);
  c->crop_y_rate = CropNum2Rate(c->crop.v_start, h);
  c->crop_h_rate = CropNum2Rate(c->crop.h_width, w);
  c->crop_v_rate = CropNum2Rate(c->crop.v_width, h);
  d->SetInt("x_rate", static_cast<int32_t>(c->crop_x_rate));
  d->SetInt("y_rate", static_cast<int32_t>(c->crop_y_rate));
  d->SetInt("h_rate", static_cast<int32_t>(c->crop_h_rate));
  d->SetInt("v_rate", static_cast<int32_t>(c->crop_v_rate));
  BUSL_IPCSaveRecord(d);
}

int BUSL_IPCCropListManage_t::AddCropSource(MIO_JSON* json) {
  if (!json) return -1;
  int32_t sourceType = 0, wanted = -1;
  if (!MIO_JSON_TryGetObjectItemInt(json, "sourceType", sourceType)) return -1;
  if (MIO_JSON_HasKey(json, "cropId") && !MIO_JSON_TryGetObjectItemInt(json, "cropId", wanted))
    return -1;
  MIO_JSONPtr body(MIO_JSON_Copy(json));
  MIO_JSON_DeleteItemFromObject(body.get(), "cropId");
  const int rc = CheckCrop(body.get());
  if (rc) return rc;
  int id = wanted;
  if (wanted == -1) {
    id = -1;
    for (int n = 0; n <= kIPCCropMaxId; ++n) {
      if (!MIO_FileExist(CropFile(path, n).c_str()) && !SearchCropSourceById(n)) {
        id = n;
        break;
      }
    }
    if (id < 0) {
      LOG_ERROR(">>crop-- crop count is max");
      return -2;
    }
  } else if (wanted < 0 || wanted > kIPCCropMaxId) {
    return ret_value_refused;
  } else if (MIO_FileExist(CropFile(path, wanted).c_str()) || SearchCropSourceById(wanted)) {
    LOG_ERROR(">>crop-- crop filename:%s is exist", CropFile(path, wanted).c_str());
    return -1;
  }
  auto c = std::make_unique<BUSL_IPCCropManage_t>();
  c->cropInit(path, id);
  if (!c->CropData) return -1;
  c->CropData->JsonToData(body.get());
  c->CropData->SetInt("cropId", id);
  c->cropId = id;
  c->p_source = p_source;
  SyncIPCCropData(c.get(), sourceType);
  p_IPCCropHead.push_back(std::move(c));
  return id;
}

int BUSL_IPCCropListManage_t::UpdateCropSource(MIO_JSON* json) {
  if (!json) {
    LOG_ERROR(">>crop--  stu is null");
    return -1;
  }
  int32_t id = -1, sourceType = kIPCSourceMontage;
  if (!MIO_JSON_TryGetObjectItemInt(json, "cropId", id)) return -1;
  if (MIO_JSON_HasKey(json, "sourceType") &&
      !MIO_JSON_TryGetObjectItemInt(json, "sourceType", sourceType))
    return -1;
  BUSL_IPCCropManage_t* c = SearchCropSourceById(id);
  if (!c) {
    LOG_ERROR(">>crop-- cropSource isn`t exist ");
    return -1;
  }
  MIO_JSONPtr body(MIO_JSON_Copy(json));
  MIO_JSON_DeleteItemFromObject(body.get(), "cropId");
  const int rc = CheckCrop(body.get());
  if (rc) return rc;
  const size_pos_info_t old = c->crop;
  c->CropData->JsonToData(body.get());
  SyncIPCCropData(c, sourceType);
  if (old.h_start != c->crop.h_start || old.v_start != c->crop.v_start ||
      old.h_width != c->crop.h_width || old.v_width != c->crop.v_width)
    CropSourceLayerAdation(c, sourceType);
  return 0;
}

void BUSL_IPCCropListManage_t::CropSourceLayerAdation(BUSL_IPCCropManage_t* c, int sourceType) {
  if (!c) {
    LOG_ERROR(">>crop--  p_crop is null");
    return;
  }
  const int sourceId = sourceType == kIPCSourceMontage && p_source ? p_source->templateId : 0;
  if (screens) screens->AdationAllScreenLayers(sourceType, sourceId, c->cropId);
}

int BUSL_IPCCropListManage_t::deleteCropSource(int sourceType, int id) {
  if (sourceType == kIPCSourceIdle) {
    LOG_ERROR(">>crop-- stu is null");
    return -1;
  }
  if (id < 0 || id >= 255) {
    LOG_ERROR(">>crop-- stu is null or cropId = %d", id);
    return -1;
  }
  auto it = p_IPCCropHead.begin();
  for (; it != p_IPCCropHead.end(); ++it)
    if ((*it)->cropId == id) break;
  if (it == p_IPCCropHead.end()) {
    LOG_ERROR(">>crop-- crop_id:%d isn`t exist", id);
    return -1;
  }
  if (sourceType == kIPCSourceStream) return -1;
  const int sourceId = sourceType == kIPCSourceMontage && p_source ? p_source->templateId : 0;
  if (screens) screens->SetAllScreenLayerSrcTypeToIDLE(sourceType, sourceId, id);
  remove((*it)->path.c_str());
  p_IPCCropHead.erase(it);
  return 0;
}

void BUSL_IPCCropListManage_t::ClearSourceCropList() {
  LOG_DEBUG(">>crop--  delete Directory filename:%s", path.c_str());
  BUSL_IPCRemoveTree(path);
  p_IPCCropHead.clear();
}

BUSL_IPCCropManage_t* BUSL_IPCCropListManage_t::SearchCropSourceById(int id) {
  for (auto& c : p_IPCCropHead)
    if (c->cropId == id) return c.get();
  return nullptr;
}
