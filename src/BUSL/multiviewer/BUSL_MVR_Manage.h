// Multiviewer manager: the process-wide multiviewer state (enable flag, general settings,
// background colour and the windows of multiviewer 0) kept under ./data/MVR/, and the card
// messages every window change becomes (multiviewer card in slot 60, tiles on output cards).
//
// Locks: one writer-preferring reader-writer lock (PermitRead/PermitWrite/PermitRelease) guards
// every member; callers hold it around each operation (MVRDelectAllWindow takes it itself).
// The multiviewer lock comes after the input, screen-list and screen locks: an operation never
// takes those while it holds its own. Screen and input facts a change needs (a screen's size and
// name, an input's name) are read by the caller through ReadSource before it takes the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/multiviewer/BUSL_MVRCardBlocks.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_IPCListManage_t;
struct codeStream_t;

// Window types ("windowType").
inline constexpr int kMVRWinInput = 0;
inline constexpr int kMVRWinScreen = 1;
inline constexpr int kMVRWinPreview = 2;  // refused
inline constexpr int kMVRWinIP = 3;

inline constexpr int kMVRNoSource = 255;
// Caption text taken from "umd"."umdName", in bytes.
inline constexpr size_t kMVRCaptionBytes = 32;

// What a window change needs to know of its source, read before the multiviewer lock: for a
// screen whether it exists, its size and name; for an input its name.
struct BUSL_MVRScreenOutput {
  int outputId = 0;
  int x = 0, y = 0, cropx = 0, cropy = 0, width = 0, height = 0;
};
struct BUSL_MVRSource {
  bool found = false;
  int width = 0, height = 0;
  std::string name;
  int x = 0, y = 0;                           // screen canvas origin
  std::vector<BUSL_MVRScreenOutput> outputs;  // the screen's valid output interfaces
};

// One tile of a PGM window: the output interface it is sent to, its place on the screen and
// its block; the right and bottom ends on the multiviewer canvas are bookkeeping.
struct BUSL_MVRTile {
  int interface_id = 0;
  int x = 0, y = 0, clipW = 0, clipH = 0;
  int mvr_x = 0, mvr_y = 0, mvr_h = 0, mvr_v = 0, mvr_x_end = 0, mvr_y_end = 0;
  mvr_interface_param_t block{};
};

// The tiles of a PGM window at x, y, width x height with a border, over a screen: one per
// output interface, aligned so that no gap or overlap is left at the seams.
std::vector<BUSL_MVRTile> BUSL_MVRComputeTiles(int x, int y, int width, int height, int border,
                                               const BUSL_MVRSource& screen);

// Manager results beside the Parts' own codes: a value the record refuses (out of range, too
// long) and a request member of the wrong JSON type or missing.
inline constexpr int kMVRRefused = -4;
inline constexpr int kMVRMistyped = -5;

// One window: its file, id, the input-multiviewer source it holds and its record.
struct BUSL_MVRWindowManage {
  std::string filename;
  int window_id = 0;
  int source_id = kMVRNoSource;  // 0..7 for input and IP windows
  std::unique_ptr<DAT_DataClass> WindowData;
  std::vector<BUSL_MVRTile> MVRInterfaceList;  // tiles of a PGM window
  BUSL_MVRSource screen;  // the screen a PGM window was last computed against

  // Computes the tiles of a PGM window against screen (kept for later recomputes).
  void ComputeTiles(const BUSL_MVRSource& s);

  int Type() const;
  int SrcId() const;
};

struct BUSL_MVRData {
  std::unique_ptr<DAT_DataClass> MVRInfo;
  std::vector<std::unique_ptr<BUSL_MVRWindowManage>> pMVRWindowList;
};

// type is the window type, id the screen or input id.
using BUSL_MVRSourceReader = std::function<BUSL_MVRSource(int type, int id)>;
// Renders a caption into a 1-bit bitmap of width x rows (width a multiple of 8); 0 on success.
using BUSL_MVRCaptionRenderer =
    std::function<int(int width, int rows, const std::string& text, uint8_t* bitmap, size_t len)>;

// Runs fn with a screen's name while the screen cannot be renamed (the caller holds no screen
// lock; fn may take the multiviewer lock). False, fn not run, when there is no such screen.
using BUSL_MVRScreenNameHold =
    std::function<bool(int screenId, const std::function<void(const std::string& name)>& fn)>;

// Caption text of a window name: at most kMVRCaptionBytes bytes, never cutting a character.
std::string BUSL_MVRCaptionText(const std::string& name);

