// Layers showing IP streams and montages, through the layer commands: a stream shown by a
// layer gets a decoder and one play message, the last layer letting go sends one delete and
// frees the decoder, and a stream or template deleted in the catalogue idles its layers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolLayer.h"
#include "BUSL/ipsource/BUSL_IPCText.h"
#include "support/FakeIPCCard.h"
#include "support/LayerScreenFixture.h"

namespace {

class LayerIPC : public layer_fixture::LayerScreenFixture {
 protected:
  // The catalogue with one decoding card (slot 3), before the screens that reach it.
  void AddPeers() override {
    auto ipc = BUSL_CreateIPCListManageStruct();
    auto cards = BUSL_CreateIPCManageStruct();
    ipc_ = ipc.get();
    cards_ = cards.get();
    ipc->peers = {&ipcBus_, &screens_, &reports_};
    cards->peers = ipc->peers;
    ipc->cards = cards.get();
    cards->catalogue = ipc.get();
    ipc->Init("./data/IPC/");
    ipc->Load();
    root_->IPCListManage = std::move(ipc);
    root_->IPCCard = std::move(cards);
    ipcBus_.cards[3];
    cards_->Init("./data/IPC/", 3, EN_HISI);
    cards_->Load(3);
  }
  void SetUp() override {
    LayerScreenFixture::SetUp();
    if (HasFatalFailure()) return;
    // A stream of capacity 2 (the card's mode).
    MIO_JSONPtr src(MIO_JSON_Parse(
        R"({"sourceName":"Gate","decodeCapacity":2,"channelList":[{"streamList":[{"protocol":{"type":1,)"
        R"("rtsp":{"rtspUrl":"rtsp://u:p@10.0.0.5/a","rtspIp":"10.0.0.5","rtspPort":554}}}]}]})"));
    ipc_->PermitWrite();
    ASSERT_EQ(ipc_->CreateIPCSource(src.get(), nullptr), 0);
    ipc_->PermitRelease();
    ipcBus_.Reset();
  }
  int Ack(uint8_t sub, const std::string& body) { return Write(sub, body).ack; }
  int CreateStreamLayer(int stream) {
    return Ack(0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"zorder":-1,"name":"cam"},)"
                     R"("source":{"sourceType":3,"streamId":)" + std::to_string(stream) +
                     R"(},"window":{"x":0,"y":0,"width":960,"height":540}}])");
  }
  // A montage template of slot 3, montage 0 (the card in montage mode); its id, -1 when refused.
  int MakeTemplate(bool used) {
    MIO_JSONPtr t(MIO_JSON_Parse(used ? R"({"slotId":3,"montageId":0,"isUsed":1,"streamList":[]})"
                                      : R"({"slotId":3,"montageId":0,"isUsed":0,"streamList":[]})"));
    int tid = -1;
    ipc_->PermitWrite();
    const int r = ipc_->CreateTemplateSource(t.get(), &tid);
    ipc_->PermitRelease();
    return r == 0 ? tid : -1;
  }
  int CreateMontageLayer(int input) {
    return Ack(0x02, R"([{"deviceId":0,"screenId":0,"general":{"layerId":-1,"zorder":-1,"name":"m"},)"
                     R"("source":{"sourceType":5,"inputId":)" + std::to_string(input) +
                     R"(},"window":{"x":0,"y":0,"width":960,"height":540}}])");
  }
  int DeleteLayer(int id) {
    return Ack(0x03, R"([{"deviceId":0,"screenId":0,"layerId":)" + std::to_string(id) + "}]");
  }
  static int Source(const MIO_JSON* j, const char* key) { return Key(j, "source", key); }

