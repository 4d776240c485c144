// Multiviewer manager: the enable, general and background records, the window records and files,
// and loading them back at start-up.
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "DAT/DAT_ProtocolMVR.h"
#include "DAT/DAT_ProtocolMVRWindow.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

// Highest input id accepted, itself included: 0 to 159 are valid.
constexpr int kInputMax = 159;
// Input windows have a fixed size. It is written over whatever width and height a request carries,
// before the record is saved.
constexpr int kInputWindowWidth = 240;
constexpr int kInputWindowHeight = 135;

// Both kinds are shown through one input source of the card and sent with
// UpdateInputMVRWindowDisplay, whereas a screen window is sent as a list of tiles.
bool IsInputLike(int type) { return type == kMVRWinInput || type == kMVRWinIP; }

// A tile switched off: its block up to and including the enable, the rest kept.
void ZeroTile(BUSL_MVRTile& t) { std::fill(t.block.begin(), t.block.begin() + 45, 0); }

// The integer member key of json: 1 present and an integer, 0 missing, -1 another JSON type.
int IntMember(const MIO_JSON* json, const char* key, int32_t* out) {
  if (!MIO_JSON_HasKey(json, key)) return 0;
  return MIO_JSON_TryGetObjectItemInt(json, key, *out) ? 1 : -1;
}

// Any other fit gives 0, so callers can write "if (r) return r" and go on when the request fits.
int FitResult(DAT_JsonFit fit) {
  if (fit == DAT_JSON_MISTYPED) return kMVRMistyped;
  if (fit == DAT_JSON_REFUSED) return kMVRRefused;
  return 0;
}

}  // namespace

