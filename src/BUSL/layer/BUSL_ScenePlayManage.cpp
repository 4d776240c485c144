// Scene play record: a layer set, its z-order list and the scene-wide layer passes.
#include "BUSL/layer/BUSL_ScenePlayManage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

// Keeps a set of layers in step across its layer<id>.json files, the list of layer records, the
// z-order table and the scalers on the output cards. Adding a layer reserves its id and z-order
// before the record is created; removing one closes the z-order gap before the record is deleted.
// A load reads the files in id order, retries the layers held back, and then either settles the
// set directly or compares the scalers used before and after to write only what differs in role.
// The screen functions at the end pick the set in use and change it under the screen's write lock.
constexpr uint32_t kSceneCrossSettleUs = 70000;

// Layer id of a file name "layer<digits>.json" (0..254), or -1.
int LayerIdOfName(const std::string& name) {
  // The shortest valid name, "layer7.json", has 11 characters: 5 before the digits and 5 after,
  // hence size - 10 digits below.
  if (name.size() < 11 || name.compare(0, 5, "layer") != 0 ||
      name.compare(name.size() - 5, 5, ".json") != 0)
    return -1;
  const std::string digits = name.substr(5, name.size() - 10);
  // Three digits at most, so std::stoi cannot overflow or throw.
  if (digits.empty() || digits.size() > 3) return -1;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return -1;
  // "layer007.json" is refused because files are addressed by a name rebuilt from the id, which
  // would be "layer7.json".
  if (digits.size() > 1 && digits[0] == '0') return -1;
  const int id = std::stoi(digits);
  return id <= kLayerMaxId ? id : -1;
}

std::vector<int> LayerFilesOf(const std::string& folder) {
  std::vector<int> ids;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const int id = LayerIdOfName(name);
    if (id >= 0) ids.push_back(id);
  }
  // Directory order is unspecified. Ascending ids make loading repeatable: lower ids ask for
  // scalers first and win when two files claim one z-order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

BUSL_LayerManage* LayerOf(ZNodeClass* node) { return ZNodeContent<BUSL_LayerManage>(node); }

}  // namespace

std::unique_ptr<BUSL_ScenePlayManage> BUSL_CreateScenePlayManageStruct() {
  return std::make_unique<BUSL_ScenePlayManage>();
}

// The destructor body runs before the members are destroyed, so the layers go while ownedScreen,
// which they can reach through this set, still exists.
BUSL_ScenePlayManage::~BUSL_ScenePlayManage() { Dispose(); }

// screen may be null; the passes then use the chassis for sets without a screen. It is kept as a
// plain pointer and must outlive the set's layers.
void BUSL_ScenePlayManage::Init(const std::string& folder, BUSL_SceneScreen* screen, int index) {
  path = folder;
  // File names are built by plain appending (path + "layer" + id), so the folder must end in a
  // slash.
  if (!path.empty() && path.back() != '/') path += '/';
  p_LayerHead = ZListClassCreateSimple();
  pFatherScreen = screen;
  SceneIndex = index;
  ZorderListInit();
}

// Resetting the list makes a second call do nothing; the operations on layers test for the missing
// list.
void BUSL_ScenePlayManage::Dispose() {
  if (p_LayerHead) {
    p_LayerHead->Dispose();
    p_LayerHead.reset();
  }
}

int BUSL_ScenePlayManage::CountLayers() const { return p_LayerHead ? p_LayerHead->count.load() : 0; }

// The node takes ownership of the layer. Callers that still need the layer fetch the raw pointer
// before moving it in here.
ZNodeClass* BUSL_ScenePlayManage::AddLayerNode(std::unique_ptr<BUSL_LayerManage> layer) {
  return p_LayerHead->AppendNode(ZNodeClassCreateOwned(std::move(layer)));
}

BUSL_LayerManage* BUSL_ScenePlayManage::SearchLayer(int id) {
  if (!p_LayerHead) return nullptr;
  ZNodeClass* n = p_LayerHead->ForeachSearchID(
      [](ZNodeClass* node, int want) {
        const BUSL_LayerManage* l = LayerOf(node);
        return l && l->LayerID == want ? 1 : 0;
      },
      id);
  return LayerOf(n);
}

BUSL_LayerManage* BUSL_ScenePlayManage::ForEachLayer(int index) {
  return p_LayerHead ? LayerOf(p_LayerHead->SearchNode(index)) : nullptr;
}

void BUSL_ScenePlayManage::ForeachLayer(const std::function<void(BUSL_LayerManage*)>& fn) {
  if (!p_LayerHead) return;
  p_LayerHead->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* node, int, void*, void*) {
    BUSL_LayerManage* l = LayerOf(node);
    if (!l) {
      LOG_ERROR("Error Not Scene LayerNode!");
      return 0;
    }
    fn(l);
    return 1;
  });
}

