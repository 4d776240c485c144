// Screen record: start from its folder, general settings, parameter blocks to its cards, tear-down.
#include "BUSL/screen/BUSL_ScreenManage.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/screen/BUSL_ScreenGeometry.h"
#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

constexpr const char* kScreenTemplate = "./node/screen.json";
constexpr const char* kOutModeTemplate = "./node/screenOutMode.json";
constexpr const char* kImageQualityTemplate = "./node/screenImageQuality.json";

// A record over its file (created from the template when missing). A file that exists but
// cannot be read leaves the template's values and is logged; the screen still starts.
std::unique_ptr<DAT_DataClass> OpenRecord(const char* node, const std::string& file) {
  // Asked before the record is opened, because opening creates a missing file and the answer would
  // then no longer tell an old file from a new one.
  const bool existed = ::access(file.c_str(), F_OK) == 0;
  auto record = DAT_DataClassCreateWithFile(node, file.c_str());
  if (!record) {
    LOG_ERROR("record %s cannot be opened", file.c_str());
    return nullptr;
  }
  // A second parse, made only to log a damaged file. A file just created from the template is not
  // checked, and the record is returned in either case.
  MIO_JSONPtr check(existed ? MIO_JSON_FromFile(file.c_str()) : nullptr);
  if (existed && (!check || !cJSON_IsObject(check.get())))
    LOG_ERROR("record %s unreadable, template values used", file.c_str());
  return record;
}

}  // namespace

// Row k belongs to ImageQuality/imagequality<k>.json, as SreenImageQualityDataInit writes it, so
// moving a row changes which file gets its values. The first two numbers count with the row: row 5
// starts with 2, 1, and 2 * 2 + 1 = 5.
const ImageQualityPreset kImageQualityPresets[kImageQualityCount] = {
    {0, 0, 50, 50, 50, 0, 6500}, {0, 1, 50, 50, 50, 0, 5000}, {1, 0, 50, 50, 50, 0, 6500},
    {1, 1, 35, 50, 50, 0, 5000}, {2, 0, 50, 55, 50, 0, 8700}, {2, 1, 50, 55, 50, 0, 5000},
    {3, 0, 50, 55, 50, 0, 8700}, {3, 1, 50, 55, 50, 0, 5000},
};

// --- take channel ------------------------------------------------------------------------

bool BUSL_TakeChannel::Submit(const BUSL_TakeCommand& cmd) {
  {
    std::lock_guard<std::mutex> g(mutex);
    if (closed_) return false;
    // There is one place, not a queue: a command sent before the thread has fetched the previous
    // one replaces it.
    pending_ = cmd;
  }
  // Notified after the mutex is released, so the woken thread does not run straight into a held
  // lock.
  TakeCond.notify_one();
  return true;
}

// Drops a command that has not been fetched yet, and Submit refuses later ones. A take that is
// already running is not interrupted; its thread ends at its next Wait, or earlier if the runner
// itself looks at Closed.
void BUSL_TakeChannel::Close() {
  {
    std::lock_guard<std::mutex> g(mutex);
    closed_ = true;
    pending_.reset();
  }
  TakeCond.notify_all();
}

bool BUSL_TakeChannel::Closed() {
  std::lock_guard<std::mutex> g(mutex);
  return closed_;
}

bool BUSL_TakeChannel::Wait(BUSL_TakeCommand* cmd) {
  std::unique_lock<std::mutex> g(mutex);
  // The condition is tested under the mutex, so a command submitted before the thread starts
  // waiting is not missed and a wake-up without cause goes back to sleep.
  TakeCond.wait(g, [this] { return closed_ || pending_.has_value(); });
  // Closing wins over a waiting command, so no take starts on a screen that is being torn down.
  if (closed_) return false;
  *cmd = *pending_;
  pending_.reset();
  return true;
}

// The channel is passed as a shared pointer by value, so it outlives the screen for as long as the
// thread still waits on it. The loop itself does not touch the screen, it only hands it to the
// runner. Without a runner, commands are fetched and dropped.
void SwitchEffect_Pthread(std::shared_ptr<BUSL_TakeChannel> channel, BUSL_ScreenManage* screen,
                          BUSL_TakeRunner runner) {
  BUSL_TakeCommand cmd;
  while (channel->Wait(&cmd)) {
    if (cmd.flag == FLAG_TAKE_CLOSE) break;
    if (runner) runner(screen, *channel, cmd);
  }
}