// Cuts a caption to at most kMVRCaptionBytes bytes without splitting a UTF-8 character. If the
// limit were 4 and the name "abc" followed by a two-byte character, name[4] would be a
// continuation byte, end would drop to 3 and the result would be "abc".
std::string BUSL_MVRCaptionText(const std::string& name) {
  if (name.size() <= kMVRCaptionBytes) return name;
  size_t end = kMVRCaptionBytes;
  // Back off over continuation bytes so that the cut falls before a character's lead byte.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// The -1 tells a window without a record from one whose type is missing and reads as 0.
int BUSL_MVRWindowManage::Type() const {
  return WindowData ? WindowData->GetInt("windowType", 0) : -1;
}

int BUSL_MVRWindowManage::SrcId() const {
  return WindowData ? WindowData->GetInt("srcId", 0) : -1;
}

// The static initialiser runs once, even when several threads make the first call. It opens the
// enable record; the general record and the windows are read by Load, which is a separate call.
BUSL_MVR_Manage* BUSL_GetMVRManageInstance() {
  static BUSL_MVR_Manage* instance = [] {
    static BUSL_MVR_Manage m;
    m.Init("./data/MVR/");
    DAT_MVR_Init();
    DAT_MVRWindow_Init();
    return &m;
  }();
  return instance;
}

// The create, update, delete and search methods below that take a mvr_id do not lock, so their
// caller holds the lock around them. Event entries such as DeleteScreenWindow, ScreenReplugged and
// CardReplugged take it themselves and are for callers that do not hold it.
void BUSL_MVR_Manage::PermitRead() { rwlock_.ReadLock(); }
void BUSL_MVR_Manage::PermitWrite() { rwlock_.WriteLock(); }
void BUSL_MVR_Manage::PermitRelease() { rwlock_.Unlock(); }

// An empty file name gives a record with the template alone and no file behind it, which is enough
// to check a request against.
std::unique_ptr<DAT_DataClass> BUSL_MVR_Manage::WindowRecord(const std::string& file) const {
  return DAT_DataClassCreateSimple((nodePath + "MVRWindow.json").c_str(), file.empty() ? nullptr : file.c_str());
}

// Without a hook the result is an empty source, which Load then has to judge by its found flag and
// size.
BUSL_MVRSource BUSL_MVR_Manage::ReadSource(int type, int id) const {
  return readSource ? readSource(type, id) : BUSL_MVRSource{};
}

void BUSL_MVR_Manage::Init(const std::string& dataPath) {
  path = dataPath;
  std::error_code ec;
  fs::create_directories(path, ec);
  MVREnableData = DAT_DataClassCreateWithFile((nodePath + "MVREnable.json").c_str(),
                                              (path + "MVREnable.json").c_str());
  if (!MVREnableData) {
    LOG_ERROR("Init BUSL_MVR_Manage.MVREnableData failure!");
    return;
  }
  const int enable = MVREnableData->GetInt("enable", 0);
  // The result is ignored: a stored value other than 0 or 1 is refused by SetEnable and start-up
  // goes on.
  if (enable != 0) SetEnable(enable);
}

int BUSL_MVR_Manage::SetEnable(int flag) {
  if (!MVREnableData || flag < 0 || flag > 1) return -1;
  if (!MVREnableData->SetInt("enable", flag) || !MVREnableData->Save()) return -1;
  return 0;
}

int BUSL_MVR_Manage::UpdateGeneral(int mvr_id, const MIO_JSON* json) {
  DAT_DataClass* info = MVRData[0].MVRInfo.get();
  if (mvr_id != 0 || !json || !info) return -1;
  // Only the members present change; each must fit its key before any is stored.
  MIO_JSONPtr general(MIO_JSON_CreateObject());
  if (!general) return -1;
  // Members outside this list are dropped silently. The values are duplicated because json stays
  // with the caller, while the new object frees what it holds.
  for (const char* key : {"name", "colorDepth", "colorSpace", "connectCapacity"}) {
    const MIO_JSON* v = MIO_JSON_GetObjectItem(json, key);
    if (v) MIO_JSON_AddItemToObject(general.get(), key, cJSON_Duplicate(v, 1));
  }
  MIO_JSONPtr wrap(MIO_JSON_CreateObject());
  if (!wrap) return -1;
  // release() hands the object over to wrap, which frees it from here on; keeping it in general as
  // well would free it twice.
  MIO_JSON_AddItemToObject(wrap.get(), "general", general.release());
  if (const int r = FitResult(info->JsonToDataChecked(wrap.get()))) return r;
  return info->Save() ? 0 : -1;
}

int BUSL_MVR_Manage::UpdateBackgroundColor(int mvr_id, const MIO_JSON* json) {
  DAT_DataClass* info = MVRData[0].MVRInfo.get();
  if (mvr_id != 0 || !json || !info) return -1;
  int32_t rgb[3] = {};
  bool present[3] = {};
  const char* keys[3] = {"R", "G", "B"};
  // All three members are checked before the loop below stores any, so {"R": 10, "G": 300} is
  // refused with R unchanged. A missing member keeps its stored value.
  for (int i = 0; i < 3; ++i) {
    const int got = IntMember(json, keys[i], &rgb[i]);
    if (got < 0) return kMVRMistyped;
    present[i] = got == 1;
    if (present[i] && (rgb[i] < 0 || rgb[i] > 255)) return kMVRRefused;
  }
  for (int i = 0; i < 3; ++i)
    if (present[i]) info->SetObjectInt("backgroundColor", keys[i], rgb[i]);
  return info->Save() ? 0 : -1;
}

// ---- windows -------------------------------------------------------------------------------

BUSL_MVRWindowManage* BUSL_MVR_Manage::SearchWindowByWindowId(int mvr_id, int window_id) {
  // Ids outside the card's range are rejected before the list is searched, so callers can pass an
  // id from a request unchecked.
  if (mvr_id != 0 || window_id < 0 || window_id >= kMvrWindowIdLimit) return nullptr;
  for (auto& w : MVRData[0].pMVRWindowList)
    if (w->window_id == window_id) return w.get();
  return nullptr;
}

BUSL_MVRWindowManage* BUSL_MVR_Manage::SearchMVRWin_TypeID(int type, int sourceId) {
  if (type < 0 || sourceId < 0) {
    LOG_ERROR("stu is NULL");
    return nullptr;
  }
  for (auto& w : MVRData[0].pMVRWindowList) {
    if (!w->WindowData || w->Type() != type) continue;
    // An IP window shows up to four sources and is found through any of them; 0xFFFF is what a
    // missing key reads as. Other kinds are compared by srcId.
    if (type == kMVRWinIP) {
      for (const char* k : {"ipcId0", "ipcId1", "ipcId2", "ipcId3"})
        if (w->WindowData->GetObjectInt("sources", k, 0xFFFF) == sourceId) return w.get();
    } else if (w->SrcId() == sourceId) {
      return w.get();
    }
  }
  return nullptr;
}

// Unlike SearchMVRWin_TypeID, this compares srcId for IP windows too and does not look at their
// four sources.
BUSL_MVRWindowManage* BUSL_MVR_Manage::SearchMVRWinByInputId(int type, int inputId) {
  if (!IsInputLike(type)) return nullptr;
  for (auto& w : MVRData[0].pMVRWindowList)
    if (w->WindowData && w->Type() == type && w->SrcId() == inputId) return w.get();
  return nullptr;
}

// Hands out the lowest free source of the card and marks it taken. When none is free it returns 1
// and leaves *id alone.
int BUSL_MVR_Manage::ApplyInputMvrSource(int* id) {
  for (int i = 0; i < kMvrInputSources; ++i) {
    if (InputMvrSourcePool[i]) continue;
    InputMvrSourcePool[i] = 1;
    *id = i;
    LOG_INFO("Apply input mvr source id %d", i);
    return 0;
  }
  return 1;
}

int BUSL_MVR_Manage::DisposeInputMvrSource(BUSL_MVRWindowManage* window) {
  if (!window) return 1;
  if (window->source_id < 0 || window->source_id >= kMvrInputSources) {
    LOG_ERROR("Input mvr window use source id is error[%d]\n", window->source_id);
    return 1;
  }
  InputMvrSourcePool[window->source_id] = 0;
  LOG_INFO("Relese input mvr source id %d", window->source_id);
  // The window must stop naming the slot, since ApplyInputMvrSource may give it to another window
  // from now on.
  window->source_id = kMVRNoSource;
  return 0;
}

// Sends the picture first, then border and caption, from what the window already holds. Tiles are
// not computed here, so a screen window needs ComputeTiles beforehand.
void BUSL_MVR_Manage::SendWindowAll(BUSL_MVRWindowManage* w) {
  if (IsInputLike(w->Type()))
    UpdateInputMVRWindowDisplay(w, 1);
  else
    MVRInterfaceParam_Send2Subcard(w);
  UpdateWindowBoaderDisplay(w, 1);
  UpdateWindowUMDDisplay(w, 1);
}

// The list owns its windows, so erasing the entry destroys the window and w must not be used
// afterwards.
void BUSL_MVR_Manage::RemoveFromList(BUSL_MVRWindowManage* w) {
  auto& list = MVRData[0].pMVRWindowList;
  list.erase(std::remove_if(list.begin(), list.end(), [w](const auto& p) { return p.get() == w; }),
             list.end());
}

// The counterpart of SendWindowAll. It reads the type and the tile list, so it has to run while
// the window is still in the list and has its record.
void BUSL_MVR_Manage::SwitchOff(BUSL_MVRWindowManage* w) {
  if (IsInputLike(w->Type())) {
    UpdateInputMVRWindowDisplay(w, 0);
  } else {
    for (auto& t : w->MVRInterfaceList) ZeroTile(t);
    MVRInterfaceParam_Send2Subcard(w);
  }
  UpdateWindowBoaderDisplay(w, 0);
  UpdateWindowUMDDisplay(w, 0);
}

// Finds the id for a new window: the number of the first unused file name, so file and id belong
// together. Failures come back through the same value and the caller tests for id < 0, so codes
// handed on from FitResult have to be negative.
int BUSL_MVR_Manage::TakeWindowNumber(const MIO_JSON* request, std::string* file) {
  // The request must fit the record whole before a number or a source is taken.
  auto record = WindowRecord("");
  if (!record) return -1;
  if (const int r = FitResult(record->CheckJson(request))) return r;

  std::error_code ec;
  fs::create_directories(WindowDir(), ec);
  char name[512] = {};
  const int id = MIO_GetUnusedFilename((WindowDir() + "MVRWindow").c_str(), ".json", name);
  // Only ids below the card's limit can be addressed; a window beyond it would be invisible.
  if (id < 0 || id >= kMvrWindowIdLimit) {
    LOG_ERROR("mvr window count is over %d", kMvrWindowIdLimit);
    return -1;
  }
  LOG_INFO("mvr window filaName:%s", name);
  *file = name;
  return id;
}

// Creates a window in stages: check the request, reuse a window that already shows this source,
// take a number and if needed a card source, write the record, then list and display it. Returns
// the new id. The order matters, because what is taken late has to be given back on failure.
int BUSL_MVR_Manage::CreateWindow(int mvr_id, const MIO_JSON* json, int* overwriteFlag,
                                  const BUSL_MVRSource& src) {
  if (mvr_id != 0 || !json || !cJSON_IsObject(json)) return -1;
  int32_t type = 0, srcId = 0;
  if (IntMember(json, "windowType", &type) != 1) return kMVRMistyped;
  // Branches off before srcId is demanded, since an IP window names its sources in its own member.
  if (type == kMVRWinIP) return CreateIPWindow(json, overwriteFlag);
  if (IntMember(json, "srcId", &srcId) != 1) return kMVRMistyped;
  if (type == kMVRWinPreview) {
    LOG_ERROR("window_type = PVW_MVR_WINDOW");
    return -2;
  }
  if (type != kMVRWinInput && type != kMVRWinScreen) {
    LOG_ERROR("mvr-- window type %d isn`t supported", type);
    return -2;
  }
  if (type == kMVRWinInput && (srcId < 0 || srcId > kInputMax)) return kMVRRefused;

  // One window per kind and source: asking again for a source already shown changes the existing
  // window instead of adding a second one.
  if (BUSL_MVRWindowManage* existing = SearchMVRWin_TypeID(type, srcId))
    return ReuseWindow(existing, json, &srcId, overwriteFlag);

  // Checked before a number is taken, so a screen that is missing or has no size leaves nothing to
  // undo.
  if (type == kMVRWinScreen) {
    if (!src.found) return -1;
    if (src.width == 0 || src.height == 0) {
      LOG_ERROR("pScreen->width = 0, pScreen->height = 0");
      return -1;
    }
  }

  std::string name;
  const int id = TakeWindowNumber(json, &name);
  if (id < 0) return id;

  auto w = std::make_unique<BUSL_MVRWindowManage>();
  w->filename = name;
  w->window_id = id;
  if (type == kMVRWinInput && ApplyInputMvrSource(&w->source_id) != 0) {
    LOG_ERROR("No valid input mvr source");
    return -1;
  }
  w->WindowData = WindowRecord(w->filename);
  bool ok = w->WindowData && w->WindowData->JsonToData(json) && w->WindowData->SetInt("windowId", id);
  if (ok && type == kMVRWinInput)
    ok = w->WindowData->SetObjectInt("window", "width", kInputWindowWidth) &&
         w->WindowData->SetObjectInt("window", "height", kInputWindowHeight);
  // A request without a "umd" member gets the screen's name as caption. One that has the member
  // keeps its own settings, even if it gives no name.
  if (ok && type == kMVRWinScreen && !MIO_JSON_HasKey(json, "umd"))
    ok = w->WindowData->SetObjectString("umd", "umdName", src.name.c_str());
  // Undoes both things taken so far, the card source and the file. A file left behind would be
  // picked up by Load at the next start.
  if (!ok || !w->WindowData->Save()) {
    if (type == kMVRWinInput) DisposeInputMvrSource(w.get());
    std::remove(w->filename.c_str());
    return -1;
  }
  // The unique_ptr is empty after the move into the list, so the rest works through this plain
  // pointer.
  BUSL_MVRWindowManage* made = w.get();
  MVRData[0].pMVRWindowList.push_back(std::move(w));
  if (type == kMVRWinInput) {
    UpdateInputMVRWindowDisplay(made, 1);
  } else {
    made->ComputeTiles(src);
    // A failed transfer is logged and no more: the window is saved and listed by now, and its id
    // is still returned.
    if (MVRInterfaceParam_Send2Subcard(made) != 0) LOG_ERROR("Send2Subcard is failure");
    FpgaGlobalUpdate();
  }
  UpdateWindowBoaderDisplay(made, 1);
  UpdateWindowUMDDisplay(made, 1);
  return id;
}

int BUSL_MVR_Manage::DeleteWindow(int mvr_id, int window_id) {
  if (mvr_id != 0) return -1;
  LOG_INFO("DeleteWindow  window_id:%d", window_id);
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w) return -2;
  if (!w->WindowData) return -3;
  // The file goes first. If it cannot be removed, the window stays whole in memory and on the
  // card, instead of vanishing now and coming back at the next start.
  if (std::remove(w->filename.c_str()) != 0) {
    LOG_ERROR("delete %s failed", w->filename.c_str());
    return -1;
  }
  if (w->Type() == kMVRWinInput) LOG_INFO("Input mvr window[%d] delete", window_id);
  // Streams are given back while the record that names them still exists; RemoveFromList below
  // destroys it.
  if (w->Type() == kMVRWinIP) ReleaseIPWindowStreams(w);
  SwitchOff(w);
  RemoveFromList(w);
  FpgaGlobalUpdate();
  return 0;
}

