// The stored presets as the take engine reaches them (BUSL_TakePresetSource over the preset
// list).
#pragma once

#include <functional>
#include <memory>

#include "BUSL/screen/BUSL_TakePresetSource.h"

class BUSL_PresetListManage;

// list: the preset list, asked at every take (the screens start before the presets are loaded:
// until then it answers null and no stored preset is found); what it answers must outlive the
// take.
std::unique_ptr<BUSL_TakePresetSource> BUSL_CreatePresetTakeSource(std::function<BUSL_PresetListManage*()> list);
