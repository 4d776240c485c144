// Device manager: records, slot records, back-board links, start-up progress, device threads.
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputBackup.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/sender/BUSL_SenderFlashPort.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_SignalHub.h"
#include "platform/Platform.h"

std::function<std::unique_ptr<BUSL_BackBoardManage>()> BUSL_DeviceManage::BackBoardFactory;
std::function<void(int status)> BUSL_DeviceManage::ProcessExit;

namespace {

// The "deviceId" member of a device file; 0 when the file or the member is missing.
int ReadDeviceId(const std::string& file) {
  std::ifstream in(file);
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(text.str().c_str()),
                                                        cJSON_Delete);
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "deviceId");
  return cJSON_IsNumber(id) ? id->valueint : 0;
}

// The supervising scripts read this file to tell a running unit from one powered off.
void WritePowerState() {
  const std::string file = platform::Path("/run/Vexlar/power_state");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  out << "on\n";
}

// A marker counts only as a regular file of our own user: a link or a file planted by someone
// else in a shared folder must not steer the start-up.
bool OwnMarkerExists(const std::string& file) {
  struct stat st {};
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

void ReportDevice(const BUSL_DevicePeers& peers) {
  if (BUSL_ActiveReportClass* reports = peers.reports.load()) reports->SendReportDevice();
}

std::unique_ptr<BUSL_BackBoardManage> MakeBackBoard(BUSL_DeviceManage* dm) {
  if (BUSL_DeviceManage::BackBoardFactory) return BUSL_DeviceManage::BackBoardFactory();
  auto bb = BUS_BackBoardManageCreate();
  const BUSL_DevicePeers* peers = &dm->peers;
  bb->hooks.isFirmwareUpdating = [peers] { return peers->FirmwareUpdating(); };
  bb->hooks.isRunning = [peers] { return peers->Running(); };
  bb->hooks.sendReportDevice = [peers] { ReportDevice(*peers); };
  bb->hooks.subcardModelId = [dm](uint8_t slot) { return GetSubcardModelId(dm, slot); };
  bb->Init();
  return bb;
}

}  // namespace

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct() {
  return std::make_unique<BUSL_DeviceManage>();
}

int BUSL_DefaultInitRate() {
  if (!OwnMarkerExists(platform::Path("/tmp/reset_phy_G_flag1"))) return 30;
  return OwnMarkerExists(platform::Path("/tmp/reset_phy_G_flag2")) ? 70 : 50;
}

void BUSL_DeviceManage::SetInitStatus(int rate) {
  InitStatus.rate = static_cast<uint8_t>(rate);
  LOG_INFO("Device init status rate(%d)", rate);
}

BUSL_DeviceManage::~BUSL_DeviceManage() { StopThreads(); }

