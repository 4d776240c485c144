// The flash mirror's card requests through the device manager's back board: the parameter
// tables (functions 121, 122), flash pages (120) and the closing write of the online check.
#pragma once

#include "BUSL/sender/BUSL_SenderFlash.h"

class BUSL_DeviceManage;

// Must not outlive the device manager, whose back board and slot records it uses.
class BUSL_DeviceSenderFlashPort : public BUSL_SenderFlashPort {
 public:
  explicit BUSL_DeviceSenderFlashPort(BUSL_DeviceManage* dm) : dm_(dm) {}
  bool IsSender(uint8_t slot) override;
  uint16_t ModelId(uint8_t slot) override;
  int ReadTable(uint8_t slot, int which, uint8_t out[kFlashTableSize]) override;
  int ReadFlash(uint8_t slot, uint32_t addr, uint8_t* buf, uint32_t len) override;
  int WriteFlash(uint8_t slot, uint32_t addr, const uint8_t* buf, uint32_t len) override;
  int EndCheck(uint8_t slot) override;

 private:
  BUSL_DeviceManage* dm_;
};
