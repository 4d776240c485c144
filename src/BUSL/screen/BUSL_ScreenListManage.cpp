// Screen list: loading, creation, search and deletion of screens; the layer-cell list.
#include "BUSL/screen/BUSL_ScreenListManage.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "DAT/DAT_ProtocolScreen.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Both paths are relative to the working directory of the process. The functions in this file that
// read or replace kCellFile hold CellMutex from the read to the write, so two requests cannot
// overwrite each other's change.
constexpr const char* kCellFile = "./data/layerCellList.json";
constexpr const char* kCellTemplate = "./node/layerCellList.json";
constexpr int kCellIdMax = 254;
// Ids up to this one cannot be deleted, but update_screens_layer_cell_template may still replace
// them.
constexpr int kCellFixedMax = 7;
// The cell list travels whole in one reply of the screen class; keep the file well inside it.
constexpr size_t kCellFileMaxBytes = 500 * 1024;
constexpr int kMaxOutputsPerRequest = 80;

// The mutex is created on first use and is not recursive. RemoveCell, WriteCells and
// func_check_screens_layer_cell_id therefore leave locking to their callers.
std::mutex& CellMutex() {
  static std::mutex m;
  return m;
}

// Gives -1 both for a missing id and for a stored -1. An update takes that as a request for a new
// id, while a deletion refuses it.
int CellId(const MIO_JSON* cell) {
  int32_t id = -1;
  if (!MIO_JSON_TryGetObjectItemInt(cell, "id", id)) return -1;
  return id;
}

// Returns straight after the deletion, because the array has shrunk and neither n nor i fits it
// any more.
void RemoveCell(MIO_JSON* arr, int id) {
  const int n = MIO_JSON_GetArraySize(arr);
  for (int i = 0; i < n; ++i) {
    if (CellId(MIO_JSON_GetArrayItem(arr, i)) == id) {
      cJSON_DeleteItemFromArray(arr, i);
      return;
    }
  }
}

// The text is printed only to be measured. The limit is 500 * 1024 = 512000 bytes, and a list
// above it is refused before the file is touched, so the stored list stays as it was.
bool WriteCells(const MIO_JSON* root) {
  MIO_JSONText text(MIO_JSON_PrintUnformatted(root));
  if (!text || strlen(text.get()) > kCellFileMaxBytes) {
    LOG_ERROR("layer cell list too large, not written");
    return false;
  }
  return MIO_JSON_ToFile(kCellFile, root) == 1;
}

}  // namespace

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct() {
  return std::make_unique<BUSL_ScreenListManage>();
}

int ScreenAssertID(ZNodeClass* node, int id) {
  const auto* s = ZNodeContent<BUSL_ScreenManage>(node);
  return s && s->screenId == id ? 1 : 0;
}

// Accepts just one spelling per id, so two folders cannot claim the same screen: "Screen0" gives 0
// and "Screen12" gives 12, while "Screen07", "Screen12a", "Screen" and "Screen255" give -1.
int ParseScreenFolderName(const char* name) {
  if (!name || strncmp(name, "Screen", 6) != 0) return -1;
  const char* d = name + 6;
  // strtol would accept leading blanks and a sign, so the first character has to be a digit. A
  // zero may only stand alone.
  if (d[0] < '0' || d[0] > '9' || (d[0] == '0' && d[1] != '\0')) return -1;
  char* end = nullptr;
  const long n = strtol(d, &end, 10);
  if (*end != '\0' || n < 0 || n > kScreenIdMax) return -1;
  return static_cast<int>(n);
}

// Has to run before Load or CreateScreen, which both give up while p_ScreenHead is null. The path
// is joined directly with "Screen<N>", so it must end in a slash.
void BUSL_ScreenListManage::Init(const std::string& dataPath) {
  path = dataPath;
  p_ScreenHead = ZListClassCreateSimple();
  DAT_Protocol_Screen_Init();
}

// The pointer stays owned by the list, so it may be used only as long as the caller's list lock
// keeps the screen from being deleted.
BUSL_ScreenManage* BUSL_ScreenListManage::At(int i) {
  return p_ScreenHead ? ZNodeContent<BUSL_ScreenManage>(p_ScreenHead->SearchNode(i)) : nullptr;
}