  fake::IPCCards ipcBus_;
  fake::IPCScreens screens_;
  fake::IPCReports reports_;
  BUSL_IPCListManage_t* ipc_ = nullptr;
  BUSL_IPCManage_t* cards_ = nullptr;
};

TEST_F(LayerIPC, TwoLayersOnAStreamShareOnePlayAndTheLastSendsOneDelete) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  ASSERT_EQ(CreateStreamLayer(0), 0);
  EXPECT_EQ(ipcBus_.Messages("play").size(), 1u);
  codeStream_t* s = ipc_->FindStream(0);
  ASSERT_NE(s->decodeDisplay, nullptr);
  EXPECT_EQ(s->layerCount, 2);
  MIO_JSONPtr f = LayerFile(0);
  EXPECT_EQ(Source(f.get(), "decodeId"), s->decodeDisplay->index);
  EXPECT_EQ(Source(f.get(), "slotId"), 3);
  EXPECT_EQ(Source(f.get(), "inputId"), 12);
  EXPECT_EQ(Source(f.get(), "videoMode"), 2);
  ASSERT_EQ(DeleteLayer(0), 0);
  EXPECT_TRUE(ipcBus_.Messages("delete").empty());
  ASSERT_EQ(DeleteLayer(1), 0);
  EXPECT_EQ(ipcBus_.Messages("delete").size(), 1u);
  EXPECT_EQ(s->decodeDisplay, nullptr);
  EXPECT_EQ(cards_->GetSubcardIPCData(3)->decodeDisplay[0].source_id, kIPCFreeSource);
}

TEST_F(LayerIPC, UnknownStreamOrMontageStreamIsRefused) {
  EXPECT_NE(CreateStreamLayer(7), 0);
  EXPECT_TRUE(ipcBus_.requests.empty());
  EXPECT_FALSE(LayerFile(0));
}

TEST_F(LayerIPC, DeletingTheStreamIdlesItsLayerAndFreesTheDecoder) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  // The catalogue's walks go to the real screens here.
  ipc_->peers.screens = BUSL_RootIPCPeers().screens;
  ASSERT_EQ(ipc_->DeleteIPCSource(0), 0);
  EXPECT_EQ(ipcBus_.Messages("delete").size(), 1u);
  EXPECT_EQ(cards_->GetSubcardIPCData(3)->decodeDisplay[0].source_id, kIPCFreeSource);
  MIO_JSONPtr f = LayerFile(0);
  EXPECT_EQ(Source(f.get(), "sourceType"), 0);
  EXPECT_EQ(Source(f.get(), "streamId"), 0xFFFF);
}

TEST_F(LayerIPC, ModeChangeRefreshesTheLayersDecoder) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  ipc_->peers.screens = BUSL_RootIPCPeers().screens;
  ipcBus_.cards[5];
  cards_->Init("./data/IPC/", 5, EN_HISI);
  cards_->Load(5);
  ipcBus_.Reset();
  ASSERT_EQ(cards_->set_slot_videomode(3, 1), 0);
  // The stream moves to the card of slot 5 and the layer follows it.
  EXPECT_EQ(ipcBus_.Messages("delete").size(), 1u);
  ASSERT_EQ(ipcBus_.Messages("play").size(), 1u);
  MIO_JSONPtr f = LayerFile(0);
  EXPECT_EQ(Source(f.get(), "slotId"), 5);
  EXPECT_EQ(Source(f.get(), "inputId"), 20);
}

}  // namespace

namespace {

TEST_F(LayerIPC, MontageLayerNeedsATemplateInUseOnItsInput) {
  ASSERT_EQ(cards_->set_slot_videomode(3, 0), 0);
  const int tid = MakeTemplate(true);
  ASSERT_GE(tid, 0);
  EXPECT_NE(CreateMontageLayer(15), 0);  // montage 1 of slot 3: no template in use
  EXPECT_FALSE(LayerFile(0));
  ASSERT_EQ(CreateMontageLayer(13), 0);  // montage 0 of slot 3
  MIO_JSONPtr f = LayerFile(0);
  EXPECT_EQ(Source(f.get(), "templateId"), tid);
  EXPECT_EQ(Source(f.get(), "videoMode"), 0);
  EXPECT_EQ(Source(f.get(), "slotId"), 3);
}

// The screen's non-time read names a stream layer's source after its source, channel and
// stream (the main stream: "main").
TEST_F(LayerIPC, TheNonTimeReadNamesAStreamLayer) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  ASSERT_EQ(Run(4, 2, 0x12, R"([{"deviceId":0,"screenId":0,"enNonTime":1,"manualPlay":0}])").ack, 0);
  const layer_fixture::Reply r = Run(4, 1, 0x13, "", 0);
  ASSERT_EQ(r.result, 1);
  MIO_JSONPtr reply(MIO_JSON_Parse(r.text.c_str()));
  const MIO_JSON* layers = MIO_JSON_GetObjectItem(cJSON_GetArrayItem(reply.get(), 0), "layers");
  ASSERT_EQ(MIO_JSON_GetArraySize(layers), 1);
  const MIO_JSON* source = MIO_JSON_GetObjectItem(cJSON_GetArrayItem(layers, 0), "source");
  char channel[65] = "";
  ipc_->FindStream(0)->p_channel->channelData->GetString("channelName", channel, sizeof channel);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(source, "name"), ("Gate_" + std::string(channel) + "_main").c_str());
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(source, "connectCapacity"), 0);
}

}  // namespace

