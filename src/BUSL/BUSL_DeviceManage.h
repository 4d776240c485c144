// Device manager: the device records under ./data/Device/, the slot records, the start-up
// progress and the device-wide state other managers consult.
//
// Threads: Init and Load run on the main thread during start-up. The progress, send_flag and
// the hot-backup words are read and written by the slot poll, card-event and hot-backup
// threads without a lock, so they are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DAT_DataClass.h"
#include "MIO_JSON.h"
#include "MIO_RwLock.h"

constexpr int BUSL_SLOT_COUNT = 61;

enum en_slot_type_t { EN_NONE = 0, EN_IN = 1, EN_OUT = 2, EN_SENDER = 3, EN_MVR = 4 };

struct FailedSlot_t {
  uint8_t slotId = 255;
  en_slot_type_t cardType = EN_NONE;
};

struct DeviceInitStatus_t {
  std::atomic<uint8_t> rate{0};
  uint8_t process = 0;
  std::array<FailedSlot_t, BUSL_SLOT_COUNT> failed_slot{};
};

struct device_inputbackup_info_t {
  int enable = 0;
  int type = 0;
  int sql_key_id = 0;
  std::array<int, 256> id_arry{};
};

class BUSL_DeviceManage {
 public:
  std::string path;
  char macbuffer[30] = {};  // eth1 MAC address as text xx-xx-xx-xx-xx-xx
  std::atomic<uint32_t> send_flag{0};
  std::atomic<uint32_t> en_hotbackup{0};
  std::atomic<uint32_t> res_counter{0};
  std::atomic<uint8_t> hdrSupport{0};  // 1 while some input reports a high bit depth
  // device.json (general settings) and deviceCom.json (serial settings "comIn"/"comOut").
  // Commands on several connections read and write them at once: rwlock guards their values
  // (write lock for a change and its save, read lock for a read).
  std::unique_ptr<DAT_DataClass> DeviceData;
  std::unique_ptr<DAT_DataClass> ComData;
  MIO_RwLock rwlock;
  DeviceInitStatus_t InitStatus;
  device_inputbackup_info_t inputbackup_info_t;

  // Builds the records; sets the first start-up progress value and the power state file.
  void Init(const std::string& dataPath);
  // Reads the stored records (the root's DeviceID from "deviceId" of device.json).
  void Load();
  void Dispose();

  // The device record takes the request's keys and is saved to <path>device.json. 0 when
  // saved; 255 for a missing argument or record; -1 when the save failed.
  int UpdataDeviceGeneral(const MIO_JSON* json);

  int RestoreDeviceGenlock();
  int SetDeviceVideoOutEn(int enable);
};

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct();

// Tells the sending cards whether some input carries a high bit depth.
int SendHDRInforToSUBCard(BUSL_DeviceManage* dm, int hdr);
// Recovery of slots whose link did not come up during the sub-card wait.
void GetSlotPhyOffline(BUSL_DeviceManage* dm);