void BUSL_ScreenListManage::Load() {
  if (!p_ScreenHead) return;
  // Held until all screens have started, including the pauses inside each Init, so other threads
  // wait at the list lock and do not see a half-loaded list.
  MIO_WriteGuard lock(rwlock_);
  load_screens_layer_celllist();
  ZListClass folders;
  folders.Init();
  MIO_GetDirectories(path.c_str(), &folders);
  for (int i = 0; i < folders.count; ++i) {
    const char* name = ZNodeContent<const char>(folders.SearchNode(i));
    LOG_DEBUG("DAT_LoadAllScreen filename=%s", name ? name : "");
    const int id = ParseScreenFolderName(name);
    if (id < 0) {
      LOG_ERROR("folder %s%s skipped: not a screen folder", path.c_str(), name ? name : "");
      continue;
    }
    auto screen = BUSL_CreateScreenManageStruct();
    // These members must be filled before Init, which already writes to the cards, sleeps for the
    // pauses, builds the programme scene with the factory and hands takeRunner to the take thread.
    screen->chassis = chassis;
    screen->peers = peers;
    screen->pauses = pauses;
    screen->sceneFactory = sceneFactory;
    screen->takeRunner = takeRunner;
    screen->Init(path + name + "/", id);
    p_ScreenHead->AppendNode(ZNodeClassCreateOwned(std::move(screen)));
  }
  LOG_DEBUG("DAT_LoadAllScreen Screen count=[%d]", Count());
}

// Ends the records in memory only. The screen folders stay on disk for the next Load, unlike with
// DeleteAt, which removes them.
void BUSL_ScreenListManage::Dispose() {
  if (p_ScreenHead) p_ScreenHead->Clear();
  p_ScreenHead.reset();
}

BUSL_ScreenManage* BUSL_ScreenListManage::SearchScreen(int id) {
  if (!p_ScreenHead) return nullptr;
  return ZNodeContent<BUSL_ScreenManage>(p_ScreenHead->ForeachSearchID(ScreenAssertID, id));
}

// Stops at the first screen in list order that has the output. index is written only on a hit, so
// callers must test the result before using it.
BUSL_ScreenManage* BUSL_ScreenListManage::ScreenOfOutput(int outputId, int* index) {
  for (int i = 0; i < Count(); ++i) {
    BUSL_ScreenManage* s = At(i);
    if (s && s->InterfaceListManage && s->InterfaceListManage->SearchInterface_OutputId(outputId)) {
      if (index) *index = i;
      return s;
    }
  }
  return nullptr;
}

BUSL_ScreenManage* BUSL_ScreenListManage::SearchScreen4OutputId(int outputId) {
  return ScreenOfOutput(outputId, nullptr);
}

// Caller holds the write lock. Other users of the screen hold the list lock first, so none can
// be inside the screen now; its take thread only holds the take channel.
int BUSL_ScreenListManage::DeleteAt(int index) {
  ZNodeClass* node = p_ScreenHead->SearchNode(index);
  BUSL_ScreenManage* screen = ZNodeContent<BUSL_ScreenManage>(node);
  if (!screen) return 0;
  screen->PermitWrite();
  screen->func_DisposeScreen();
  screen->PermitRelease();
  // The screen's lock is a member of the screen, so it is released before the node, and the screen
  // with it, is destroyed.
  p_ScreenHead->DeleteNode(node);
  return 1;
}

int BUSL_ScreenListManage::DeleteScreen(int id) {
  if (!p_ScreenHead) return 0;
  int done = 0;
  {
    MIO_WriteGuard lock(rwlock_);
    for (int i = 0; i < Count() && !done; ++i) {
      BUSL_ScreenManage* s = At(i);
      if (s && s->screenId == id) done = DeleteAt(i);
    }
  }
  // Runs after the block above has given up the write lock, so the actions do not start with the
  // list locked. It also runs when no screen was found.
  BUSL_ScreenRunMVRActions();
  return done;
}

int BUSL_ScreenListManage::DeleteScreenByOutputId(int outputId) {
  if (!p_ScreenHead) return 0;
  int done = 0;
  {
    // Search and deletion share one write lock, otherwise the position found could belong to
    // another screen by the time DeleteAt uses it.
    MIO_WriteGuard lock(rwlock_);
    int index = -1;
    if (ScreenOfOutput(outputId, &index)) done = DeleteAt(index);
  }
  BUSL_ScreenRunMVRActions();
  return done;
}