int BUSL_MVR_Manage::UpdateWindowGeneral(int mvr_id, int window_id, const MIO_JSON* json) {
  if (mvr_id != 0 || !json) return -1;
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w || !w->WindowData) {
    LOG_ERROR("pMVRWindow isn't exist");
    return -1;
  }
  const int type = w->Type();
  // The kind and source of a window change only through a source change.
  int32_t v = 0;
  // Types are tested for all three members before any value is compared, so a mistyped member is
  // reported as such even if another one has a wrong value. Missing members pass.
  if (IntMember(json, "windowType", &v) < 0 || IntMember(json, "srcId", &v) < 0 ||
      IntMember(json, "windowId", &v) < 0)
    return kMVRMistyped;
  if ((IntMember(json, "windowType", &v) == 1 && v != type) ||
      (IntMember(json, "srcId", &v) == 1 && v != w->SrcId()) ||
      (IntMember(json, "windowId", &v) == 1 && v != window_id) || (type == kMVRWinIP && !IPWindowStreamsKept(w, json)))
    return kMVRRefused;
  if (const int r = FitResult(w->WindowData->CheckJson(json))) return r;
  // A copy of the record as it was, put back if the save fails, so that memory and file keep
  // telling the same story.
  auto before = w->WindowData->DataToJson();
  w->WindowData->JsonToData(json);
  LOG_INFO("window_type:%d", type);
  if (IsInputLike(type)) {
    // Forced before the save, so that a restart restores the same geometry.
    w->WindowData->SetObjectInt("window", "width", kInputWindowWidth);
    w->WindowData->SetObjectInt("window", "height", kInputWindowHeight);
  }
  if (!w->WindowData->Save()) {
    if (before) w->WindowData->JsonToData(before.get());
    return -1;
  }
  if (IsInputLike(type)) {
    LOG_INFO("Input mvr move window");
    UpdateInputMVRWindowDisplay(w, 1);
  } else {
    // The request carries window geometry but no screen, so the screen kept by the last
    // ComputeTiles is used.
    w->ComputeTiles(w->screen);
    MVRInterfaceParam_Send2Subcard(w);
    FpgaGlobalUpdate();
  }
  UpdateWindowBoaderDisplay(w, 1);
  UpdateWindowUMDDisplay(w, 1);
  return 0;
}

