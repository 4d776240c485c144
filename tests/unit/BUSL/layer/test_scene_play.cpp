// Layer sets: layer ids and z-orders at creation, the z-order list, loading a folder, and the
// scaler comparison of a take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "support/FakeLayerChassis.h"
#include "MIO/MIO_JSON.h"

namespace fs = std::filesystem;

namespace {

class ScenePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("scene_play_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "node");
    fs::create_directories(dir_ / "set");
    fs::copy_file(MW_SOURCE_DIR "/runtime/node/layer.json", dir_ / "node/layer.json");
    old_ = fs::current_path();
    fs::current_path(dir_);
    screen.AddOutput(0, 0, 0);
    chassis.inputs[0] = {};
    scene = BUSL_CreateScenePlayManageStruct();
    scene->Init("./set/", &screen, 0);
  }
  void TearDown() override {
    scene.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  BUSL_LayerManage* Add(int id, int zorder, int sourceType = 1) {
    const std::string text = "{\"general\":{\"layerId\":" + std::to_string(id) + ",\"zorder\":" +
                             std::to_string(zorder) + "},\"source\":{\"sourceType\":" +
                             std::to_string(sourceType) +
                             ",\"inputId\":0,\"cropId\":255},\"window\":{\"x\":0,\"y\":0,"
                             "\"width\":100,\"height\":100}}";
    MIO_JSONPtr j(MIO_JSON_Parse(text.c_str()));
    uint32_t out = 0;
    return scene->AddLayer(j.get(), &out);
  }
  // Z-orders of the layers, by layer id.
  std::map<int, int> Zorders() {
    std::map<int, int> z;
    for (int i = 0; i < scene->p_LayerHead->count.load(); ++i) {
      BUSL_LayerManage* l = scene->ForEachLayer(i);
      z[l->LayerID] = l->LayerAttr.zorder;
    }
    return z;
  }
  int Entries() {
    int n = 0;
    for (const auto& e : scene->ZorderMgmt.ZorderList) n += e.layerid != kZorderFree;
    return n;
  }

  FakeLayerChassis chassis;
  FixtureScreen screen{chassis};
  std::unique_ptr<BUSL_ScenePlayManage> scene;
  fs::path dir_, old_;
};

}  // namespace

TEST_F(ScenePlay, AutomaticZorderAndItsEnd) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(scene->GetLayerZorder(i % 255), i);
  EXPECT_EQ(scene->GetLayerZorder(3), -1);
  scene->ZorderListInit();
  EXPECT_EQ(scene->ZorderMgmt.ZorderList[0].pprev, &scene->ZorderMgmt.ZorderList[0]);
  EXPECT_EQ(scene->ZorderMgmt.ZorderList[255].pnext, &scene->ZorderMgmt.ZorderList[255]);
  EXPECT_EQ(Entries(), 0);
}

TEST_F(ScenePlay, LayerIdsAndZordersAtCreation) {
  std::ofstream("./set/layer0.json") << "{}";
  std::ofstream("./set/layer2.json") << "{}";
  BUSL_LayerManage* a = Add(-1, -1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->LayerID, 1) << "the lowest free file number";
  EXPECT_EQ(a->LayerAttr.zorder, 0);
  EXPECT_EQ(Add(2, -1), nullptr) << "file exists";
  EXPECT_EQ(Add(255, -1), nullptr);
  EXPECT_EQ(Add(-2, -1), nullptr);
  EXPECT_EQ(Add(5, 0), nullptr) << "z-order 0 is taken";
  EXPECT_EQ(Add(5, 256), nullptr);
  EXPECT_EQ(Add(5, -1, 3), nullptr) << "an IP stream the catalogue does not know";
  EXPECT_EQ(Entries(), 1) << "a refused layer gives its z-order back";
  BUSL_LayerManage* b = Add(5, 7);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(scene->ZorderMgmt.ZorderMax, 7);
  EXPECT_EQ(Add(-1, -1)->LayerAttr.zorder, 1) << "the lowest free entry";
}