namespace {

// A preset's layers as a take writes them into a scene folder.
BUSL_TakeLayers PresetLayers(std::vector<std::string> layers) {
  return [layers](const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < layers.size(); ++i) {
      MIO_JSONPtr j(MIO_JSON_Parse(layers[i].c_str()));
      if (!j || MIO_JSON_ToFile((folder + "layer" + std::to_string(i) + ".json").c_str(), j.get()) != 1) return false;
    }
    return true;
  };
}

std::string PresetLayer(int id, const std::string& source) {
  return R"({"general":{"layerId":)" + std::to_string(id) + R"(,"zorder":)" + std::to_string(id) +
         R"(,"name":"Szene ä"},"source":)" + source + R"(,"window":{"x":0,"y":0,"width":960,"height":540}})";
}

TEST_F(LayerIPC, ACutGivesBackTheStreamsOfTheOldProgrammeUnlessTheNewOneShowsThem) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  codeStream_t* s = ipc_->FindStream(0);
  BUSL_ScreenManage* screen = list_->SearchScreen(0);
  ASSERT_NE(screen, nullptr);
  const std::string stream = R"({"sourceType":3,"streamId":0})";
  const std::string input = R"({"sourceType":1,"inputId":0,"cropId":255})";

  // The same stream in the preset: it keeps its decoder and is counted once.
  ipcBus_.Reset();
  screen->PermitWrite();
  ASSERT_EQ(ScreenEffectCutMode(screen, PresetLayers({PresetLayer(0, stream)}), 0), 0);
  screen->PermitRelease();
  EXPECT_EQ(s->layerCount, 1);
  EXPECT_NE(s->decodeDisplay, nullptr);
  EXPECT_TRUE(ipcBus_.Messages("delete").empty());

  // A preset without it: the decoder goes, with one delete.
  screen->PermitWrite();
  ASSERT_EQ(ScreenEffectCutMode(screen, PresetLayers({PresetLayer(0, input)}), 0), 0);
  screen->PermitRelease();
  EXPECT_EQ(s->layerCount, 0);
  EXPECT_EQ(s->decodeDisplay, nullptr);
  EXPECT_EQ(ipcBus_.Messages("delete").size(), 1u);
}

TEST_F(LayerIPC, AFadeGivesBackTheStreamsOfTheOldProgramme) {
  ASSERT_EQ(CreateStreamLayer(0), 0);
  codeStream_t* s = ipc_->FindStream(0);
  BUSL_ScreenManage* screen = list_->SearchScreen(0);
  // A fade of the non-time set, run as the take thread runs it.
  BUSL_TakeOptions opt;
  opt.cutPauseMs = 0;
  BUSL_TakeChannel channel;
  BUSL_TakeCommand cmd;
  cmd.flag = FLAG_TAKE_NONTIME;
  cmd.mode = EFFECT_FADE;
  cmd.time = 1;
  ASSERT_TRUE(PresetLayers({PresetLayer(0, R"({"sourceType":1,"inputId":0,"cropId":255})")})(screen->path + "nonTimePlay/"));
  BUSL_MakeTakeRunner(list_, opt)(screen, channel, cmd);
  EXPECT_EQ(s->layerCount, 0);
  EXPECT_EQ(s->decodeDisplay, nullptr);
  EXPECT_EQ(ipcBus_.Messages("delete").size(), 1u);
}

