// Input manager: input records, per-input locks and the hot-backup thread.
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/input/BUSL_InputInternal.h"

#include <chrono>
#include <cstring>

#include "BUSL/device/BUSL_CardInfoFormat.h"

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "DAT/DAT_ProtocolInput.h"
#include "DAT/DAT_ProtocolInputOSD.h"
#include "MIO/MIO_Log.h"

namespace {
// Sets up the record, crops and on-screen display of every input, reads source timing from the
// input cards, and passes input changes on to the screens. Init comes first, then StartHotBackup,
// whose thread waits for loading to finish and then runs HotBackupPass on a fixed tick. Each input
// has a reader-writer lock, reached through the Permit methods, and a leaf mutex that guards its
// input_source. The destructor stops and joins the thread.
constexpr auto kHotBackupTick = std::chrono::milliseconds(500);
// Ticks after loading finished before backups may switch: the inputs settle first.
constexpr uint32_t kHotBackupArmTicks = 30;
// At 500 ms a tick, 30 ticks are about 15 seconds.
constexpr uint32_t kHotBackupHoldOff = 30;

}  // namespace

using input_detail::ReloadTiming;
using input_detail::ValidId;

std::unique_ptr<BUSL_InputManage> BUSL_CreateInputManageStruct() {
  return std::make_unique<BUSL_InputManage>();
}

// The flag is set under stopLock_ so the thread cannot miss it between testing and waiting. The
// lock is dropped before the join, because the thread needs it to finish; a pass already running
// is waited for.
BUSL_InputManage::~BUSL_InputManage() {
  {
    std::lock_guard<std::mutex> guard(stopLock_);
    stop_ = true;
  }
  stopCond_.notify_all();
  if (thread_hotBackup.joinable()) thread_hotBackup.join();
}

// Takes no input lock around the fields it fills, so it belongs before other threads use the
// inputs.
void BUSL_InputManage::Init(const std::string& dataPath) {
  path = dataPath;
  for (int i = 0; i < BUSL_INPUT_COUNT; ++i) {
    BUSL_InputData& in = InputData[i];
    in.path = path + "input" + std::to_string(i) + "/";
    in.IsCreate = 0;
    in.input_id = i;
    in.input = DAT_DataClassCreateSimple(kInputTemplate, (in.path + "input.json").c_str());
    // The input still gets its crop list and OSD, so users of in.input have to allow for null.
    if (!in.input) {
      LOG_ERROR("input %d: no record from %s", i, kInputTemplate);
    } else {
      // Both override what the file held: the index decides the id, and an input starts offline.
      in.input->SetInt("inputId", i);
      in.input->SetInt("online", 0);
      ReloadTiming(in);
    }
    in.crop_list = std::make_unique<BUSL_InputCropListManage>();
    in.crop_list->path = in.path + "crop/";
    // Needs the crop list and its path, so it follows both.
    Cropload(i);
    in.InputOSD = BUSL_CreateInputOSDManageStruct();
    in.InputOSD->Init(in.path + "OSD/", &in);
    // Captures this and the index, so the manager must stay at its address while the OSD objects
    // can call it.
    in.InputOSD->write = [this, i](FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) {
      return OSDCardWrite(i, f, ch, d, n);
    };
  }
  DAT_Protocol_Input_Init();
  DAT_Protocol_InputOSD_Init();
}

// An invalid id is ignored here and in the other two Permit methods alike, so a lock and its
// release stay paired.
void BUSL_InputManage::PermitRead(int id) {
  if (ValidId(id)) locks_[id].ReadLock();
}

void BUSL_InputManage::PermitWrite(int id) {
  if (ValidId(id)) locks_[id].WriteLock();
}

void BUSL_InputManage::PermitRelease(int id) {
  if (ValidId(id)) locks_[id].Unlock();
}

// Returns 1 as soon as one created input reports a nonzero bit_Depth, locking one leaf mutex at a
// time.
int BUSL_InputManage::check_is_bit_Depth() {
  for (const BUSL_InputData& in : InputData) {
    if (!in.IsCreate) continue;
    std::lock_guard<std::mutex> g(in.leaf);
    if (in.input_source.bit_Depth != 0) return 1;
  }
  return 0;
}


using input_detail::WalkScreens;

int BUSL_InputManage::InputResAdaption(int id) {
  if (!ValidId(id)) return -1;
  // The callback gets an untyped pointer: a uint8_t here and in InputResMissingAdaption, but an
  // int in InputDeleteScreen. Keep the type each callback is given.
  uint8_t input = static_cast<uint8_t>(id);
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach(nullptr, &input, ForeachScreenForInputParam); });
  return 0;
}

