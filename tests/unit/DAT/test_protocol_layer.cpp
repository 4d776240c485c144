// Layer class commands against a screen of the screen list: create, list, read, move, re-source,
// freeze, lock, order and delete, and the refusals of bad requests (nothing written, nothing
// saved).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "support/FakeChassis.h"
#include "support/LayerScreenFixture.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"

namespace fs = std::filesystem;

namespace {

using layer_fixture::kSet;
using layer_fixture::Reply;

class LayerCommands : public layer_fixture::LayerScreenFixture {
 protected:
  int CreateLayer(int x, int y, int w, int h, int input = 0) {
    Reply r = Write(0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"zorder":-1,"name":"L"},)"
                          R"("source":{"sourceType":1,"inputId":)" + std::to_string(input) +
                          R"(,"cropId":255},"window":{"x":)" + std::to_string(x) + ",\"y\":" +
                          std::to_string(y) + ",\"width\":" + std::to_string(w) +
                          ",\"height\":" + std::to_string(h) + "}}]");
    EXPECT_EQ(r.ack, 0) << r.text;
    MIO_JSONPtr j(MIO_JSON_Parse(r.text.c_str()));
    const MIO_JSON* first = j ? cJSON_GetArrayItem(j.get(), 0) : nullptr;
    const MIO_JSON* id = first ? cJSON_GetObjectItem(first, "id") : nullptr;
    return id ? id->valueint : -1;
  }
  // Every file of the data tree with its content.
  static std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator("./data"))
      if (e.is_regular_file()) files[e.path().string()] = fake::InstallDir::Read(e.path().string());
    return files;
  }
};

}  // namespace

TEST_F(LayerCommands, CreateListMoveFreezeLockDelete) {
  const int id = CreateLayer(100, 100, 960, 540);
  ASSERT_EQ(id, 0);
  MIO_JSONPtr f = LayerFile(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(Key(f.get(), "window", "width"), 960);
  EXPECT_EQ(Key(f.get(), "general", "zorder"), 0);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_SCALERCFG).size(), 1u);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_SCALERCFG)[0].slot, 20);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_BLENDERCFG).size(), 1u);
  EXPECT_GE(bus_.latches, 2);

  Reply list = Read(0x00, 0);
  EXPECT_EQ(list.ack, 0);
  EXPECT_EQ(list.text, R"([{"deviceId":0,"screenId":0,"screenLayers":[{"name":"L","layerId":0}]}])");
  Reply window = Read(0x05, 0, 0);
  EXPECT_EQ(window.text,
            R"([{"deviceId":0,"screenId":0,"layerId":0,"window":{"x":100,"y":100,"width":960,"height":540}}])");
  Reply source = Read(0x06, 0, 0);
  EXPECT_EQ(source.text,
            R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"sourceId":0,"cropId":255}])");

  // Moved across both outputs: one scaler block serves both.
  bus_.Reset();
  Reply move = Write(0x05, R"([{"deviceId":0,"screenId":0,"layerId":0,"x":1500,"width":1000}])");
  EXPECT_EQ(move.ack, 0);
  EXPECT_EQ(Key(LayerFile(0).get(), "window", "x"), 1500);
  const auto blocks = bus_.Of(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 2u);  // the old placement zeroed, the new one written
  EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>(325, 0));
  EXPECT_EQ(bus_.Of(OUTPUTCARD_BLENDERCFG).back().bytes, fake::Bytes({1, 1, 0, 0}));

  bus_.Reset();
  EXPECT_EQ(Write(0x09, R"([{"deviceId":0,"screenId":0,"layerId":0,"enable":1}])").ack, 0);
  ASSERT_EQ(bus_.Of(OUTPUTCARD_LAYERFREEZE).size(), 1u);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_LAYERFREEZE)[0].bytes, fake::Bytes({1}));
  EXPECT_EQ(Key(LayerFile(0).get(), "general", "isFreeze"), 1);

  bus_.Reset();
  EXPECT_EQ(Write(0x0a, R"([{"deviceId":0,"screenId":0,"layerId":0,"lock":1}])").ack, 0);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(Key(LayerFile(0).get(), "general", "lock"), 1);

  bus_.Reset();
  EXPECT_EQ(Write(0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"inputId":5,"cropId":255}])").ack, 0);
  EXPECT_EQ(Key(LayerFile(0).get(), "source", "inputId"), 5);
  EXPECT_FALSE(bus_.Of(OUTPUTCARD_SCALERCFG).empty());

  bus_.Reset();
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"screenId":0,"layerId":0}])").ack, 0);
  EXPECT_FALSE(fs::exists(std::string(kSet) + "layer0.json"));
  ASSERT_FALSE(bus_.Of(OUTPUTCARD_SCALERCFG).empty());
  EXPECT_EQ(bus_.Of(OUTPUTCARD_SCALERCFG)[0].bytes, std::vector<uint8_t>(325, 0));
  for (const auto& pool : root_->ScalerManage)
    for (const auto& s : pool->ScalerData) EXPECT_NE(s.IsUsed, SCALER_STA_LAYER);
  EXPECT_EQ(Read(0x00, 0).text, R"([{"deviceId":0,"screenId":0,"screenLayers":[]}])");
}