// ---- Z-order list --------------------------------------------------------------------------
//
// Entry i holds the layer whose z-order is i. Every layer of the set sits in exactly one
// entry: removing a layer frees its entry and closes the gap, moves work over the layers
// present, and every layer whose z-order changes is told so (card and file).

void BUSL_ScenePlayManage::ZorderListInit() {
  ZorderMgmt_t& z = ZorderMgmt;
  for (int i = 0; i < kZorderEntries; ++i) {
    z.ZorderList[i].layerid = kZorderFree;
    z.ZorderList[i].zorder = static_cast<uint8_t>(i);
    // The end entries link to themselves instead of null. Later changes move layer ids between
    // entries and leave these links alone.
    z.ZorderList[i].pnext = &z.ZorderList[i == kZorderEntries - 1 ? i : i + 1];
    z.ZorderList[i].pprev = &z.ZorderList[i == 0 ? 0 : i - 1];
  }
  z.ZorderMax = z.ZorderMin = z.ZorderVldNum = 0;
}

namespace {

// Rebuilds the summary from the table, so it has to follow each change of an entry. Entries 0, 2
// and 5 occupied give max 5, min 0, valid 3. An empty table and one with only entry 0 both give
// max 0 and min 0; only ZorderVldNum tells them apart.
void RecountZorder(ZorderMgmt_t& z) {
  int max = 0, min = -1, valid = 0;
  for (int i = 0; i < kZorderEntries; ++i) {
    if (z.ZorderList[i].layerid == kZorderFree) continue;
    ++valid;
    max = i;
    if (min < 0) min = i;
  }
  z.ZorderMax = static_cast<uint8_t>(max);
  z.ZorderMin = static_cast<uint8_t>(min < 0 ? 0 : min);
  z.ZorderVldNum = static_cast<uint8_t>(std::min(valid, 255));
}

// Occupied entries in ascending z-order.
std::vector<int> Occupied(const ZorderMgmt_t& z) {
  std::vector<int> pos;
  for (int i = 0; i < kZorderEntries; ++i)
    if (z.ZorderList[i].layerid != kZorderFree) pos.push_back(i);
  return pos;
}

// Only the layer id is cleared. The summary is stale until RecountZorder runs.
void FreeEntriesOf(ZorderMgmt_t& z, int layerId) {
  for (auto& e : z.ZorderList)
    if (e.layerid == layerId) e.layerid = kZorderFree;
}

}  // namespace

// Claims an entry rather than looking one up: the layer gets the lowest free z-order, which fills
// gaps before it goes on top. With 0, 1 and 3 occupied it returns 2. The layer must not hold an
// entry yet, since an older one is not freed here.
int BUSL_ScenePlayManage::GetLayerZorder(int layerId) {
  for (int i = 0; i < kZorderEntries; ++i) {
    if (ZorderMgmt.ZorderList[i].layerid != kZorderFree) continue;
    ZorderMgmt.ZorderList[i].layerid = static_cast<uint8_t>(layerId);
    ZorderMgmt.ZorderList[i].zorder = static_cast<uint8_t>(i);
    RecountZorder(ZorderMgmt);
    return i;
  }
  LOG_ERROR("Get layer zorder error!\n");
  return -1;
}

// Changes the table only; the layer itself learns its z-order through ApplyZorder or its JSON.
int BUSL_ScenePlayManage::SetLayerZorder(int layerId, int zorder) {
  if (zorder < 0 || zorder >= kZorderEntries || layerId < 0 || layerId > kLayerMaxId) return -1;
  ZorderList_t& e = ZorderMgmt.ZorderList[zorder];
  // Tested before the layer's old entry is freed, so a refusal leaves the table unchanged.
  if (e.layerid != kZorderFree && e.layerid != layerId) return -1;  // held by another layer
  FreeEntriesOf(ZorderMgmt, layerId);
  e.layerid = static_cast<uint8_t>(layerId);
  e.zorder = static_cast<uint8_t>(zorder);
  RecountZorder(ZorderMgmt);
  return 0;
}

// Enters a layer under the z-order its record already carries. The layer's own entry is freed
// first, so calling this again for a listed layer does not make it collide with itself.
void BUSL_ScenePlayManage::LoadZorderList(BUSL_LayerManage* layer) {
  if (!layer) return;
  FreeEntriesOf(ZorderMgmt, layer->LayerID);
  int z = layer->LayerAttr.zorder;
  if (ZorderMgmt.ZorderList[z].layerid != kZorderFree) {
    // Two files claim one z-order: the later one takes the lowest free entry.
    z = -1;
    for (int i = 0; i < kZorderEntries && z < 0; ++i)
      if (ZorderMgmt.ZorderList[i].layerid == kZorderFree) z = i;
    if (z < 0) return;
    // The replacement goes into the decoded attribute only; neither the file nor a card is written
    // here.
    layer->LayerAttr.zorder = static_cast<uint8_t>(z);
  }
  ZorderMgmt.ZorderList[z].layerid = static_cast<uint8_t>(layer->LayerID);
  RecountZorder(ZorderMgmt);
}

