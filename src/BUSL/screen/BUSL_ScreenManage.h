// Screen record: one rectangular display surface built from output interfaces, with its folder
// ./data/ScreenList/Screen<N>/ (screen.json, screenOutMode.json, ImageQuality/, Interface/,
// ScenePlay0/, ScenePlay1/), its layer sets, its take thread and its lock.
//
// Locks: `rwlock` (writer-preferring, not recursive) guards every member but the take state,
// which lives in the shared BUSL_TakeChannel under its own mutex. Lock order: screen list,
// preset list, screen, screen preset manager, output. Init runs before the screen is put in the
// list, without the lock; command handlers hold the list's read lock and the screen's write
// lock; deletion holds the list's and the screen's write locks.
//
// Take thread: one per screen, started by Init and detached. It shares only the take channel
// with the record, never the record's life: func_DisposeScreen closes the channel, the record
// may be freed at once, and the thread ends on its own when it sees the close. A take runner
// takes the screen list's read lock and then checks the channel's closed flag before it touches
// the screen (a deleter sets it while holding the list's write lock).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/background/BUSL_ImageWindowManage.h"
#include "BUSL/screen/BUSL_InterfaceListManage.h"
#include "BUSL/layer/BUSL_SceneSet.h"
#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_RwLock.h"

class BUSL_LayerManage;
class BUSL_LayerChassis;
class BUSL_PresetManage;
class BUSL_PresetListManage;
struct BUSL_BKGSplitEnv;
class BUSL_BKGCardPort;
class BUSL_BKGDDRManage;
class BUSL_BKGListManage;
class BUSL_OutputManage;
class BUSL_ScreenOutputPort;
class BUSL_ScreenManage;
class BUSL_MVR_Manage;
class BUSL_ScreenOSDManage;
class BUSL_SenderManage;

enum en_take_flag { FLAG_TAKE_CLOSE = 0, FLAG_TAKE_TAKE = 1, FLAG_TAKE_TBAR = 2, FLAG_TAKE_NONTIME = 3 };
enum en_switch_effect { EFFECT_CUT = 0, EFFECT_FADE = 1, OTHER_EFFECT = 24 };
enum en_take_mode { COPY_TAKE_MODE = 0, SWAP_TAKE_MODE = 1 };

#pragma pack(push, 1)
// Switch-effect block (OUTPUTCARD_EEFECTSWITCH), 16 bytes: @0 effect_mode,
// @1 effect_transparency, @2-9 rsvd0, @10 ftb_type, @11-14 rsvd1, @15 effect_en.
struct aux_pvw2pgm_t {
  uint8_t effect_mode;
  uint8_t effect_transparency;
  uint8_t rsvd0[8];
  uint8_t ftb_type;
  uint8_t rsvd1[4];
  uint8_t effect_en;
};
#pragma pack(pop)
static_assert(sizeof(aux_pvw2pgm_t) == 16, "the effect block is 16 bytes");

struct genlockPhase_t {
  uint8_t phase_en = 0;
  int phase_offset = 0;
};

struct ScalerReAllotInfo_t {
  BUSL_LayerManage* pLayer[16] = {};
  uint8_t layer_use_scaler_num[16] = {};
  uint8_t layer_num = 0, card_index = 0, card_group = 0, ReAlloctEn = 0;
};

// One take request: what Play asks for, handed to the take thread whole.
struct BUSL_TakeCommand {
  en_take_flag flag = FLAG_TAKE_TAKE;
  uint8_t preset_id = 0;
  en_switch_effect mode = EFFECT_CUT;
  uint8_t time = 0;  // tenths of a second
};

// The take state a screen shares with its take thread.
class BUSL_TakeChannel {
 public:
  // Queues a take; a later request replaces one not yet started. False once closed.
  bool Submit(const BUSL_TakeCommand& cmd);
  // Ends the thread at its next wake-up; requests not yet started are dropped.
  void Close();
  bool Closed();
  // Thread side: waits for a request (true, *cmd filled, request taken) or the close (false).
  bool Wait(BUSL_TakeCommand* cmd);