// Points a window at another source of the same kind, keeping its id, file and place. The caption
// is replaced by the new source's name. Asking for the source already shown returns 0 without
// touching record or card.
int BUSL_MVR_Manage::UpdateMVRWindowSource(int mvr_id, int window_id, const MIO_JSON* json,
                                           const BUSL_MVRSource& src) {
  if (mvr_id != 0 || !json) return -2;
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w || !w->WindowData) {
    LOG_ERROR("pMVRWindow isn't exist");
    return -1;
  }
  int32_t type = 0, srcId = 0;
  if (IntMember(json, "windowType", &type) != 1 || IntMember(json, "srcId", &srcId) != 1)
    return kMVRMistyped;
  // A window keeps its kind: its card resources (source or tiles) belong to that kind.
  if (type != w->Type()) return -1;
  if (type == kMVRWinIP) return UpdateIPWindowSource(w, json);
  if (srcId == w->SrcId()) return 0;
  auto before = w->WindowData->DataToJson();
  if (type == kMVRWinScreen) {
    if (!src.found) return -1;
    if (src.width == 0 || src.height == 0) {
      LOG_ERROR("pScreen->width = 0, pScreen->height = 0");
      return -2;
    }
  } else if (type == kMVRWinInput) {
    LOG_INFO("Input mvr switch source");
    if (srcId < 0 || srcId > kInputMax) return 0;
  } else {
    return -1;
  }
  const std::string caption = src.name;
  if (!w->WindowData->SetInt("srcId", srcId) ||
      !w->WindowData->SetObjectString("umd", "umdName", caption.c_str()) || !w->WindowData->Save()) {
    if (before) w->WindowData->JsonToData(before.get());
    return -1;
  }
  if (type == kMVRWinScreen) {
    // The old tiles are sent switched off before the new ones are computed. The new screen may use
    // other output interfaces, and once ComputeTiles has replaced the list, nothing here remembers
    // which ones the old screen used.
    for (auto& t : w->MVRInterfaceList) ZeroTile(t);
    MVRInterfaceParam_Send2Subcard(w);
    w->ComputeTiles(src);
    MVRInterfaceParam_Send2Subcard(w);
  } else {
    UpdateInputMVRWindowDisplay(w, 1);
  }
  UpdateWindowBoaderDisplay(w, 1);
  UpdateWindowUMDDisplay(w, 1);
  FpgaGlobalUpdate();
  return 0;
}