void BUSL_DeviceManage::StopThreads() {
  {
    std::lock_guard<std::mutex> g(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (aux_context_) qv_thread_context_stop(static_cast<QVThreadContext*>(aux_context_));
  if (thread_GetOnline.joinable()) thread_GetOnline.join();
  if (thread_AuxErr.joinable()) thread_AuxErr.join();
  if (thread_LocalTime.joinable()) thread_LocalTime.join();
  if (thread_ExtGenlock.joinable()) thread_ExtGenlock.join();
  if (thread_DeviceInfo.joinable()) thread_DeviceInfo.join();
  aux_context_ = nullptr;
}

bool BUSL_DeviceManage::SleepOrStop(int ms) {
  std::unique_lock<std::mutex> lk(stop_mutex_);
  return stop_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void BUSL_DeviceManage::Init(const std::string& dataPath) {
  LOG_INFO("Device Init begin");
  path = dataPath;
  DeviceData = DAT_DataClassCreateSimple("./node/device.json", nullptr);
  IPData = DAT_DataClassCreateSimple("./node/deviceIp.json", nullptr);
  ComData = DAT_DataClassCreateSimple("./node/deviceCom.json", nullptr);
  GelockData = DAT_DataClassCreateSimple("./node/deviceGenlock.json", nullptr);
  for (auto& power : PowerData) power = DAT_DataClassCreateSimple("./node/devicePower.json", nullptr);
  BgColorData = DAT_DataClassCreateSimple("./node/backGroundColor.json",
                                          (path + "deviceBgColor.json").c_str());

  BackBoardData = MakeBackBoard(this);
  BackMcuManage = BUSL_CreatBackMcuStruct();
  BackMcuManage->backBoard = [this] { return BackBoardData.get(); };
  BackMcuManage->Init();
  BackMcuManage->read_base_info();
  BackMcuManage->read_version();

  for (int i = 0; i < kSlotCount; ++i) {
    BUSL_SlotManage& slot = SlotData[i];
    std::lock_guard<std::mutex> g(slot.lock);
    slot.SlotData = DAT_DataClassCreateSimple("./node/deviceSlot.json", nullptr);
    for (int j = 0; j < kSlotInterfaces; ++j) {
      const std::string file = path + "deviceSlot" + std::to_string(i) + "deviceInterface" +
                               std::to_string(j) + ".json";
      slot.IntefaceData[j].BaseData =
          DAT_DataClassCreateSimple("./node/deviceInterface.json", file.c_str());
      if (slot.IntefaceData[j].BaseData) slot.IntefaceData[j].BaseData->dataFileName = file;
      slot.intf_screen_id[j] = 255;
    }
    slot.e_protocol_type = PROTOCOL_TYPE_NUM;
    slot.SubCard_BaseInfo.model_id = kModelNone;
  }

  SetInitStatus(BUSL_DefaultInitRate());
  InitStatus.process = 0;
  static constexpr uint32_t kPowerPresentGpio[4] = {1011, 1012, 1001, 1017};
  std::unique_ptr<MIO_Cus800Class>* monitors[4] = {&power_ad_da_a, &power_ad_da_b, &power_ad_da_c,
                                                   &power_ad_da_d};
  for (uint8_t i = 0; i < 4; ++i) {
    auto m = MIO_Cus800ClassCreate();
    m->Init2(i);
    m->present_gpio = kPowerPresentGpio[i];
    m->runStatus = BUSL_PowerRunStatusSource(BackBoardData.get());
    m->reportDevice = [this] { ReportDevice(peers); };
    *monitors[i] = std::move(m);
  }
  for (auto& slot : InitStatus.failed_slot) slot = FailedSlot_t{};
  SenderFlashPort = std::make_unique<BUSL_DeviceSenderFlashPort>(this);
  SenderFlashData = MIO_SenderFlashDataCreate(SenderFlashPort.get());
  SenderFlashData->Init();
  p_font_manage = busl_create_font_manage_struct();
  p_font_manage->init();
  p_font_manage->load();
  GetMacAddr();
  restore_inputbackup_config(this);
  WritePowerState();
  DAT_Protocol_Device_Init();
  LOG_INFO("Device Init finish");
}

void BUSL_DeviceManage::Load() {
  LOG_DEBUG("Device load data begin:path(%s)", path.c_str());
  if (DeviceData) {
    DeviceData->dataFileName = path + "device.json";
    DeviceData->LoadDataFromJSON(DeviceData->dataFileName.c_str());
  }
  const int id = ReadDeviceId(path + "device.json");
  if (peers.setDeviceId) peers.setDeviceId(id);
  LoadDeviceWorkMode();
  auto load = [this](std::unique_ptr<DAT_DataClass>& rec, const std::string& name) {
    if (!rec) return;
    rec->dataFileName = path + name;
    rec->LoadDataFromJSON(rec->dataFileName.c_str());
  };
  load(IPData, "deviceIp.json");
  load(ComData, "deviceCom.json");
  load(GelockData, "deviceGenlock.json");
  for (int i = 0; i < 4; ++i) {
    load(PowerData[i], "devicePower" + std::to_string(i) + ".json");
    if (PowerData[i]) PowerData[i]->SetInt("powerId", i);
  }

  // Every slot starts empty, whatever its file says: only the slot poll thread puts cards in.
  for (int i = 0; i < kSlotCount; ++i) {
    BUSL_SlotManage& slot = SlotData[i];
    std::lock_guard<std::mutex> g(slot.lock);
    if (slot.SlotData) {
      const std::string file = path + "deviceSlot" + std::to_string(i) + ".json";
      slot.SlotData->LoadDataFromJSON(file.c_str());
      slot.SlotData->SetInt("slotId", i);
      slot.SlotData->SetInt("cardType", 0);
      slot.SlotData->SetInt("modelId", kModelNone);
    }
    slot.SubCard_BaseInfo.model_id = kModelNone;
  }

  // The listener registers before the channels can emit for it to hear.
  qv_sigslot_init();
  auto context = qv_thread_context_new();
  QVThreadContext* ctx = context.get();
  aux_context_ = ctx;
  qv_sigslot_listen(ctx, "aux-err", [this](void* data) {
    OnAuxError(this, static_cast<int>(reinterpret_cast<intptr_t>(data)));
  });
  qv_sigslot_listen(ctx, "aux-hpd", [](void*) {});
  thread_AuxErr = std::thread([ctx = std::move(context)]() mutable {
    qv_sigslot_run(ctx.get());
  });
  thread_GetOnline = std::thread([this] { SlotPollLoop(); });
  thread_ExtGenlock = std::thread(threadInquireExtGenlockSignal, this);
  StartDeviceInfoThread();
  LOG_DEBUG("Device load data finish:path(%s)", path.c_str());
}

void BUSL_DeviceManage::Dispose() { StopThreads(); }

void BUSL_DeviceManage::SlotPollLoop() {
  do {
    SlotPollScan();
  } while (!SleepOrStop(timing.pollPeriodMs));
}

int BUSL_DeviceManage::UpdataDeviceGeneral(const MIO_JSON* json) {
  if (json == nullptr || !DeviceData) return 255;
  MIO_WriteGuard guard(rwlock);
  switch (DeviceData->JsonToDataChecked(json)) {
    case DAT_JSON_FITS: break;
    case DAT_JSON_MISTYPED: return kGeneralMistyped;
    case DAT_JSON_REFUSED: return kGeneralRefused;
  }
  return DeviceData->SaveDataToJSON((path + "device.json").c_str()) ? 0 : -1;
}

