// Screen list: the one collection of screens and the outermost lock of the screen tree; also
// the keeper of the layer-cell template list ./data/layerCellList.json.
//
// Screens live in <path>Screen<N>/, N = the screen id, 0..254 (ids that one-byte consumers
// cannot carry are refused, never truncated).
//
// Locks: `rwlock`, writer-preferring, not recursive (PermitRead/PermitWrite/PermitRelease).
// Lock order: screen list, preset list, screen, screen preset manager, output. Load,
// CreateScreen, DeleteScreen and DeleteScreenByOutputId take the write lock themselves;
// SearchScreen and SearchScreen4OutputId take none (callers hold the list lock). The list
// mutex of p_ScreenHead is only held per list call, never while a screen lock is taken. The
// cell-list functions serialise their read-change-write of the file with a mutex of their own.
//
// Threads: Load on the main thread at start-up; everything else on protocol threads, the take
// threads (read lock) and the output manager's timing change (DeleteScreenByOutputId).
#pragma once

#include <memory>
#include <string>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"
#include "MIO/MIO_ZList.h"

class BUSL_ScreenListManage {
 public:
  std::string path;
  ZListPtr p_ScreenHead;

  // Given to every screen the list creates; the root (or a test) sets them before Load.
  BUSL_CardAccess chassis;
  BUSL_ScreenPeers peers;
  BUSL_ScreenPauses pauses;
  BUSL_SceneSetFactory sceneFactory;
  BUSL_TakeRunner takeRunner;

  // Copies path, creates the empty list.
  void Init(const std::string& dataPath);
  // Checks the layer-cell file, then starts one screen per folder Screen<N> (N 0..254, written
  // without leading zeros); other names are skipped with a log line.
  void Load();
  void Dispose();
  // Creates a screen from its general settings, {"mosaic": ...} and {"screenInterfaces": ...};
  // "screenId" -1 picks the lowest free id (written back into pScreenJson). The new screen, or
  // null with nothing created (no folder, no record) when refused.
  BUSL_ScreenManage* CreateScreen(MIO_JSON* pScreenJson, const MIO_JSON* pMosaicJson,
                                  const MIO_JSON* pInterfaceJson, int* pId);
  BUSL_ScreenManage* SearchScreen(int id);
  BUSL_ScreenManage* SearchScreen4OutputId(int outputId);
  // Delete the screen with its folder: 1, or 0 when there is none.
  int DeleteScreen(int id);
  int DeleteScreenByOutputId(int outputId);
  // Clears the display of the first screen showing the output (read lock on the list, the
  // screen's write lock around its ClearScreen): 1, or 0 when no screen shows it.
  int ClearScreenDisplay4OutputId(int outputId);
  // 1 = the interface request is refused, 0 = acceptable (see the .cpp for the rules).
  int OutputIsUsed(int screenid, const MIO_JSON* pScreenInfaceJson);
  // Apply-to-all walks of a source's layers (each screen locks itself inside the list's read
  // lock): a crop change re-places them, a deleted source or crop leaves them idle.
  void AdationAllScreenLayers(int sourceType, int sourceId, uint8_t crop_id);
  void SetAllScreenLayerSrcTypeToIDLE(int sourceType, int sourceId, uint8_t crop_id);
  // Layers showing the stream refresh their decoder parameters (read lock, each screen
  // write-locked in turn).
  void set_allscreens_ipclayer_decodeparam(int streamId);
  // PGM layers of the released montage template switch to the applied one. No list lock of
  // its own: it also runs from within a take, whose thread holds the list's read lock.
  void SetAllScreenLayersTemplateId(int releaseTemplateId, int applyTemplateId);
  // Every screen re-sends the device's background colour of that kind (EN_BGC_SCREEN,
  // EN_BGC_LAYER) to its outputs (read lock, each screen write-locked in turn).
  void SetAllDisplayBgColor(int type);
  int Count() const { return p_ScreenHead ? p_ScreenHead->count.load() : 0; }
  BUSL_ScreenManage* At(int i);

  void PermitRead() { rwlock_.ReadLock(); }
  // 0 when the read lock was taken.
  int PermitTryRead() { return rwlock_.TryReadLock(); }
  void PermitWrite() { rwlock_.WriteLock(); }
  void PermitRelease() { rwlock_.Unlock(); }

 private:
  BUSL_ScreenManage* ScreenOfOutput(int outputId, int* index);
  int DeleteAt(int index);
  MIO_RwLock rwlock_;
};

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct();

int ScreenAssertID(ZNodeClass* node, int id);
// "Screen<N>" with N canonical decimal 0..254: N; else -1.
int ParseScreenFolderName(const char* name);

// The layer-cell template list ./data/layerCellList.json (template ./node/layerCellList.json).
// Restores the file from the template when it is missing or does not parse.
void load_screens_layer_celllist();
// Adds (id -1: lowest free id 0..254) or replaces and moves to the end one cell; its id, -1.
int update_screens_layer_cell_template(MIO_JSON* pcjson);
// A copy of the whole cell file, read under the cells' mutex; null when it cannot be read.
MIO_JSONPtr read_screens_layer_celllist();
// Removes one cell (ids 0..7 are fixed): 0, -1.
int delete_screens_layer_cell(const MIO_JSON* pcjson);
// 1 when an element of the array has "id" == id.
int func_check_screens_layer_cell_id(const MIO_JSON* pcjson, int id);
