// Root object: creates the managers in their fixed order, waits for the sub-cards, starts the
// listeners and the monitors.
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "DAT/DAT_ProtocolRegister.h"
#include "BUSL/input/BUSL_InputBackup.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/device/BUSL_ChassisMonitors.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/preset/BUSL_PresetTakeSource.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"
#include "MIO/MIO_Log.h"

// Brings the daemon up and takes it down again. Init builds the managers one after another and
// links them through raw pointers and callbacks; a callback that needs a manager made later looks
// it up through the root when it runs. gpVexlarBox must already point at the root being
// initialised, because the progress calls and the command gates find the device manager through
// it. Start-up pauses once, for the first slot scan, before the senders, screens and presets are
// built. The destructor ends the threads first, then drops the managers whose teardown still needs
// other members.
BUSL_VexlarBoxManage* gpVexlarBox = nullptr;

namespace {

constexpr int kDeviceTypeId = 7;
constexpr uint32_t kImageClearAddress = 0x19300000;
constexpr uint32_t kImageClearBlock = 1024;
constexpr int kImageClearCount = 500;
constexpr uint16_t kModelIdOutputImageClear = 0x7B40;  // every output card takes it

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the dispatcher's gates ask on every command.
int StartupRate() {
  return gpVexlarBox && gpVexlarBox->DeviceManage ? gpVexlarBox->DeviceManage->InitStatus.rate.load()
                                                  : 0;
}
bool FirmwareUpdating() { return IsExeFirmwareUpdating() != 0; }

}  // namespace

int IsExeFirmwareUpdating() {
  if (!gpVexlarBox || !gpVexlarBox->UpgradeManage) return 0;
  // Hands back the manager's state value as it is; FirmwareUpdating above turns any non-zero state
  // into true.
  return gpVexlarBox->UpgradeManage->sta;
}

// The gates get functions, not values, so they can be installed before the upgrade manager exists
// and notice it once it does.
void BUSL_InstallDispatchGates() { DAT_SetGateSources(StartupRate, FirmwareUpdating); }

std::unique_ptr<BUSL_VexlarBoxManage> BUSL_CreateVexlarBoxManageStruct() {
  return std::make_unique<BUSL_VexlarBoxManage>();
}

// Members not reset here go in reverse order of declaration. That order would destroy ScalerManage
// before ScreenListManage, and BoxManage_LoadFinshFlag before the InputManage that points at it,
// hence the explicit resets.
BUSL_VexlarBoxManage::~BUSL_VexlarBoxManage() {
  // The device threads reach the other managers through their peers: they end first.
  if (DeviceManage) DeviceManage->StopThreads();
  // Set before the joins, since a join waits until the monitor returns. A thread still joinable
  // when its std::thread is destroyed would end the process; joinable() is false if Init never
  // started the monitors.
  StopThreads = true;
  if (status_monitor.joinable()) status_monitor.join();
  if (usb_monitor.joinable()) usb_monitor.join();
  // Its hot-backup thread reads the root's flags: end it while they still exist.
  InputManage.reset();
  // Layers give their scalers back to the pools as they go: screens before the pools.
  ScreenListManage.reset();
}

void BUSL_VexlarBoxManage::Step(const char* name) {
  // Calling an empty std::function throws, so the hook is tested first.
  if (OnStartupStep) OnStartupStep(name);
}

