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
