// Input-backup relation look-up with the full list of 255 relations: the answer from the
// in-memory copy (what the layers ask on every placement), against reading the relation file
// for each look-up.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputBackup.h"
#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;

namespace {

// A device manager whose relation file holds 255 relations; the one naming input 2 is the last.
class Relations {
 public:
  Relations() {
    std::string tmpl = (fs::temp_directory_path() / "mw-bench-backup-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    MIO_JSON_SetFileSync(false);
    dm.path = (dir_ / "Device").string() + "/";
    restore_inputbackup_config(&dm);
    std::string items = "[";
    for (int i = 0; i < 254; ++i) items += R"({"inputId":0,"backupId":1,"createTime":"2027-01-01"},)";
    items += R"({"inputId":2,"backupId":3}])";
    MIO_JSONPtr a(MIO_JSON_Parse(items.c_str()));
    if (dm.update_device_inputbackup_relation(a.get()) != 0) std::abort();
  }
  ~Relations() {
    MIO_JSON_SetFileSync(true);
    fs::remove_all(dir_);
  }
  BUSL_DeviceManage dm;

 private:
  fs::path dir_;
};

Relations& Shared() {
  static Relations r;
  return r;
}

void BM_RelationLookupLast(benchmark::State& state) {
  BUSL_DeviceManage& dm = Shared().dm;
  int actual = 0, signal = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dm.get_valid_inputbackup_relation(2, &actual, &signal));
    benchmark::DoNotOptimize(actual);
  }
}
BENCHMARK(BM_RelationLookupLast);

void BM_RelationLookupMissing(benchmark::State& state) {
  BUSL_DeviceManage& dm = Shared().dm;
  int actual = 0, signal = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dm.get_valid_inputbackup_relation(4, &actual, &signal));
}
BENCHMARK(BM_RelationLookupMissing);

// The same answer taken from the file on every call.
void BM_RelationLookupFromFile(benchmark::State& state) {
  BUSL_DeviceManage& dm = Shared().dm;
  for (auto _ : state) {
    MIO_JSONPtr file(dm.get_device_inputbackup_for_sql());
    const MIO_JSON* list = MIO_JSON_GetObjectItem(file.get(), "backupList");
    int found = -1;
    for (int i = 0; i < MIO_JSON_GetArraySize(list) && found < 0; ++i) {
      const MIO_JSON* r = MIO_JSON_GetArrayItem(list, i);
      if (MIO_JSON_GetObjectItemInt(r, "inputId") == 2 || MIO_JSON_GetObjectItemInt(r, "backupId") == 2) found = i;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RelationLookupFromFile);

}  // namespace
