// Crops of a montage template: named rectangles cut from the montage picture that layers can
// show instead of the whole picture, one file each under "<template>/Crop/".
//
// Locks: none of their own; every caller holds the IP source catalogue's lock (write for
// create, update, delete and clear, read for searches).
#pragma once

#include <list>
#include <memory>
#include <string>

#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "MIO/MIO_JSON.h"

class BUSL_IPCScreens;

inline constexpr int kIPCCropMaxId = 254;  // crop ids 0..254 (255 means "no crop")

class BUSL_IPCCropManage_t {
 public:
  std::string path;  // the crop's file
  std::string name;
  IPCTemplateSource_t* p_source = nullptr;
  std::unique_ptr<DAT_DataClass> CropData;
  int cropId = 0;
  size_pos_info_t crop;
  uint32_t crop_h_rate = 0, crop_v_rate = 0, crop_x_rate = 0, crop_y_rate = 0;

  // Reads (or creates from the template defaults) "<directory>/cropSource<id>.json".
  void cropInit(const std::string& directory, int id);
};

class BUSL_IPCCropListManage_t {
 public:
  std::string path;  // the crop directory
  std::list<std::unique_ptr<BUSL_IPCCropManage_t>> p_IPCCropHead;
  IPCTemplateSource_t* p_source = nullptr;
  BUSL_IPCScreens* screens = nullptr;  // may be empty

  void Init(const std::string& dir, IPCTemplateSource_t* tmpl);
  void Load();
  void Dispose();
  // The new crop id; -1 malformed or id taken, -2 no free id, -4 a value refused.
  int AddCropSource(MIO_JSON* json);
  int deleteCropSource(int sourceType, int cropId);
  // 0; -1 missing or unknown crop, -4 a value refused.
  int UpdateCropSource(MIO_JSON* json);
  void ClearSourceCropList();
  BUSL_IPCCropManage_t* SearchCropSourceById(int cropId);
  void CropSourceLayerAdation(BUSL_IPCCropManage_t* crop, int sourceType);

 private:
  void SyncIPCCropData(BUSL_IPCCropManage_t* crop, int sourceType);
};

std::unique_ptr<BUSL_IPCCropListManage_t> BUSL_CreateCropManageStruct();
// Part of value against reference, in 1/100000.
uint32_t CropNum2Rate(double value, double reference);
