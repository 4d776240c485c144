// Scene play record: one layer set kept in one folder (a screen's PGM, PVW or non-time set,
// or a preset's set) with its 256-entry z-order list and the scaler-use matrices a take
// compares; and the small interface a set needs of the screen that owns it.
//
// Ownership: the set owns its layers (each list node disposes its layer).
// Locks: none of its own; every caller holds the father screen's write lock. The layer list's
// mutex is held for each list operation and for a whole walk, so a walk never calls an
// operation of the layer list itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_SceneSet.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_ZList.h"

// One output interface of a screen as the split sees it.
struct BUSL_SplitIntf {
  int outputId = 255;
  int x = 0, y = 0;
  int width = 0, height = 0;
  int cropx = 0, cropy = 0;
};

// What the layer sets and the split need of their screen. The screen record implements it;
// tests give a fixture screen.
class BUSL_SceneScreen {
 public:
  virtual ~BUSL_SceneScreen() = default;
  virtual int ScreenId() const = 0;
  virtual bool NonTime() const = 0;         // en_non_time != 0
  virtual int PlayPGMIndex() const = 0;     // which of the two scene records is PGM
  virtual int Width() const = 0;            // canvas size
  virtual int Height() const = 0;
  // Calls fn for every output interface in list order until fn returns false.
  virtual void ForeachInterface(const std::function<bool(const BUSL_SplitIntf&)>& fn) const = 0;
  // The split of one layer (the screen's CalcPara slot).
  virtual int CalcPara(BUSL_LayerManage* layer, uint8_t flag, uint8_t process_flag,
                       int layer_status) = 0;
  // Masks (1) or unmasks (0) the screen's outputs during a source change.
  virtual void SetScreenWorkModeMask(int mode) = 0;
  virtual BUSL_LayerChassis& Chassis() = 0;
};

struct UsedScalerMatrix_t {
  uint8_t matrix[BUSL_OUTPUT_CARDS][16];
};

struct ZorderList_t {
  uint8_t zorder;
  uint8_t layerid;  // 255 = free
  ZorderList_t* pnext;
  ZorderList_t* pprev;
};

constexpr int kZorderEntries = 256;
constexpr uint8_t kZorderFree = 255;

struct ZorderMgmt_t {
  ZorderList_t ZorderList[kZorderEntries];
  uint8_t ZorderMax;
  uint8_t ZorderMin;
  uint8_t ZorderVldNum;
};

class BUSL_ScenePlayManage : public BUSL_SceneSet {
 public:
  BUSL_ScenePlayManage() = default;
  ~BUSL_ScenePlayManage() override;
  BUSL_ScenePlayManage(const BUSL_ScenePlayManage&) = delete;
  BUSL_ScenePlayManage& operator=(const BUSL_ScenePlayManage&) = delete;

  std::string path;  // ends with "/"
  ZListPtr p_LayerHead;
  ZorderMgmt_t ZorderMgmt{};
  UsedScalerMatrix_t old_scene{}, new_scene{}, cmp_result{};
  BUSL_SceneScreen* pFatherScreen = nullptr;
  int SceneIndex = 255;

  void Init(const std::string& folder, BUSL_SceneScreen* screen, int index);
  // Loads every layer<id>.json of the folder onto the cards; 1 when a layer failed (or ran
  // short of scalers), else the result of the last layer load.
  int Load(_en_Layer_Status_t layer_status) override;
  int LoadScene(_en_Layer_Status_t layer_status);
  // Reads the layer files without touching the cards.
  int SceneLoadNonTime();
  int SaveNonTimeLayer();
  void Dispose();

  // Creates a layer from a JSON object with "general"; the layer or null when refused.
  BUSL_LayerManage* AddLayer(const MIO_JSON* json, uint32_t* id);
  // 1 when found and removed (the caller released its scalers before), 0 when not found.
  int RemoveLayer(int layerId);
  BUSL_LayerManage* SearchLayer(int id);
  BUSL_LayerManage* ForEachLayer(int index);
  ZNodeClass* AddLayerNode(std::unique_ptr<BUSL_LayerManage> layer);
  int ClearAllLayers();

  // Z-order list: every layer of the set is held in exactly one entry.
  void ZorderListInit();
  int GetLayerZorder(int layerId);
  int SetLayerZorder(int layerId, int zorder);
  int AdjLayerZorder(BUSL_LayerManage* layer, int action);
  int DelLayerZorder(BUSL_LayerManage* layer);
  int UpdateZorderList();
  void LoadZorderList(BUSL_LayerManage* layer);

  // Scene-wide passes.
  int SetSceneAllLayersBlender();
  int SetSceneAllLayersScaler(uint8_t flag);
  int SetSceneAllLayersStaticFrame(bool enable);
  int RecoversSceneAllLayersStaticFrame();
  int GetSceneUsedScalerList(int flag);
  int GetSceneUsedScalerCmpResult();
  int SetSceneAllLayersNotUsedScaler();

  // The screen view this set made for its screen record (BUSL_LayerSceneFactory), if any.
  std::unique_ptr<BUSL_SceneScreen> ownedScreen;

 private:
  int LoadAll(int layer_status, bool scene);
  void ForeachLayer(const std::function<void(BUSL_LayerManage*)>& fn);
  void ApplyZorder(BUSL_LayerManage* layer, int zorder);
  int CountLayers() const;
};

std::unique_ptr<BUSL_ScenePlayManage> BUSL_CreateScenePlayManageStruct();

// The screen record as its layer sets see it: id, canvas, interfaces, PGM bank and a chassis
// over the screen's card access. Reads the record under the caller's screen lock.
std::unique_ptr<BUSL_SceneScreen> BUSL_CreateScreenSceneView(BUSL_ScreenManage* screen);
// Makes a screen's PGM/PVW sets as layer sets of this module (the screen list hands it to
// every screen it creates).
BUSL_SceneSetFactory BUSL_LayerSceneFactory();
// The layer set behind a screen's scene slot, or null.
BUSL_ScenePlayManage* BUSL_LayerSetOf(BUSL_SceneSet* set);

// The set a screen's layer commands address: its PGM set, in non-time mode the set of the
// screen's non-time preset; null when the screen has none. Caller holds the screen's lock.
BUSL_ScenePlayManage* BUSL_ScreenLayerSet(BUSL_ScreenManage* screen);
// The screen operations behind layer create and delete; each takes the screen's write lock
// itself (the caller holds the screen list's read lock). AddLayer: the new layer or null when
// refused. RemoveLayer: the layer's scalers are zeroed and freed, the cards latched, the layer
// and its file removed; 1, or 0 when there is no such layer.
BUSL_LayerManage* BUSL_ScreenAddLayer(BUSL_ScreenManage* screen, const MIO_JSON* json, uint32_t* id);
int BUSL_ScreenRemoveLayer(BUSL_ScreenManage* screen, int layerId, int layer_status);

// Layer-list callbacks releasing a layer's scalers (zeroed / kept configured).
int ForeachReleaseSceneScalers(ZListClass*, ZNodeClass* node, int, void*, void*);
int ForeachReleaseSceneScalers2(ZListClass*, ZNodeClass* node, int, void*, void*);