TEST_F(ScenePlay, IdKeysInAnyCaseTakeTheAssignedValues) {
  // The ids are read without regard to case; the record must get the id and z-order given to
  // the layer, not keep the request's -1 (nor lose the new values).
  for (const char* keys : {R"("LayerId":-1,"zOrder":-1)", R"("layerid":-1,"ZORDER":-1)"}) {
    SCOPED_TRACE(keys);
    scene = BUSL_CreateScenePlayManageStruct();
    fs::remove_all("./set");
    fs::create_directories("./set");
    scene->Init("./set/", &screen, 0);
    MIO_JSONPtr j(MIO_JSON_Parse((std::string(R"({"general":{)") + keys +
                                  R"(},"source":{"sourceType":1,"inputId":0,"cropId":255},)"
                                  R"("window":{"x":0,"y":0,"width":100,"height":100}})").c_str()));
    uint32_t id = 99;
    BUSL_LayerManage* layer = scene->AddLayer(j.get(), &id);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(id, 0u);
    MIO_JSONPtr file(MIO_JSON_FromFile("./set/layer0.json"));
    ASSERT_TRUE(file);
    const MIO_JSON* general = cJSON_GetObjectItemCaseSensitive(file.get(), "general");
    const MIO_JSON* layerId = cJSON_GetObjectItemCaseSensitive(general, "layerId");
    const MIO_JSON* zorder = cJSON_GetObjectItemCaseSensitive(general, "zorder");
    ASSERT_TRUE(layerId && zorder);
    EXPECT_EQ(layerId->valueint, 0);
    EXPECT_EQ(zorder->valueint, 0);
  }
}

TEST_F(ScenePlay, ZorderListHoldsEveryLayerOnce) {
  for (int i = 0; i < 4; ++i) ASSERT_NE(Add(i, -1), nullptr);
  using Z = std::map<int, int>;
  // Removing a middle layer closes the gap; the layers above are told their new z-order.
  chassis.ClearLog();
  ASSERT_EQ(scene->RemoveLayer(1), 1);
  EXPECT_EQ(Zorders(), (Z{{0, 0}, {2, 1}, {3, 2}}));
  EXPECT_EQ(Entries(), 3);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_ZORDERCFG).size(), 2u);
  // Removing the top layer frees its entry: a new layer with its id appears once.
  ASSERT_EQ(scene->RemoveLayer(3), 1);
  EXPECT_EQ(Entries(), 2);
  ASSERT_NE(Add(3, -1), nullptr);
  EXPECT_EQ(Zorders(), (Z{{0, 0}, {2, 1}, {3, 2}}));
  EXPECT_EQ(Entries(), 3);
  // Moves over a list with a gap: give layer 3 the entry 9.
  ASSERT_EQ(scene->SetLayerZorder(3, 9), 0);
  scene->SearchLayer(3)->SetLayerZorder(9);
  ASSERT_EQ(scene->AdjLayerZorder(scene->SearchLayer(2), 1), 0);  // up, across the gap
  EXPECT_EQ(Zorders(), (Z{{0, 0}, {2, 9}, {3, 1}}));
  ASSERT_EQ(scene->AdjLayerZorder(scene->SearchLayer(2), 1), 0);  // already on top
  EXPECT_EQ(Zorders(), (Z{{0, 0}, {2, 9}, {3, 1}}));
  ASSERT_EQ(scene->AdjLayerZorder(scene->SearchLayer(2), 4), 0);  // to the bottom
  EXPECT_EQ(Zorders(), (Z{{0, 1}, {2, 0}, {3, 9}}));
  ASSERT_EQ(scene->AdjLayerZorder(scene->SearchLayer(2), 2), 0);  // bottom down: nothing
  ASSERT_EQ(scene->AdjLayerZorder(scene->SearchLayer(0), 3), 0);  // to the top
  EXPECT_EQ(Zorders(), (Z{{0, 9}, {2, 0}, {3, 1}}));
  EXPECT_EQ(Entries(), 3);
  ASSERT_EQ(scene->UpdateZorderList(), 0);
  EXPECT_EQ(Zorders(), (Z{{0, 2}, {2, 0}, {3, 1}}));
  EXPECT_EQ(scene->ZorderMgmt.ZorderMax, 2);
  EXPECT_EQ(scene->AdjLayerZorder(nullptr, 1), -1);
}

