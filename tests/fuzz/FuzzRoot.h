// The root the fuzz targets dispatch into: the daemon's own managers and command tables in a
// private working folder on tmpfs, over an in-process chassis that answers every card request
// at once.
//
// State carries over from input to input, as in the daemon, where every command finds what
// the ones before it left: a build takes milliseconds, a command microseconds. After every
// kChangesPerBuild inputs that changed the root (wrote a file or sent a card write) the
// device record, the scaler pools and the screens are built again from the data tree of the
// first build (the output records too when their files changed), so that the state cannot
// drift far, e.g. fill up with layers. With FUZZ_FRESH_ROOT=1 in the environment that happens
// after every such input: each input then starts from the same state, for reproducing and
// minimising a crash.
//
// Inputs run inside the working folder: give the fuzzer an absolute -artifact_prefix, or the
// artifact of a crash lands there (the folder is then left behind, under /dev/shm/mw-fuzz-*).
//
// One per process (the root is process-wide through gpVexlarBox); used by the fuzzing thread.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_DataClass.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"
#include "MIO/MIO_JSON.h"
#include "MIO/MIO_Log.h"

namespace fuzz {

namespace fs = std::filesystem;

// The command tables the targets reach, one registration per class (its managers go into
// Build).
inline int (*const kCommandTables[])() = {
    DAT_Protocol_Device_Init,
    DAT_Protocol_Layer_Init,
};

// A class code no table uses: the targets' own stand-ins are registered there.
inline constexpr uint8_t kSpareBase = 0xFE;

namespace detail {
inline int Done(DAT_ProtocolOrvo*) { return 1; }
}  // namespace detail

// Rows registered before the tables, so that their real rows are ignored: the device save
// forces every file system to the medium and waits 200 ms per element.
inline const DAT_ProcessorStru kDeviceStandIns[] = {{0x09, nullptr, detail::Done, nullptr, nullptr}};

namespace detail {

// Reads every byte a request says it carries (the sanitizer then sees a bad length) and
// acknowledges at once.
class InstantBus final : public BUSL_CardBus {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override { return Take(pro); }
  int WriteOutputCardRetry(pro_subcard_t* pro, int) override { return Take(pro); }
  int ReadOutputCard(pro_subcard_t* pro) override {
    const auto& i = pro->subcard_info;
    if (i.pdata) Sum(i.pdata, i.data_len);
    return 0;
  }
  int FpgaGlobalUpdate() override {
    ++writes;
    return 0;
  }
  uint64_t writes = 0;

 private:
  int Take(const pro_subcard_t* pro) {
    ++writes;
    const auto& i = pro->subcard_info;
    if (i.pdata) Sum(i.pdata, i.data_len);
    return 0;
  }
  static void Sum(const uint8_t* p, uint32_t n) {
    uint32_t s = 0;
    for (uint32_t k = 0; k < n; ++k) s += p[k];
    sink_ = sink_ + s;
  }
  static inline volatile uint32_t sink_ = 0;
};

// Slot records: one output card (slot 20, outputs 0 .. 3), every other slot empty.
class OneOutputCard final : public BUSL_SlotView {
 public:
  static constexpr uint8_t kSlot = 20;
  bool Present() const override { return true; }
  uint16_t ModelId(uint8_t s) const override { return s == kSlot ? kModel : 0x7501; }
  int DataModelId(uint8_t s) const override { return s == kSlot ? kModel : 0; }
  e_protocol_type_t ProtocolType(uint8_t) const override { return PROTOCOL_TYPE_VER1; }
  int CardType(uint8_t s) const override { return s == kSlot ? CARD_OUTPUT : CARD_NONE; }
  int InterfaceType(uint8_t s, uint8_t) const override { return s == kSlot ? 4 : 0; }
  int InterfaceTypeOld(uint8_t s, uint8_t c) const override { return InterfaceType(s, c); }
  int FunctionType(uint8_t, int) const override { return 0; }
  void SetInterfaceResolution(uint8_t, uint8_t, int, int, int) override {}
  void SetSlotDLOrSL(uint8_t, int, int) override {}
  void CloseOutputEn(uint8_t, uint8_t) override {}
  void OpenOutputEn(uint8_t, uint8_t) override {}
  int GenlockFreq() const override { return 0; }

