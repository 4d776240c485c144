// Crosspoint manager: routes input channels to the scalers of the output cards.
#pragma once

#include <memory>
#include <string>

class BUSL_CrossManage {
 public:
  std::string path;

  void Init();
};

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct();
