// Input OSD: one redraw end to end (text drawn, expanded to 32 bits, 146 packets and two
// configuration blocks acknowledged by the emulated chassis's input card over the SPI link's
// UDP test device), and how long a client update holds the input's write lock (a redraw and a
// move that sends only the configuration). The chassis is started once for the whole run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/input/BUSL_InputOSD.h"
#include "BUSL/screen/BUSL_FontManage.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_IODevice_dummy.h"
#include "MIO/MIO_JSON.h"

namespace {

std::string SourceDir() {
  if (const char* s = getenv("MW_SOURCE_DIR")) return s;
  std::string f = __FILE__;  // .../bench/bench_input_osd.cpp
  return f.substr(0, f.rfind("/bench/"));
}

}  // namespace

#define MW_SOURCE_DIR SourceDir()
#include "support/EmulatedChassis.h"

namespace {

constexpr uint16_t kModel = 0x7B00;
constexpr uint8_t kSlot = 0;

// An install folder for the records and the chassis with one input card in slot 0.
struct Rig {
  Rig() {
    char dir[] = "/tmp/bench-inosd-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    root = dir;
    std::filesystem::copy(SourceDir() + "/runtime/node", root + "/node", std::filesystem::copy_options::recursive);
    old = std::filesystem::current_path();
    std::filesystem::current_path(root);
    chassis = std::make_unique<chassis_test::EmulatedChassis>(
        root, R"({"cards": [{"slot": 0, "model_id": "0x7B00", "interfaces": [5, 5, 5, 5]}]})");
    if (chassis->spi() != 0) device = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis->spi());
    if (device) channel = std::make_unique<MIO_AuxFPGAClassPrivate>("spi", device.get(), nullptr);
    fonts = busl_create_font_manage_struct();
    fonts->arr_font_info[3].n_id = 3;
    std::snprintf(fonts->arr_font_info[3].arr_path, 256, "%s", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    inputs.InputData[1].input_source.HActive = 1920;
    inputs.InputData[1].input_source.VActive = 1080;
    auto osd = BUSL_CreateInputOSDManageStruct();
    osd->Init("./data/Input/input1/OSD/", &inputs.InputData[1]);
    osd->fonts = fonts.get();
    osd->write = [this](FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) { return Write(f, ch, d, n); };
    inputs.InputData[1].InputOSD = std::move(osd);
  }
  ~Rig() {
    inputs.InputData[1].InputOSD.reset();
    channel.reset();
    chassis.reset();
    std::error_code ec;
    if (!old.empty()) std::filesystem::current_path(old, ec);
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  int Write(FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) {
    if (!channel) return -1;
    st_rw_subcard_t rw{};
    rw.e_protocol_type = PROTOCOL_TYPE_VER1;
    rw.n_modelid = kModel;
    rw.n_slot_id = kSlot;
    rw.n_flag = Mode_MCU;
    rw.n_addr = GetFuncProtocolAddr(kModel, f, ch, 0, 0, PROTOCOL_TYPE_VER1);
    rw.n_len = static_cast<uint16_t>(n);
    rw.parr_buff = const_cast<uint8_t*>(d);
    return channel->WriteToSubCard(&rw, nullptr).n_ack;
  }
  BUSL_InputOSDData& osd() { return *inputs.InputData[1].InputOSD; }

  std::string root;
  std::filesystem::path old;
  std::unique_ptr<chassis_test::EmulatedChassis> chassis;
  std::unique_ptr<MIO_IODevice_dummy> device;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> channel;
  std::unique_ptr<font_manage_t> fonts;
  BUSL_InputManage inputs;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

MIO_JSONPtr Text(int n) {
  const std::string j = R"({"deviceId":0,"inputId":1,"enable":1,"type":0,"width":512,"height":64,)"
                        R"("words":{"fontSize":75,"chars":"Camera )" + std::to_string(n) + R"( \u2013 Hall A"}})";
  return MIO_JSONPtr(MIO_JSON_Parse(j.c_str()));
}

// One redraw per iteration: a new text each time, so that every update draws and sends.
void BM_InputOSDRedraw_EmulatedChassis(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.channel) {
    state.SkipWithError("emulated chassis not available");
    return;
  }
  int n = 0, failures = 0;
  for (auto _ : state) {
    MIO_JSONPtr j = Text(++n);
    if (rig.osd().UpdateInputOSD(j.get(), 1) != 1) ++failures;
  }
  state.counters["failures"] = failures;
  state.SetLabel("512x64, 146 packets");
}
BENCHMARK(BM_InputOSDRedraw_EmulatedChassis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The input's write lock is taken at the start of InputOSDUpdata and released at its end, so
// one call is the time the lock is held. Arg 0: a redraw; arg 1: a move (configuration only).
void BM_InputOSDLockHeld(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.channel) {
    state.SkipWithError("emulated chassis not available");
    return;
  }
  const bool move = state.range(0) == 1;
  int n = 0, failures = 0;
  for (auto _ : state) {
    MIO_JSONPtr j;
    if (move) {
      const std::string s = "{\"x\":" + std::to_string(++n % 100) + "}";
      j.reset(MIO_JSON_Parse(s.c_str()));
    } else {
      j = Text(++n);
    }
    if (rig.inputs.InputOSDUpdata(1, j.get()) != 0) ++failures;
  }
  state.counters["failures"] = failures;
  state.SetLabel(move ? "move" : "redraw");
}
BENCHMARK(BM_InputOSDLockHeld)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The drawing alone (text into the 32-bit bitmap), without the card.
void BM_InputOSDDrawFontToBin(benchmark::State& state) {
  Rig& rig = TheRig();
  MIO_JSONPtr j = Text(1);
  rig.osd().write = [](FuncModel_t, uint16_t, const uint8_t*, uint32_t) { return 0; };
  rig.osd().UpdateInputOSD(j.get(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(rig.osd().DrawFontToBin());
  rig.osd().write = [&rig](FuncModel_t f, uint16_t ch, const uint8_t* d, uint32_t n) { return rig.Write(f, ch, d, n); };
}
BENCHMARK(BM_InputOSDDrawFontToBin)->Unit(benchmark::kMicrosecond);

}  // namespace