 private:
  static constexpr uint16_t kModel = 0x7B30;
};

// The daemon's layer chassis of a screen without its settle pauses: they only wait for the
// hardware, which answers at once here.
class UnpausedChassis final : public BUSL_LayerChassis {
 public:
  explicit UnpausedChassis(BUSL_CardAccess access) : c_(BUSL_CreateRootLayerChassis(access)) {}
  int WriteOutputCard(pro_subcard_t* pro) override { return c_->WriteOutputCard(pro); }
  int FpgaGlobalUpdate() override { return c_->FpgaGlobalUpdate(); }
  uint16_t SlotModelId(uint8_t slot) override { return c_->SlotModelId(slot); }
  int SlotInterfaceType(uint8_t slot, uint8_t intf) override {
    return c_->SlotInterfaceType(slot, intf);
  }
  int SlotInterfaceFunction(uint8_t slot, uint8_t intf) override {
    return c_->SlotInterfaceFunction(slot, intf);
  }
  int SourceChannelSwitch(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override {
    return c_->SourceChannelSwitch(a, b, c, d);
  }
  bool OutputValid(uint8_t o) override { return c_->OutputValid(o); }
  bool OutputActiveSize(uint8_t o, int* w, int* h) override { return c_->OutputActiveSize(o, w, h); }
  BUSL_ScalerManage* ScalerPool(int card) override { return c_->ScalerPool(card); }
  int InputSignalState(int id) override { return c_->InputSignalState(id); }
  bool InputActiveSize(int id, int* w, int* h) override { return c_->InputActiveSize(id, w, h); }
  int InputCapacity(int id) override { return c_->InputCapacity(id); }
  int InputInterfaceType(int id) override { return c_->InputInterfaceType(id); }
  int CropSearch(int id, int crop, _size_pos_t* out) override { return c_->CropSearch(id, crop, out); }
  void ClearInputBackupBind(int id) override { c_->ClearInputBackupBind(id); }
  bool InputBackupEnabled() override { return c_->InputBackupEnabled(); }
  int ValidInputBackup(int id, int* actual, int* signal) override {
    return c_->ValidInputBackup(id, actual, signal);
  }
  int DeviceWorkMode() override { return c_->DeviceWorkMode(); }
  void Sleep(uint32_t) override {}

 private:
  std::unique_ptr<BUSL_LayerChassis> c_;
};

// The screen record's own view for its layer sets, with the chassis above.
class UnpausedScreen final : public BUSL_SceneScreen {
 public:
  explicit UnpausedScreen(BUSL_ScreenManage* s)
      : view_(BUSL_CreateScreenSceneView(s)), chassis_(s->chassis) {}
  int ScreenId() const override { return view_->ScreenId(); }
  bool NonTime() const override { return view_->NonTime(); }
  int PlayPGMIndex() const override { return view_->PlayPGMIndex(); }
  int Width() const override { return view_->Width(); }
  int Height() const override { return view_->Height(); }
  void ForeachInterface(const std::function<bool(const BUSL_SplitIntf&)>& fn) const override {
    view_->ForeachInterface(fn);
  }
  int CalcPara(BUSL_LayerManage* layer, uint8_t flag, uint8_t pf, int status) override {
    return ::CalcPara(this, layer, flag, pf, status);
  }
  void SetScreenWorkModeMask(int mode) override { view_->SetScreenWorkModeMask(mode); }
  BUSL_LayerChassis& Chassis() override { return chassis_; }