// A stored caption bitmap (one byte per pixel, width x height of them, non-zero = ink) packed
// eight pixels to a byte, pixel k of each group in bit k. 0 with *packed filled; -1 when the
// size is 0 or not below kMVRUmdDataPixels, or the file is not a regular file of exactly
// width x height bytes; 1 when there is no such file.
inline constexpr int kMVRUmdDataPixels = 32776;
inline constexpr size_t kMVRUmdDataPiece = 1024;
int BUSL_MVRReadUmdData(const std::string& file, int width, int height, std::vector<uint8_t>* packed);

class BUSL_MVR_Manage {
 public:
  std::string path = "./data/MVR/";
  BUSL_MVRData MVRData[1];
  std::unique_ptr<DAT_DataClass> MVREnableData;
  // Card requests and slot records (the root hands the chassis's; tests a fake).
  BUSL_CardAccess chassis;
  BUSL_MVRSourceReader readSource;
  BUSL_MVRCaptionRenderer renderCaption;  // none: captions are sent blank
  // The IP source catalogue behind IP windows (not owned; none: IP windows are refused). Its
  // lock is taken before the multiviewer lock by whoever calls an operation that reaches it.
  BUSL_IPCListManage_t* ipcList = nullptr;
  BUSL_MVRScreenNameHold holdScreenName;  // none: a rename gives its own name
  // Template folder.
  std::string nodePath = "./node/";

  // Sets up the path and the enable record; registers the command classes 7 and 8 once.
  void Init(const std::string& dataPath);
  void Load();
  // True once the enable record exists.
  bool Exists() const { return MVREnableData != nullptr; }
  // The source facts of ReadSource (none found without a reader). Call without the lock.
  BUSL_MVRSource ReadSource(int type, int id) const;

  int SetEnable(int flag);
  int UpdateGeneral(int mvr_id, const MIO_JSON* json);
  int UpdateBackgroundColor(int mvr_id, const MIO_JSON* json);

  // New window id, the id of an existing window updated instead (*overwriteFlag = 1), -1
  // failure, -2 a refused type. src: ReadSource(windowType, srcId) of the request.
  int CreateWindow(int mvr_id, const MIO_JSON* json, int* overwriteFlag, const BUSL_MVRSource& src);
  // 0; -1 bad id; -2 no such window; -3 window without record.
  int DeleteWindow(int mvr_id, int window_id);
  int UpdateWindowGeneral(int mvr_id, int window_id, const MIO_JSON* json);
  // 0; -1 window missing or a refused change; -2 bad arguments or the new screen unusable.
  int UpdateMVRWindowSource(int mvr_id, int window_id, const MIO_JSON* json, const BUSL_MVRSource& src);
  int UpdateWindowBoderWidth(int mvr_id, int window_id, const MIO_JSON* json);
  int UpdateWindowBoderColor(int mvr_id, int window_id, const MIO_JSON* json);
  int UpdateWindowUMDGenral(int mvr_id, int window_id, const MIO_JSON* json);
  int UpdateWindowUMDColor(int mvr_id, int window_id, const MIO_JSON* json);
  BUSL_MVRWindowManage* SearchWindowByWindowId(int mvr_id, int window_id);
  // The first window of type whose source is sourceId (type 3: any of its streams); null none.
  BUSL_MVRWindowManage* SearchMVRWin_TypeID(int type, int sourceId);
  BUSL_MVRWindowManage* SearchMVRWinByInputId(int type, int inputId);
  // Sets a window's caption name, saves it and redraws the caption (a source was renamed).
  void RenameWindowCaption(BUSL_MVRWindowManage* window, const std::string& name);
  // Resends every window after card discovery.
  void ForeachScreenMVRWindowParam();
  // Resends the PGM windows of a screen after an output hot-plug change.
  void Func_UpdateHotplugMvrWindow(int mvr_id, int screen_id);
  // The stored caption bitmap of a window (<umdDataPath><mvr_id>_<window id>.dta), used when
  // the window's "window"."umdEnable" is set: read and packed, in pieces of at most
  // kMVRUmdDataPiece bytes. No card request carries such a bitmap, so nothing is sent. 0 read;
  // 1 nothing to do (switched off, another multiviewer, no file); -1 a bad window or file.
  int Func_SendUmdData(BUSL_MVRWindowManage* window, int mvr_id);
  // The stored caption bitmap of the input window showing input_id. 0, -1 no such window, else
  // as Func_SendUmdData.
  int UpdateMvrWindow4InputId(int mvr_id, int input_id);
  std::string umdDataPath = "./data/umddata/";
  void MVRDelectAllWindow();
  // IP windows: every one refreshed from its streams' decoders; 0 (multiviewer ids above 0
  // do nothing). The caller holds the catalogue lock, then the multiviewer write lock.
  int UpdateIPCMvrWindow_SourceArry(int mvr_id);
  // The stream leaves the IP window listing it (a window left with none is deleted); 0, -1 bad
  // id or no window lists it.
  int DeleteWindowIPCSource(int mvr_id, int src_id);
  // The IP windows showing a decoder output of the slot's card go; 0, -1 bad ids.
  int DeleteMvrWindowByslotId(int mvr_id, int slot_id);
  // Entry points of the screen and device code, which take the write lock themselves (callers
  // may hold screen locks: the multiviewer never takes those under its own).
  // The screen's PGM window goes with the screen (ClearScreen).
  void DeleteScreenWindow(int screenId);
  // The screen's outputs came back: its PGM windows are sent again.
  void ScreenReplugged(int screenId);
  // An input interface changed its kind: the window that showed it goes (searched as an IP
  // stream when the interface was RJ45).
  void DeleteInputWindow(int inputId, bool wasRJ45);
  // The multiviewer card came back: every window is sent again.
  void CardReplugged();
  // A screen was renamed to name: its PGM window's caption takes the screen's name as it is
  // now, read under the screen's lock, so that of two renames racing the later one stays.
  void ScreenRenamed(int screenId, const std::string& name);