TEST_F(ScenePlay, LoadReadsOnlyLayerFilesAndPlacesThem) {
  for (int i = 0; i < 2; ++i) ASSERT_NE(Add(i, -1), nullptr);
  // A copy of layer 1 under names that are not layer files, and a second file with z-order 0.
  fs::copy_file("./set/layer1.json", "./set/layer1.json.bak");
  fs::copy_file("./set/layer1.json", "./set/layer007.json");
  fs::copy_file("./set/layer1.json", "./set/notes.json");
  fs::copy_file("./set/layer0.json", "./set/layer4.json");
  scene.reset();
  for (auto& p : chassis.pools) p->ClearScaler();
  chassis.ClearLog();

  scene = BUSL_CreateScenePlayManageStruct();
  scene->Init("./set/", &screen, 0);
  // The last layer's route to its new scaler changed: the set waits before the blends.
  EXPECT_EQ(scene->Load(LAYER_IN_PGM), kCalcCrossChanged);
  EXPECT_EQ(chassis.sleptUs, 70000u);
  using Z = std::map<int, int>;
  EXPECT_EQ(Zorders(), (Z{{0, 0}, {1, 1}, {4, 2}}));
  EXPECT_EQ(chassis.UsedScalers(0), 3);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_SCALERCFG).size(), 3u);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_BLENDERCFG).size(), 3u);
}

TEST_F(ScenePlay, TakeComparisonClearsOnlyScalersNoLongerUsed) {
  auto& d = chassis.pools[0]->ScalerData;
  auto use = [&](int s, uint8_t screenId, ApplyType how) {
    d[static_cast<size_t>(s)].IsUsed = how;
    d[static_cast<size_t>(s)].ScreenID = screenId;
  };
  // Before: screen 1 holds scalers 0 and 1, screen 9 holds 2.
  use(0, 1, SCALER_STA_LAYER);
  use(1, 1, SCALER_STA_LAYER);
  use(2, 9, SCALER_STA_LAYER);
  ASSERT_EQ(scene->GetSceneUsedScalerList(0), 0);
  // After: scaler 0 was let go (still configured), 3 is new.
  use(0, 1, SCALER_STA_FPGA);
  use(3, 1, SCALER_STA_LAYER);
  ASSERT_EQ(scene->GetSceneUsedScalerList(1), 0);
  ASSERT_EQ(scene->GetSceneUsedScalerCmpResult(), 0);
  const auto& cmp = scene->cmp_result.matrix[0];
  EXPECT_EQ(cmp[0], 2);
  EXPECT_EQ(cmp[1], 4);
  EXPECT_EQ(cmp[2], 0) << "another screen's scaler is never marked";
  EXPECT_EQ(cmp[3], 3);
  chassis.ClearLog();
  scene->SetSceneAllLayersNotUsedScaler();
  const auto writes = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].slot, 20);
  EXPECT_EQ(writes[0].channel, 0);
  EXPECT_EQ(writes[0].data, std::vector<uint8_t>(325, 0));
  EXPECT_EQ(d[0].IsUsed, SCALER_STA_FREE);
  EXPECT_EQ(d[1].IsUsed, SCALER_STA_LAYER);
  // A comparison where neither set used a scaler reads 0 there, whatever came before.
  use(1, 9, SCALER_STA_LAYER);
  use(3, 9, SCALER_STA_LAYER);
  scene->GetSceneUsedScalerList(0);
  scene->GetSceneUsedScalerList(1);
  scene->GetSceneUsedScalerCmpResult();
  for (int s = 0; s < 16; ++s) EXPECT_EQ(cmp[s], 0) << s;
}

