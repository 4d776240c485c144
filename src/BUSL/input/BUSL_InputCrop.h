// Input crops: named rectangles of an input picture, kept in pixels and as rates of the input's
// active size so that they follow resolution changes. One file per crop,
// "<input path>crop/crop<id>.json" (template ./node/inputCrop.json).
//
// A crop list belongs to one input and is guarded by that input's locks (see
// BUSL_InputManage.h): changes hold the input's write lock and its leaf mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/input/BUSL_InputTypes.h"
#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "DAT/DAT_DataClass.h"

inline constexpr int kInputCropIdMax = 254;
inline constexpr int kInputCropWhole = 255;  // the whole input, wherever a crop id is optional
inline constexpr int kCropRateOne = 100000;  // rates are parts per 100000 of the active size
inline constexpr char kInputCropTemplate[] = "./node/inputCrop.json";

struct BUSL_InputCropManage {
  std::unique_ptr<DAT_DataClass> CropData;
  char name[33] = {};
  int cropId = kInputCropWhole;
  size_pos_info_t crop{};
  uint32_t crop_h_rate = kCropRateOne, crop_v_rate = kCropRateOne;
  uint32_t crop_x_rate = 0, crop_y_rate = 0;
  hot_backup_t hot_backup;

  // Record on `file` from the crop template; false when the template cannot be read.
  bool Init(const std::string& file);
};

// Rate of `pixels` in `size` (trunc(pixels / size x 100000)) and back
// (min(size, trunc(size x (rate / 100000 + 0.00005)))).
uint32_t CropRate(int64_t pixels, uint32_t size);
uint32_t CropPixels(uint32_t rate, uint32_t size);

class BUSL_InputCropListManage {
 public:
  std::string path;
  std::vector<std::unique_ptr<BUSL_InputCropManage>> p_InputCropHead;  // append order

  // Appends; -1 for a null crop.
  int ListInputCropCreate(std::unique_ptr<BUSL_InputCropManage> crop);
  // Removes the crop and deletes its file: 0, -1 id above 254, -2 unknown.
  int ListInputCropDelete(int cropId);
  // Copies the members of `crop` over the stored crop of the same id: 0, -2 unknown.
  int ListInputCropUpdate(const BUSL_InputCropManage& crop);
  BUSL_InputCropManage* ListInputcropSearch(int cropId) const;
  BUSL_InputCropManage* ListInputcropSearchNode(int position) const;
  // Lowest id 0..254 not in the list, 255 when none is free.
  int ListInputcropGetUnuseId() const;
  static bool ListInputCropAssertID(const BUSL_InputCropManage& crop, int cropId) {
    return crop.cropId == cropId;
  }
  // Drops every crop from memory; with deleteFiles their files go too.
  void Clear(bool deleteFiles);
};