int BUSL_MVR_Manage::UpdateWindowBoderWidth(int mvr_id, int window_id, const MIO_JSON* json) {
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w || !w->WindowData || !json) return -1;
  int32_t width = 0;
  if (IntMember(json, "borderWidth", &width) != 1) return kMVRMistyped;
  // Kept to restore the width if the save fails; one value is enough here, where the colour
  // updates copy the whole record.
  const int old = w->WindowData->GetObjectInt("border", "borderWidth", 0);
  if (!w->WindowData->SetObjectInt("border", "borderWidth", width)) return kMVRRefused;
  if (!w->WindowData->Save()) {
    w->WindowData->SetObjectInt("border", "borderWidth", old);
    return -1;
  }
  if (w->Type() == kMVRWinScreen) {
    // The border narrows the picture.
    w->ComputeTiles(w->screen);
    MVRInterfaceParam_Send2Subcard(w);
    FpgaGlobalUpdate();
  }
  // The border's result is what the caller gets. The caption is sent again after it, whatever that
  // result is.
  const int r = UpdateWindowBoaderDisplay(w, 1);
  UpdateWindowUMDDisplay(w, 1);
  return r;
}

namespace {

// R, G, B of json (all three, each 0..255) into rgb; 0 or a manager code.
int ReadRgb(const MIO_JSON* json, int32_t rgb[3]) {
  // Stricter than UpdateBackgroundColor: all three members must be there, and a missing one counts
  // as mistyped. rgb may be partly filled on failure, so use it only when 0 is returned.
  if (!json || !cJSON_IsObject(json)) return kMVRMistyped;
  const char* keys[3] = {"R", "G", "B"};
  for (int i = 0; i < 3; ++i) {
    if (IntMember(json, keys[i], &rgb[i]) != 1) return kMVRMistyped;
    if (rgb[i] < 0 || rgb[i] > 255) return kMVRRefused;
  }
  return 0;
}

bool StoreRgb(DAT_DataClass& rec, const char* key, const char* sub, const int32_t rgb[3]) {
  const char* keys[3] = {"R", "G", "B"};
  bool ok = true;
  // The call stands before "&& ok" so that all three are attempted even after one fails. A false
  // result can thus leave a mixed colour, and callers restore the record from their copy.
  for (int i = 0; i < 3; ++i) ok = rec.SetObject3Int(key, sub, keys[i], rgb[i]) && ok;
  return ok;
}

}  // namespace

