// A root with scaler pools, two outputs on one card and a screen list whose screens have real
// layer sets; one screen (id 0) shows both outputs side by side, and the layer commands are
// registered. A suite adds its own peers of the screens in AddPeers, before the screen list.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"
#include "support/CommandRunner.h"
#include "support/FakeChassis.h"
#include "support/ScalerPoolRoot.h"

namespace layer_fixture {

// The layer set of screen 0's programme.
constexpr const char* kSet = "./data/ScreenList/Screen0/ScenePlay0/";

inline int StartedRate() { return 100; }
inline bool NotUpgrading() { return false; }

using Reply = fake::CommandReply;

class LayerScreenFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kCapacity = 65536;

  void SetUp() override {
    root_ = fake::ScalerPoolRoot();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    slots_.OutputCard(20, 0x7B30, PROTOCOL_TYPE_VER1);
    outputs->CreateOutput(0);
    outputs->CreateOutput(1);
    root_->OutputManage = std::move(outputs);
    DAT_ClearProcessors();
    AddPeers();
    auto list = fake::MakeScreenList(bus_, slots_, BUSL_LayerSceneFactory());
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    list_->peers = BUSL_RootScreenPeers(*root_);
    root_->OutputManage->screens = list_;
    MIO_JSONPtr s(MIO_JSON_Parse(R"({"screenId":0,"general":{"name":"Wall"}})"));
    MIO_JSONPtr m(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":2}})"));
    MIO_JSONPtr i(MIO_JSON_Parse(
        R"({"screenInterfaces":[{"interfaceId":0,"outputId":0,"x":0,"y":0,"width":1920,"height":1080},)"
        R"({"interfaceId":1,"outputId":1,"x":1920,"y":0,"width":1920,"height":1080}]})"));
    int id = -1;
    ASSERT_NE(list_->CreateScreen(s.get(), m.get(), i.get(), &id), nullptr);
    DAT_Protocol_Layer_Init();
    DAT_SetGateSources(StartedRate, NotUpgrading);
    bus_.Reset();
  }
  // What a suite's screens reach beyond the root's pools and outputs.
  virtual void AddPeers() {}

  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    // Layers give their scalers back when they go: the screens go before the pools.
    root_->ScreenListManage.reset();
    root_->IPCListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }

  // One command of class base; a2 and a3 the screen and layer a read names.
  Reply Run(uint8_t base, uint8_t kind, uint8_t sub, const std::string& body, uint8_t a2 = 0, uint8_t a3 = 0) {
    return fake::RunCommand(buf_, kCapacity, kind, base, sub, body, a2, a3);
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(5, 2, sub, body); }
  Reply Read(uint8_t sub, uint8_t screen, uint8_t layer = 0) { return Run(5, 1, sub, "", screen, layer); }

  static MIO_JSONPtr LayerFile(int id) {
    return MIO_JSONPtr(MIO_JSON_FromFile((std::string(kSet) + "layer" + std::to_string(id) + ".json").c_str()));
  }
  // Member b of object a of j; -9999 where missing.
  static int Key(const MIO_JSON* j, const char* a, const char* b) {
    const MIO_JSON* v = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(j, a), b);
    return v ? v->valueint : -9999;
  }

  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
  std::string buf_;
};

}  // namespace layer_fixture