TEST_F(ScenePlay, SourceEventsReachOnlyTheLayersOfTheSource) {
  chassis.inputs[1] = {};
  ASSERT_NE(Add(0, -1), nullptr);  // input 0
  const std::string text = "{\"general\":{\"layerId\":1,\"zorder\":-1},\"source\":{\"sourceType\":1,"
                           "\"inputId\":1,\"cropId\":255},\"window\":{\"x\":0,\"y\":0,\"width\":100,\"height\":100}}";
  MIO_JSONPtr j(MIO_JSON_Parse(text.c_str()));
  uint32_t id = 0;
  ASSERT_NE(scene->AddLayer(j.get(), &id), nullptr);
  const uint8_t l0Scaler = ZNodeContent<layer_interface_t>(scene->SearchLayer(0)->pintf_head->SearchNode(0))->out_channel;

  // A crop change of input 0 with crop 255 re-places every layer of input 0, whatever its crop.
  chassis.ClearLog();
  int source = 0, type = SOURCE_INPUT;
  uint8_t crop = 255;
  scene->p_LayerHead->Foreach1(&source, &crop, &type, ForeachLayerForAdationParam);
  auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
  ASSERT_EQ(blocks.size(), 2u);  // zeroed, then placed again
  for (const auto& b : blocks) EXPECT_EQ(b.channel, l0Scaler);
  EXPECT_EQ(chassis.latches, 1);

  // A missing signal on input 1 turns that layer's picture to its image control.
  chassis.ClearLog();
  uint8_t input = 1;
  scene->p_LayerHead->Foreach(nullptr, &input, ForeachLayerForSrcMissingParam);
  ASSERT_EQ(chassis.WritesOf(OUTPUTCARD_IMGCTRL).size(), 1u);
  EXPECT_EQ(chassis.WritesOf(OUTPUTCARD_IMGCTRL)[0].data, std::vector<uint8_t>{1});

  // A deleted input 1 leaves its layer idle, saved so; layer 0 stays.
  chassis.ClearLog();
  source = 1;
  scene->p_LayerHead->Foreach1(&source, &crop, &type, ForeachLayerSourceTypeToIDLE);
  MIO_JSONPtr f(MIO_JSON_FromFile("./set/layer1.json"));
  const MIO_JSON* src = cJSON_GetObjectItem(f.get(), "source");
  EXPECT_EQ(cJSON_GetObjectItem(src, "sourceType")->valueint, 0);
  EXPECT_EQ(cJSON_GetObjectItem(src, "cropId")->valueint, 255);
  EXPECT_EQ(scene->SearchLayer(1)->LayerAttr.src_type, SOURCE_IDLE);
  EXPECT_EQ(scene->SearchLayer(0)->LayerAttr.src_type, SOURCE_INPUT);
}

TEST_F(ScenePlay, SceneRewriteSendsOnlyWhatTheComparisonSays) {
  BUSL_LayerManage* l = Add(0, -1);
  ASSERT_NE(l, nullptr);
  const auto* e = ZNodeContent<layer_interface_t>(l->pintf_head->SearchNode(0));
  ASSERT_NE(e, nullptr);
  struct Case { uint8_t cmp; uint8_t flag; bool sent; } cases[] = {
      {4, 1, false}, {3, 1, true}, {4, 0, true}, {3, 0, false}, {2, 0, false}};
  for (const auto& c : cases) {
    memset(&scene->cmp_result, 0, sizeof scene->cmp_result);
    scene->cmp_result.matrix[0][e->out_channel] = c.cmp;
    chassis.ClearLog();
    ASSERT_EQ(scene->SetSceneAllLayersScaler(c.flag), 0);
    const auto blocks = chassis.WritesOf(OUTPUTCARD_SCALERCFG);
    ASSERT_EQ(blocks.size(), c.sent ? 1u : 0u) << int(c.cmp) << " " << int(c.flag);
    if (!c.sent) continue;
    // The input has a signal: frozen for the rewrite of a kept scaler, not for a new one.
    EXPECT_EQ(blocks[0].data[312], c.flag ? 0 : 1);
    if (c.flag == 0) {
      EXPECT_EQ(blocks[0].data[321], 1) << "blend enable copied in";
    }
  }
}