int BUSL_MVR_Manage::UpdateWindowBoderColor(int mvr_id, int window_id, const MIO_JSON* json) {
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w || !w->WindowData) return -1;
  int32_t rgb[3] = {};
  if (const int r = ReadRgb(json, rgb)) return r;
  // Taken after the colour has been checked, so a bad request costs no copy of the record.
  auto before = w->WindowData->DataToJson();
  if (!StoreRgb(*w->WindowData, "border", "color", rgb) || !w->WindowData->Save()) {
    if (before) w->WindowData->JsonToData(before.get());
    return -1;
  }
  return UpdateWindowBoaderDisplay(w, 1);
}

int BUSL_MVR_Manage::UpdateWindowUMDGenral(int mvr_id, int window_id, const MIO_JSON* json) {
  if (mvr_id != 0) return -1;
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w) return -2;
  if (!w->WindowData || !json) return -1;
  int32_t enable = 0;
  const int got = IntMember(json, "umdEnable", &enable);
  if (got < 0) return kMVRMistyped;
  // Without "umdEnable" nothing is stored and the call just sends the caption again.
  if (got == 1) {
    const int old = w->WindowData->GetObjectInt("umd", "umdEnable", 1);
    if (enable < 0 || enable > 1 || !w->WindowData->SetObjectInt("umd", "umdEnable", enable))
      return kMVRRefused;
    if (!w->WindowData->Save()) {
      w->WindowData->SetObjectInt("umd", "umdEnable", old);
      return -1;
    }
  }
  UpdateWindowUMDDisplay(w, 1);
  return 0;
}