TEST_F(LayerCommands, ZorderMovesKeepEveryLayerOnce) {
  for (int k = 0; k < 3; ++k) ASSERT_EQ(CreateLayer(10 * k, 0, 100, 100), k);
  auto order = [&]() { return Read(0x07, 0).text; };
  EXPECT_EQ(order(), R"([{"deviceId":0,"screenId":0,"layersZOrder":[{"layerId":0,"zOrder":0},{"layerId":1,"zOrder":1},{"layerId":2,"zOrder":2}]}])");
  // Bottom to the top: the others step down.
  EXPECT_EQ(Write(0x08, R"([{"deviceId":0,"screenId":0,"layerId":0,"layersZOrderAct":3}])").ack, 0);
  EXPECT_EQ(order(), R"([{"deviceId":0,"screenId":0,"layersZOrder":[{"layerId":0,"zOrder":2},{"layerId":1,"zOrder":0},{"layerId":2,"zOrder":1}]}])");
  // Deleting the middle layer closes the gap; a new layer lands on top.
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"screenId":0,"layerId":2}])").ack, 0);
  EXPECT_EQ(order(), R"([{"deviceId":0,"screenId":0,"layersZOrder":[{"layerId":0,"zOrder":1},{"layerId":1,"zOrder":0}]}])");
  EXPECT_EQ(CreateLayer(0, 0, 100, 100), 2);
  EXPECT_EQ(order(), R"([{"deviceId":0,"screenId":0,"layersZOrder":[{"layerId":0,"zOrder":1},{"layerId":1,"zOrder":0},{"layerId":2,"zOrder":2}]}])");
  // The top layer up and an unknown action change nothing.
  for (int act : {1, 7}) {
    EXPECT_EQ(Write(0x08, R"([{"deviceId":0,"screenId":0,"layerId":2,"layersZOrderAct":)" + std::to_string(act) + "}]").ack, 0);
    EXPECT_EQ(Key(LayerFile(2).get(), "general", "zorder"), 2);
  }
  // A cell update with a z-order leaves the z-order to the z-order command.
  EXPECT_EQ(Write(0x04, R"([{"deviceId":0,"screenId":0,"layerId":2,"zorder":0,"name":"Top"}])").ack, 0);
  EXPECT_EQ(Key(LayerFile(2).get(), "general", "zorder"), 2);
}

