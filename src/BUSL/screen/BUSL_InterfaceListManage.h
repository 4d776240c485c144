// The output interfaces of one screen, one BUSL_InterfaceManage per output it uses, kept in
// the screen's folder <screen>/Interface/.
//
// Locks: the list's own mutex, held per list operation (and for a whole Foreach); callers hold
// the screen's lock: write for changes, read or write for searches.
#pragma once

#include <memory>
#include <string>

#include "BUSL/screen/BUSL_InterfaceManage.h"
#include "MIO/MIO_JSON.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "MIO/MIO_ZList.h"

class BUSL_ScreenManage;

class BUSL_InterfaceListManage {
 public:
  std::string path;
  ZListPtr p_InterfaceHead;
  BUSL_ScreenManage* pFatherScreen = nullptr;

  void Init(const std::string& folder, BUSL_ScreenManage* screen);
  // One record per file OutInterface<k>.json of the folder, in name order.
  void Load();
  void Dispose();
  // Appends the record; the list owns it from now on. 1.
  int AddInterface(std::unique_ptr<BUSL_InterfaceManage> interface);
  // Remove the first interface with that interface id / output id and its own file: 1, or 0
  // when there is none (no file touched).
  int RemoveInterface(int interfaceId);
  int RemoveOutput(int outputId);
  // Accepts the request, adds nothing: 1 (the screen re-initialises its outputs).
  int AddOutput(const MIO_JSON* json);
  BUSL_InterfaceManage* SearchInterface_OutputId(int outputId);
  BUSL_InterfaceManage* SearchInterface_XY(int x, int y);
  BUSL_InterfaceManage* SearchInterface_MaxOutputId();
  BUSL_InterfaceManage* SearchInterface_MinOutputId();
  // The record at position i, or null.
  BUSL_InterfaceManage* At(int i);
  int Count() const { return p_InterfaceHead ? p_InterfaceHead->count.load() : 0; }
  // Empties the list (records disposed, files kept).
  void Clear();

 private:
  int RemoveFirst(bool byOutput, int id);
};

std::unique_ptr<BUSL_InterfaceListManage> BUSL_CreateInterfaceListManageStruct();

int InterfaceAssertID(ZNodeClass* node, int id);
int InterfaceAssertXY(ZNodeClass* node, int x, int y);