  // Card messages.
  int UpdateMVRScreenInfo();
  int UpdateWindowBoaderDisplay(BUSL_MVRWindowManage* window, int isset);
  int UpdateInputMVRWindowDisplay(BUSL_MVRWindowManage* window, int is_set);
  int UpdateWindowUMDDisplay(BUSL_MVRWindowManage* window, int isset);
  int SendMVROSDRawData(const uint8_t* buf, size_t len, int channel);
  int MVRInterfaceParam_Send2Subcard(BUSL_MVRWindowManage* window);
  void MvrParaUpdate();

  // Input-multiviewer source pool: 0 and *id taken, 1 all taken.
  int ApplyInputMvrSource(int* id);
  int DisposeInputMvrSource(BUSL_MVRWindowManage* window);

  void PermitRead();
  void PermitWrite();
  void PermitRelease();

 private:
  std::string WindowDir() const { return path + "MVR0/"; }
  std::unique_ptr<DAT_DataClass> WindowRecord(const std::string& file) const;
  int MvrWrite(FuncModel_t func, int channel, const uint8_t* data, size_t len);
  int FpgaGlobalUpdate();
  void SendWindowAll(BUSL_MVRWindowManage* w);
  void RemoveFromList(BUSL_MVRWindowManage* w);
  void SwitchOff(BUSL_MVRWindowManage* w);
  // The lowest free window number for a request that fits the window record (its file name in
  // *file); a refusal of the request or -1 when no number below the card's limit is free.
  int TakeWindowNumber(const MIO_JSON* request, std::string* file);
  // An existing window asked for again: moved to the request's place (srcId, when given, is
  // checked against it); its id with *overwriteFlag 1, or the failure.
  int ReuseWindow(BUSL_MVRWindowManage* existing, const MIO_JSON* json, const int32_t* srcId, int* overwriteFlag);
  // IP windows (BUSL_MVRIpWindow.cpp).
  int CreateIPWindow(const MIO_JSON* json, int* overwriteFlag);
  int UpdateIPWindowSource(BUSL_MVRWindowManage* w, const MIO_JSON* json);
  void updateMvrWindow_ipcSourceArryInfo(BUSL_MVRWindowManage* w, codeStream_t* s);
  // Stream ids the window lists (0xFFFF none), and the listing written with the streams'
  // counts of windows kept in step; a stream no window nor layer uses any more gives its
  // decoder back when giveBack.
  void IPWindowStreams(const BUSL_MVRWindowManage* w, int ids[4]) const;
  bool SetIPWindowStreams(BUSL_MVRWindowManage* w, const int ids[4], bool giveBack);
  // False when json would change the streams an IP window lists (only a source change may).
  bool IPWindowStreamsKept(const BUSL_MVRWindowManage* w, const MIO_JSON* json) const;
  // A restored IP window counts in its streams' uses; a deleted one gives them back.
  void CountIPWindowStreams(BUSL_MVRWindowManage* w);
  void ReleaseIPWindowStreams(BUSL_MVRWindowManage* w);
  void DeleteIPWindow(BUSL_MVRWindowManage* w);

  uint8_t InputMvrSourcePool[kMvrInputSources] = {};
  MIO_RwLock rwlock_;
};

// The one multiviewer manager, created on the first call; lives for the whole process.
BUSL_MVR_Manage* BUSL_GetMVRManageInstance();

// Layer code changed which streams hold decoders: the IP windows are refreshed once this
// thread holds no screen lock (queued with the screen code's multiviewer work; one refresh per
// thread however often it is asked).
void BUSL_MVRQueueIPWindowRefresh();
// Takes the catalogue write lock and then the multiviewer write lock and refreshes the IP
// windows.
void BUSL_MVRRefreshIPWindows(BUSL_MVR_Manage& mvr);