// Where a block builds its manager in a local pointer, the wiring is done before the move into the
// slot, so a thread that tests the slot does not find a half-wired manager. Raw pointers taken
// before the move stay valid, because moving a unique_ptr leaves the object in place.
void BUSL_VexlarBoxManage::Init() {
  IsRunning = 1;

  {
    auto inputs = BUSL_CreateInputManageStruct();
    inputs->Init("./data/Input/");
    // Only the flag's address is handed over; the flag stays 0 until the end of Init.
    inputs->loadFinished = &BoxManage_LoadFinshFlag;
    InputManage = std::move(inputs);
  }
  Step("InputManage");

  {
    auto groups = BUSL_CreateInputGroupListManageStruct();
    BUSL_InputManage* inputs = InputManage.get();
    groups->cropExists = [inputs](int input, int crop) { return BUSL_InputHasCrop(inputs, input, crop); };
    groups->Init("./data/InputGroup/");
    // A deleted input leaves every group, and its pairs come apart.
    inputs->leaveGroups = [](int id) {
      // Returns 0 while the group slot is still empty, which includes the groups->Load() call
      // below.
      return gpVexlarBox && gpVexlarBox->InputGroupManage ? gpVexlarBox->InputGroupManage->DeleteMemFromAllGroup(id) : 0;
    };
    inputs->unbindBackup = BUSL_InputUnbindBackup;
    groups->Load();
    InputGroupManage = std::move(groups);
  }
  Step("InputGroupManage");

  IPCListManage = BUSL_CreateIPCListManageStruct();
  IPCListManage->peers = BUSL_RootIPCPeers();
  IPCListManage->Init("./data/IPC/");
  IPCListManage->Load();
  Step("IPCListManage");

  {
    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = BUSL_ChassisCardAccess();
    outputs->Init("./data/Output/");
    OutputManage = std::move(outputs);
  }
  Step("OutputManage");

  {
    // The cards and the catalogue call each other: each gets the other before the first card
    // is brought up by the device manager's Load.
    auto cards = BUSL_CreateIPCManageStruct();
    cards->peers = BUSL_RootIPCPeers();
    cards->catalogue = IPCListManage.get();
    IPCListManage->cards = cards.get();
    IPCCard = std::move(cards);
  }
  Step("IPCCard");

  // Its peers are handed before Init: Init starts the back board's query thread and Load the
  // device threads. The managers created later join the peers as they come to exist.
  DeviceManage = BUSL_CreateDeviceManageStruct();
  DeviceManage->MVRFunction.chassis = BUSL_ChassisCardAccess();
  InputManage->device = DeviceManage.get();
  {
    BUSL_DevicePeers& peers = DeviceManage->peers;
    peers.inputs = InputManage.get();
    peers.outputs = OutputManage.get();
    peers.ipcCards = IPCCard.get();
    peers.ipcList = IPCListManage.get();
    // These are addresses of the root's own members, so the device threads see later changes
    // directly and must end before the root does.
    peers.running = &IsRunning;
    peers.fixedPosition = &fixed_position;
    peers.subCardsOnline = &semSubCardOnlineFlag;
    peers.firmwareUpdating = IsExeFirmwareUpdating;
    // Any id other than SLAVE is stored as MASTER: 1 gives SLAVE, while 0 or 5 gives MASTER.
    peers.setDeviceId = [this](int id) { DeviceID = id == SLAVE ? SLAVE : MASTER; };
    peers.deviceId = [this] { return static_cast<int>(DeviceID.load()); };
  }
  DeviceManage->Init("./data/Device/");
  DeviceManage->Load();
  Step("DeviceManage");

  CrossManage = BUSL_CreateCrossManageStruct();
  CrossManage->Init();
  Step("CrossManage");
  DeviceManage->SelfCheckData->peers = BUSL_RootSelfCheckPeers(*this);

  DeviceType = kDeviceTypeId;
  LOG_DEBUG("QRVK devicetype is %d", DeviceType.load());

  StartWebListener();
  Step("WebListener");
  CreateClockChip();
  Step("ClockChip");
  InitSlotGroups();
  Step("SlotGroups");

  // Pool i gets card number i, from 0 to 19. The pools must exist before the screens load, because
  // layers hold scalers taken from them.
  for (int i = 0; i < BUSL_SCALER_POOL_COUNT; ++i) {
    ScalerManage[i] = BUSL_CreateScalerManageStruct();
    ScalerManage[i]->Init(static_cast<uint8_t>(i));
  }
  Step("ScalerManage");

  {
    auto backgrounds = BUSL_CreateBKGListManageStruct();
    backgrounds->Init("./data/BKGList/");
    backgrounds->Load();
    BKGListManage = std::move(backgrounds);
  }
  Step("BKGListManage");

  // Debug mode skips more than the wait: send_flag is not set here, the back board is not checked
  // and progress 89 is not reported.
  if (!IsDebug) WaitSubOnline();
  Step("WaitSubOnline");

  SetDeviceInitStatus(90);
  SendImg4Bug();
  Step("SendImg4Bug");

  {
    auto senders = BUSL_CreateSenderManageStruct();
    senders->env = BUSL_DefaultSenderEnv(BUSL_ChassisCardAccess());
    // The screen list and the reports are made after the senders, so these callbacks read the
    // slots at call time. Until ActiveReportManage exists, a brightness or HDR report is dropped.
    senders->env.screens = [this] { return ScreenListManage.get(); };
    senders->env.reportBrightness = [this](uint8_t id) {
      if (ActiveReportManage) ActiveReportManage->SendReportGlobalBri(id);
    };
    senders->env.reportHDR = [this](uint8_t id) {
      if (ActiveReportManage) ActiveReportManage->SendReportHDR(id);
    };
    senders->env.restoreColorDepth = [this](uint8_t slot) {
      return SetSenderColorDepth(DeviceManage.get(), slot,
                                 DeviceManage->SlotData[slot].RecordInt("SenderColorDepth", 0));
    };
    senders->env.restoreCardMode = [this](uint8_t slot) {
      return func_set_sender_card_mode(DeviceManage.get(), slot, EN_OPR_CARD_MODE_RESTORE,
                                       DeviceManage->SlotData[slot].RecordInt("cardMode", EN_CARD_MODE_INDEPENDENT));
    };
    senders->Init();
    DAT_Protocol_Register_Init();
    SenderManage = std::move(senders);
    DeviceManage->peers.senders = SenderManage.get();
    // The updates run after both the slot and the device peer are filled, so code they reach can
    // find the senders either way.
    SenderManage->UpdateSenderList();
    SenderManage->UpdateSenderColorDepth();
    SenderManage->update_sender_card_mode();
  }
  Step("SenderManage");

  SendHDRInforToSUBCard(DeviceManage.get(), InputManage->check_is_bit_Depth());
  DeviceManage->RestoreDeviceGenlock();
  Step("HDRAndGenlock");

  {
    auto screens = BUSL_CreateScreenListManageStruct();
    screens->chassis = BUSL_ChassisCardAccess();
    screens->peers = BUSL_RootScreenPeers(*this);
    screens->sceneFactory = BUSL_LayerSceneFactory();
    BUSL_TakeOptions takes;
    // The reports are made later in the start-up: looked up when a take completes.
    takes.report = [this](int screenId, int presetId) {
      if (ActiveReportManage)
        ActiveReportManage->SendReportPreset(static_cast<uint8_t>(screenId),
                                             static_cast<uint8_t>(presetId));
    };
    takes.shownReport = [this](int screenId, int presetId) {
      if (ActiveReportManage)
        ActiveReportManage->send_device_osd_bkg_update_report(0, static_cast<uint8_t>(screenId),
                                                              static_cast<uint8_t>(presetId));
    };
    // The presets are loaded after the screens: looked up at every take.
    takes.presets = BUSL_CreatePresetTakeSource([this] { return PresetListManage.get(); });
    screens->takeRunner = BUSL_MakeTakeRunner(screens.get(), takes);
    screens->Init("./data/ScreenList/");
    DAT_Protocol_Layer_Init();
    // Still valid after the move below, which hands the same object to the slot.
    InputManage->screens = screens.get();
    DeviceManage->peers.screens = screens.get();
    ScreenListManage = std::move(screens);
    // The release store lets a reader that loads this pointer with acquire order also see the
    // wiring done above.
    OutputManage->screens.store(ScreenListManage.get(), std::memory_order_release);
  }
  // Loading waits until the slot, the device peer and the output manager all lead to the list, so
  // code that looks the screens up during the load finds them.
  ScreenListManage->Load();
  Step("ScreenListManage");

  MVR_Manage = BUSL_GetMVRManageInstance();
  BUSL_RootWireMVR(*MVR_Manage);
  MVR_Manage->ipcList = IPCListManage.get();
  MVR_Manage->Load();
  DeviceManage->peers.multiviewer = MVR_Manage.get();
  Step("MVR_Manage");

  UpgradeManage = BUSL_CreateUpgradeManageStruct();
  UpgradeManage->Init();
  Step("UpgradeManage");

  {
    auto presets = BUSL_PresetListManageStruct();
    presets->screens = ScreenListManage.get();
    // Answers false throughout the preset load below, because the flag is raised only after the
    // listeners have started.
    presets->loadFinished = [this] { return BoxManage_LoadFinshFlag.load() != 0; };
    presets->Init("./data/preset");
    PresetListManage = std::move(presets);
  }
  PresetListManage->Load();
  Step("PresetListManage");

  CreateActiveReport();
  Step("ActiveReport");
  StartRemainingListeners();
  Step("Listeners");

  // The input manager and the preset list both watch this flag, so it must stay behind the last
  // load. Video output is enabled after it.
  BoxManage_LoadFinshFlag = 1;
  DeviceManage->SetDeviceVideoOutEn(1);
  func_send_inputbackup_relation(DeviceManage.get(), DeviceManage->inputbackup_info_t.enable,
                                 DeviceManage->inputbackup_info_t.type, 255, 255);
  SleepMs(100);
  SetDeviceInitStatus(100);
  Step("Loaded");

  StartChassisMonitors();
  InputManage->StartHotBackup(DeviceManage.get());
  Step("Threads");
}