 private:
  std::mutex mutex;
  std::condition_variable TakeCond;
  bool closed_ = false;
  std::optional<BUSL_TakeCommand> pending_;
};

// Runs one take on the take thread (the take engine); may be empty.
using BUSL_TakeRunner =
    std::function<void(BUSL_ScreenManage* screen, BUSL_TakeChannel& channel, const BUSL_TakeCommand&)>;

// Pauses of a screen's start; tests shorten them.
struct BUSL_ScreenPauses {
  int startMs = 500;         // after the output-side restore, no device genlock
  int startGenlockMs = 1000;  // the same with a device genlock frequency set
  int senderHDRMs = 5000;     // a returning sending card before its HDR is re-sent
};

// The device genlock state a screen reads: GenlockInfo.en and its type (0 = external).
struct BUSL_ScreenDeviceGenlock {
  uint8_t en = 0;
  uint8_t type = 0;
};
inline constexpr uint8_t kScreenGenlockExternal = 0;

// Which background colour SetScreenDisplayBgColor sends.
enum _BgColor_type_t { EN_BGC_IDLE = 0, EN_BGC_SCREEN = 1, EN_BGC_LAYER = 2 };
// Direction of ReadWriteOutputInterface.
enum func_r_w_t { READ = 0, WRITE = 1 };
inline constexpr int kScreenSlotsMax = 20;

// What a screen is handed of the managers beside it (the root fills it, the screen list copies
// it into every screen before Init). They exist before the screen and outlive it; an empty
// member reads as a chassis without that manager.
struct BUSL_ScreenPeers {
  BUSL_OutputManage* outputs = nullptr;       // which outputs exist, their timings
  BUSL_BKGListManage* backgrounds = nullptr;  // the stored background images
  // The background split's card port and card memory when bkgEnv is null.
  BUSL_BKGCardPort* bkgPort = nullptr;
  BUSL_BKGDDRManage* bkgDDR = nullptr;
  // The layer chassis over the screen's card access (empty: the card access alone).
  std::function<std::unique_ptr<BUSL_LayerChassis>(BUSL_CardAccess)> layerChassis;
  // The output port when outputPort is null (empty: the card access and the outputs alone).
  std::function<std::unique_ptr<BUSL_ScreenOutputPort>(BUSL_ScreenManage*)> outputPort;  // The stored presets, asked when the screen is cleared (empty, or null before they are
  // loaded: the screen has none to remove).
  std::function<BUSL_PresetListManage*()> presets;
  // The sending-card manager (empty or null: no sending card is known).
  std::function<BUSL_SenderManage*()> senders;
  // The device's "hdrSupport" (empty: supported).
  std::function<int()> hdrSupport;
  // The device's colour record: "R", "G" or "B" of its object "screen" or "layer" (empty: 0).
  std::function<int(const char* object, const char* key)> deviceColor;
  // The device genlock state (empty: genlock off).
  std::function<BUSL_ScreenDeviceGenlock()> genlock;
  // The device work mode (empty: 0, no work-mode mask).
  std::function<int()> workMode;
  // The device's video-out enable of one output-card slot (empty: nothing is sent).
  std::function<void(uint8_t slot, uint8_t enable)> setVideoOutEn;
  // "cardType" of a slot record (empty: 0).
  std::function<int(uint8_t slot)> slotCardType;
  // The multiviewer, whose windows show screens (empty or null: none).
  std::function<BUSL_MVR_Manage*()> multiviewer;
};

inline constexpr int kImageQualityCount = 8;
inline constexpr int kScreenIdMax = 254;

class BUSL_ScreenManage {
 public:
  BUSL_ScreenManage() = default;
  ~BUSL_ScreenManage();
  BUSL_ScreenManage(const BUSL_ScreenManage&) = delete;
  BUSL_ScreenManage& operator=(const BUSL_ScreenManage&) = delete;

