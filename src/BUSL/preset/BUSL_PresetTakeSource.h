// The stored presets as the take engine reaches them (BUSL_TakePresetSource over the preset
// list).
#pragma once

#include <memory>

#include "BUSL/screen/BUSL_TakePresetSource.h"

class BUSL_PresetListManage;

// list must outlive the source.
std::unique_ptr<BUSL_TakePresetSource> BUSL_CreatePresetTakeSource(BUSL_PresetListManage* list);