// Layers of a non-time screen are on no card, so they take the path that leaves the cards out.
void BUSL_ScenePlayManage::ApplyZorder(BUSL_LayerManage* layer, int zorder) {
  if (pFatherScreen && pFatherScreen->NonTime())
    layer->SetNonTImeLayerZorder(static_cast<uint8_t>(zorder));
  else
    layer->SetLayerZorder(static_cast<uint8_t>(zorder));
}

// Actions: 1 one step up, 2 one step down, 3 to the top, 4 to the bottom. The occupied positions
// stay fixed and only the ids move over them, so gaps are kept. With layers 7, 3, 9 at z-orders 0,
// 2, 5, action 3 on layer 7 gives 3, 9, 7: layer 3 goes to 0, layer 9 to 2 and layer 7 to 5. An
// unknown action or a layer without an entry returns 0 and changes nothing.
int BUSL_ScenePlayManage::AdjLayerZorder(BUSL_LayerManage* layer, int action) {
  if (!layer) {
    LOG_ERROR("stu or player is null\n");
    return -1;
  }
  if (action < 1 || action > 4) return 0;
  std::vector<int> pos = Occupied(ZorderMgmt);
  const auto at = std::find_if(pos.begin(), pos.end(), [&](int p) {
    return ZorderMgmt.ZorderList[p].layerid == layer->LayerID;
  });
  if (at == pos.end()) return 0;
  const size_t k = static_cast<size_t>(at - pos.begin());
  const size_t last = pos.size() - 1;
  std::vector<int> ids(pos.size());
  for (size_t i = 0; i < pos.size(); ++i) ids[i] = ZorderMgmt.ZorderList[pos[i]].layerid;

  // The bounds on k make moving the top layer up, or the bottom one down, a step without effect.
  if (action == 1 && k < last) std::swap(ids[k], ids[k + 1]);
  if (action == 2 && k > 0) std::swap(ids[k], ids[k - 1]);
  if (action == 3 && k < last) std::rotate(ids.begin() + static_cast<long>(k),
                                           ids.begin() + static_cast<long>(k) + 1, ids.end());
  if (action == 4 && k > 0) std::rotate(ids.begin(), ids.begin() + static_cast<long>(k),
                                        ids.begin() + static_cast<long>(k) + 1);
  for (size_t i = 0; i < pos.size(); ++i) {
    ZorderMgmt.ZorderList[pos[i]].layerid = static_cast<uint8_t>(ids[i]);
    BUSL_LayerManage* l = SearchLayer(ids[i]);
    // Layers that keep their z-order are not told again, which spares their writes.
    if (l && l->LayerAttr.zorder != pos[i]) ApplyZorder(l, pos[i]);
  }
  RecountZorder(ZorderMgmt);
  return 0;
}

// Frees the layer's entry and shifts everything above it down by one. With layers 7, 3, 9 at 0, 1,
// 2, removing 3 puts 9 at 1 and frees entry 2. The layer must still be readable, because its id is
// what finds the entry. Returns -1 when a shifted id has no layer in the list; the remaining ones
// are still updated.
int BUSL_ScenePlayManage::DelLayerZorder(BUSL_LayerManage* layer) {
  if (!layer) {
    LOG_ERROR("stu or player is null\n");
    return -1;
  }
  std::vector<int> pos = Occupied(ZorderMgmt);
  const auto at = std::find_if(pos.begin(), pos.end(), [&](int p) {
    return ZorderMgmt.ZorderList[p].layerid == layer->LayerID;
  });
  if (at == pos.end()) return 0;
  const int cur = *at;
  if (cur == ZorderMgmt.ZorderMax) {
    LOG_INFO("Top layer doesn't need adjust, zorder cur[%d] max[%d] vld[%d]", cur,
             ZorderMgmt.ZorderMax, ZorderMgmt.ZorderVldNum);
    ZorderMgmt.ZorderList[cur].layerid = kZorderFree;
    RecountZorder(ZorderMgmt);
    return 0;
  }
  // Entries above the removed one move down one step each.
  const int max = ZorderMgmt.ZorderMax;
  // The old maximum is kept in max because RecountZorder lowers ZorderMax before the second loop,
  // which must cover the same range.
  for (int i = cur; i < max; ++i)
    ZorderMgmt.ZorderList[i].layerid = ZorderMgmt.ZorderList[i + 1].layerid;
  ZorderMgmt.ZorderList[max].layerid = kZorderFree;
  RecountZorder(ZorderMgmt);
  LOG_INFO("Layer zorder changed, zorder cur[%d] max[%d] vld[%d]", cur, ZorderMgmt.ZorderMax,
           ZorderMgmt.ZorderVldNum);
  int result = 0;
  for (int i = cur; i < max; ++i) {
    const uint8_t id = ZorderMgmt.ZorderList[i].layerid;
    // Gaps above the removed layer move down with the rest and need no update.
    if (id == kZorderFree) continue;
    BUSL_LayerManage* l = SearchLayer(id);
    if (!l) {
      LOG_ERROR("pnext_layer is null");
      result = -1;
      continue;
    }
    if (l->LayerAttr.zorder != i) ApplyZorder(l, i);
  }
  return result;
}