// Taking the semaphore uses up the single post, so a second call would wait out the whole limit.
void BUSL_VexlarBoxManage::WaitSubOnline() {
  // A fixed deadline on the steady clock keeps the limit, 120000 ms or two minutes by default,
  // unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SubCardWaitMs);
  const bool online = semSubCardOnlineFlag.try_acquire_until(deadline);

  DeviceManage->send_flag = 1;
  // Runs whether or not the cards came online; the result matters only after a timeout.
  const int backBoardStatus = BackCardVersionDeal();
  // Recovery needs both a timeout and a back board reporting 0. A timeout without a back board
  // yields 1 from BackCardVersionDeal, so no marker is written and start-up goes on.
  if (!online && backBoardStatus == 0) {
    LOG_DEBUG("WaitSubOnline timeout!");
    // The empty file is the message. It is created and closed before the recovery call, so it
    // exists even if the process ends during that call.
    std::ofstream marker("./timeout.aaaa", std::ios::trunc);
    marker.close();
    GetSlotPhyOffline(DeviceManage.get());
  }
  // Reported after success and timeout alike; Init follows with 90, then 100 once everything is
  // loaded.
  SetDeviceInitStatus(89);
}

int BUSL_VexlarBoxManage::SendImg4Bug() {
  // The flag is raised before the first block is sent, so a repeated call returns 0 at once.
  if (FirstSendImg) return 0;
  FirstSendImg = 1;
  SleepMs(5);
  const std::vector<uint8_t> block(kImageClearBlock, 0);
  // With the pauses of 5 ms before and after and 1 ms per block, the loop holds start-up for at
  // least 510 ms.
  for (int i = 0; i < kImageClearCount; ++i) {
    Func_SendSubCard_ImageData(this, kImageClearAddress, block.data(), kImageClearBlock);
    SleepMs(1);
  }
  SleepMs(5);
  return kImageClearCount;
}

