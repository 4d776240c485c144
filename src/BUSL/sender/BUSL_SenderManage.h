// Sending-card manager (to number the LED sending cards and bind them into broadcast groups).
// For now its operations do nothing and answer 0.
#pragma once

#include <memory>
#include <string>

class BUSL_SenderManage {
 public:
  std::string path;

  void Init();
  // Rebuilds the sender list from the slots that hold sending cards.
  int UpdateSenderList();
  // Re-sends the stored colour depth and card mode to every sending card.
  int UpdateSenderColorDepth();
  int update_sender_card_mode();
};

std::unique_ptr<BUSL_SenderManage> BUSL_CreateSenderManageStruct();
