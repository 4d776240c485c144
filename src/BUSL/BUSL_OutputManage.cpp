// Output manager: the 80 outputs of the output cards, their records and timing.
#include "BUSL_OutputManage.h"

std::unique_ptr<BUSL_OutputManage> BUSL_CreateOutputManageStruct() {
  return std::make_unique<BUSL_OutputManage>();
}

void BUSL_OutputManage::Init(const std::string& dataPath) { path = dataPath; }