// Only the web listener runs during start-up, so the web front end can follow the progress.
void BUSL_VexlarBoxManage::StartWebListener() {
  // The gates go in before Init2 opens the web listener, so even the first command meets them.
  BUSL_InstallDispatchGates();
  auto protocol = BUSL_CreateProtocolManageStruct();
  protocol->ports = ProtocolPorts;
  protocol->Com.device = DeviceManage.get();
  protocol->Com.running = &IsRunning;
  ProtocolMangage = std::move(protocol);
  // Points at a member inside the protocol manager, so it is valid only as long as that manager
  // lives.
  DeviceManage->peers.serial = &ProtocolMangage->Com;
  ProtocolMangage->Init2(BUSL_PROTOCOL_WEB);
}

void BUSL_VexlarBoxManage::CreateClockChip() {
  CtrlCdcm6208 = MIO_CDCM6208ClassCreate();
  CtrlCdcm6208->Init2(0, Reg_list3);
}

void BUSL_VexlarBoxManage::InitSlotGroups() {
  BUSL_DeviceManage* dm = DeviceManage.get();
  BUSL_SlotGroupEnv env;
  // The back board is fetched on every call instead of being captured, so the slot groups follow
  // whatever the device manager holds at that moment.
  env.backBoard = [dm] { return dm->BackBoardData.get(); };
  env.cardInfo = [dm](uint8_t slot) {
    BUSL_SlotCardInfo info;
    // A slot number past the table gets a default record, which keeps the index below within
    // SlotData.
    if (slot >= kSlotCount) return info;
    const BUSL_SlotManage& rec = dm->SlotData[slot];
    info.modelId = rec.ModelId();
    info.cardType = rec.card_type;
    info.e_protocol_type = rec.e_protocol_type;
    return info;
  };
  CommGroupManageInit(std::move(env));
}

