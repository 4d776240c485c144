// In-process fakes of the back-board card operations and the slot records, and a temporary
// install folder with the record templates, for the output and screen tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "MIO/MIO_JSON.h"

namespace fake {

struct CardRequest {
  std::string op;  // "write", "retry", "read"; "take": sent without waiting for an acknowledge
  int func = 0, slot = 0, channel = 0, model = 0, group = 0, flag = 0, protocol = 0;
  std::vector<uint8_t> bytes;
  int latchesBefore = 0;  // global updates sent before this request
  std::chrono::steady_clock::time_point at;  // when it was sent
};

// Records every card request and answers with configurable acknowledges. A request to a slot
// marked absent is answered 0 and not recorded, as the back-board manager does.
class CardBus : public BUSL_CardBus {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override { return Record("write", pro); }
  int WriteOutputCardRetry(pro_subcard_t* pro, int) override { return Record("retry", pro); }
  int ReadOutputCard(pro_subcard_t* pro) override { return Record("read", pro); }
  int WriteOutputCardForTake(pro_subcard_t* pro) override { return Record("take", pro); }
  int FpgaGlobalUpdate() override {
    std::lock_guard<std::mutex> g(mu);
    ++latches;
    return 0;
  }

  std::vector<CardRequest> Of(int func) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<CardRequest> out;
    for (const auto& r : requests)
      if (r.func == func) out.push_back(r);
    return out;
  }
  std::vector<int> Funcs() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<int> out;
    for (const auto& r : requests) out.push_back(r.func);
    return out;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    requests.clear();
    latches = 0;
  }

  std::mutex mu;
  std::vector<CardRequest> requests;
  int latches = 0;
  std::map<std::pair<int, int>, int> acks;  // (slot, func) -> acknowledge; default 0
  std::set<int> absent;
  // When set, answers every recorded request instead of `acks` (called under `mu`).
  std::function<int(const CardRequest&)> answer;

 private:
  int Record(const char* op, const pro_subcard_t* pro) {
    std::lock_guard<std::mutex> g(mu);
    const auto& i = pro->subcard_info;
    if (absent.count(i.slot_id)) return 0;
    CardRequest r;
    r.op = op;
    r.func = pro->func_code;
    r.slot = i.slot_id;
    r.channel = i.channel;
    r.model = i.model_id;
    r.group = i.group_id;
    r.flag = i.Flag;
    r.protocol = i.e_protocol_type;
    if (i.pdata) r.bytes.assign(i.pdata, i.pdata + i.data_len);
    r.latchesBefore = latches;
    r.at = std::chrono::steady_clock::now();
    requests.push_back(r);
    if (answer) return answer(r);
    auto it = acks.find({i.slot_id, pro->func_code});
    return it == acks.end() ? 0 : it->second;
  }
};

struct SlotRecord {
  uint16_t model = 0x7501;
  int dataModel = 0;
  e_protocol_type_t protocol = PROTOCOL_TYPE_VER1;
  int cardType = CARD_NONE;
  int ifType[4] = {0, 0, 0, 0};
  int ifTypeOld[4] = {0, 0, 0, 0};
  int functionType[2] = {0, 0};
};

class Slots : public BUSL_SlotView {
 public:
  bool Present() const override { return present; }
  uint16_t ModelId(uint8_t s) const override { return Get(s).model; }
  int DataModelId(uint8_t s) const override { return Get(s).dataModel; }
  e_protocol_type_t ProtocolType(uint8_t s) const override { return Get(s).protocol; }
  int CardType(uint8_t s) const override { return Get(s).cardType; }
  int InterfaceType(uint8_t s, uint8_t c) const override { return Get(s).ifType[c & 3]; }
  int InterfaceTypeOld(uint8_t s, uint8_t c) const override { return Get(s).ifTypeOld[c & 3]; }
  int FunctionType(uint8_t s, int i) const override { return Get(s).functionType[i & 1]; }
  void SetInterfaceResolution(uint8_t s, uint8_t c, int w, int h, int r) override {
    Event("resolution", s, c, w, h, r);
  }
  void SetSlotDLOrSL(uint8_t s, int i, int f) override { Event("dlsl", s, i, f); }
  void CloseOutputEn(uint8_t s, uint8_t m) override { Event("close", s, m); }
  void OpenOutputEn(uint8_t s, uint8_t m) override { Event("open", s, m); }
  int GenlockFreq() const override { return genlockFreq; }

  // An output card in slot with every interface of type ifType.
  void OutputCard(int slot, uint16_t model, e_protocol_type_t proto, int ifType = 4) {
    SlotRecord& r = slots[slot];
    r.model = model;
    r.dataModel = model;
    r.protocol = proto;
    r.cardType = CARD_OUTPUT;
    for (int c = 0; c < 4; ++c) r.ifType[c] = r.ifTypeOld[c] = ifType;
  }

  bool present = true;
  int genlockFreq = 0;
  std::map<int, SlotRecord> slots;
  std::vector<std::string> events;

 private:
  SlotRecord Get(int s) const {
    auto it = slots.find(s);
    return it == slots.end() ? SlotRecord{} : it->second;
  }
  template <typename... A>
  void Event(const char* name, A... args) {
    std::ostringstream os;
    os << name;
    ((os << ' ' << +args), ...);
    events.push_back(os.str());
  }
};

// A temporary install folder as working directory, with ./node/ copied from the source tree.
class InstallDir {
 public:
  InstallDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-screens-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp";
    dir_ = tmpl;
    std::filesystem::copy(std::filesystem::path(MW_SOURCE_DIR) / "runtime" / "node", dir_ / "node",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir_ / "data");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    MIO_JSON_SetFileSync(false);  // temp files need no flush to the medium
  }
  ~InstallDir() {
    MIO_JSON_SetFileSync(true);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  InstallDir(const InstallDir&) = delete;
  InstallDir& operator=(const InstallDir&) = delete;

  static void Write(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::trunc) << text;
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path dir_, old_;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

inline MIO_JSONPtr Json(const std::string& text) { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }

// The output manager and the screen list the screen tests stand on: records in the install
// folder's ./data/, card requests to the fakes, no pauses.
inline std::unique_ptr<BUSL_OutputManage> MakeOutputs(BUSL_CardBus& bus, BUSL_SlotView& slots) {
  auto outputs = BUSL_CreateOutputManageStruct();
  outputs->chassis = {&bus, &slots};
  outputs->pauses = {0, 0};
  outputs->Init("./data/Output/");
  return outputs;
}
inline std::unique_ptr<BUSL_ScreenListManage> MakeScreenList(BUSL_CardBus& bus, BUSL_SlotView& slots,
                                                             BUSL_SceneSetFactory scenes = {}) {
  auto list = BUSL_CreateScreenListManageStruct();
  list->chassis = {&bus, &slots};
  list->pauses = {0, 0};
  list->sceneFactory = std::move(scenes);
  list->Init("./data/ScreenList/");
  return list;
}

}  // namespace fake
