// The card operations of one back-board manager as a card bus.
#include "BUSL/screen/BUSL_CardAccess.h"

#include "BUSL/device/BUSL_BackBoardManage.h"

// Forwards each card operation to the back-board manager given at construction and returns that
// manager's result unchanged. When that pointer is null, the four card requests answer
// ERR_F_INNERERROR, while the global update and the slot-id allotment answer 0.
int BUSL_BackBoardCardBus::WriteOutputCard(pro_subcard_t* pro) {
  return bb_ ? bb_->WriteOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::WriteOutputCardRetry(pro_subcard_t* pro, int times) {
  return bb_ ? bb_->WriteOutputCardRetry(pro, times) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::ReadOutputCard(pro_subcard_t* pro) {
  return bb_ ? bb_->ReadOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::WriteOutputCardForTake(pro_subcard_t* pro) {
  return bb_ ? bb_->WriteOutputCardForTake(pro) : ERR_F_INNERERROR;
}
int BUSL_BackBoardCardBus::FpgaGlobalUpdate() { return bb_ ? bb_->FpgaGlobalUpdate() : 0; }
int BUSL_BackBoardCardBus::AllotSubcardSlotID() { return bb_ ? bb_->AllotSubcardSlotID() : 0; }