int BUSL_ScreenListManage::ClearScreenDisplay4OutputId(int outputId) {
  if (!p_ScreenHead) return 0;
  // Reading is enough here because the list itself does not change. The lock keeps the screen
  // alive while its display is cleared.
  MIO_ReadGuard lock(rwlock_);
  BUSL_ScreenManage* screen = ScreenOfOutput(outputId, nullptr);
  if (!screen) return 0;
  screen->PermitWrite();
  screen->ClearScreen();
  screen->PermitRelease();
  return 1;
}

// Refused (1) when more than 80 outputs are named, an output is named twice, an output id is
// neither 0..79 nor 255, an entry has no whole-number interface id, an interface id is outside
// 0..79 or given twice, or (screenid other than 255) another screen already shows one of the
// outputs. No JSON or no array: 0.
int BUSL_ScreenListManage::OutputIsUsed(int screenid, const MIO_JSON* json) {
  if (!json) {
    LOG_ERROR("pScreenInfaceJson is null\n");
    return 0;
  }
  const MIO_JSON* arr = MIO_JSON_GetObjectItem(json, "screenInterfaces");
  if (!arr || !cJSON_IsArray(arr)) {
    LOG_ERROR("pinterface_arr is null\n");
    return 0;
  }
  // Ids seen so far in this request. insert().second is false for a repeat, which is how
  // duplicates are found.
  std::set<int> outputs, interfaces;
  const int n = MIO_JSON_GetArraySize(arr);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* e = MIO_JSON_GetArrayItem(arr, i);
    int32_t k = -1;
    // The interface id names the entry's file: an entry without one would be dropped.
    if (!MIO_JSON_TryGetObjectItemInt(e, "interfaceId", k)) {
      LOG_ERROR("interface entry %d has no interface id\n", i);
      return 1;
    }
    if (k < 0 || k > kInterfaceIdMax || !interfaces.insert(k).second) {
      LOG_ERROR("interface id %d is refused\n", k);
      return 1;
    }
    int32_t o = kOutputNone;
    // An entry without an output, or with 255, is acceptable and needs no further checks. This
    // test has to come before the range check, which would refuse 255.
    if (!MIO_JSON_TryGetObjectItemInt(e, "outputId", o) || o == kOutputNone) continue;
    if (o < 0 || o >= kOutputCount) {
      LOG_ERROR("output id %d is out of range\n", o);
      return 1;
    }
    // Tested before the insert, so 80 outputs pass and a further entry that names an output is
    // refused.
    if (static_cast<int>(outputs.size()) >= kMaxOutputsPerRequest) {
      LOG_ERROR("valid output id exceed max num %d\n", kMaxOutputsPerRequest);
      return 1;
    }
    if (!outputs.insert(o).second) {
      LOG_ERROR("command has repeat output id %d\n", o);
      return 1;
    }
    if (screenid == kOutputNone) continue;
    // By position, so that no list mutex is held while a screen lock is taken.
    for (int s = 0; s < Count(); ++s) {
      BUSL_ScreenManage* other = At(s);
      if (!other) continue;
      // Takes the read lock of each screen in turn, the requesting one included, so the caller
      // must not hold a screen's write lock. The list must be locked by the caller, as
      // CreateScreen does.
      other->PermitRead();
      // A screen may name outputs it already shows, so its own id is left out of the comparison.
      const bool used = other->screenId != screenid && other->InterfaceListManage &&
                        other->InterfaceListManage->SearchInterface_OutputId(o);
      other->PermitRelease();
      if (used) {
        LOG_ERROR("output id[%d] is used\n", o);
        return 1;
      }
    }
  }
  return 0;
}

