// Sending-card manager (to number the LED sending cards and bind them into broadcast groups).
// For now its operations do nothing and answer 0.
#include "BUSL/sender/BUSL_SenderManage.h"

std::unique_ptr<BUSL_SenderManage> BUSL_CreateSenderManageStruct() {
  return std::make_unique<BUSL_SenderManage>();
}

void BUSL_SenderManage::Init() {}

int BUSL_SenderManage::UpdateSenderList() { return 0; }

int BUSL_SenderManage::UpdateSenderColorDepth() { return 0; }

int BUSL_SenderManage::update_sender_card_mode() { return 0; }