// Packs the z-orders from 0 without gaps, keeping their order: entries 1, 4 and 6 become 0, 1 and
// 2. Ids without a layer in the list drop out.
int BUSL_ScenePlayManage::UpdateZorderList() {
  std::vector<int> ids;
  // The ids are collected first because ZorderListInit empties the table they are read from.
  for (int p : Occupied(ZorderMgmt)) ids.push_back(ZorderMgmt.ZorderList[p].layerid);
  ZorderListInit();
  int k = 0;
  for (int id : ids) {
    BUSL_LayerManage* l = SearchLayer(id);
    if (!l) continue;
    SetLayerZorder(id, k);
    // Applied even when the number did not change, so that a z-order altered during loading also
    // reaches the layer through this call.
    ApplyZorder(l, k);
    ++k;
  }
  return 0;
}

// ---- Layers --------------------------------------------------------------------------------

BUSL_LayerManage* BUSL_ScenePlayManage::AddLayer(const MIO_JSON* json, uint32_t* outId) {
  if (!json || !p_LayerHead) return nullptr;
  const MIO_JSON* general = MIO_JSON_GetObjectItem(json, "general");
  if (!general) return nullptr;
  int32_t id = -1, zorder = -1;
  // layerId is required, with -1 asking for the lowest free id. A missing zorder is treated like
  // -1 and takes the lowest free entry.
  if (!MIO_JSON_TryGetObjectItemInt(general, "layerId", id)) return nullptr;
  if (MIO_JSON_HasKey(general, "zorder") && !MIO_JSON_TryGetObjectItemInt(general, "zorder", zorder))
    return nullptr;
  std::error_code ec;
  if (id == -1) {
    // An id counts as free only without a file and without a listed layer: a layer whose load
    // failed still has its file, which a new layer must not overwrite.
    for (int n = 0; n <= kLayerMaxId && id < 0; ++n)
      if (!fs::exists(path + "layer" + std::to_string(n) + ".json", ec) && !SearchLayer(n)) id = n;
    if (id < 0) return nullptr;
  } else if (id < 0 || id > kLayerMaxId ||
             fs::exists(path + "layer" + std::to_string(id) + ".json", ec) || SearchLayer(id)) {
    return nullptr;
  }
  if (zorder < -1 || zorder >= kZorderEntries) return nullptr;
  if (zorder == -1) {
    // Reserved before the layer exists because the JSON handed to it must already carry the final
    // z-order. Failures after this point have to give the entry back.
    zorder = GetLayerZorder(id);
    if (zorder < 0) {
      LOG_ERROR("Get layer zorder error\n");
      return nullptr;
    }
  } else if (SetLayerZorder(id, zorder) != 0) {
    return nullptr;
  }

  // The caller's JSON is const, so the resolved id and z-order are written into a copy.
  MIO_JSONPtr copy(MIO_JSON_Copy(json));
  MIO_JSON* g = MIO_JSON_GetObjectItem(copy.get(), "general");
  // The keys were found in any case ("zOrder" too): replace them the same way, so that the
  // given value never stays behind (nor the new item goes astray); they take our spelling.
  cJSON_ReplaceItemInObject(g, "layerId", MIO_JSON_CreateNumber(id));
  if (!MIO_JSON_HasKey(g, "zorder")) MIO_JSON_AddItemToObject(g, "zorder", MIO_JSON_CreateNumber(zorder));
  else cJSON_ReplaceItemInObject(g, "zorder", MIO_JSON_CreateNumber(zorder));

  auto layer = BUSL_CreateLayerManageStruct();
  layer->Init(path, this);
  if (pFatherScreen && pFatherScreen->NonTime()) {
    LOG_DEBUG("----NONTIME add layerID =%d\n", id);
    layer->setNonTimeLayer(copy.get(), id);
  } else if (layer->CreateNewLayer(copy.get(), id) < 0) {
    // A refused layer gives its z-order back.
    FreeEntriesOf(ZorderMgmt, id);
    RecountZorder(ZorderMgmt);
    return nullptr;
  }
  if (outId) *outId = static_cast<uint32_t>(id);
  // The layer joins the list only after it was created, so a refused one never shows up in a
  // search. The raw pointer stays valid while the node lives.
  BUSL_LayerManage* raw = layer.get();
  AddLayerNode(std::move(layer));
  return raw;
}