TEST_F(LayerCommands, BadRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(CreateLayer(0, 0, 500, 500), 0);
  const auto before = Snapshot();
  bus_.Reset();
  struct Case {
    uint8_t sub;
    const char* body;
    int ack;
  } cases[] = {
      {0x05, R"([{"deviceId":0,"screenId":0,"width":10}])", 2},                 // no layerId
      {0x05, R"([{"screenId":0,"layerId":0,"width":10}])", 2},                  // no deviceId
      {0x05, R"([{"deviceId":0,"screenId":"0","layerId":0,"width":10}])", 2},   // wrong type
      {0x05, R"([{"deviceId":0,"screenId":0,"layerId":0,"width":"wide"}])", 16},
      {0x05, R"([{"deviceId":0,"screenId":0,"layerId":0,"width":0}])", 16},
      {0x05, R"([{"deviceId":0,"screenId":0,"layerId":0,"height":-5}])", 16},
      {0x05, R"([{"deviceId":0,"screenId":7,"layerId":0,"width":10}])", 16},    // no such screen
      {0x05, R"([{"deviceId":0,"screenId":0,"layerId":9,"width":10}])", 16},    // no such layer
      {0x05, R"([{"deviceId":0,"screenId":300,"layerId":0,"width":10}])", 16},
      {0x05, R"({"deviceId":0})", 7},                                            // not an array
      {0x05, R"([{"deviceId":0,)", 7},                                           // does not parse
      {0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":9,"inputId":1}])", 16},
      {0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"inputId":200}])", 16},
      {0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1}])", 16},
      {0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":3,"streamId":4}])", 16},
      {0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"inputId":0}])", 16},  // same
      {0x04, R"([{"deviceId":0,"screenId":0,"layerId":0,"flipType":9}])", 16},
      {0x09, R"([{"deviceId":0,"screenId":0,"layerId":0}])", 2},
      {0x09, R"([{"deviceId":0,"screenId":0,"layerId":0,"enable":3}])", 16},
      {0x0a, R"([{"deviceId":0,"screenId":0,"layerId":4,"lock":1}])", 16},
      {0x08, R"([{"deviceId":0,"screenId":5,"layerId":0,"layersZOrderAct":1}])", 16},
      {0x02, R"([{"deviceId":0,"screenId":0}])", 2},                             // no general
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":"x"}}])", 2},
      {0x02, R"([{"deviceId":0,"screenId":9,"general":{"layerId":-1}}])", 16},
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":0}}])", 7},     // id taken
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":255}}])", 16},
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"zorder":0}}])", 7},  // z taken
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"zorder":256}}])", 16},
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1},"window":{"width":-1}}])", 16},
      {0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1},"source":{"sourceType":5,"inputId":1}}])", 7},
      {0x03, R"([{"deviceId":0,"screenId":0,"layerId":8}])", 7},
      {0x03, R"([{"deviceId":0,"screenId":3,"layerId":0}])", 16},
  };
  for (const auto& c : cases) {
    Reply r = Write(c.sub, c.body);
    EXPECT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(r.ack, c.ack) << c.body;
    EXPECT_TRUE(bus_.requests.empty()) << c.body;
    EXPECT_EQ(Snapshot(), before) << c.body;
  }
  // Reads of missing screens and layers.
  EXPECT_EQ(Read(0x05, 4, 0).ack, 16);
  EXPECT_EQ(Read(0x01, 0, 9).ack, 16);
  EXPECT_TRUE(bus_.requests.empty());
}

TEST_F(LayerCommands, FullDetailAndEdgeGeometry) {
  ASSERT_EQ(CreateLayer(0, 0, 1, 1), 0);  // answered, never placed
  for (const auto& pool : root_->ScalerManage)
    for (const auto& s : pool->ScalerData) EXPECT_NE(s.IsUsed, SCALER_STA_LAYER);
  ASSERT_EQ(CreateLayer(-60000, -60000, 100, 100), 1);  // far outside
  Reply d = Read(0x01, 0, 1);
  EXPECT_EQ(d.ack, 0);
  MIO_JSONPtr j(MIO_JSON_Parse(d.text.c_str()));
  const MIO_JSON* o = cJSON_GetArrayItem(j.get(), 0);
  EXPECT_EQ(cJSON_GetObjectItem(o, "layerId")->valueint, 1);
  EXPECT_EQ(Key(o, "window", "x"), -60000);
  EXPECT_EQ(Key(o, "source", "connectCapacity"), 0);
  EXPECT_EQ(Key(o, "general", "zorder"), 1);
}