// --- screen ------------------------------------------------------------------------------

std::unique_ptr<BUSL_ScreenManage> BUSL_CreateScreenManageStruct() {
  return std::make_unique<BUSL_ScreenManage>();
}

// The leading :: selects the free function; without it the name would mean this member.
int BUSL_ScreenManage::IsOutputValid(int outputId) const { return ::IsOutputValid(peers.outputs, outputId); }

// Dispose may already have run. It can be repeated, since it tests or resets pointers that are
// then empty.
BUSL_ScreenManage::~BUSL_ScreenManage() { Dispose(); }

// Expects chassis, peers, pauses, sceneFactory and takeRunner to be set. The order is records,
// outputs, card settings, pause, scenes, background and OSD, and then the take thread.
void BUSL_ScreenManage::Init(const std::string& folder, int id) {
  PlayPGMIndex = false;
  path = folder;

  ScreenData = OpenRecord(kScreenTemplate, path + "screen.json");
  screenId = id;
  if (ScreenData) {
    // The id from the folder name wins over the one stored in the file, so a folder copied under
    // another number does not bring back the old id.
    ScreenData->SetInt("screenId", id);
    ScreenData->GetObjectString("general", "name", name, sizeof name);
    PlayPGMIndex = ScreenData->GetObjectInt("switchEffect", "PlayPGMIndex", 0) != 0;
    brightness = static_cast<uint8_t>(ScreenData->GetInt("brightness", 0));
    // A screen always starts lit.
    ScreenData->SetObjectInt("Ftb", "enable", 1);
    en_non_time = ScreenData->GetInt("nonTime", 0);
    genlockPhase.phase_en = static_cast<uint8_t>(ScreenData->GetObjectInt("genlockPhase", "phaseEn", 0));
    genlockPhase.phase_offset = ScreenData->GetObjectInt("genlockPhase", "phaseOffset", 0);
  }

  for (int k = 0; k < kImageQualityCount; ++k)
    imagequality[k] = OpenRecord(kImageQualityTemplate,
                                 path + "ImageQuality/imagequality" + std::to_string(k) + ".json");

  OutModeData = OpenRecord(kOutModeTemplate, path + "screenOutMode.json");
  if (OutModeData) {
    row = OutModeData->GetObjectInt("mosaic", "row", 0);
    column = OutModeData->GetObjectInt("mosaic", "column", 0);
    width = OutModeData->GetObjectInt("size", "width", 0);
    height = OutModeData->GetObjectInt("size", "height", 0);
    x = static_cast<uint32_t>(OutModeData->GetObjectInt("size", "x", 0));
    y = static_cast<uint32_t>(OutModeData->GetObjectInt("size", "y", 0));
  }

  // The outputs are loaded before the card settings below, because those go to the cards of the
  // outputs in this list.
  InterfaceListManage = BUSL_CreateInterfaceListManageStruct();
  InterfaceListManage->Init(path + "Interface/", this);
  InterfaceListManage->Load();

  // The cards learn the screen before its layers arrive: cut position, screen ids, free-run
  // reference and genlock enables.
  FuncPgmPvwCut(PlayPGMIndex ? 1 : 0);
  UpdateOutputIntfScreenId(1);
  UpdateScreenOutputFreeRun();
  UpdateScreenOutputGenLockEn(1);
  func_SetScreen3DMode();
  func_SetScreenGenlockPhase(1);
  SetScreenDisplayBgColor(EN_BGC_SCREEN);
  SetScreenDisplayBgColor(EN_BGC_LAYER);

  // The longer or shorter wait depends on the chassis: a genlock frequency other than 0 selects
  // startGenlockMs, while 0 or a chassis without slots selects startMs. A value of 0 means no
  // pause at all.
  const int wait = chassis.slots && chassis.slots->GenlockFreq() != 0 ? pauses.startGenlockMs
                                                                       : pauses.startMs;
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));

  NotSupportAlloc = true;
  // PlayPGMIndex tells which of the two scene slots is the programme. When it is true, ScenePlay1
  // is loaded and ScenePlay0 is the preview folder that gets deleted.
  const int pgm = PlayPGMIndex ? 1 : 0;
  const int pvw = 1 - pgm;
  RecoverSceneFolders(this);
  // A preview never survives a restart.
  const std::string pvwFolder = path + "ScenePlay" + std::to_string(pvw) + "/";
  if (MIO_DirectoryExist(pvwFolder.c_str()) && !MIO_DeleteDirectory(pvwFolder.c_str()))
    LOG_ERROR("cannot delete %s", pvwFolder.c_str());
  if (sceneFactory) {
    ScenePlayManage[pgm] = sceneFactory(this, path + "ScenePlay" + std::to_string(pgm) + "/", pgm);
    if (ScenePlayManage[pgm]) ScenePlayManage[pgm]->Load(LAYER_IN_PGM);
  }
  // The flag covers only the loading of the stored scene and must be cleared again before normal
  // operation.
  NotSupportAlloc = false;

  BKGLoad();
  OSD = BUSL_CreateScreenOSDManageStruct();
  OSD->Init(path, this);
  OSD->Load();
  ApplyStoredHDR();

  // Started after scenes, background and OSD are loaded, so the first take command finds them in
  // place.
  StartTakeThread();
  if (en_non_time == 1) NonTimeInit(this);
}