BUSL_ScreenManage* BUSL_ScreenListManage::CreateScreen(MIO_JSON* pScreenJson,
                                                       const MIO_JSON* pMosaicJson,
                                                       const MIO_JSON* pInterfaceJson, int* pId) {
  if (!pScreenJson || !pMosaicJson || !pInterfaceJson || !pId || !p_ScreenHead) {
    LOG_ERROR("NULL");
    return nullptr;
  }
  // Covers everything from the choice of the id to AppendNode, so two simultaneous requests cannot
  // pick the same id or claim the same output.
  MIO_WriteGuard lock(rwlock_);
  int32_t id = -1;
  MIO_JSON_TryGetObjectItemInt(pScreenJson, "screenId", id);
  auto folderOf = [this](int n) { return path + "Screen" + std::to_string(n); };
  if (id == -1) {
    // An id is free only when neither a folder nor a record uses it. With Screen0 and Screen2
    // present the result is 1. A folder without a record still blocks its id, so its files are not
    // taken over.
    for (int n = 0; n <= kScreenIdMax && id == -1; ++n)
      if (!MIO_FileExist(folderOf(n).c_str()) && !SearchScreen(n)) id = n;
    if (id == -1) {
      LOG_ERROR("other error");
      return nullptr;
    }
    // A cJSON object can hold the same key twice and a lookup finds the first one, so the old -1
    // must go before the chosen id is added.
    cJSON_DeleteItemFromObjectCaseSensitive(pScreenJson, "screenId");
    MIO_JSON_AddItemToObject(pScreenJson, "screenId", MIO_JSON_CreateNumber(id));
  } else if (id < 0 || id > kScreenIdMax) {
    LOG_ERROR("other error");
    return nullptr;
  } else if (MIO_FileExist(folderOf(id).c_str()) || SearchScreen(id)) {
    LOG_ERROR("Screen%d is exist", id);
    return nullptr;
  }
  // The last refusal. It comes before Init, so a refused request leaves no folder behind.
  if (OutputIsUsed(id, pInterfaceJson) == 1) {
    LOG_ERROR("other error");
    return nullptr;
  }

  auto screen = BUSL_CreateScreenManageStruct();
  screen->chassis = chassis;
  screen->peers = peers;
  screen->pauses = pauses;
  screen->sceneFactory = sceneFactory;
  screen->takeRunner = takeRunner;
  screen->Init(folderOf(id) + "/", id);
  // The order matters: the general settings reach the record first, then SreenImageQualityDataInit
  // stores the presets and gamma 100, and UpdateScreenOutMode last reads brightness, image quality
  // and gamma back and sends them to the new outputs.
  screen->UpdateScreen(pScreenJson);
  screen->SreenImageQualityDataInit();
  screen->UpdateScreenOutMode(pMosaicJson, pInterfaceJson);
  // Taken before the move, which empties screen. The list owns the object from the next line on.
  BUSL_ScreenManage* raw = screen.get();
  p_ScreenHead->AppendNode(ZNodeClassCreateOwned(std::move(screen)));
  *pId = id;
  return raw;
}

// --- layer-cell list -----------------------------------------------------------------------

void load_screens_layer_celllist() {
  std::lock_guard<std::mutex> g(CellMutex());
  if (MIO_FileExist(kCellFile)) {
    // Parsed only to see whether the file is readable. The result is dropped and the other cell
    // functions read the file again.
    MIO_JSONPtr json(MIO_JSON_FromFile(kCellFile));
    if (json) return;
    LOG_ERROR("%s unreadable, restored from the template", kCellFile);
  }
  if (!MIO_CopyFile(kCellTemplate, kCellFile)) LOG_ERROR("cannot copy %s", kCellTemplate);
}

MIO_JSONPtr read_screens_layer_celllist() {
  std::lock_guard<std::mutex> g(CellMutex());
  return MIO_JSONPtr(MIO_JSON_FromFile(kCellFile));
}

int func_check_screens_layer_cell_id(const MIO_JSON* pcjson, int id) {
  const int n = MIO_JSON_GetArraySize(pcjson);
  for (int i = 0; i < n; ++i)
    if (CellId(MIO_JSON_GetArrayItem(pcjson, i)) == id) return 1;
  return 0;
}

