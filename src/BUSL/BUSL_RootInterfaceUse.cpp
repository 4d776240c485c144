// The use analysis over the root's managers.
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/device/BUSL_SlotManage.h"

// Hands the analysis borrowed pointers to the root's managers, null where one does not exist. The
// two card callbacks are set only when there is a device manager, since both call into it through
// a captured pointer.
void BUSL_InterfaceUsedAnalysis(int32_t* table) {
  BUSL_InterfaceUseSources src;
  BUSL_DeviceManage* device = nullptr;
  if (gpVexlarBox) {
    src.screens = gpVexlarBox->ScreenListManage.get();
    src.presets = gpVexlarBox->PresetListManage.get();
    src.mvr = gpVexlarBox->MVR_Manage.get();
    device = gpVexlarBox->DeviceManage.get();
  }
  if (device) {
    src.inputOnline = [device](int id) { return input_is_ok(device, id) != 0; };
    src.mvrCardPresent = [device] { return GetCardType(device, 60) == EN_MVR; };
  }
  BUSL_InterfaceUsedAnalysis(src, table);
}