  std::unique_ptr<DAT_DataClass> ScreenData;
  std::unique_ptr<DAT_DataClass> OutModeData;
  std::array<std::unique_ptr<DAT_DataClass>, kImageQualityCount> imagequality;
  std::unique_ptr<BUSL_InterfaceListManage> InterfaceListManage;
  std::array<std::unique_ptr<BUSL_SceneSet>, 2> ScenePlayManage;
  aux_pvw2pgm_t tmp_aux_pvw2pgm{};
  genlockPhase_t genlockPhase;
  bool PlayPGMIndex = false;
  bool NotSupportAlloc = false;
  int row = 0, column = 0;
  int width = 0, height = 0;
  uint32_t x = 0, y = 0;
  uint8_t current_preset_id = 0;
  uint8_t switch_time = 0;
  int en_non_time = 0;
  // The non-time layer set (nonTimePlay/), held as one preset; empty until made.
  std::shared_ptr<BUSL_PresetManage> p_PresetHead;
  int screenId = 0;
  char name[256] = {};
  std::string path;  // ends with '/'
  bool ftb_flag = false;
  en_take_mode take_mode = COPY_TAKE_MODE;
  uint8_t switch_percent = 0, reference_VS = 0, pgm_freeze = 0, imageModify = 0;
  uint8_t brightness = 0;
  MIO_RwLock rwlock;
  std::shared_ptr<BUSL_TakeChannel> take = std::make_shared<BUSL_TakeChannel>();
  en_switch_effect switch_mode = EFFECT_CUT;
  uint8_t n_screen_video_out_en = 0;
  ScalerReAllotInfo_t ScalerReAllotInfo;

  // Set by the screen list before Init.
  BUSL_CardAccess chassis;
  BUSL_ScreenPeers peers;
  BUSL_ScreenPauses pauses;
  BUSL_SceneSetFactory sceneFactory;
  BUSL_TakeRunner takeRunner;

  // Builds the screen from its folder and starts its take thread.
  void Init(const std::string& folder, int id);
  // Copies the JSON's values into screen.json (by key), refreshes screenId and name, saves.
  void UpdateScreen(const MIO_JSON* json);
  // Replaces the mosaic and the output interfaces and announces the new geometry to the cards
  // (screen ids, free-run reference, genlock enables, cut position); takes the screen's write
  // lock itself. Either JSON empty: nothing.
  void UpdateScreenOutMode(const MIO_JSON* mosaicJson, const MIO_JSON* interfaceJson);
  void UpdateScreenMosaic(const MIO_JSON* mosaicJson);
  // Deletes Interface/ and rebuilds the list from "screenInterfaces".
  void UpdateScreenInterface(const MIO_JSON* interfaceJson);
  int SwitchEffect(const MIO_JSON* json);
  int Take(const MIO_JSON* json);
  int Tbar(uint8_t percent);
  // Caller holds the screen's write lock. AddOutput re-initialises the outputs when the
  // interface list accepts the request.
  int AddOutput(const MIO_JSON* json);
  int RemoveOutput(uint8_t outputId);
  // One block to every output channel of the screen (outputs 0..79 only): the last card
  // acknowledge, 0 when nothing was sent, 7 when an interface cannot be fetched.
  int WriteParam(int func_module, uint32_t len, uint8_t* pdatain);
  // The eight picture presets of a new screen, and "gamma" 100 in screen.json.
  void SreenImageQualityDataInit();
  // Picture settings (BUSL_ScreenPicture.cpp); each takes the screen's write lock itself.
  // The screen OSD entry: -1 without a request, 0 for a screen without an OSD manager.
  int UpdateScreenOSD(const MIO_JSON* json);
  // The screen OSD (text and picture); made in Init.
  std::unique_ptr<BUSL_ScreenOSDManage> OSD;
  // {"gamma": {"gamma": 0..65535}} into every valid output's record and to every card of the
  // screen, then one latch. False for a bad request (nothing changed) or when a card refused.
  bool UpdataScreenGamma(const MIO_JSON* json);
  // {"imageQuality": {...}}: selects ("imageQualityMode", "eyeCare") and/or edits the stored
  // picture preset in use and sends it to the cards. False for a bad request (nothing
  // changed), no preset matching the pair in use, or a card that refused.
  bool UpdateScreenImageQuality(const MIO_JSON* json);
  // Caller holds the lock. The index of the picture preset in use ("usedImageQualityMode",
  // "usedEyeCare" of screen.json), or -1.
  int UsedImageQualityIndex() const;
  // Caller holds the lock. Sends the picture preset in use to the screen's outputs (after its
  // outputs changed); nothing when none matches.
  void ApplyOutModeLocked(const MIO_JSON* mosaicJson, const MIO_JSON* interfaceJson);
  void ApplyUsedImageQuality();
  // Stops the take thread, fades the screen to black, takes its content off the cards and
  // deletes the folder (caller holds the list's and the screen's write locks).
  void func_DisposeScreen();
  void Dispose();