int BUSL_InputManage::InputResMissingAdaption(int id) {
  if (!ValidId(id)) return -1;
  uint8_t input = static_cast<uint8_t>(id);
  // Lock order is the input first, then the screen list inside WalkScreens. Both are released
  // before the FPGA update.
  PermitRead(id);
  const bool walked = WalkScreens(screens.load(), [&](ZListClass& l) {
    LOG_DEBUG("InputResMissingAdaption");
    l.Foreach(nullptr, &input, ForeachScreenForSrcMissingParam);
  });
  PermitRelease(id);
  BUSL_DeviceManage* dm = device.load();
  if (walked && dm && dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
  return 0;
}

int BUSL_InputManage::InputDeleteScreen(int id) {
  if (!ValidId(id)) return -1;
  LOG_DEBUG("Test_4k delete input %d", id);
  int input = id;
  WalkScreens(screens.load(), [&](ZListClass& l) { l.Foreach(nullptr, &input, ForeachScreenForInputDelete); });
  return 0;
}

// Returns 16 for an invalid id, -1 without a device or backboard, otherwise the result of the card
// read.
int BUSL_InputManage::Func_GetInputSrouce(int id) {
  if (!ValidId(id)) return 16;
  BUSL_DeviceManage* dm = device.load();
  if (!dm || !dm->BackBoardData) return -1;
  // Inputs 0-79 live on slots 0-19, inputs 80-159 on the odd slots 21-59.
  const int slot = id < 80 ? id / 4 : 21 + (id / 4 - 20) * 2;
  // Four inputs share a slot: input 79 gives slot 19, input 87 gives 21 + (21 - 20) x 2 = 23 with
  // channel 3, and input 159 gives slot 59.
  const BUSL_SlotManage& rec = dm->SlotData[slot];
  input_source_wire_t wire{};
  pro_subcard_t pro{};
  pro.func_code = INPUTCARD_SRCINFO;
  pro.subcard_info.model_id = rec.ModelId();
  pro.subcard_info.slot_id = static_cast<uint8_t>(slot);
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = static_cast<uint16_t>(id % 4);
  pro.subcard_info.data_len = sizeof wire;
  pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&wire);
  // Any protocol other than version 2 is sent as version 1.
  pro.subcard_info.e_protocol_type = rec.e_protocol_type.load() == PROTOCOL_TYPE_VER2
                                         ? PROTOCOL_TYPE_VER2
                                         : PROTOCOL_TYPE_VER1;
  const int ret = dm->BackBoardData->ReadInputCard(&pro);
  if (ret != 0) return ret;
  // Locked only after the card has answered, so readers never wait for the transfer, and a failed
  // read leaves the previous values in place.
  std::lock_guard<std::mutex> g(InputData[id].leaf);
  input_source_info_t& s = InputData[id].input_source;
  s.source_code = wire.source_code;
  s.isInterlace = wire.isInterlace;
  s.timing_state = wire.timing_state;
  s.HActive = wire.HActive;
  s.VActive = wire.VActive;
  s.framerate = wire.framerate;
  s.Htotal = wire.Htotal;
  s.Vtotal = wire.Vtotal;
  s.HSync = wire.HSync;
  s.VSync = wire.VSync;
  s.H_BackPorch = wire.H_BackPorch;
  s.V_BackPorch = wire.V_BackPorch;
  s.color_space = wire.color_space;
  s.sampleRate = wire.sampleRate;
  s.bit_Depth = wire.bit_Depth;
  s.conncetCapacity = wire.conncetCapacity;
  s.HDCPEncryted = wire.HDCPEncryted;
  return 0;
}

// Copies under the leaf mutex, so the caller gets values from a single read, never a mix of two.
int BUSL_InputManage::SourceGet(int id, input_source_info_t* out) {
  if (!ValidId(id) || !out) return -1;
  std::lock_guard<std::mutex> g(InputData[id].leaf);
  *out = InputData[id].input_source;
  return 0;
}

// Call once: assigning over a running std::thread ends the program. dm has to outlive the thread.
void BUSL_InputManage::StartHotBackup(BUSL_DeviceManage* dm) {
  thread_hotBackup = std::thread(&BUSL_InputManage::hotBackupRunning_Pthread, this, dm);
}

void BUSL_InputManage::hotBackupRunning_Pthread(BUSL_DeviceManage* dm) {
  uint32_t ticks = 0;
  std::unique_lock<std::mutex> lock(stopLock_);
  // The wait returns false on each timeout, which runs the body, and true once stop_ is set, which
  // ends the loop without waiting out the tick.
  while (!stopCond_.wait_for(lock, kHotBackupTick, [this] { return stop_; })) {
    const std::atomic<uint8_t>* finished = loadFinished.load();
    if (!finished || !finished->load() || !dm) continue;
    if (dm->en_hotbackup == 0) {
      // Ticks count only after loading. The 30th arms and already uses one hold-off step, so the
      // first pass comes on the 60th tick, about 30 seconds in. ticks is not reset, so if
      // en_hotbackup is cleared later, the next tick arms again with a new hold-off.
      if (++ticks >= kHotBackupArmTicks) {
        dm->en_hotbackup = 1;
        dm->res_counter = kHotBackupHoldOff;
      } else {
        continue;
      }
    }
    if (dm->res_counter > 0) {
      --dm->res_counter;
      continue;
    }
    // Released during the pass so the destructor can set stop_ meanwhile; taken again because
    // wait_for needs it held.
    lock.unlock();
    HotBackupPass();
    lock.lock();
  }
}