// Returns 1 when a layer was removed, 0 when there was none. Clearing its scalers on the cards
// comes before this call, as BUSL_ScreenRemoveLayer does.
int BUSL_ScenePlayManage::RemoveLayer(int layerId) {
  if (!p_LayerHead) return 0;
  ZNodeClass* node = p_LayerHead->ForeachSearchID(
      [](ZNodeClass* n, int want) {
        const BUSL_LayerManage* l = LayerOf(n);
        return l && l->LayerID == want ? 1 : 0;
      },
      layerId);
  if (!node) return 0;
  // Must precede DeleteNode, which ends the layer whose id is needed here.
  DelLayerZorder(LayerOf(node));
  p_LayerHead->DeleteNode(node);
  std::error_code ec;
  fs::remove(path + "layer" + std::to_string(layerId) + ".json", ec);
  return 1;
}

int BUSL_ScenePlayManage::ClearAllLayers() {
  if (!p_LayerHead) return -1;
  // Scalers are given back while the layers that list them still exist; Clear drops those records.
  p_LayerHead->Foreach(nullptr, nullptr, ForeachReleaseSceneScalers);
  p_LayerHead->Clear();
  ZorderListInit();
  std::error_code ec;
  // Removing the whole folder also takes files that belong to no listed layer. It is created again
  // at once because new layers are saved into it.
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  return 0;
}

// Shared body of both loads. With scene false each layer is placed as it is read and the z-orders
// are packed afterwards; with scene true the block writes are driven by a comparison with the
// previous scene. Returns 1 when a layer failed, otherwise the result of the last layer listed in
// the first loop.
int BUSL_ScenePlayManage::LoadAll(int layer_status, bool scene) {
  if (!p_LayerHead) return -1;
  BUSL_LayerChassis& c = pFatherScreen ? pFatherScreen->Chassis() : BUSL_NoScreenLayerChassis();
  int result = 0;
  bool failed = false, crossChanged = false;
  std::vector<std::unique_ptr<BUSL_LayerManage>> heldBack;
  for (int id : LayerFilesOf(path)) {
    auto layer = BUSL_CreateLayerManageStruct();
    layer->Init(path, this);
    const int r = scene ? layer->LoadScene(id, layer_status) : layer->Load(id, layer_status);
    if (r == -2) {
      // Kept alive outside the list and tried again once the other files have been handled.
      heldBack.push_back(std::move(layer));
      continue;
    }
    // In a plain load such a layer is dropped from memory here, while its file stays on disk. A
    // scene load lists it anyway, except for the unreadable file below.
    if (!scene && (r == 1 || r == -5 || r == -1)) {
      failed = true;
      continue;
    }
    // A file that cannot be read leaves a record without an id; listed, it would pass for
    // layer 0 and take that layer's z-order entry.
    if (scene && r == -1) {
      LOG_ERROR("layer file %slayer%d.json unreadable, left out of the scene", path.c_str(), id);
      continue;
    }
    if (scene) LOG_INFO("DAT_LoadAllLayer filename=%slayer%d.json", path.c_str(), id);
    // Remembered for the whole set, so that one delay covers all layers instead of one delay for
    // each.
    if (r == kCalcCrossChanged) crossChanged = true;
    if (r == kCalcNoScaler) failed = true;
    result = r;
    BUSL_LayerManage* raw = layer.get();
    AddLayerNode(std::move(layer));
    LoadZorderList(raw);
  }
  for (auto& layer : heldBack) {
    // The file was already read on the first try, so only the placing is repeated. There is no
    // third try: any result but success drops the layer and marks the load as failed.
    const int r = layer->func_SetLayerParam(0, 0, layer_status);
    if (r == 0 || r == kCalcCrossChanged) {
      LOG_INFO(scene ? "QRVK Test_4k new sucess" : "Test_4k new sucess");
      if (r == kCalcCrossChanged) crossChanged = true;
      BUSL_LayerManage* raw = layer.get();
      AddLayerNode(std::move(layer));
      LoadZorderList(raw);
    } else {
      if (scene) LOG_ERROR("QRVK Test_4k new failed ack is %d", r);
      else LOG_ERROR("Test_4k new failed");
      failed = true;
    }
  }
  if (!scene) {
    c.FpgaGlobalUpdate();
    if (crossChanged) {
      LOG_INFO("cp chanage, delay(70ms)");
      // The wait (70000 us = 70 ms) lies between the global update and the blend enables, so
      // layers are blended in only after the switch had its time.
      c.Sleep(kSceneCrossSettleUs);
    }
    UpdateZorderList();
    SetSceneAllLayersBlender();
    c.FpgaGlobalUpdate();
    RecoversSceneAllLayersStaticFrame();
    c.FpgaGlobalUpdate();
  } else {
    // Records the scalers in use now. old_scene is not filled here: it has to come from a call
    // with flag 0 made before the new layers took their scalers.
    GetSceneUsedScalerList(1);
    GetSceneUsedScalerCmpResult();
    // Flag 1 handles scalers only the new scene uses, flag 0 those both scenes use. Both depend on
    // the comparison just made.
    SetSceneAllLayersScaler(1);
    SetSceneAllLayersScaler(0);
    c.FpgaGlobalUpdate();
    if (crossChanged) {
      LOG_INFO("cp chanage, delay(70ms)");
      c.Sleep(kSceneCrossSettleUs);
    }
    SetSceneAllLayersBlender();
    // Everything is unfrozen first and only layers with a saved freeze are frozen again at the
    // end, so a freeze from the switch does not stick.
    SetSceneAllLayersStaticFrame(false);
    // Scalers only the old scene used are cleared after the new layers have been written and
    // blended.
    SetSceneAllLayersNotUsedScaler();
    c.FpgaGlobalUpdate();
    RecoversSceneAllLayersStaticFrame();
  }
  return failed ? 1 : result;
}

