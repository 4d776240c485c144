// Output manager: the 80 outputs of the output cards, their records and timing.
#pragma once

#include <memory>
#include <string>

class BUSL_OutputManage {
 public:
  std::string path;

  void Init(const std::string& dataPath);
};

std::unique_ptr<BUSL_OutputManage> BUSL_CreateOutputManageStruct();
