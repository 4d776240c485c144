// What a screen needs of its layer sets (ScenePlay0/, ScenePlay1/): a set is made by the
// scene module's factory on a folder and loaded with a layer status. The scene record itself
// (BUSL_ScenePlayManage) is the scene module's; it derives from BUSL_SceneSet.
#pragma once

#include <functional>
#include <memory>
#include <string>

class BUSL_ScreenManage;

enum _en_Layer_Status_t { LAYER_IDLE = 0, LAYER_IN_PGM = 1, LAYER_IN_PVW = 2 };

class BUSL_SceneSet {
 public:
  virtual ~BUSL_SceneSet() = default;
  // Loads and applies the folder's layers with that status; 1 = not enough scalers.
  virtual int Load(_en_Layer_Status_t status) = 0;
};

// Makes the layer set `index` (0 or 1) of a screen on folder (ends with '/'); null when the set
// cannot be made. Runs under the screen's write lock or before the screen is shared.
using BUSL_SceneSetFactory = std::function<std::unique_ptr<BUSL_SceneSet>(
    BUSL_ScreenManage* screen, const std::string& folder, int index)>;