void BUSL_ScreenManage::StartTakeThread() {
  // Makes a second call harmless: two threads on one channel would compete for the same commands.
  if (started_) return;
  started_ = true;
  try {
    std::thread t(SwitchEffect_Pthread, take, this, takeRunner);
    // Nobody joins the thread. It ends when the channel is closed or a FLAG_TAKE_CLOSE command
    // arrives.
    t.detach();
  } catch (const std::system_error& e) {
    LOG_ERROR("pthread_create failed, ret:%d", e.code().value());
  }
}

void BUSL_ScreenManage::UpdateScreen(const MIO_JSON* json) {
  if (!json || !ScreenData) return;
  ScreenData->JsonToData(json);
  screenId = ScreenData->GetInt("screenId", screenId);
  // Cleared first, so that the old name cannot remain when the record has none to give.
  name[0] = '\0';
  ScreenData->GetObjectString("general", "name", name, sizeof name);
  if (!ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", screenId);
}

void BUSL_ScreenManage::SreenImageQualityDataInit() {
  for (int k = 0; k < kImageQualityCount; ++k) {
    DAT_DataClass* r = imagequality[k].get();
    if (!r) continue;
    const ImageQualityPreset& p = kImageQualityPresets[k];
    r->SetObjectInt("imageQuality", "imageQualityMode", p.mode);
    r->SetObjectInt("imageQuality", "eyeCare", p.eyecare);
    for (const char* c : {"all", "R", "G", "B"}) {
      r->SetObject3Int("imageQuality", "brightness", c, p.bright);
      r->SetObject3Int("imageQuality", "contrast", c, p.contrast);
    }
    r->SetObjectInt("imageQuality", "saturation", p.saturation);
    r->SetObjectInt("imageQuality", "hue", p.hue);
    r->SetObjectInt("imageQuality", "colorTemperature", p.colorTemperature);
    if (!r->Save()) LOG_ERROR("imagequality%d.json of screen %d not saved", k, screenId);
  }
  if (ScreenData) {
    // Overwrites any gamma that came with the general settings. In CreateScreen,
    // UpdateScreenOutMode follows and sends this 100 to the outputs.
    ScreenData->SetInt("gamma", 100);
    if (!ScreenData->Save()) LOG_ERROR("screen.json of screen %d not saved", screenId);
  }
}

void BUSL_ScreenManage::UpdateScreenOutMode(const MIO_JSON* mosaicJson, const MIO_JSON* interfaceJson) {
  if (!mosaicJson || !interfaceJson) return;
  int gamma = 0;
  {
    MIO_WriteGuard lock(rwlock);
    ApplyOutModeLocked(mosaicJson, interfaceJson);
    // Copied while the lock is held, for use after it is released. A stored 100 becomes
    // {"gamma":{"gamma":100}} below; without a record it stays 0.
    if (ScreenData) gamma = ScreenData->GetInt("gamma", 0);
  }
  // The gamma write takes the screen lock itself, so it runs once ours is released.
  MIO_JSONPtr json(MIO_JSON_Parse(("{\"gamma\":{\"gamma\":" + std::to_string(gamma) + "}}").c_str()));
  if (!json || !UpdataScreenGamma(json.get())) LOG_ERROR("screen %d: stored gamma %d not applied", screenId, gamma);
  SetScreenDisplayBgColor(EN_BGC_SCREEN);
  SetScreenDisplayBgColor(EN_BGC_LAYER);
}

void BUSL_ScreenManage::ApplyOutModeLocked(const MIO_JSON* mosaicJson, const MIO_JSON* interfaceJson) {
  // The caller holds the screen's write lock. The display is cleared while the interface list
  // still names the old outputs, since UpdateScreenInterface empties that list two steps later.
  ClearScreen();
  UpdateScreenMosaic(mosaicJson);
  UpdateScreenInterface(interfaceJson);
  // From here on the settings are sent again, because the new outputs may sit on cards that have
  // not yet received any of this screen's values.
  UpdateOutputIntfScreenId(1);
  UpdateScreenOutputFreeRun();
  UpdateScreenOutputGenLockEn(1);
  ApplyUsedImageQuality();
  // The stored brightness: a new screen's settings reach the record before its outputs.
  if (ScreenData) brightness = static_cast<uint8_t>(ScreenData->GetInt("brightness", brightness));
  SetScreenBrightness();
  ApplyStoredHDR();
  func_SetScreen3DMode();
  FuncPgmPvwCut(PlayPGMIndex ? 1 : 0);
  func_SetScreenGenlockPhase(1);
}

void BUSL_ScreenManage::UpdateScreenMosaic(const MIO_JSON* mosaicJson) {
  if (!mosaicJson || !OutModeData) return;
  OutModeData->JsonToData(mosaicJson);
  row = OutModeData->GetObjectInt("mosaic", "row", 0);
  column = OutModeData->GetObjectInt("mosaic", "column", 0);
  if (!OutModeData->Save()) LOG_ERROR("screenOutMode.json of screen %d not saved", screenId);
}

// Replaces the whole set instead of merging. Folder and list are emptied before the array is
// looked at, so a request without "screenInterfaces" leaves the screen with no outputs.
void BUSL_ScreenManage::UpdateScreenInterface(const MIO_JSON* interfaceJson) {
  if (!interfaceJson || !InterfaceListManage) return;
  const std::string folder = path + "Interface/";
  if (!MIO_DeleteDirectory(folder.c_str())) LOG_ERROR("cannot delete %s", folder.c_str());
  InterfaceListManage->Clear();
  const MIO_JSON* arr = MIO_JSON_GetObjectItem(interfaceJson, "screenInterfaces");
  if (!arr || !cJSON_IsArray(arr)) return;
  const int n = MIO_JSON_GetArraySize(arr);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON* entry = MIO_JSON_GetArrayItem(arr, i);
    int32_t k = -1;
    if (!MIO_JSON_TryGetObjectItemInt(entry, "interfaceId", k) || k < 0 || k > kInterfaceIdMax) {
      LOG_ERROR("screen %d: interface entry %d without a valid interfaceId skipped", screenId, i);
      // Only this entry is lost and the rest are still applied. OutputIsUsed refuses such a
      // request as a whole when it is asked first, as in CreateScreen.
      continue;
    }
    auto it = BUSL_CreateInterfaceManageStruct();
    it->Init(folder, k, InterfaceListManage.get());
    if (!it->InterfaceData) continue;
    BUSL_InterfaceManage* raw = it.get();
    // The entry joins the list before its settings are applied. raw is needed because the move
    // empties it.
    InterfaceListManage->AddInterface(std::move(it));
    raw->UpdateInterface(entry);
  }
}

