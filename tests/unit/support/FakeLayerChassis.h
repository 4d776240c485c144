// In-process chassis for the layer code: records every card request, crosspoint route and
// latch, and answers slot, output and input questions from tables; plus a fixture screen.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"

class FakeLayerChassis : public BUSL_LayerChassis {
 public:
  struct Write {
    int func;
    int slot;
    int channel;
    int model;
    int flag;
    int proto;
    std::vector<uint8_t> data;
  };
  struct Route {
    int inSlot, inChannel, outSlot, scaler;
  };
  struct Input {
    int signal = 1;
    int w = 1920, h = 1080;
    int capacity = 0;
    int interfaceType = 0;
    std::map<int, _size_pos_t> crops;  // crop id -> rectangle
  };

  FakeLayerChassis() {
    for (int c = 0; c < BUSL_OUTPUT_CARDS; ++c) {
      pools[static_cast<size_t>(c)] = BUSL_CreateScalerManageStruct();
      pools[static_cast<size_t>(c)]->Init(static_cast<uint8_t>(c));
    }
  }

  std::vector<Write> writes;
  std::vector<Route> routes;
  int latches = 0;
  uint32_t sleptUs = 0;
  std::map<int, uint16_t> models;      // slot -> model (default 0x7B46 on output slots)
  std::map<int, std::pair<int, int>> outputs;  // output id -> active size (valid outputs)
  std::map<int, Input> inputs;         // input id -> record (missing: no signal, 0x0)
  std::map<int, int> crossRegs;        // (outSlot << 8 | scaler) -> (inSlot << 8 | inChannel)
  std::array<std::unique_ptr<BUSL_ScalerManage>, BUSL_OUTPUT_CARDS> pools;
  std::function<int(const Write&)> ack;  // card answer; default 0

  std::vector<Write> WritesOf(int func) const {
    std::vector<Write> out;
    for (const auto& w : writes)
      if (w.func == func) out.push_back(w);
    return out;
  }
  void ClearLog() {
    writes.clear();
    routes.clear();
    latches = 0;
    sleptUs = 0;
  }
  int UsedScalers(int card) {
    int n = 0;
    for (const auto& s : pools[static_cast<size_t>(card)]->ScalerData) n += s.IsUsed == SCALER_STA_LAYER;
    return n;
  }

  int WriteOutputCard(pro_subcard_t* pro) override {
    const auto& i = pro->subcard_info;
    Write w{pro->func_code, i.slot_id, i.channel, i.model_id, i.Flag, i.e_protocol_type,
            std::vector<uint8_t>(i.pdata, i.pdata + i.data_len)};
    writes.push_back(w);
    return ack ? ack(w) : 0;
  }
  int FpgaGlobalUpdate() override {
    ++latches;
    return 0;
  }
  uint16_t SlotModelId(uint8_t slot) override {
    auto it = models.find(slot);
    if (it != models.end()) return it->second;
    return slot >= 20 && slot <= 58 && slot % 2 == 0 ? 0x7B46 : 0x7B10;
  }
  int SlotInterfaceType(uint8_t slot, uint8_t intf) override {
    for (const auto& [id, in] : inputs)
      if (BUSL_InputSlot(id) == slot && id % 4 == intf) return in.interfaceType;
    return 0;
  }
  int SlotInterfaceFunction(uint8_t, uint8_t) override { return 0; }
  int SourceChannelSwitch(uint8_t inSlot, uint8_t inChannel, uint8_t outSlot,
                          uint8_t scaler) override {
    routes.push_back({inSlot, inChannel, outSlot, scaler});
    const int key = outSlot << 8 | scaler, val = inSlot << 8 | inChannel;
    auto it = crossRegs.find(key);
    if (it != crossRegs.end() && it->second == val) return 0;
    crossRegs[key] = val;
    return 1;
  }
  bool OutputValid(uint8_t o) override { return outputs.count(o) != 0; }
  bool OutputActiveSize(uint8_t o, int* w, int* h) override {
    auto it = outputs.find(o);
    if (it == outputs.end()) return false;
    *w = it->second.first;
    *h = it->second.second;
    return true;
  }
  BUSL_ScalerManage* ScalerPool(int card) override {
    return card >= 0 && card < BUSL_OUTPUT_CARDS ? pools[static_cast<size_t>(card)].get() : nullptr;
  }
  int InputSignalState(int id) override {
    auto it = inputs.find(id);
    return it == inputs.end() ? 0 : it->second.signal;
  }
  bool InputActiveSize(int id, int* w, int* h) override {
    auto it = inputs.find(id);
    if (it == inputs.end()) return false;
    *w = it->second.w;
    *h = it->second.h;
    return true;
  }
  int InputCapacity(int id) override {
    auto it = inputs.find(id);
    return it == inputs.end() ? 0 : it->second.capacity;
  }
  int InputInterfaceType(int id) override {
    auto it = inputs.find(id);
    return it == inputs.end() ? 0 : it->second.interfaceType;
  }
  int CropSearch(int id, int cropId, _size_pos_t* crop) override {
    if (id < 0 || id > 159) return -3;
    auto it = inputs.find(id);
    if (cropId == 255) {
      *crop = it == inputs.end() ? _size_pos_t{0, 0, 0, 0} : _size_pos_t{it->second.w, it->second.h, 0, 0};
      return 0;
    }
    if (it == inputs.end()) return -2;
    auto c = it->second.crops.find(cropId);
    if (c == it->second.crops.end()) return -2;
    *crop = c->second;
    return 0;
  }
  void ClearInputBackupBind(int) override {}
  bool InputBackupEnabled() override { return false; }
  int ValidInputBackup(int, int*, int*) override { return -2; }
  int DeviceWorkMode() override { return 0; }
  void Sleep(uint32_t us) override { sleptUs += us; }
};

// A screen of output interfaces for the split.
class FixtureScreen : public BUSL_SceneScreen {
 public:
  explicit FixtureScreen(FakeLayerChassis& c) : chassis(c) {}
  FakeLayerChassis& chassis;
  int id = 1;
  bool nonTime = false;
  int pgmIndex = 0;
  int width = 1920, height = 1080;
  std::vector<BUSL_SplitIntf> intfs;
  int maskCalls = 0;

  // An interface on output o at (x, y), size w x h, output active size w x h.
  void AddOutput(int o, int x, int y, int w = 1920, int h = 1080) {
    intfs.push_back({o, x, y, w, h, 0, 0});
    chassis.outputs[o] = {w, h};
  }

  int ScreenId() const override { return id; }
  bool NonTime() const override { return nonTime; }
  int PlayPGMIndex() const override { return pgmIndex; }
  int Width() const override { return width; }
  int Height() const override { return height; }
  void ForeachInterface(const std::function<bool(const BUSL_SplitIntf&)>& fn) const override {
    for (const auto& i : intfs)
      if (!fn(i)) return;
  }
  int CalcPara(BUSL_LayerManage* layer, uint8_t flag, uint8_t pf, int status) override {
    return ::CalcPara(this, layer, flag, pf, status);
  }
  void SetScreenWorkModeMask(int) override { ++maskCalls; }
  BUSL_LayerChassis& Chassis() override { return chassis; }
};
