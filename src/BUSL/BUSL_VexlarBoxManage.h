// Root object of the daemon: owns every manager and runs the start-up order.
//
// Threads: Init runs on the main thread. From the device manager's Init and Load on, the
// back board's query thread, the slot poll thread and the other device threads run beside it;
// they reach the other managers and the flags below only through the device manager's peers,
// which Init fills as each manager comes to exist. Other threads read the members below through
// gpVexlarBox without a lock; ActiveReportManage and SenderManage are filled late, so their
// users test them first. Manager pointers never change once stored. The flags that threads
// share are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/device/BUSL_CrossManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/input/BUSL_InputGroupListManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/BUSL_ManagerSlot.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/protocol/BUSL_ProtocolManage.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "MIO/MIO_ClockChip.h"

enum en_dev_type { MASTER = 0, SLAVE = 1 };

constexpr int BUSL_SCALER_POOL_COUNT = 20;

class BUSL_VexlarBoxManage {
 public:
  BUSL_VexlarBoxManage() = default;
  ~BUSL_VexlarBoxManage();
  BUSL_VexlarBoxManage(const BUSL_VexlarBoxManage&) = delete;
  BUSL_VexlarBoxManage& operator=(const BUSL_VexlarBoxManage&) = delete;

  std::mutex mutex;
  std::atomic<int> IsRunning{0};
  std::atomic<int> IsDebug{0};
  std::atomic<int> DeviceType{0};
  std::atomic<en_dev_type> DeviceID{MASTER};

  BUSL_ManagerSlot<BUSL_DeviceManage> DeviceManage;
  BUSL_ManagerSlot<BUSL_InputManage> InputManage;
  BUSL_ManagerSlot<BUSL_InputGroupListManage> InputGroupManage;
  BUSL_ManagerSlot<BUSL_CrossManage> CrossManage;
  BUSL_ManagerSlot<BUSL_OutputManage> OutputManage;
  BUSL_ManagerSlot<BUSL_ScreenListManage> ScreenListManage;
  BUSL_InstanceSlot<BUSL_MVR_Manage> MVR_Manage;  // the process-wide instance
  std::array<BUSL_ManagerSlot<BUSL_ScalerManage>, BUSL_SCALER_POOL_COUNT> ScalerManage;
  BUSL_ManagerSlot<BUSL_PresetListManage> PresetListManage;
  BUSL_ManagerSlot<BUSL_BKGListManage> BKGListManage;
  BUSL_ManagerSlot<BUSL_ProtocolManage> ProtocolMangage;
  BUSL_ManagerSlot<BUSL_ActiveReportClass> ActiveReportManage;  // empty until late in Init
  BUSL_ManagerSlot<BUSL_UpgradeManage> UpgradeManage;
  BUSL_ManagerSlot<BUSL_SenderManage> SenderManage;
  BUSL_ManagerSlot<BUSL_IPCListManage_t> IPCListManage;
  BUSL_ManagerSlot<BUSL_IPCManage_t> IPCCard;
  BUSL_ManagerSlot<MIO_CDCM6208Class> CtrlCdcm6208;  // the board's clock chip

  // Posted once by the slot poll thread after its first complete scan.
  std::counting_semaphore<> semSubCardOnlineFlag{0};
  uint8_t FirstSendImg = 0;
  std::atomic<uint8_t> BoxManage_LoadFinshFlag{0};
  std::atomic<uint8_t> fixed_position{0};

  // The chassis monitors (BUSL_ChassisMonitors.h), started last by Init; the destructor sets
  // StopThreads and joins whichever runs.
  std::thread status_monitor;
  std::thread usb_monitor;
  std::atomic<bool> StopThreads{false};

  // The start-up sequence; returns once every manager is loaded and every listener runs.
  void Init();
  // Waits for the first complete slot scan, at most SubCardWaitMs on the monotonic clock.
  void WaitSubOnline();
  // Clears the output cards' image memory once per process; returns the number of blocks
  // sent by this call (0 once done before).
  int SendImg4Bug();

  // The sub-card wait; tests shorten it.
  int SubCardWaitMs = 120000;
  // Ports of the control listeners; tests pick free ones.
  BUSL_ProtocolPorts ProtocolPorts;
  // Called after each start-up step with the step's name; empty in the daemon.
  std::function<void(const char* step)> OnStartupStep;

 private:
  void Step(const char* name);

  void StartWebListener();
  void CreateClockChip();
  void InitSlotGroups();
  int BackCardVersionDeal();
  void CreateActiveReport();
  void StartRemainingListeners();
  void StartChassisMonitors();
};

// The one root of the process; set by main before Init. Tests point it at their own root.
extern BUSL_VexlarBoxManage* gpVexlarBox;

std::unique_ptr<BUSL_VexlarBoxManage> BUSL_CreateVexlarBoxManageStruct();
// Non-zero while gpVexlarBox's upgrade manager runs a firmware upgrade; 0 when it does not or
// before the manager exists.
int IsExeFirmwareUpdating();
// Points the dispatcher's start-up and upgrade gates at gpVexlarBox's device and upgrade
// managers (closed while either is missing).
void BUSL_InstallDispatchGates();

// Writes one block to address of every output card; 1 when root is null, else the low 8
// bits of the card write's result.
int Func_SendSubCard_ImageData(BUSL_VexlarBoxManage* root, uint32_t address, const uint8_t* data,
                               uint32_t length);

// Start-up progress in the device manager ("Device init status rate(%d)").
void SetDeviceInitStatus(int rate);
// The first progress value, from the PHY-recovery markers of an earlier run: 70, 50 or 30.
void SetDeviceInitStatusDefault();