int BUSL_ScreenManage::SwitchEffect(const MIO_JSON* json) {
  MIO_WriteGuard lock(rwlock);
  // Changes the record in memory. No Save follows here, unlike in UpdateScreen.
  if (json && ScreenData) ScreenData->JsonToData(json);
  return 1;
}

int BUSL_ScreenManage::Take(const MIO_JSON*) {
  MIO_WriteGuard lock(rwlock);
  return 1;
}

int BUSL_ScreenManage::Tbar(uint8_t) {
  MIO_WriteGuard lock(rwlock);
  return 1;
}

int BUSL_ScreenManage::AddOutput(const MIO_JSON* json) {
  const int r = InterfaceListManage ? InterfaceListManage->AddOutput(json) : 0;
  // A changed output set needs its outputs initialised again. A result of 0 means that no output
  // was added, so this is skipped.
  if (r != 0) func_InitOutput();
  return r;
}

int BUSL_ScreenManage::RemoveOutput(uint8_t outputId) {
  return InterfaceListManage ? InterfaceListManage->RemoveOutput(outputId) : 0;
}

// Sends the same block to the card of each output in turn. The result is the answer of the last
// card written, so an earlier card's answer is overwritten, and it is 0 when there was nothing to
// write to.
int BUSL_ScreenManage::WriteParam(int func_module, uint32_t len, uint8_t* pdatain) {
  if (!InterfaceListManage || !chassis.bus) return 0;
  int ack = 0;
  for (int i = 0; i < InterfaceListManage->Count(); ++i) {
    BUSL_InterfaceManage* it = InterfaceListManage->At(i);
    // Ends the walk at once; outputs earlier in the list have already received the block.
    if (!it) return ERR_F_INNERERROR;
    const int o = it->InterfaceData ? it->InterfaceData->GetInt("outputId", 0) : 0;
    // Skips interfaces without an output, whose id is 255, before slot and channel are worked out
    // from the id.
    if (o < 0 || o >= kOutputCount) continue;
    const uint8_t slot = OutputSlot(o);
    pro_subcard_t pro{};
    pro.func_code = static_cast<FuncModel_t>(func_module);
    pro.subcard_info.slot_id = slot;
    pro.subcard_info.model_id =
        static_cast<uint16_t>(chassis.slots ? chassis.slots->DataModelId(slot) : 0);
    pro.subcard_info.channel = OutputChannel(o);
    pro.subcard_info.data_len = len;
    // The buffer is passed by address and not copied here, so it must stay valid until the last
    // card is written.
    pro.subcard_info.pdata = pdatain;
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    ack = chassis.bus->WriteOutputCard(&pro);
  }
  return ack;
}

