// The layers' chassis over one card access; the root's adds the other managers.
#include "BUSL/layer/BUSL_LayerChassis.h"

#include <chrono>
#include <thread>

#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/input/BUSL_InputManage.h"

// Without a bus the call answers ERR_F_INNERERROR rather than dereferencing null. That is what
// lets a chassis built from an empty BUSL_CardAccess take card requests.
int BUSL_CardAccessLayerChassis::WriteOutputCard(pro_subcard_t* pro) {
  return access_.bus ? access_.bus->WriteOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_CardAccessLayerChassis::FpgaGlobalUpdate() {
  return access_.bus ? access_.bus->FpgaGlobalUpdate() : ERR_F_INNERERROR;
}
// A slot out of range, or an access without slot records, reads as an empty slot, so callers need
// no separate case for it.
uint16_t BUSL_CardAccessLayerChassis::SlotModelId(uint8_t slot) {
  return access_.slots && slot < kSlotCount ? access_.slots->ModelId(slot) : kModelIdEmptySlot;
}
int BUSL_CardAccessLayerChassis::SlotInterfaceType(uint8_t slot, uint8_t intf) {
  return access_.slots && slot < kSlotCount && intf < 4 ? access_.slots->InterfaceType(slot, intf) : 0;
}
// Goes through the virtual Source, as do InputActiveSize and InputCapacity, so a derived chassis
// that overrides Source alone gives all three real values.
int BUSL_CardAccessLayerChassis::InputSignalState(int id) {
  input_source_info_t s;
  return Source(id, &s) ? s.timing_state : 0;
}
bool BUSL_CardAccessLayerChassis::InputActiveSize(int id, int* w, int* h) {
  input_source_info_t s;
  if (!Source(id, &s)) return false;
  *w = s.HActive;
  *h = s.VActive;
  return true;
}
int BUSL_CardAccessLayerChassis::InputCapacity(int id) {
  input_source_info_t s;
  return Source(id, &s) ? s.conncetCapacity : 0;
}
int BUSL_CardAccessLayerChassis::InputInterfaceType(int id) {
  if (id < 0 || id >= BUSL_INPUT_COUNT) return 0;
  // Input 83 is slot (83 / 4) x 2 - 19 = 21, interface 3. The range check above must come first,
  // because both values are narrowed to a byte.
  return SlotInterfaceType(static_cast<uint8_t>(BUSL_InputSlot(id)), static_cast<uint8_t>(id % 4));
}
int BUSL_CardAccessLayerChassis::CropSearch(int id, int cropId, _size_pos_t* crop) {
  if (id < 0 || id >= BUSL_INPUT_COUNT) return -3;
  if (cropId != 255) return -2;  // the input crops are kept by the input manager
  int w = 0, h = 0;
  // The result is ignored on purpose of the zeros above: an unknown size yields a 0 x 0 crop with
  // result 0, and GetLayerCrop then keeps its own rectangle.
  InputActiveSize(id, &w, &h);
  *crop = {w, h, 0, 0};
  return 0;
}
void BUSL_CardAccessLayerChassis::Sleep(uint32_t us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}
bool BUSL_CardAccessLayerChassis::Source(int, input_source_info_t*) { return false; }

std::unique_ptr<BUSL_LayerChassis> BUSL_CreateLayerChassis(BUSL_CardAccess access) {
  return std::make_unique<BUSL_CardAccessLayerChassis>(access);
}

BUSL_LayerChassis& BUSL_NoScreenLayerChassis() {
  // Built on first use and shared by every layer without a screen. It holds nothing but an empty
  // access, so sharing it carries no state between layers.
  static BUSL_CardAccessLayerChassis chassis(BUSL_CardAccess{});
  return chassis;
}