  // Background image window and its operations (BUSL_ScreenBKG.cpp); the caller holds the
  // screen's write lock. bkgEnv: the split's chassis, card port and card memory (null: the
  // peers' card port and memory with the screen's layer chassis; without them nothing is split).
  BUSL_ImageWindowManage BKG;
  const BUSL_BKGSplitEnv* bkgEnv = nullptr;
  int AddImage(uint16_t bkg_id, uint8_t enable, uint8_t hotplug_flag);
  int CloseImage();
  int diable_image_bkg_output_only();
  int CalcBKGPara(uint8_t hotplug_flag);
  // AddImage's showing half; keepOnSplitFailure: a failed split leaves the background counted
  // and recorded as shown instead of undoing it.
  int ShowImage(uint16_t bkg_id, uint8_t hotplug_flag, bool keepOnSplitFailure);
  // Re-shows the stored background ("Bkg"."enable", "Bkg"."bkgId" of screen.json) at start;
  // cards that cannot take it yet leave it recorded as shown, for their return and the next start.
  void BKGLoad();

  // Output side (BUSL_ScreenGeometry.cpp); the caller holds the screen's write lock except for
  // Func_SetScreenGenlock, which takes it itself. outputPort: the chassis these talk to (null:
  // the one peers.outputPort makes, else BUSL_CardAccessScreenOutputPort over `chassis`).
  BUSL_ScreenOutputPort* outputPort = nullptr;
  BUSL_ScreenOutputPort& OutputPort();
  int UpdateOutputIntfScreenId(int set_or_clear);
  int UpdateScreenOutputFreeRun();
  int UpdateScreenOutputGenLockEn(int status);
  int SendGenlockFreqToOutput(uint16_t freq);
  int GenlockPixelCheck(uint16_t freq);
  int Func_SetScreenGenlock();
  // The genlock re-application of Func_SetScreenGenlock without the lock.
  void ApplyGenlock();
  uint8_t Func_InformBlendingOutCh();
  void func_InitOutput();
  // Takes the screen's content off the cards: effect block to the cut position of scene 0,
  // every PGM layer removed (scalers released), background closed, genlock enables and screen
  // ids cleared, the zeroed effect block re-sent, the cards latched, then 50 ms.
  void ClearScreen();

  // Take engine (BUSL_ScreenTake.cpp); the caller holds the screen's write lock.
  int Func_Pvw2PgmTake(uint8_t mode, uint8_t way, uint8_t time);
  uint8_t FuncPgmPvwCut(uint8_t pgm_pvw_swtich);
  int Func_Informeffect_transparency();
  void WriteParamForTake(int func_module, uint32_t len, uint8_t* pdatain);