int BUSL_MVR_Manage::UpdateWindowUMDColor(int mvr_id, int window_id, const MIO_JSON* json) {
  BUSL_MVRWindowManage* w = SearchWindowByWindowId(mvr_id, window_id);
  if (!w || !w->WindowData || !json) return -1;
  int32_t rgb[3] = {};
  // The colour sits one level down, in "fontColor". If that is missing, ReadRgb gets a null
  // pointer and answers kMVRMistyped.
  if (const int r = ReadRgb(MIO_JSON_GetObjectItem(json, "fontColor"), rgb)) return r;
  auto before = w->WindowData->DataToJson();
  if (!StoreRgb(*w->WindowData, "umd", "fontColor", rgb) || !w->WindowData->Save()) {
    if (before) w->WindowData->JsonToData(before.get());
    return -1;
  }
  UpdateWindowUMDDisplay(w, 1);
  return 0;
}

void BUSL_MVR_Manage::RenameWindowCaption(BUSL_MVRWindowManage* window, const std::string& name) {
  if (!window || !window->WindowData) return;
  // The caption is sent again below even if the name could not be stored, so the display matches
  // the record in either case.
  if (window->WindowData->SetObjectString("umd", "umdName", name.c_str())) window->WindowData->Save();
  UpdateWindowUMDDisplay(window, 1);
}

void BUSL_MVR_Manage::ForeachScreenMVRWindowParam() {
  for (auto& w : MVRData[0].pMVRWindowList) {
    const int type = w->Type();
    // Despite the method's name, input and IP windows are sent again as well; windows of other
    // kinds are skipped.
    if (IsInputLike(type)) {
      LOG_INFO("Hot plug recover input mvr window id[%d]", w->window_id);
    } else if (type != kMVRWinScreen) {
      continue;
    }
    SendWindowAll(w.get());
  }
}

void BUSL_MVR_Manage::Func_UpdateHotplugMvrWindow(int mvr_id, int screen_id) {
  if (mvr_id != 0) return;
  for (auto& w : MVRData[0].pMVRWindowList) {
    if (w->Type() != kMVRWinScreen || w->SrcId() != screen_id) continue;
    // Sends the tiles as they were last computed. A screen whose layout has changed needs
    // ComputeTiles first.
    MVRInterfaceParam_Send2Subcard(w.get());
    Func_SendUmdData(w.get(), mvr_id);
    UpdateWindowBoaderDisplay(w.get(), 1);
    UpdateWindowUMDDisplay(w.get(), 1);
  }
}

void BUSL_MVR_Manage::DeleteScreenWindow(int screenId) {
  if (!Exists()) return;
  PermitWrite();
  // The search skips windows without a record, so WindowData can be used here without another
  // test.
  if (BUSL_MVRWindowManage* w = SearchMVRWin_TypeID(kMVRWinScreen, screenId))
    DeleteWindow(0, w->WindowData->GetInt("windowId", 0));
  PermitRelease();
}

void BUSL_MVR_Manage::ScreenReplugged(int screenId) {
  if (!Exists()) return;
  PermitWrite();
  Func_UpdateHotplugMvrWindow(0, screenId);
  PermitRelease();
}

void BUSL_MVR_Manage::DeleteInputWindow(int inputId, bool wasRJ45) {
  if (!Exists()) return;
  // An IP window gives its decoders back: the catalogue's lock comes first.
  if (wasRJ45 && ipcList) ipcList->PermitWrite();
  PermitWrite();
  const int type = wasRJ45 ? kMVRWinIP : kMVRWinInput;
  if (BUSL_MVRWindowManage* w = SearchMVRWin_TypeID(type, inputId)) {
    LOG_INFO("DeleteMVRWindow %d %d", type, w->window_id);
    DeleteWindow(0, w->window_id);
  }
  // Released in the reverse of the order taken. Other code needing both locks must also take the
  // catalogue's first, or two threads could each wait for the other.
  PermitRelease();
  if (wasRJ45 && ipcList) ipcList->PermitRelease();
}

void BUSL_MVR_Manage::ScreenRenamed(int screenId, const std::string& name) {
  // The lock is taken inside apply and not around the hook, so the manager's lock is not held
  // while holdScreenName runs. Exists is asked under the lock, as the state may have changed by
  // then.
  auto apply = [this, screenId](const std::string& caption) {
    PermitWrite();
    if (Exists())
      if (BUSL_MVRWindowManage* w = SearchMVRWin_TypeID(kMVRWinScreen, screenId)) RenameWindowCaption(w, caption);
    PermitRelease();
  };
  // The hook may call apply with a caption of its own. When there is no hook, or it returns false,
  // the name passed in is applied.
  if (!holdScreenName || !holdScreenName(screenId, apply)) apply(name);
}