// A layer file that does not parse is skipped; one with wrong types and values out of range
// loads with the template's values (an idle source, an empty window) and is not placed. Neither
// stops the other layers of the folder, at start-up nor when the set comes on air in a take.
TEST_F(ScenePlay, BrokenLayerFilesNeverStopTheOthers) {
  struct Case {
    const char* name;
    int (BUSL_ScenePlayManage::*load)(_en_Layer_Status_t);
  } cases[] = {{"start-up", &BUSL_ScenePlayManage::Load},
               {"take", &BUSL_ScenePlayManage::LoadScene}};
  ASSERT_NE(Add(0, 3), nullptr);
  std::ofstream("./set/layer1.json") << "{broken";
  std::ofstream("./set/layer2.json")
      << R"({"general":{"layerId":"one","zorder":"top"},"source":{"sourceType":"input","inputId":500,)"
         R"("cropId":-7},"window":{"x":999999,"y":-999999,"width":"wide","height":-4}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene.reset();
    for (auto& p : chassis.pools) p->ClearScaler();
    chassis.ClearLog();

    scene = BUSL_CreateScenePlayManageStruct();
    scene->Init("./set/", &screen, 0);
    ((*scene).*c.load)(LAYER_IN_PGM);
    ASSERT_NE(scene->SearchLayer(0), nullptr);
    EXPECT_EQ(scene->SearchLayer(1), nullptr);
    EXPECT_EQ(scene->p_LayerHead->count.load(), 2) << "no record stands in for the unreadable file";
    EXPECT_TRUE(fs::exists("./set/layer1.json")) << "a file that cannot be read is left alone";
    BUSL_LayerManage* odd = scene->SearchLayer(2);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->LayerAttr.src_type, SOURCE_IDLE);
    EXPECT_EQ(odd->LayerAttr.window.h_start, 0);
    EXPECT_EQ(odd->LayerAttr.window.h_width, 0);
    EXPECT_EQ(odd->LayerData->GetObjectInt("general", "layerId", -9), 2) << "the file's number";
    EXPECT_EQ(chassis.UsedScalers(0), 1) << "only the sound layer is placed";
    // Layer 0 keeps its entry: each layer is held once, in the entry of its own z-order.
    std::map<int, int> held;
    for (const auto& e : scene->ZorderMgmt.ZorderList)
      if (e.layerid != kZorderFree) ++held[e.layerid];
    EXPECT_EQ(held, (std::map<int, int>{{0, 1}, {2, 1}}));
    for (int id : {0, 2})
      EXPECT_EQ(scene->ZorderMgmt.ZorderList[scene->SearchLayer(id)->LayerAttr.zorder].layerid, id)
          << "layer " << id;
  }
}

// The walks that only rewrite files: a source going away in the non-time set, and a montage
// template switch. Neither reaches the cards.
TEST_F(ScenePlay, NonTimeIdleAndTemplateSwitchOnlyRewriteTheFiles) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(Add(i, -1), nullptr);
  auto montage = [&](int id, int templateId) {
    BUSL_LayerManage* l = scene->SearchLayer(id);
    l->LayerData->SetObjectInt("source", "sourceType", SOURCE_MOSAIC);
    l->LayerData->SetObjectInt("source", "templateId", templateId);
    l->SyncLayerData();
  };
  montage(1, 3);
  montage(2, 4);
  chassis.ClearLog();

  int release = 3, apply = 9;
  scene->p_LayerHead->Foreach(&release, &apply, ForeachLayerForSetTemplateId);
  auto templateOf = [](int id) {
    MIO_JSONPtr f(MIO_JSON_FromFile(("./set/layer" + std::to_string(id) + ".json").c_str()));
    return cJSON_GetObjectItem(cJSON_GetObjectItem(f.get(), "source"), "templateId")->valueint;
  };
  EXPECT_EQ(scene->SearchLayer(1)->LayerAttr.templateId, 9);
  EXPECT_EQ(templateOf(1), 9);
  EXPECT_EQ(scene->SearchLayer(2)->LayerAttr.templateId, 4);
  EXPECT_EQ(templateOf(0), 65535) << "an input layer holds no template";

  int source = 0, type = SOURCE_INPUT;
  uint8_t crop = 255;
  scene->p_LayerHead->Foreach1(&source, &crop, &type, ForeachNonTimeLayerSrcTypeToIDLE);
  MIO_JSONPtr f(MIO_JSON_FromFile("./set/layer0.json"));
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(f.get(), "source"), "sourceType")->valueint, 0);
  EXPECT_EQ(scene->SearchLayer(0)->LayerAttr.src_type, SOURCE_IDLE);
  EXPECT_EQ(scene->SearchLayer(1)->LayerAttr.src_type, SOURCE_MOSAIC);
  EXPECT_TRUE(chassis.writes.empty());
  EXPECT_EQ(chassis.latches, 0);
}