  // Sending cards feeding the screen (BUSL_ScreenSender.cpp); the caller holds the screen's
  // write lock. Results as the card answers; -2 when none of the slots holds a sending card.
  int SetScreenBrightness();
  int SetScreenBrightnessSave();
  int SaveScreenBrightness(uint8_t value);
  int SetScreenHDRMode(const MIO_JSON* json);
  int FuncSetHDRMode(int hdrMode, int peakLight, int ambientLight);
  int FuncSetPeakLight(int value);
  int FuncSetAmbientLight(int value);
  int FuncSetLowGray(int value);
  int FuncSetModeFlag(int value);
  int SetScreen3DMode(const MIO_JSON* json);
  int func_SetScreen3DMode();
  // Sends the record's "screenHDR" to the cards; the file is left as it is.
  int ApplyStoredHDR();
  int SetFTB(int enable);
  int Func_ScreenFTB(uint8_t blending_ch, uint8_t ftb_mode);
  int PGMFreeze();

  // Output side as a whole (BUSL_ScreenOutputSide.cpp); the caller holds the screen's write
  // lock unless said otherwise. Multiviewer work (the caption after a rename, the screen's
  // window when it is cleared) is queued for BUSL_ScreenRunMVRActions.
  int UpdateScreenGeneral();
  // Takes the screen's write lock itself.
  int ClearScreenAllLayers();
  // Stores the "genlockPhase" content in screen.json and sends it; 0, -1.
  int SetScreenGenlockPhase(const MIO_JSON* json);
  int func_SetScreenGenlockPhase(uint8_t enable);
  void SetScreenOSDEn(uint8_t enable);
  void SetScreenOSDImageEn(uint8_t enable);
  void SetScreenDisplayBgColor(_BgColor_type_t type);
  void set_screen_video_out_en(uint8_t enable);
  int SetScreenWorkModeMask(uint8_t mask);
  // The card slots of the screen's interfaces, each once (20 entries): their number.
  int GetScreenSlots(uint8_t* slots);
  uint8_t ReadWriteOutputInterface(int func_code, uint8_t slot, func_r_w_t rw, uint16_t channel,
                                   uint8_t* data, uint32_t len);

  // IsOutputValid over the screen's output manager.
  int IsOutputValid(int outputId) const;

  void PermitRead() { rwlock.ReadLock(); }
  // 0 when the read lock was taken.
  int PermitTryRead() { return rwlock.TryReadLock(); }
  void PermitWrite() { rwlock.WriteLock(); }
  void PermitRelease() { rwlock.Unlock(); }

 private:
  void StartTakeThread();
  bool started_ = false;
  std::unique_ptr<BUSL_ScreenOutputPort> ownedOutputPort_;
};

std::unique_ptr<BUSL_ScreenManage> BUSL_CreateScreenManageStruct();

// Caller holds the screen's lock. Merges json's "imageQuality" into every valid output's
// record and sends the colour block (15 or 19 bytes by the slot's protocol) to every card of the
// screen, then one latch. True when every card accepted (or none was written); false without
// an "imageQuality" object or when a card refused.
bool UpdateScreenInterfaceImageQuality(BUSL_ScreenManage& screen, const MIO_JSON* json);

// Background enable (SCREEN_BKG_EN) to every valid output of the screen, up to 3 tries each;
// caller holds the screen's write lock.
void SetScreenBKGEn(BUSL_ScreenManage& s, uint8_t en);

class BUSL_MVR_Manage;
// Multiviewer work of screen code. The multiviewer lock comes after every screen lock, so the
// work is queued on the calling thread and run there by BUSL_ScreenRunMVRActions once that
// thread holds no screen list or screen lock (command handlers before their reply).
void BUSL_ScreenQueueMVRAction(std::function<void(BUSL_MVR_Manage&)> action);
void BUSL_ScreenRunMVRActions();

// The take thread's loop: waits on the channel, runs each take, ends on the close.
void SwitchEffect_Pthread(std::shared_ptr<BUSL_TakeChannel> channel, BUSL_ScreenManage* screen,
                          BUSL_TakeRunner runner);

// The image-quality preset table written to a new screen's eight files.
struct ImageQualityPreset {
  uint8_t mode, eyecare, bright, contrast, saturation;
  int16_t hue;
  uint16_t colorTemperature;
};
extern const ImageQualityPreset kImageQualityPresets[kImageQualityCount];
