// The output interfaces of one screen.
#include "BUSL/screen/BUSL_InterfaceListManage.h"

#include <climits>

#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

// Keeps the records of one screen's interfaces in a linked list that owns them and mirrors the
// files of one folder. Init creates the empty list and must come first, because Load and the other
// operations give up while there is no list. Load turns each accepted file name into a record, and
// the removals delete the record's file along with it. Searches hand out plain pointers into the
// list, which end with the record when it is removed or the list is cleared.
std::unique_ptr<BUSL_InterfaceListManage> BUSL_CreateInterfaceListManageStruct() {
  return std::make_unique<BUSL_InterfaceListManage>();
}

// Match test for ForeachSearchID. An unbound record holds 255, so searching for 255 finds an
// unbound one.
int InterfaceAssertID(ZNodeClass* node, int id) {
  const auto* it = ZNodeContent<BUSL_InterfaceManage>(node);
  return it && it->outputId == id ? 1 : 0;
}

int InterfaceAssertXY(ZNodeClass* node, int x, int y) {
  const auto* it = ZNodeContent<BUSL_InterfaceManage>(node);
  return it && it->x == x && it->y == y ? 1 : 0;
}

void BUSL_InterfaceListManage::Init(const std::string& folder, BUSL_ScreenManage* screen) {
  path = folder;
  p_InterfaceHead = ZListClassCreateSimple();
  pFatherScreen = screen;
}

void BUSL_InterfaceListManage::Load() {
  if (!p_InterfaceHead) return;
  if (!MIO_DirectoryExist(path.c_str())) {  // a screen without interfaces yet
    LOG_DEBUG("DAT_LoadAllScreen Interface count=[%d]", 0);
    return;
  }
  ZListClass files;
  files.Init();
  MIO_GetFiles(path.c_str(), &files);
  for (int i = 0; i < files.count; ++i) {
    const char* name = ZNodeContent<const char>(files.SearchNode(i));
    LOG_DEBUG("DAT_LoadAll Interface filename=%s", name ? name : "");
    const int k = ParseInterfaceFileName(name);
    if (k < 0) {
      LOG_ERROR("interface file %s%s skipped: not an interface file name", path.c_str(),
                name ? name : "");
      continue;
    }
    auto it = BUSL_CreateInterfaceManageStruct();
    // The parent list is passed before the record is appended, because Init binds the record and
    // Bind reaches the cards through the list's screen.
    it->Init(path, k, this);
    // Without its data the record is dropped: the unique_ptr frees it here and Load goes on with
    // the next file.
    if (!it->InterfaceData) continue;
    AddInterface(std::move(it));
  }
  LOG_DEBUG("DAT_LoadAllScreen Interface count=[%d]", Count());
}

void BUSL_InterfaceListManage::Dispose() {
  if (p_InterfaceHead) p_InterfaceHead->Clear();
  p_InterfaceHead.reset();
}

void BUSL_InterfaceListManage::Clear() {
  if (p_InterfaceHead) p_InterfaceHead->Clear();
}

// A refused record is freed with the parameter, so the caller has lost it even when 0 comes back.
int BUSL_InterfaceListManage::AddInterface(std::unique_ptr<BUSL_InterfaceManage> interface) {
  if (!p_InterfaceHead || !interface) return 0;
  interface->pFatherInterfaceList = this;
  p_InterfaceHead->AppendNode(ZNodeClassCreateOwned(std::move(interface)));
  return 1;
}

// The record keeps its interface id, so the file removed is always its own.
int BUSL_InterfaceListManage::RemoveFirst(bool byOutput, int id) {
  if (!p_InterfaceHead) return 0;
  for (int i = 0; i < Count(); ++i) {
    BUSL_InterfaceManage* it = At(i);
    // byOutput picks the compared key: with outputs 4 and 9 held by interfaces 0 and 1, (true, 9)
    // and (false, 1) drop the same record.
    if (!it || (byOutput ? it->outputId : it->interfaceId) != id) continue;
    // Built first, because `it` no longer exists once the node is gone.
    const std::string file = it->FileName();
    p_InterfaceHead->RemoveNode(i);  // the dropped node disposes the record
    if (!MIO_DeleteFile(file.c_str())) LOG_ERROR("interface file %s not deleted", file.c_str());
    return 1;
  }
  return 0;
}

int BUSL_InterfaceListManage::RemoveInterface(int interfaceId) { return RemoveFirst(false, interfaceId); }

int BUSL_InterfaceListManage::RemoveOutput(int outputId) { return RemoveFirst(true, outputId); }

int BUSL_InterfaceListManage::AddOutput(const MIO_JSON*) { return 1; }

BUSL_InterfaceManage* BUSL_InterfaceListManage::At(int i) {
  return p_InterfaceHead ? ZNodeContent<BUSL_InterfaceManage>(p_InterfaceHead->SearchNode(i))
                         : nullptr;
}

BUSL_InterfaceManage* BUSL_InterfaceListManage::SearchInterface_OutputId(int outputId) {
  if (!p_InterfaceHead) return nullptr;
  return ZNodeContent<BUSL_InterfaceManage>(
      p_InterfaceHead->ForeachSearchID(InterfaceAssertID, outputId));
}

BUSL_InterfaceManage* BUSL_InterfaceListManage::SearchInterface_XY(int x, int y) {
  if (!p_InterfaceHead || x < 0 || y < 0) return nullptr;
  return ZNodeContent<BUSL_InterfaceManage>(p_InterfaceHead->ForeachSearchXY(InterfaceAssertXY, x, y));
}

BUSL_InterfaceManage* BUSL_InterfaceListManage::SearchInterface_MaxOutputId() {
  if (!p_InterfaceHead) return nullptr;
  BUSL_InterfaceManage* best = nullptr;
  p_InterfaceHead->Foreach(nullptr, nullptr, [&best](ZListClass*, ZNodeClass* n, int, void*, void*) {
    auto* it = ZNodeContent<BUSL_InterfaceManage>(n);
    if (it && (!best || it->outputId > best->outputId)) best = it;
    return 1;
  });
  return best;
}

BUSL_InterfaceManage* BUSL_InterfaceListManage::SearchInterface_MinOutputId() {
  if (!p_InterfaceHead) return nullptr;
  BUSL_InterfaceManage* best = nullptr;
  // Starting at 255 with a strict comparison leaves unbound records out: outputs 255, 7 and 3 give
  // 3, and a list of unbound records gives null.
  int min = kOutputNone;
  p_InterfaceHead->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* n, int, void*, void*) {
    auto* it = ZNodeContent<BUSL_InterfaceManage>(n);
    if (it && it->outputId < min) {
      min = it->outputId;
      best = it;
    }
    return 1;
  });
  return best;
}
