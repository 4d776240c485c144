#include "BUSL/sender/BUSL_SenderFlashPort.h"

#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"

namespace {

// Function 120 addresses the flash in 512-byte pages: the channel is the page number.
uint16_t Page(uint32_t addr) { return static_cast<uint16_t>(addr >> 9); }

}  // namespace

bool BUSL_DeviceSenderFlashPort::IsSender(uint8_t slot) { return dm_->IsSubcardIsSenderCard(slot) == 1; }

uint16_t BUSL_DeviceSenderFlashPort::ModelId(uint8_t slot) { return dm_->GetSubcardModelId(slot); }

int BUSL_DeviceSenderFlashPort::ReadTable(uint8_t slot, int which, uint8_t out[kFlashTableSize]) {
  if (slot >= kSlotCount || !dm_->BackBoardData) return -1;
  pro_subcard_t pro = BUSL_SlotRequest(dm_->SlotData[slot], slot,
                                       which ? SENDER_FLASH_INFO_FREELINE : SENDER_FLASH_INFO, 0, out,
                                       kFlashTableSize);
  return dm_->BackBoardData->ReadOutputCard(&pro);
}

int BUSL_DeviceSenderFlashPort::ReadFlash(uint8_t slot, uint32_t addr, uint8_t* buf, uint32_t len) {
  if (slot >= kSlotCount || !dm_->BackBoardData || len > 512 || addr % 512 != 0) return -1;
  pro_subcard_t pro = BUSL_SlotRequest(dm_->SlotData[slot], slot, SENDER_FLASH_DATA, Page(addr), buf, len);
  return dm_->BackBoardData->ReadOutputCard(&pro);
}

int BUSL_DeviceSenderFlashPort::WriteFlash(uint8_t slot, uint32_t addr, const uint8_t* buf, uint32_t len) {
  if (slot >= kSlotCount || !dm_->BackBoardData || len > 512 || addr % 512 != 0) return -1;
  // The request names its data through a mutable pointer; the write only reads it.
  std::vector<uint8_t> data(buf, buf + len);
  pro_subcard_t pro = BUSL_SlotRequest(dm_->SlotData[slot], slot, SENDER_FLASH_DATA, Page(addr), data.data(), len);
  return dm_->BackBoardData->WriteOutputCard(&pro);
}

int BUSL_DeviceSenderFlashPort::EndCheck(uint8_t slot) {
  if (slot >= kSlotCount || !dm_->BackBoardData) return -1;
  uint8_t zero = 0;
  pro_subcard_t pro = BUSL_SlotRequest(dm_->SlotData[slot], slot, SENDER_FLASH_INFO, 0, &zero, 1);
  return dm_->BackBoardData->WriteOutputCard(&pro);
}