 private:
  std::unique_ptr<BUSL_SceneScreen> view_;
  UnpausedChassis chassis_;
};

inline BUSL_SceneSetFactory UnpausedSceneFactory() {
  return [](BUSL_ScreenManage* screen, const std::string& folder,
            int index) -> std::unique_ptr<BUSL_SceneSet> {
    auto set = BUSL_CreateScenePlayManageStruct();
    set->ownedScreen = std::make_unique<UnpausedScreen>(screen);
    std::error_code ec;
    fs::create_directories(folder, ec);
    set->Init(folder, set->ownedScreen.get(), index);
    return set;
  };
}

}  // namespace detail

class Root {
 public:
  Root() {
    // Commands log on most refusals; a record costs more than the command.
    MIO_SetLogThreshold(MIO_LOG_FATAL + 1);
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    MakeWorkFolder();
    Enter();
    DAT_SetGateSources(&Root::Rate, &Root::Upgrading);
    DAT_RegisterProcessor(DAT_BASE_DEVICE, kDeviceStandIns);
    for (auto table : kCommandTables) table();
    Build(true);
    Snapshot();
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Watch();
    const char* fresh = getenv("FUZZ_FRESH_ROOT");
    changesPerBuild_ = fresh && fresh[0] == '1' ? 1 : kChangesPerBuild;
    Leave();
  }
  ~Root() {
    Enter();
    gpVexlarBox = nullptr;
    box_.reset();
    Leave();
    if (watch_ >= 0) close(watch_);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // What the dispatcher's gates answer for the next command.
  static inline int rate = 100;
  static inline bool upgrading = false;

  // Runs one input inside the working folder, then builds the root again when it is due. The
  // process's own folder is current again afterwards, for the fuzzer's corpus.
  template <typename F>
  void Run(F&& input) {
    Enter();
    input();
    if (Changed() && ++changes_ >= changesPerBuild_) Rebuild();
    Leave();
  }

 private:
  static constexpr const char* kData = "./data/";
  static constexpr int kChangesPerBuild = 16;
  static int Rate() { return rate; }
  static bool Upgrading() { return upgrading; }

  void Enter() {
    if (fchdir(work_) != 0) abort();
  }
  void Leave() {
    if (home_ >= 0 && fchdir(home_) != 0) abort();
  }

  // A fresh folder on tmpfs when there is one, holding the record templates; removed at exit.
  void MakeWorkFolder() {
    const fs::path base =
        access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "mw-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      perror("mkdtemp");
      abort();
    }
    static fs::path folder;
    folder = tmpl;
    fs::copy(fs::path(MW_SOURCE_DIR) / "runtime" / "node", folder / "node",
             fs::copy_options::recursive);
    work_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work_ < 0) abort();
    atexit([] {
      std::error_code ec;
      fs::remove_all(folder, ec);
    });
    MIO_JSON_SetFileSync(false);  // nothing here has to survive a power cut
  }

  // The output records take most of a build (one per possible output) and no table here
  // changes them: they are kept unless their files changed.
  void Rebuild() {
    changes_ = 0;
    std::error_code ec;
    if (outputsChanged_) {
      gpVexlarBox = nullptr;
      box_.reset();
    } else {
      // Layers give their scalers back as they go: screens before the pools.
      box_->ScreenListManage.reset();
      box_->DeviceManage.reset();
    }
    fs::remove_all(kData, ec);
    fs::remove(DAT_DeviceTestFile(), ec);
    Restore();
    if (outputsChanged_) {
      Build(false);
    } else {
      BuildDevice(*box_);
      BuildScreens(*box_, false);
    }
    outputsChanged_ = false;
    Watch();
    Changed();  // the events of the build itself
    outputsChanged_ = false;
  }