// The back board's health decides on the PHY recovery; without one it counts as unhealthy
// (status 1) and start-up continues.
int BUSL_VexlarBoxManage::BackCardVersionDeal() {
  BUSL_BackBoardManage* bb = DeviceManage ? DeviceManage->BackBoardData.get() : nullptr;
  if (!bb) return 1;
  // Must come before the read of status, so that the value returned is the one that holds after
  // the version check.
  bb->BackCardVersionDeal();
  return bb->status;
}

void BUSL_VexlarBoxManage::CreateActiveReport() {
  ActiveReportManage = BUSL_ActiveReportClassCreate(DeviceManage.get());
  DeviceManage->peers.reports = ActiveReportManage.get();
}

// Configuration tool, discovery, control centre, serial control port.
void BUSL_VexlarBoxManage::StartRemainingListeners() {
  // Needs the protocol manager that StartWebListener stored, so it must run after that method.
  ProtocolMangage->Init2(BUSL_PROTOCOL_KDT);
  ProtocolMangage->Init2(BUSL_PROTOCOL_BOARDCAST);
  ProtocolMangage->Init2(BUSL_PROTOCOL_MIDCTRL);
  ProtocolMangage->Init2(BUSL_PROTOCOL_MIDCTRL_BOARDCAST);
}

void BUSL_VexlarBoxManage::StartChassisMonitors() {
  // Both threads keep a plain pointer to the root; the joins in the destructor keep it valid for
  // them.
  status_monitor = std::thread([this] { DeviceStatusMonitor(this); });
  usb_monitor = std::thread([this] { UsbStatusMonitor(this); });
}

int Func_SendSubCard_ImageData(BUSL_VexlarBoxManage* root, uint32_t address, const uint8_t* data,
                               uint32_t length) {
  if (!root) return 1;
  BUSL_BackBoardManage* bb = root->DeviceManage ? root->DeviceManage->BackBoardData.get() : nullptr;
  // A missing back board gives 0 with nothing sent, while a null root gives 1.
  if (!bb) return 0;
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_IMGCTRL;
  pro.subcard_info.model_id = kModelIdOutputImageClear;
  // One request addresses every slot, so there is no loop over the cards.
  pro.subcard_info.slot_id = kSlotAll;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = length;
  // The request only reads what it sends.
  pro.subcard_info.pdata = const_cast<uint8_t*>(data);
  pro.pack_num = 0;
  pro.pack_size = 0;
  // The mask keeps the result within 0 to 255: a result of -1 comes back as 255.
  return bb->WriteCard_FPGA(&pro, address) & 0xFF;
}

void SetDeviceInitStatus(int rate) {
  // Without a device manager the value is logged as an error and lost; it is not kept for later.
  if (!gpVexlarBox || !gpVexlarBox->DeviceManage) {
    LOG_ERROR("DeviceManage is null");
    return;
  }
  gpVexlarBox->DeviceManage->SetInitStatus(rate);
}

void SetDeviceInitStatusDefault() { SetDeviceInitStatus(BUSL_DefaultInitRate()); }