int BUSL_ScenePlayManage::Load(_en_Layer_Status_t layer_status) {
  return LoadAll(layer_status, false);
}
int BUSL_ScenePlayManage::LoadScene(_en_Layer_Status_t layer_status) {
  return LoadAll(layer_status, true);
}

// Builds records and the z-order table from the files without placing anything. Unreadable files
// are skipped and do not affect the result.
int BUSL_ScenePlayManage::SceneLoadNonTime() {
  if (!p_LayerHead) return -1;
  for (int id : LayerFilesOf(path)) {
    auto layer = BUSL_CreateLayerManageStruct();
    layer->Init(path, this);
    if (layer->LoadNonTime(id) != 0) continue;
    BUSL_LayerManage* raw = layer.get();
    AddLayerNode(std::move(layer));
    LoadZorderList(raw);
  }
  return 0;
}

int BUSL_ScenePlayManage::SaveNonTimeLayer() {
  if (!p_LayerHead) return -1;
  std::error_code ec;
  // The folder is emptied first so that files of layers no longer in the list disappear; the list
  // in memory is the source of what is written back.
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  const int count = CountLayers();
  for (int i = 0; i < count; ++i) {
    BUSL_LayerManage* l = ForEachLayer(i);
    if (!l) return -1;
    l->Save();
    // Enters the layer again under its own z-order; LoadZorderList frees its former entry first.
    LoadZorderList(l);
  }
  return 0;
}

// ---- Scene-wide passes ---------------------------------------------------------------------

int BUSL_ScenePlayManage::SetSceneAllLayersBlender() {
  if (!p_LayerHead) return -1;
  ForeachLayer([](BUSL_LayerManage* l) { l->FuncSetLayerUsedBlender(); });
  return 0;
}

// For a scene change only: cmp_result must be up to date, as the flag selects scalers by it.
int BUSL_ScenePlayManage::SetSceneAllLayersScaler(uint8_t flag) {
  if (!p_LayerHead) return -1;
  ForeachLayer([flag](BUSL_LayerManage* l) { l->FuncSetLayerUsedScaler(flag); });
  return 0;
}

int BUSL_ScenePlayManage::SetSceneAllLayersStaticFrame(bool enable) {
  if (!p_LayerHead) return -1;
  ForeachLayer([enable](BUSL_LayerManage* l) { l->SetLayerStaticFrame(enable); });
  return 0;
}

// Takes the saved isFreeze of the record as the truth and overwrites the decoded flag with it. A
// layer without a record counts as not frozen. Only frozen layers get a request; the others are
// merely marked.
int BUSL_ScenePlayManage::RecoversSceneAllLayersStaticFrame() {
  if (!p_LayerHead) return -1;
  ForeachLayer([](BUSL_LayerManage* l) {
    if (l->LayerData && l->LayerData->GetObjectInt("general", "isFreeze", 0) != 0) {
      l->LayerAttr.is_freeze = true;
      LOG_DEBUG("recover layerId[%d] freeze param ", l->LayerID);
      l->SetLayerStaticFrame(true);
    } else {
      l->LayerAttr.is_freeze = false;
    }
  });
  (pFatherScreen ? pFatherScreen->Chassis() : BUSL_NoScreenLayerChassis()).FpgaGlobalUpdate();
  return 0;
}