TEST_F(LayerIPC, ACutBringsBackTheMontageTemplateThePresetShowed) {
  ASSERT_EQ(cards_->set_slot_videomode(3, 0), 0);
  const int first = MakeTemplate(false), second = MakeTemplate(false);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(ipc_->ApplyTemplateSource(3, 0, first), 0);
  ASSERT_EQ(CreateMontageLayer(13), 0);
  ASSERT_EQ(ipc_->TemplateInUseOnInput(13)->templateId, first);
  BUSL_ScreenManage* screen = list_->SearchScreen(0);
  screen->PermitWrite();
  const std::string montage = R"({"sourceType":5,"inputId":13,"slotId":3,"templateId":)" + std::to_string(second) + "}";
  ASSERT_EQ(ScreenEffectCutMode(screen, PresetLayers({PresetLayer(0, montage)}), 0), 0);
  screen->PermitRelease();
  ASSERT_NE(ipc_->TemplateInUseOnInput(13), nullptr);
  EXPECT_EQ(ipc_->TemplateInUseOnInput(13)->templateId, second);
  EXPECT_EQ(Source(LayerFile(0).get(), "templateId"), second);
}

}  // namespace

#include "DAT/DAT_LayerSourceJson.h"

namespace {

// The source object the layer reads show for the first layer of the screen's programme.
MIO_JSONPtr ShownSource(BUSL_ScreenListManage* list) {
  BUSL_ScenePlayManage* set = BUSL_ScreenLayerSet(list->SearchScreen(0));
  BUSL_LayerManage* l = set ? set->ForEachLayer(0) : nullptr;
  if (!l) return nullptr;
  MIO_JSONPtr rec = l->LayerData->DataToJson();
  MIO_JSONPtr source(rec ? MIO_JSON_DetachItemFromObject(rec.get(), "source") : nullptr);
  if (!source) return nullptr;
  DAT_CompleteLayerSource(l, source.get(), l->Chassis().IPCList(), DAT_InputNames{});
  return source;
}

TEST_F(LayerIPC, LayerReadsNameTheStreamAndTheMontageTheyShow) {
  MIO_JSONPtr src(MIO_JSON_Parse(
      R"({"sourceName":"Tor Süd","decodeCapacity":2,"channelList":[{"channelName":"Ein fahrt",)"
      R"("streamList":[{"protocol":{"type":1,"rtsp":{"rtspUrl":"rtsp://10.0.0.6/a","rtspIp":"10.0.0.6","rtspPort":554}}},)"
      R"({"protocol":{"type":1,"rtsp":{"rtspUrl":"rtsp://10.0.0.6/b","rtspIp":"10.0.0.6","rtspPort":554}}}]}]})"));
  ipc_->PermitWrite();
  ASSERT_EQ(ipc_->CreateIPCSource(src.get(), nullptr), 0);
  ipc_->PermitRelease();
  // Streams 1 and 2 are the new source's main and sub stream.
  ASSERT_NE(ipc_->FindStream(2), nullptr);
  const int sub = ipc_->FindStream(2)->streamData->GetInt("streamIndex", -1);
  ASSERT_EQ(CreateStreamLayer(2), 0);
  MIO_JSONPtr shown = ShownSource(list_);
  ASSERT_TRUE(shown);
  EXPECT_STREQ(BUSL_IPCStr(shown.get(), "name"), sub ? ("Tor Süd_Ein fahrt_sub" + std::to_string(sub)).c_str()
                                                     : "Tor Süd_Ein fahrt_main");
  EXPECT_EQ(cJSON_GetObjectItem(shown.get(), "connectCapacity")->valueint, 0);
  ASSERT_EQ(DeleteLayer(0), 0);

  ASSERT_EQ(cards_->set_slot_videomode(3, 0), 0);
  ASSERT_GE(MakeTemplate(true), 0);
  MIO_JSONPtr name(MIO_JSON_Parse(R"({"slotId":3,"montageId":0,"name":"Übersicht 1"})"));
  ASSERT_EQ(cards_->UpdateMontageName(name.get()), 0);
  ASSERT_EQ(CreateMontageLayer(13), 0);
  shown = ShownSource(list_);
  ASSERT_TRUE(shown);
  EXPECT_STREQ(BUSL_IPCStr(shown.get(), "name"), "Übersicht 1");
  EXPECT_EQ(cJSON_GetObjectItem(shown.get(), "connectCapacity")->valueint, 1);
}

}  // namespace
