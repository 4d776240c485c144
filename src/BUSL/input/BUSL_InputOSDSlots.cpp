// The input manager's OSD operations: client updates, the resolution re-send and the card link
// the OSD records write through.
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/input/BUSL_InputInternal.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "MIO/MIO_Log.h"

using input_detail::InputLock;
using input_detail::ValidId;

int BUSL_InputManage::OSDCardWrite(int id, FuncModel_t func, uint16_t ch, const uint8_t* data, uint32_t len) {
  BUSL_DeviceManage* dm = device.load();
  if (!ValidId(id) || !dm || !dm->BackBoardData) return -1;
  const int slot = BUSL_InputSlotOf(id);
  pro_subcard_t pro = BUSL_SlotRequest(dm->SlotData[slot], slot, func, ch, const_cast<uint8_t*>(data), len);
  return dm->BackBoardData->WriteInputCard(&pro);
}

int BUSL_InputManage::InputOSDUpdata(int id, const MIO_JSON* json) {
  if (!ValidId(id)) return -2;
  BUSL_InputOSDData* osd = InputData[id].InputOSD.get();
  if (!osd) {
    LOG_ERROR("pInputOSD is NULL!");
    return -2;
  }
  InputLock lock(*this, id, InputLock::Write);
  if (osd->InpuOSDIsJudge(json) != 1) {
    LOG_DEBUG("InpuOSDIsJudge judge is not ok");
    return -1;
  }
  if (osd->UpdateInputOSD(json, id) != 1) {
    LOG_DEBUG("UpdateInputOSD error");
    return -2;
  }
  return 0;
}

int BUSL_InputManage::InputOSDReUpdata(int id) {
  if (!ValidId(id)) return -1;
  BUSL_InputOSDData* osd = InputData[id].InputOSD.get();
  if (!osd) {
    LOG_ERROR("pInputOSD is NULL!");
    return -2;
  }
  InputLock lock(*this, id, InputLock::Write);
  if (InputData[id].IsCreate) osd->ReUpdateInputOSD();
  return 0;
}