  // The data tree as the first build left it.
  void Snapshot() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kData, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory()) {
        folders_.push_back(it->path().string());
      } else if (it->is_regular_file()) {
        std::string text;
        if (FILE* f = fopen(it->path().c_str(), "rb")) {
          char chunk[4096];
          size_t n;
          while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
          fclose(f);
        }
        files_.push_back({it->path().string(), std::move(text)});
      }
    }
  }
  void Restore() {
    std::error_code ec;
    fs::create_directories(kData, ec);
    for (const auto& folder : folders_) fs::create_directories(folder, ec);
    for (const auto& [path, text] : files_) {
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) abort();
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }

  // fresh: the screen is created as a client would; else it is loaded from the restored tree,
  // as at a restart (creating one waits for the cards to settle).
  void Build(bool fresh) {
    auto box = BUSL_CreateVexlarBoxManageStruct();
    box->DeviceType = 7;
    gpVexlarBox = box.get();
    BuildDevice(*box);
    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = {&bus_, &slots_};
    outputs->pauses = {0, 0};
    outputs->Init(std::string(kData) + "Output/");
    outputs->CreateOutput(0);
    outputs->CreateOutput(1);
    box->OutputManage = std::move(outputs);
    BuildScreens(*box, fresh);
    box_ = std::move(box);
    writes_ = bus_.writes;
  }

  void BuildDevice(BUSL_VexlarBoxManage& box) {
    auto dm = BUSL_CreateDeviceManageStruct();
    dm->path = std::string(kData) + "Device/";
    fs::create_directories(dm->path);
    dm->DeviceData = DAT_DataClassCreateSimple("./node/device.json", nullptr);
    dm->InitStatus.failed_slot[2] = FailedSlot_t{5, EN_IN};
    box.DeviceManage = std::move(dm);
  }

  // The scaler pools and the screen list over them.
  void BuildScreens(BUSL_VexlarBoxManage& box, bool fresh) {
    for (int c = 0; c < BUSL_SCALER_POOL_COUNT; ++c) {
      auto pool = BUSL_CreateScalerManageStruct();
      pool->Init(static_cast<uint8_t>(c));
      box.ScalerManage[static_cast<size_t>(c)] = std::move(pool);
    }
    auto screens = BUSL_CreateScreenListManageStruct();
    screens->chassis = {&bus_, &slots_};
    screens->peers = BUSL_RootScreenPeers(box);
    screens->pauses = {0, 0};
    screens->sceneFactory = detail::UnpausedSceneFactory();
    screens->Init(std::string(kData) + "ScreenList/");
    BUSL_ScreenListManage* list = screens.get();
    box.ScreenListManage = std::move(screens);
    box.OutputManage->screens = list;
    if (!fresh) {
      list->Load();
      return;
    }
    // Screen 0: two outputs side by side, no layer yet.
    MIO_JSONPtr g(MIO_JSON_Parse(R"({"screenId":0,"general":{"name":"Wall"}})"));
    MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":2}})"));
    MIO_JSONPtr i(MIO_JSON_Parse(
        R"({"screenInterfaces":[{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
        R"({"interfaceId":1,"outputId":1,"x":1920,"y":0,"width":1920,"height":1080}]})"));
    int id = -1;
    if (!list->CreateScreen(g.get(), m.get(), i.get(), &id)) {
      fprintf(stderr, "fuzz root: the fixture screen was refused\n");
      abort();
    }
  }

  // Watches the working folder and every folder of the data tree for a change.
  void Watch() {
    if (watch_ < 0) return;
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF;
    outputWatches_.clear();
    inotify_add_watch(watch_, ".", kMask);
    inotify_add_watch(watch_, kData, kMask);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kData, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_directory()) continue;
      const int wd = inotify_add_watch(watch_, it->path().c_str(), kMask);
      if (it->path().string().rfind("./data/Output", 0) == 0) outputWatches_.push_back(wd);
    }
  }

  // Whether a file changed or a card write went out since the last call.
  bool Changed() {
    bool changed = bus_.writes != writes_;
    writes_ = bus_.writes;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while (watch_ >= 0 && (n = read(watch_, events, sizeof events)) > 0) {
      changed = true;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        for (int wd : outputWatches_) outputsChanged_ = outputsChanged_ || e->wd == wd;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (watch_ < 0) outputsChanged_ = true;
    return changed || watch_ < 0;
  }

  detail::InstantBus bus_;
  detail::OneOutputCard slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> box_;
  uint64_t writes_ = 0;
  std::vector<std::string> folders_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<int> outputWatches_;
  bool outputsChanged_ = false;
  int changes_ = 0;
  int changesPerBuild_ = kChangesPerBuild;
  int watch_ = -1;
  int home_ = -1;
  int work_ = -1;
};

}  // namespace fuzz