void BUSL_ScreenManage::func_DisposeScreen() {
  // Closed first, so that no new take is accepted while the screen is taken apart. DeleteAt calls
  // this with the screen's write lock held.
  take->Close();
  SetFTB(0);
  // Has to happen while the interface list still exists, because Dispose, which runs later from
  // the destructor, removes it.
  func_SetScreenGenlockPhase(0);
  ClearScreen();
  // The folder goes last, after the steps that still work with the screen. The path test keeps a
  // screen that was never initialised from asking for the deletion of an empty path.
  if (!path.empty() && !MIO_DeleteDirectory(path.c_str()))
    LOG_ERROR("screen folder %s not deleted", path.c_str());
}

// Releases the memory side only and leaves the folder on disk, so the screen returns at the next
// start. Removing it for good is the work of func_DisposeScreen.
void BUSL_ScreenManage::Dispose() {
  // The take thread holds only the channel; closing it lets the thread end on its own.
  if (take) take->Close();
  ScreenData.reset();
  OutModeData.reset();
  for (auto& r : imagequality) r.reset();
  if (InterfaceListManage) InterfaceListManage->Dispose();
  InterfaceListManage.reset();
  // The programme scene goes first, then the other one. Both go after the interface list, so they
  // must not expect outputs while they are destroyed.
  ScenePlayManage[PlayPGMIndex ? 1 : 0].reset();
  ScenePlayManage[PlayPGMIndex ? 0 : 1].reset();
  if (OSD) OSD->Dispose();
  OSD.reset();
}