// Flag 0 fills old_scene, any other value new_scene. The matrix is zeroed first, so without a
// screen it is left empty and -1 is returned.
int BUSL_ScenePlayManage::GetSceneUsedScalerList(int flag) {
  UsedScalerMatrix_t& m = flag != 0 ? new_scene : old_scene;
  memset(&m, 0, sizeof m);
  if (!pFatherScreen) return -1;
  BUSL_LayerChassis& c = pFatherScreen->Chassis();
  const int screenId = pFatherScreen->ScreenId();
  for (int card = 0; card < BUSL_OUTPUT_CARDS; ++card) {
    BUSL_ScalerManage* pool = c.ScalerPool(card);
    if (!pool) continue;
    // Locked per card and let go before the next one, so two pools are never held together.
    std::lock_guard<std::mutex> g(pool->mutex);
    for (int s = 0; s < BUSL_SCALERS_PER_CARD; ++s) {
      const ScalerDataStu& d = pool->ScalerData[static_cast<size_t>(s)];
      // Held scalers (SCALER_STA_FPGA) do not count: the card has a block for them, but no layer
      // uses them.
      if (d.IsUsed == SCALER_STA_LAYER && d.ScreenID == screenId) m.matrix[card][s] = 1;
    }
  }
  return 0;
}

// Codes for each scaler: 4 used by both scenes, 3 only by the new one, 2 only by the old one, 0 by
// neither. The later passes select their scalers by these numbers.
int BUSL_ScenePlayManage::GetSceneUsedScalerCmpResult() {
  int oldCount = 0, newCount = 0;
  for (int c = 0; c < BUSL_OUTPUT_CARDS; ++c)
    for (int s = 0; s < 16; ++s) {
      const bool o = old_scene.matrix[c][s] != 0, n = new_scene.matrix[c][s] != 0;
      oldCount += o;
      newCount += n;
      cmp_result.matrix[c][s] = static_cast<uint8_t>(o && n ? 4 : n ? 3 : o ? 2 : 0);
    }
  printf("old_scene: %d, new_scene: %d\n", oldCount, newCount);
  return 0;
}

// Clears the scalers left over from the old scene. Must run after the comparison and, within a
// scene change, after the new layers are on the cards.
int BUSL_ScenePlayManage::SetSceneAllLayersNotUsedScaler() {
  BUSL_LayerChassis& c = pFatherScreen ? pFatherScreen->Chassis() : BUSL_NoScreenLayerChassis();
  for (int card = 0; card < BUSL_OUTPUT_CARDS; ++card)
    for (int s = 0; s < 16; ++s) {
      if (cmp_result.matrix[card][s] != 2) continue;
      // No layer of this set lists the scaler, so a temporary entry supplies the slot and channel
      // the request needs.
      layer_interface_t e{};
      // Output cards sit on every second slot from 20: card 0 is slot 20, card 3 slot 26, card 19
      // slot 58.
      e.out_slot_id = static_cast<uint8_t>(card * 2 + 20);
      e.out_channel = static_cast<uint8_t>(s);
      // An all-zero block also zeroes ScalerEn and the blend enables.
      uint8_t zero[sizeof(ScalerReg_t)] = {};
      pro_subcard_t pro = BUSL_LayerManage::ScalerRequest(c, e, OUTPUTCARD_SCALERCFG, zero, sizeof zero);
      c.WriteOutputCard(&pro);
      // Type 0, because the card no longer holds the old block. The scaler becomes free for any
      // screen instead of staying reserved for this one.
      if (BUSL_ScalerManage* pool = c.ScalerPool(card)) pool->ReleaseScaler(s, 0);
    }
  return 0;
}

// Returns 1 for an empty node too, so the walk goes on and the remaining layers still release
// their scalers.
int ForeachReleaseSceneScalers(ZListClass*, ZNodeClass* node, int, void*, void*) {
  if (BUSL_LayerManage* l = LayerOf(node)) l->ReleaseLayerUsedScaler();
  return 1;
}

// For handing over to another scene: the blocks stay on the cards and the scalers stay preferred
// for the same screen and source.
int ForeachReleaseSceneScalers2(ZListClass*, ZNodeClass* node, int, void*, void*) {
  if (BUSL_LayerManage* l = LayerOf(node)) l->ReleaseLayerUsedScaler2();
  return 1;
}

// ---- The screen record as a layer set's screen ---------------------------------------------

namespace {

// Presents a screen record through the interface a layer set works with. It reads the record at
// each call, so changes of size or mode show at once, while the chassis is obtained once in the
// constructor. The screen is not owned and must outlive the view.
class ScreenSceneView final : public BUSL_SceneScreen {
 public:
  explicit ScreenSceneView(BUSL_ScreenManage* s)
      : screen_(s),
        chassis_(s->peers.layerChassis ? s->peers.layerChassis(s->chassis) : BUSL_CreateLayerChassis(s->chassis)) {}