// The caller's object is never put into the list itself. The array owns what it holds, so a copy
// goes in and pcjson stays with the caller.
int update_screens_layer_cell_template(MIO_JSON* pcjson) {
  if (!pcjson) return -1;
  std::lock_guard<std::mutex> g(CellMutex());
  MIO_JSONPtr root(MIO_JSON_FromFile(kCellFile));
  MIO_JSON* arr = root ? MIO_JSON_GetObjectItem(root.get(), "cellList") : nullptr;
  if (!arr || !cJSON_IsArray(arr)) {
    LOG_ERROR("device layerCellList is null");
    return -1;
  }
  int id = CellId(pcjson);
  if (id > kCellIdMax || id < -1) {
    LOG_ERROR("layer cell id %d is refused", id);
    return -1;
  }
  int result = id;
  if (id == -1) {
    for (int i = 0; i <= kCellIdMax; ++i) {
      if (func_check_screens_layer_cell_id(arr, i)) continue;
      // The chosen id also replaces the one in the caller's object. With ids 0, 1 and 3 in the
      // list, a cell sent with -1 becomes 2.
      cJSON_DeleteItemFromObjectCaseSensitive(pcjson, "id");
      MIO_JSON_AddItemToObject(pcjson, "id", MIO_JSON_CreateNumber(i));
      MIO_JSON_AddItemToArray(arr, MIO_JSON_Copy(pcjson));
      result = i;
      break;
    }
  } else if (func_check_screens_layer_cell_id(arr, id)) {
    RemoveCell(arr, id);
    MIO_JSON_AddItemToArray(arr, MIO_JSON_Copy(pcjson));
  }
  // Nothing counts as changed until the file is written. On failure the edited copy is dropped and
  // the caller gets -1.
  if (!WriteCells(root.get())) return -1;
  return result;
}

int delete_screens_layer_cell(const MIO_JSON* pcjson) {
  if (!pcjson) return -1;
  const int id = CellId(pcjson);
  // Also catches a missing id, which CellId reports as -1. An id that is not in the list is no
  // error: nothing is removed, the file is written again and the result is 0.
  if (id <= kCellFixedMax) {
    LOG_ERROR("delete layer cell id :%d is error", id);
    return -1;
  }
  std::lock_guard<std::mutex> g(CellMutex());
  MIO_JSONPtr root(MIO_JSON_FromFile(kCellFile));
  MIO_JSON* arr = root ? MIO_JSON_GetObjectItem(root.get(), "cellList") : nullptr;
  if (!arr || !cJSON_IsArray(arr)) {
    LOG_ERROR("device layerCellList is null");
    return -1;
  }
  RemoveCell(arr, id);
  return WriteCells(root.get()) ? 0 : -1;
}

void BUSL_ScreenListManage::AdationAllScreenLayers(int sourceType, int sourceId, uint8_t crop_id) {
  if (!p_ScreenHead) return;
  LOG_DEBUG("AdationAllScreenLayers sourceType:%d, sourceId:%d, cropId:%d", sourceType, sourceId, crop_id);
  PermitRead();
  // The arguments travel as addresses in the order source id, crop id, source type, which differs
  // from this method's own order. The callback has to read crop_id as a single byte and the other
  // two as int.
  p_ScreenHead->Foreach1(&sourceId, &crop_id, &sourceType, ForeachAdationScreenLayer);
  PermitRelease();
}

void BUSL_ScreenListManage::set_allscreens_ipclayer_decodeparam(int streamId) {
  if (!p_ScreenHead) return;
  LOG_DEBUG("set_allscreens_ipclayer_decodeparam  sourceId:%d", streamId);
  PermitRead();
  p_ScreenHead->Foreach(&streamId, nullptr, foreach_screen_ipclayer_decodeparam);
  PermitRelease();
}

// Callers must hold the list lock. Taking a second read lock here could block for good: a waiting
// writer goes first, and that writer waits for the read lock the take thread already has.
void BUSL_ScreenListManage::SetAllScreenLayersTemplateId(int releaseTemplateId, int applyTemplateId) {
  if (!p_ScreenHead || releaseTemplateId == applyTemplateId) return;
  p_ScreenHead->Foreach(&releaseTemplateId, &applyTemplateId, ForeachSetScreenLayerTemplateId);
}

void BUSL_ScreenListManage::SetAllScreenLayerSrcTypeToIDLE(int sourceType, int sourceId, uint8_t crop_id) {
  if (!p_ScreenHead) return;
  LOG_DEBUG("SetAllScreenLayerSrcTypeToIDLE  sourceId:%d, cropId:%d", sourceId, crop_id);
  PermitRead();
  // Same argument order as in AdationAllScreenLayers: source id, crop id, source type.
  p_ScreenHead->Foreach1(&sourceId, &crop_id, &sourceType, ForeachScreenLayerSourceTypeToIDLE);
  PermitRelease();
}
