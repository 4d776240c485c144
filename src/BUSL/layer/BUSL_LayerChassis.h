// What the layers and their split ask of the rest of the chassis: card writes, slot models,
// the crosspoint, output records, input records and the scaler pools.
//
// The layer code never reaches another manager directly; it goes through one
// BUSL_LayerChassis it is handed, so that unit tests and benchmarks run the whole road against
// an in-process fake. The root hands the daemon's (through each screen's peers), built on
// BUSL_CardAccessLayerChassis with the root's managers added.
//
// Threads: called from the protocol threads, the take threads and the hot-plug walks, under
// the caller's screen write lock. Implementations serialise what they need themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "MIO/MIO_SubCardRequest.h"

class BUSL_ScalerManage;
class BUSL_IPCListManage_t;
class BUSL_IPCManage_t;
struct input_source_info_t;
struct hot_backup_t;

constexpr int BUSL_OUTPUT_CARDS = 20;  // output card index = (slot - 20) / 2

class BUSL_LayerChassis {
 public:
  virtual ~BUSL_LayerChassis() = default;

  // Card operations of the back-board manager; results are the card's acknowledge codes.
  virtual int WriteOutputCard(pro_subcard_t* pro) = 0;
  virtual int FpgaGlobalUpdate() = 0;
  // Model id of the card in a slot (base information; 0x7501 for an empty slot).
  virtual uint16_t SlotModelId(uint8_t slot) = 0;
  // Interface type and function of interface `intf` of a slot's card (slot interface record).
  virtual int SlotInterfaceType(uint8_t slot, uint8_t intf) = 0;
  virtual int SlotInterfaceFunction(uint8_t slot, uint8_t intf) = 0;

  // Crosspoint: routes an input channel to a scaler of an output card. 1 when the route was
  // changed, 0 when it was already set or the switch failed.
  virtual int SourceChannelSwitch(uint8_t inSlot, uint8_t inChannel, uint8_t outSlot,
                                  uint8_t scaler) = 0;

  // Outputs: 1 when the output id is 0..79 and the output exists.
  virtual bool OutputValid(uint8_t outputId) = 0;
  // Active size of an output's timing; false when unknown.
  virtual bool OutputActiveSize(uint8_t outputId, int* width, int* height) = 0;

  // Scaler pool of output card index 0..19; null when the pool does not exist.
  virtual BUSL_ScalerManage* ScalerPool(int card) = 0;

  // Inputs (id 0..159): signal state (1 = valid signal), measured active size,
  // "general"."connectCapacity" (0 single, 1 dual link, 2 4K), the stored interface type.
  virtual int InputSignalState(int inputId) = 0;
  virtual bool InputActiveSize(int inputId, int* width, int* height) = 0;
  virtual int InputCapacity(int inputId) = 0;
  virtual int InputInterfaceType(int inputId) = 0;
  // Crop `cropId` of an input: 0 with its rectangle (255: the whole active size at 0,0),
  // -2 when the input has no such crop, -3 for an id above 159.
  virtual int CropSearch(int inputId, int cropId, _size_pos_t* crop) = 0;
  // Drops the hot-backup binding of an input whose card model changed.
  virtual void ClearInputBackupBind(int inputId) = 0;
  // Input backup of the device: whether it is enabled, and the input to show for an input
  // (0 with the input and its signal state, 90 when main or backup has a signal; -2 when the
  // input is in no relation).
  virtual bool InputBackupEnabled() = 0;
  virtual int ValidInputBackup(int inputId, int* actualId, int* signalState) = 0;
  // The device's work mode: 0 stand-alone, else one of a backup pair.
  virtual int DeviceWorkMode() = 0;
  // Hot-backup binding of an input (crop 255) or one of its crops: 0 with a copy, -2 no such
  // crop, -1 none known. Re-applies the device's video output enable after a backup walk.
  virtual int HotBackup(int, int, hot_backup_t*) { return -1; }
  virtual void ApplyVideoOutEn(int) {}

  // Pauses the layer operations make after a crosspoint change or around a source change.
  virtual void Sleep(uint32_t microseconds) = 0;

  // The IP source catalogue and the decoding cards behind IP-stream and montage layers; none
  // where no IP sources exist (such layers then go idle).
  virtual BUSL_IPCListManage_t* IPCList() { return nullptr; }
  virtual BUSL_IPCManage_t* IPCCards() { return nullptr; }
  // A layer took or let go of a stream's decoder: the multiviewer's IP windows follow (once the
  // caller's screen locks are released).
  virtual void RefreshMVRIPWindows() {}
};

// A chassis of one card access alone: card writes and slot records through it, every other
// manager absent (crosspoint unchanged, no output, input, scaler pool or backup, stand-alone).
// The root's chassis derives from it and adds its managers.
class BUSL_CardAccessLayerChassis : public BUSL_LayerChassis {
 public:
  explicit BUSL_CardAccessLayerChassis(BUSL_CardAccess access) : access_(access) {}

  int WriteOutputCard(pro_subcard_t* pro) override;
  int FpgaGlobalUpdate() override;
  uint16_t SlotModelId(uint8_t slot) override;
  int SlotInterfaceType(uint8_t slot, uint8_t intf) override;
  int SlotInterfaceFunction(uint8_t, uint8_t) override { return 0; }
  int SourceChannelSwitch(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
  bool OutputValid(uint8_t) override { return false; }
  bool OutputActiveSize(uint8_t, int*, int*) override { return false; }
  BUSL_ScalerManage* ScalerPool(int) override { return nullptr; }
  int InputSignalState(int inputId) override;
  bool InputActiveSize(int inputId, int* width, int* height) override;
  int InputCapacity(int inputId) override;
  int InputInterfaceType(int inputId) override;
  int CropSearch(int inputId, int cropId, _size_pos_t* crop) override;
  void ClearInputBackupBind(int) override {}
  bool InputBackupEnabled() override { return false; }
  int ValidInputBackup(int, int*, int*) override { return -2; }
  int DeviceWorkMode() override { return 0; }
  void Sleep(uint32_t microseconds) override;

 protected:
  // An input's source record; false without one (here: always).
  virtual bool Source(int inputId, input_source_info_t* source);

 private:
  BUSL_CardAccess access_;
};

// The screen's chassis when it is handed none: its card access alone.
std::unique_ptr<BUSL_LayerChassis> BUSL_CreateLayerChassis(BUSL_CardAccess access);
// The chassis of a layer without a screen: no cards, nothing else.
BUSL_LayerChassis& BUSL_NoScreenLayerChassis();

// Slot of an input: id / 4 below 80, (id / 4) x 2 - 19 for 80..159 (the odd slots 21..59).
inline int BUSL_InputSlot(int inputId) {
  return inputId < 80 ? inputId / 4 : (inputId / 4) * 2 - 19;
}