  int ScreenId() const override { return screen_->screenId; }
  bool NonTime() const override { return screen_->en_non_time != 0; }
  int PlayPGMIndex() const override { return screen_->PlayPGMIndex ? 1 : 0; }
  int Width() const override { return screen_->width; }
  int Height() const override { return screen_->height; }
  // Stops at the first missing interface or as soon as fn returns false.
  void ForeachInterface(const std::function<bool(const BUSL_SplitIntf&)>& fn) const override {
    BUSL_InterfaceListManage* list = screen_->InterfaceListManage.get();
    if (!list) return;
    const int count = list->Count();
    for (int i = 0; i < count; ++i) {
      const BUSL_InterfaceManage* in = list->At(i);
      if (!in) return;
      if (!fn({in->outputId, in->x, in->y, in->width, in->height, in->cropx, in->cropy})) return;
    }
  }
  int CalcPara(BUSL_LayerManage* layer, uint8_t flag, uint8_t pf, int status) override {
    // The leading :: reaches the free function; without it the member of the same name would hide
    // it.
    return ::CalcPara(this, layer, flag, pf, status);
  }
  // Masks the screen's output cards while a layer's source changes, when the device works
  // as a backup pair.
  void SetScreenWorkModeMask(int mode) override { screen_->SetScreenWorkModeMask(static_cast<uint8_t>(mode)); }
  BUSL_LayerChassis& Chassis() override { return *chassis_; }

 private:
  BUSL_ScreenManage* screen_;
  std::unique_ptr<BUSL_LayerChassis> chassis_;
};

}  // namespace

std::unique_ptr<BUSL_SceneScreen> BUSL_CreateScreenSceneView(BUSL_ScreenManage* screen) {
  return screen ? std::make_unique<ScreenSceneView>(screen) : nullptr;
}

// Each set made here owns the view of its screen, so both share one lifetime. The set gets the raw
// pointer of that view in Init.
BUSL_SceneSetFactory BUSL_LayerSceneFactory() {
  return [](BUSL_ScreenManage* screen, const std::string& folder,
            int index) -> std::unique_ptr<BUSL_SceneSet> {
    auto set = BUSL_CreateScenePlayManageStruct();
    set->ownedScreen = BUSL_CreateScreenSceneView(screen);
    std::error_code ec;
    // Created up front because layer files are written straight into this folder; an existing one
    // is left as it is.
    fs::create_directories(folder, ec);
    set->Init(folder, set->ownedScreen.get(), index);
    return set;
  };
}

// Null when the set is of another kind, so callers have to test the result.
BUSL_ScenePlayManage* BUSL_LayerSetOf(BUSL_SceneSet* set) {
  return dynamic_cast<BUSL_ScenePlayManage*>(set);
}

// Finds the set that edits go to: the preset's own set on a non-time screen, otherwise one of the
// two play sets chosen by PlayPGMIndex. May return null. The choice holds only while the caller
// keeps the screen lock.
BUSL_ScenePlayManage* BUSL_ScreenLayerSet(BUSL_ScreenManage* screen) {
  if (!screen) return nullptr;
  if (screen->en_non_time == 1) {
    BUSL_ScenePlayManage* set = screen->p_PresetHead ? screen->p_PresetHead->scenePlayManage.get() : nullptr;
    if (!set) LOG_ERROR(" NonTime presetManage is NULL");
    return set;
  }
  return BUSL_LayerSetOf(screen->ScenePlayManage[screen->PlayPGMIndex ? 1 : 0].get());
}

// The lock covers both choosing the set and adding to it, so the play index cannot change in
// between under that lock. The set owns the returned layer, and it lasts until the layer is
// removed or the set is cleared.
BUSL_LayerManage* BUSL_ScreenAddLayer(BUSL_ScreenManage* screen, const MIO_JSON* json, uint32_t* id) {
  if (!screen) return nullptr;
  screen->PermitWrite();
  BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(screen);
  BUSL_LayerManage* layer = set ? set->AddLayer(json, id) : nullptr;
  screen->PermitRelease();
  return layer;
}

// Returns 1 when the layer was removed, 0 when the screen, set or layer is missing.
int BUSL_ScreenRemoveLayer(BUSL_ScreenManage* screen, int layerId, int /*layer_status*/) {
  if (!screen) return 0;
  screen->PermitWrite();
  int result = 0;
  BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(screen);
  if (BUSL_LayerManage* layer = set ? set->SearchLayer(layerId) : nullptr) {
    // A non-time layer holds no scalers and is on no card.
    if (screen->en_non_time == 1) {
      LOG_DEBUG("----NONTIME remove layerID =%d\n", layerId);
    } else {
      // Scalers and stream are released while the record still lists them, and the update goes out
      // before RemoveLayer deletes the layer that provides the chassis.
      layer->ReleaseLayerUsedScaler();
      layer->ReleaseIPCSource();
      layer->Chassis().FpgaGlobalUpdate();
    }
    result = set->RemoveLayer(layerId);
  }
  screen->PermitRelease();
  return result;
}