void BUSL_MVR_Manage::CardReplugged() {
  if (!Exists()) return;
  PermitWrite();
  ForeachScreenMVRWindowParam();
  PermitRelease();
}

void BUSL_MVR_Manage::MVRDelectAllWindow() {
  PermitWrite();
  // Does the steps of DeleteWindow itself, because that method erases from the list this loop is
  // walking. The list is cleared after the loop, and one global update covers all windows.
  for (auto& w : MVRData[0].pMVRWindowList) {
    std::remove(w->filename.c_str());
    if (w->Type() == kMVRWinIP) ReleaseIPWindowStreams(w.get());
    SwitchOff(w.get());
  }
  MVRData[0].pMVRWindowList.clear();
  FpgaGlobalUpdate();
  PermitRelease();
}

// ---- start-up ------------------------------------------------------------------------------

void BUSL_MVR_Manage::Load() {
  // Rebuilds the state from disk: the general record, then one window per usable file, displayed
  // as it is added. It starts from an empty list and a free source pool, so sources are handed out
  // afresh and not restored from the files.
  BUSL_MVRData& data = MVRData[0];
  data.MVRInfo = DAT_DataClassCreateWithFile((nodePath + "MVR.json").c_str(), (path + "MVR_0.json").c_str());
  if (!data.MVRInfo) LOG_ERROR("Init BUSL_MVR_Manage.MVRData[%d].MVRInfo failure!", 0);
  data.pMVRWindowList.clear();
  std::fill(std::begin(InputMvrSourcePool), std::end(InputMvrSourcePool), 0);

  std::vector<std::string> files;
  std::error_code ec;
  // With the error code form, a missing window directory yields no entries instead of throwing, so
  // a first start simply loads no windows.
  for (const auto& e : fs::directory_iterator(WindowDir(), ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n[0] == '.' || !e.is_regular_file(ec)) continue;
    files.push_back(n);
  }
  // Directory order is unspecified. Sorting fixes which window gets which source and which of two
  // files with one id wins. It goes by characters, so a name ending in 10.json comes before the
  // same name ending in 2.json.
  std::sort(files.begin(), files.end());
  for (const std::string& n : files) {
    LOG_INFO("fileName = %s", n.c_str());
    auto w = std::make_unique<BUSL_MVRWindowManage>();
    w->filename = WindowDir() + n;
    w->WindowData = WindowRecord(w->filename);
    if (!w->WindowData) continue;
    const int srcId = w->WindowData->GetInt("srcId", 0);
    const int type = w->WindowData->GetInt("windowType", 0);
    const int id = w->WindowData->GetInt("windowId", 123);
    LOG_INFO("mvr window id:%d type:%d srcId:%d", id, type, srcId);
    // A window the card cannot address, or a second file of one id, stays on disk unused.
    if (id < 0 || id >= kMvrWindowIdLimit || SearchWindowByWindowId(0, id)) {
      LOG_ERROR("mvr window id is wrong %d", id);
      continue;
    }
    w->window_id = id;
    BUSL_MVRWindowManage* made = w.get();
    if (type == kMVRWinScreen) {
      const BUSL_MVRSource screen = ReadSource(kMVRWinScreen, srcId);
      // A window whose screen is gone or has no size is left out, but its file stays, so it can
      // return at a later start.
      if (!screen.found || screen.width == 0 || screen.height == 0) continue;
      w->ComputeTiles(screen);
      data.pMVRWindowList.push_back(std::move(w));
      SendWindowAll(made);
      LOG_INFO("recover mvr pgm %d", id);
    } else if (IsInputLike(type)) {
      if (ApplyInputMvrSource(&w->source_id) != 0) {
        LOG_ERROR("input mvr init No valid input mvr source");
        continue;
      }
      // The streams are counted before the window is listed and sent; ReleaseIPWindowStreams gives
      // them back when it is deleted.
      if (type == kMVRWinIP) CountIPWindowStreams(made);
      data.pMVRWindowList.push_back(std::move(w));
      SendWindowAll(made);
      LOG_INFO("recover mvr input %d", id);
    }
  }
  LOG_INFO("mvr-- load windowCount:%d", static_cast<int>(data.pMVRWindowList.size()));
  // One update after all windows are sent, rather than one per window.
  FpgaGlobalUpdate();
}