TEST_F(LayerCommands, IdsAndZordersAtTheEndsOfTheirRanges) {
  for (const char* body : {
           R"([{"deviceId":0,"screenId":0,"general":{"layerId":254,"zorder":255},"window":{"x":0,"y":0,"width":64,"height":64}}])",
           R"([{"deviceId":0,"screenId":0,"general":{"layerId":0,"zorder":0},"window":{"x":0,"y":0,"width":64,"height":64}}])"}) {
    Reply r = Write(0x02, body);
    EXPECT_EQ(r.ack, 0) << body;
  }
  EXPECT_EQ(Read(0x07, 0).text,
            R"([{"deviceId":0,"screenId":0,"layersZOrder":[{"layerId":254,"zOrder":255},{"layerId":0,"zOrder":0}]}])");
  // The bottom layer to the top and back again, across the whole list.
  EXPECT_EQ(Write(0x08, R"([{"deviceId":0,"screenId":0,"layerId":0,"layersZOrderAct":1}])").ack, 0);
  EXPECT_EQ(Key(LayerFile(0).get(), "general", "zorder"), 255);
  EXPECT_EQ(Key(LayerFile(254).get(), "general", "zorder"), 0);
  EXPECT_EQ(Read(0x05, 0, 254).ack, 0);
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"screenId":0,"layerId":254}])").ack, 0);
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"screenId":0,"layerId":0}])").ack, 0);
}

// A source change the cards cannot serve: the new 4K input needs four scalers of card 20, but
// another screen's layers hold all but the one the layer had. The layer is left without a
// picture, and the write answers the failure as a window write does; the other screen keeps its
// scalers. Once they are free again, a change back is placed and answered as done.
TEST_F(LayerCommands, SourceChangeLeftWithoutScalersAnswersFailure) {
  auto inputs = BUSL_CreateInputManageStruct();
  inputs->Init("./data/Input/");
  for (int id : {0, 5}) {
    input_source_info_t& s = inputs->InputData[static_cast<size_t>(id)].input_source;
    s.timing_state = 1;
    s.HActive = id == 5 ? 3840 : 1920;
    s.VActive = id == 5 ? 2160 : 1080;
    s.conncetCapacity = id == 5 ? LINK_4K : SINGLE_LINK;
  }
  root_->InputManage = std::move(inputs);
  ASSERT_EQ(CreateLayer(100, 100, 960, 540), 0);
  auto& card = root_->ScalerManage[0]->ScalerData;
  int own = -1;
  for (size_t i = 0; i < card.size(); ++i) {
    if (card[i].IsUsed == SCALER_STA_LAYER) {
      own = static_cast<int>(i);
      continue;
    }
    card[i].IsUsed = SCALER_STA_LAYER;
    card[i].ScreenID = 3;
  }
  ASSERT_GE(own, 0);
  auto usedBy = [&](uint8_t screen) {
    int n = 0;
    for (const auto& s : card) n += s.IsUsed == SCALER_STA_LAYER && s.ScreenID == screen;
    return n;
  };
  bus_.Reset();

  Reply r = Write(0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"inputId":5,"cropId":255}])");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.ack, 7);
  EXPECT_EQ(usedBy(0), 0) << "the layer shows nothing";
  EXPECT_EQ(usedBy(3), 15) << "the other screen keeps its scalers";
  const auto zeroed = bus_.Of(OUTPUTCARD_SCALERCFG);
  ASSERT_FALSE(zeroed.empty());
  EXPECT_EQ(zeroed.back().bytes, std::vector<uint8_t>(325, 0)) << "the old placement is cleared";
  EXPECT_EQ(Key(LayerFile(0).get(), "source", "inputId"), 5) << "the change is kept, as for a window";

  for (auto& s : card)
    if (s.ScreenID == 3) s = ScalerDataStu{};
  bus_.Reset();
  r = Write(0x06, R"([{"deviceId":0,"screenId":0,"layerId":0,"sourceType":1,"inputId":0,"cropId":255}])");
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(usedBy(0), 1);
  EXPECT_EQ(Key(LayerFile(0).get(), "source", "inputId"), 0);
}
