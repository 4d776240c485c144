// What the screen benchmarks share: card requests that go nowhere, and an install folder
// (node/ from the source tree) as working directory, under $MW_BENCH_DIR when set, else /tmp.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "MIO/MIO_JSON.h"

namespace bench_support {

class NullBus final : public BUSL_CardBus {
 public:
  int WriteOutputCard(pro_subcard_t*) override { return 0; }
  int WriteOutputCardRetry(pro_subcard_t*, int) override { return 0; }
  int ReadOutputCard(pro_subcard_t*) override { return 0; }
  int FpgaGlobalUpdate() override { return 0; }
};

// Every slot holds a protocol-1 output card of the model, its interfaces of type 4.
class NullSlots final : public BUSL_SlotView {
 public:
  explicit NullSlots(uint16_t model) : model_(model) {}
  bool Present() const override { return true; }
  uint16_t ModelId(uint8_t) const override { return model_; }
  int DataModelId(uint8_t) const override { return model_; }
  e_protocol_type_t ProtocolType(uint8_t) const override { return PROTOCOL_TYPE_VER1; }
  int CardType(uint8_t) const override { return CARD_OUTPUT; }
  int InterfaceType(uint8_t, uint8_t) const override { return 4; }
  int InterfaceTypeOld(uint8_t, uint8_t) const override { return 4; }
  int FunctionType(uint8_t, int) const override { return 0; }
  void SetInterfaceResolution(uint8_t, uint8_t, int, int, int) override {}
  void SetSlotDLOrSL(uint8_t, int, int) override {}
  void CloseOutputEn(uint8_t, uint8_t) override {}
  void OpenOutputEn(uint8_t, uint8_t) override {}
  int GenlockFreq() const override { return 0; }

 private:
  uint16_t model_;
};

class InstallTree {
 public:
  explicit InstallTree(const std::string& name) {
    namespace fs = std::filesystem;
    const char* base = getenv("MW_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mw-bench-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
    fs::copy(fs::path(__FILE__).parent_path().parent_path() / "runtime" / "node", dir_ / "node",
             fs::copy_options::recursive);
    fs::create_directories(dir_ / "data" / "ScreenList");
    old_ = fs::current_path();
    fs::current_path(dir_);
    MIO_JSON_SetFileSync(false);
  }
  ~InstallTree() {
    MIO_JSON_SetFileSync(true);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_, old_;
};

}  // namespace bench_support
