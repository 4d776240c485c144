// Crosspoint manager: routes input channels to the scalers of the output cards.
#include "BUSL_CrossManage.h"

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct() {
  return std::make_unique<BUSL_CrossManage>();
}

void BUSL_CrossManage::Init() {}
