// What the device manager takes from its neighbours: the managers its threads tell about card
// changes, the owner's run flag, fixed-position setting and start-up semaphore, and two answers
// of the owner. The owner fills it as each neighbour comes to exist; the device code never looks
// further up.
//
// Threads: the slot poll, "aux-err" and back-board query threads run from the device manager's
// Init and Load on, while the owner is still creating the screen list, the senders and the
// reports, so the pointers are atomics and every user tests them first (empty: nothing to tell).
// A pointer stored once is never changed while the threads run. The two functions are set
// before the device manager's Init and never changed afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>

class BUSL_InputManage;
class BUSL_OutputManage;
class BUSL_ScreenListManage;
class BUSL_SenderManage;
class BUSL_ActiveReportClass;
class BUSL_IPCListManage_t;
class BUSL_IPCManage_t;
class BUSL_ComManage;
class BUSL_MVR_Manage;

struct BUSL_DevicePeers {
  std::atomic<BUSL_InputManage*> inputs{nullptr};
  std::atomic<BUSL_OutputManage*> outputs{nullptr};
  std::atomic<BUSL_ScreenListManage*> screens{nullptr};
  std::atomic<BUSL_SenderManage*> senders{nullptr};
  std::atomic<BUSL_ActiveReportClass*> reports{nullptr};
  // The IP decoding cards (bring-up, removal) and the IP source catalogue (their events).
  std::atomic<BUSL_IPCManage_t*> ipcCards{nullptr};
  std::atomic<BUSL_IPCListManage_t*> ipcList{nullptr};
  // The serial control ports, reopened when their settings change.
  std::atomic<BUSL_ComManage*> serial{nullptr};
  // The multiviewer, whose windows are sent again when its card comes back.
  std::atomic<BUSL_MVR_Manage*> multiviewer{nullptr};

  // The owner's run flag; none: running.
  std::atomic<const std::atomic<int>*> running{nullptr};
  // The owner's fixed-position setting; none: off.
  std::atomic<const std::atomic<uint8_t>*> fixedPosition{nullptr};
  // Posted once after the first complete slot scan; none: nobody waits.
  std::atomic<std::counting_semaphore<>*> subCardsOnline{nullptr};

  // Non-zero while a firmware upgrade runs; empty: never.
  std::function<int()> firmwareUpdating;
  // Takes the "deviceId" of the stored device record; empty: dropped.
  std::function<void(int id)> setDeviceId;
  // The owner's device id (MASTER/SLAVE); empty: 0.
  std::function<int()> deviceId;

  bool Running() const {
    const std::atomic<int>* r = running.load();
    return !r || *r != 0;
  }
  uint8_t FixedPosition() const {
    const std::atomic<uint8_t>* f = fixedPosition.load();
    return f ? f->load() : 0;
  }
  int FirmwareUpdating() const { return firmwareUpdating ? firmwareUpdating() : 0; }
};
