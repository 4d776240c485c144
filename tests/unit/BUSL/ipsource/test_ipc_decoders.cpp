// IP decoding cards: bring-up, video mode, network, camera scan, decoders with their play and
// delete messages, card events and montage templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/FakeIPCCard.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

using fake::Json;

class Decoders : public fake::IPCFixture {
 protected:
  std::vector<fake::IPCRequest> Plays() {
    std::vector<fake::IPCRequest> out;
    for (auto& r : bus.Of(IPC_VIDEOCONFIGURE))
      if (r.Text().find("\"cmd\":\"play\"") != std::string::npos) out.push_back(r);
    return out;
  }
  size_t Count(const std::string& cmd) { return bus.Messages(cmd).size(); }
  bool Called(const std::string& call) {
    return std::find(screens.calls.begin(), screens.calls.end(), call) != screens.calls.end();
  }
};

TEST(IPCNumbering, InputBaseAndMontageOutputs) {
  EXPECT_EQ(IPCInputBase(5), 20);
  EXPECT_EQ(IPCInputBase(21), 80);
  EXPECT_EQ(IPCInputBase(21) + 1, 81);
  EXPECT_EQ(IPCInputBase(21) + 3, 83);
  EXPECT_EQ(IPCInputBase(59), 156);
}

TEST_F(Decoders, BringUpNamesMontagesSendsModeAndLaysOutDecoders) {
  PlugCard(21, EN_RK);
  BUSL_IPCData_t* card = cardsMgr->GetSubcardIPCData(21);
  char name[256] = {};
  card->cardData->GetObjectString("montageId1", "name", name, sizeof(name));
  EXPECT_STREQ(name, "Input 22-3");
  EXPECT_EQ(card->cardData->GetObjectInt("montageId1", "inputId", 0), 83);
  ASSERT_EQ(bus.Of(IPC_VIDEOMODE).size(), 1u);
  EXPECT_EQ(bus.Of(IPC_VIDEOMODE)[0].Text(), R"({"slotId":21,"videoMode":2})");
  EXPECT_EQ(card->decode_max_qty, 16);
  // RK, 16 decoders: index 9 is montage 1, lane 2, second column.
  const decodeDisplay_t& d = card->decodeDisplay[9];
  EXPECT_EQ(d.serdes_id, 2);
  EXPECT_EQ(d.size_pos.h_start, 960);
  EXPECT_EQ(d.cut_num, 8);
  EXPECT_EQ(d.source_id, kIPCFreeSource);
  EXPECT_EQ(cardsMgr->set_slot_videomode(21, 4), -1);
  EXPECT_EQ(cardsMgr->set_slot_videomode(7, 1), -1);  // no card there
  EXPECT_EQ(cardsMgr->get_slot_videomode(7), 255);
  EXPECT_EQ(cardsMgr->get_slot_videomode(61), 255);
}

TEST_F(Decoders, FreshCardGetsDhcpAndSlotAddressWhenSwitchedToStatic) {
  PlugCard(5, EN_HISI);
  BUSL_IPCData_t* card = cardsMgr->GetSubcardIPCData(5);
  EXPECT_EQ(card->IPCIp.dhcp, 1);
  ASSERT_EQ(bus.Of(IPC_INTFNETMODE).size(), 1u);
  EXPECT_TRUE(bus.Of(IPC_INTFIP).empty());
  card->ipdata->SetInt("dhcp", 0);
  card->ipdata->Save();
  bus.Reset();
  cardsMgr->Load(5);
  auto ip = bus.Of(IPC_INTFIP);
  ASSERT_EQ(ip.size(), 2u);
  // Least significant octet first: 25, 0, 168, 192.
  EXPECT_EQ(ip[0].bytes, fake::Bytes({25, 0, 168, 192, 0, 255, 255, 255, 1, 0, 168, 192}));
}

TEST_F(Decoders, NetworkSettingsAreCheckedWholeBeforeAnyIsApplied) {
  PlugCard(5, EN_HISI);
  bus.Reset();
  const std::string good = R"({"id":0,"ip":{"ip0":10,"ip1":1,"ip2":2,"ip3":3},"subnetMask":{"subnetMask0":255,"subnetMask1":255,"subnetMask2":0,"subnetMask3":0},"gateway":{"gateway0":10,"gateway1":1,"gateway2":0,"gateway3":1}})";
  const std::string bad = R"({"id":1,"ip":{"ip0":10,"ip1":1,"ip2":2,"ip3":256},"subnetMask":{"subnetMask0":255,"subnetMask1":255,"subnetMask2":0,"subnetMask3":0},"gateway":{"gateway0":10,"gateway1":1,"gateway2":0,"gateway3":1}})";
  const std::vector<std::string> bodies = {R"({"mode":1,"wanId":0,"dhcp":0,"ips":[)" + good + "," + bad + "]}",
                                          R"({"mode":1,"wanId":0,"dhcp":0})",
                                          R"({"mode":1,"wanId":0,"dhcp":0,"ips":[{"id":2}]})"};
  for (const std::string& body : bodies) {
    MIO_JSONPtr j = Json(body);
    EXPECT_EQ(cardsMgr->set_ipccard_ip_info(5, j.get()), -1);
  }
  EXPECT_TRUE(bus.requests.empty());
  EXPECT_EQ(cardsMgr->GetSubcardIPCData(5)->ipdata->GetObject3Int("id0", "ip", "ip0", 0), 192);
  MIO_JSONPtr ok = Json(R"({"mode":1,"wanId":0,"dhcp":0,"ips":[)" + good + "]}");
  EXPECT_EQ(cardsMgr->set_ipccard_ip_info(5, ok.get()), 0);
  ASSERT_EQ(bus.Of(IPC_INTFIP).size(), 1u);
  EXPECT_EQ(bus.Of(IPC_INTFIP)[0].bytes[0], 3);
  Start();
  PlugCard(5, EN_HISI);
  EXPECT_EQ(cardsMgr->GetSubcardIPCData(5)->IPCIp.IntfIp[0].ip[3], 3);
  EXPECT_EQ(cardsMgr->GetSubcardIPCData(5)->IPCIp.dhcp, 0);
}

TEST_F(Decoders, CameraScanPoolsCardsAndListsACameraOnce) {
  PlugCard(3, EN_HISI);
  PlugCard(5, EN_HISI);
  for (int i = 0; i < 17; ++i)
    bus.cards[3].cameras.push_back(R"({"ip":"10.0.1.)" + std::to_string(i) + R"(","n":"é"})");
  bus.cards[5].cameras = {R"({"ip":"10.0.1.4"})", R"({"ip":"10.0.9.9"})"};
  MIO_JSONPtr out(MIO_JSON_CreateArray());
  EXPECT_EQ(cardsMgr->get_pool_cameralist(out.get(), 2), 128);  // both start scanning
  EXPECT_EQ(bus.cards[3].scanState, 1);
  EXPECT_EQ(cardsMgr->get_pool_cameralist(out.get(), 2), 128);
  bus.cards[3].scanState = bus.cards[5].scanState = 2;
  EXPECT_EQ(cardsMgr->get_pool_cameralist(out.get(), 2), 0);
  EXPECT_EQ(MIO_JSON_GetArraySize(out.get()), 18);
  EXPECT_EQ(bus.cards[3].scanState, 0);  // ended
  // Pages of at most 15.
  auto pages = bus.Of(IPC_SETCAMERA_INDEX);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[1].bytes, fake::Bytes({15, 0, 2, 0}));
  EXPECT_EQ(cardsMgr->get_pool_cameralist(out.get(), 255), -1);
  MIO_JSONPtr none(MIO_JSON_CreateArray());
  EXPECT_EQ(cardsMgr->get_pool_cameralist(none.get(), 1), 0);
}

TEST_F(Decoders, CameraPageCutShortOrNotJsonFails) {
  PlugCard(3, EN_HISI);
  bus.cards[3].cameras = {R"({"ip":"10.0.1.1"})"};
  for (const std::string& page : {std::string(R"([{"ip":"10.0.1.1")"), std::string(600, '['), std::string("{}")}) {
    SCOPED_TRACE(page.substr(0, 20));
    bus.cards[3].scanState = 2;
    bus.cards[3].pageOverride = page;
    MIO_JSONPtr out(MIO_JSON_CreateArray());
    EXPECT_EQ(cardsMgr->GetCameraList(3, out.get()), -1);
    EXPECT_EQ(MIO_JSON_GetArraySize(out.get()), 0);
  }
  bus.cards[3].pageOverride.clear();
  MIO_JSONPtr out(MIO_JSON_CreateArray());
  EXPECT_EQ(cardsMgr->GetCameraList(3, out.get()), 0);
  EXPECT_EQ(MIO_JSON_GetArraySize(out.get()), 1);
  EXPECT_EQ(cardsMgr->GetCameraList(4, out.get()), -1);
}

TEST_F(Decoders, TwoLayersOnOneStreamShareOnePlayAndOneDelete) {
  test_support::LogCapture log;
  PlugCard(3, EN_HISI);
  const int sid = StreamSource(2);
  codeStream_t* s = list->FindStream(sid);
  bus.Reset();
  s->layerCount = 1;
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(s), 0);
  s->layerCount = 2;
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(s), 0);
  auto plays = bus.Messages("play");
  ASSERT_EQ(plays.size(), 1u);
  ASSERT_NE(s->decodeDisplay, nullptr);
  EXPECT_EQ(s->decodeDisplay->applyType, EN_IPC_LAYER);
  EXPECT_EQ(s->decodeDisplay->input_id, 12);  // base 12 + lane 0
  const MIO_JSON* e = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(plays[0].get(), "sourceList"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(e, "streamId"), sid);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(e, "rtsp"), "password"), "s3cr%t");
  EXPECT_EQ(s->streamData->GetInt("slotId", 0), 3);
  EXPECT_NE(fake::InstallDir::Read("./data/IPC/ipc3/ipc.json").find("\"source_id\":" + std::to_string(sid)), std::string::npos);
  // The message body carries the login: never the log.
  EXPECT_EQ(log.Text().find("s3cr%t"), std::string::npos);
  EXPECT_TRUE(log.Has(MIO_LOG_INFO, ">>IPC--  MessageType :play"));

  list->ReleaseSourceResources(3, s, nullptr, 0);
  EXPECT_EQ(Count("delete"), 0u);
  EXPECT_NE(s->decodeDisplay, nullptr);
  list->ReleaseSourceResources(3, s, nullptr, 0);
  EXPECT_EQ(Count("delete"), 1u);
  EXPECT_EQ(s->decodeDisplay, nullptr);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), 255);
  EXPECT_EQ(cardsMgr->GetSubcardIPCData(3)->decodeDisplay[0].source_id, kIPCFreeSource);
  list->ReleaseSourceResources(3, s, nullptr, 0);
  EXPECT_EQ(Count("delete"), 1u);
}

TEST_F(Decoders, CapacityWithoutCardsAndPreviewWithoutSlotFail) {
  PlugCard(3, EN_HISI);
  const int none = StreamSource(255);
  const int other = StreamSource(1);  // no card in mode 1
  bus.Reset();
  EXPECT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(none)), -3);
  EXPECT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(other)), -3);
  EXPECT_EQ(list->MvrGetSourceDecodeInfo(list->FindStream(other)), -1);
  EXPECT_TRUE(bus.requests.empty());
  // A stream already decoded for a layer keeps its decoder and kind for the multiviewer.
  const int sid = StreamSource(2);
  codeStream_t* s = list->FindStream(sid);
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(s), 0);
  bus.Reset();
  EXPECT_EQ(list->MvrGetSourceDecodeInfo(s), 0);
  EXPECT_EQ(s->decodeDisplay->applyType, EN_IPC_LAYER);
  EXPECT_TRUE(bus.requests.empty());
}

TEST_F(Decoders, FullCardRefusesAndDeletingAStreamFreesItsDecoder) {
  PlugCard(3, EN_HISI);
  ASSERT_EQ(cardsMgr->set_slot_videomode(3, 1), 0);  // 4 decoders
  std::vector<int> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(StreamSource(1));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(ids[i])), 0);
  EXPECT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(ids[4])), -3);
  bus.Reset();
  ASSERT_EQ(list->DeleteIPCSource(1), 0);  // holds ids[1]
  EXPECT_EQ(Count("delete"), 1u);
  EXPECT_TRUE(Called("idle 3 " + std::to_string(ids[1]) + " 255"));
  EXPECT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(ids[4])), 0);
  EXPECT_EQ(list->FindStream(ids[4])->decodeDisplay->index, 1);
}

TEST_F(Decoders, DecodersComeBackAfterARestartAndBadEntriesAreDropped) {
  PlugCard(3, EN_HISI);
  const int sid = StreamSource(2);
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(list->FindStream(sid)), 0);
  const int idx = list->FindStream(sid)->decodeDisplay->index;
  // Entries a file must not be trusted with: an index beyond the table, a missing stream.
  MIO_JSONPtr j(MIO_JSON_FromFile("./data/IPC/ipc3/ipc.json"));
  MIO_JSON* decodes = MIO_JSON_GetObjectItem(j.get(), "decodes");
  MIO_JSON* wild = MIO_JSON_Copy(MIO_JSON_GetArrayItem(decodes, 0));
  MIO_JSON_ReplaceItemInObjectCaseSensitive(wild, "index", MIO_JSON_CreateNumber(200));
  MIO_JSON_ReplaceItemInObjectCaseSensitive(wild, "montageId", MIO_JSON_CreateNumber(1));
  MIO_JSON_AddItemToArray(decodes, wild);
  MIO_JSON* ghost = MIO_JSON_Copy(MIO_JSON_GetArrayItem(decodes, 0));
  MIO_JSON_ReplaceItemInObjectCaseSensitive(ghost, "source_id", MIO_JSON_CreateNumber(777));
  MIO_JSON_AddItemToArray(decodes, ghost);
  ASSERT_EQ(MIO_JSON_ToFile("./data/IPC/ipc3/ipc.json", j.get()), 1);

  Start();
  bus.Reset();
  PlugCard(3, EN_HISI);
  codeStream_t* s = list->FindStream(sid);
  ASSERT_NE(s->decodeDisplay, nullptr);
  EXPECT_EQ(s->decodeDisplay->index, idx);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), 254);
  EXPECT_EQ(Count("play"), 1u);
  MIO_JSONPtr after(MIO_JSON_FromFile("./data/IPC/ipc3/ipc.json"));
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(after.get(), "decodes")), 1);
}

TEST_F(Decoders, ModeChangeAndCardRemovalReleaseDecoders) {
  PlugCard(3, EN_HISI);
  PlugCard(5, EN_HISI);
  const int sid = StreamSource(2);
  codeStream_t* s = list->FindStream(sid);
  s->layerCount = 1;
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(s), 0);
  ASSERT_EQ(s->streamData->GetInt("slotId", 0), 3);
  bus.Reset();
  ASSERT_EQ(cardsMgr->set_slot_videomode(3, 1), 0);
  // Deleted on card 3, played again on card 5 of the same capacity.
  EXPECT_EQ(Count("delete"), 1u);
  ASSERT_EQ(Plays().size(), 1u);
  EXPECT_EQ(Plays()[0].slot, 5);
  EXPECT_EQ(s->streamData->GetInt("slotId", 0), 5);
  EXPECT_TRUE(Called("refresh " + std::to_string(sid) + " 0 0"));
  EXPECT_FALSE(fs::exists("./data/IPC/ipc3/ipc.json"));
  bus.Reset();
  ASSERT_EQ(cardsMgr->ipcsubcard_offline_handle(5), 0);
  EXPECT_EQ(Count("delete"), 1u);
  EXPECT_EQ(s->decodeDisplay, nullptr);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), 255);
  EXPECT_FALSE(fs::exists("./data/IPC/ipc5"));
}

TEST_F(Decoders, CardEventsUpdateSignalsAndDecodeStatus) {
  PlugCard(3, EN_HISI);
  const int sid = StreamSource(2);
  codeStream_t* s = list->FindStream(sid);
  ASSERT_EQ(list->AddLayerGetSourceDecodeInfo(s), 0);
  reports.calls.clear();
  // No event queued: the read fails.
  EXPECT_EQ(list->ipcEventProcess(3), -1);
  bus.cards[3].events.push_back({0, 0});
  EXPECT_EQ(list->ipcEventProcess(3), 0);
  EXPECT_EQ((bus.signals[{3, 2}]), 1);
  EXPECT_EQ(reports.calls.back(), "slot 3 1");
  std::vector<uint8_t> ev(16, 0);
  ev[0] = 10;
  ev[1] = 255;  // longer than the record: only the bytes read count
  ev[2] = static_cast<uint8_t>(sid & 0xFF);
  ev[3] = static_cast<uint8_t>(sid >> 8);
  bus.cards[3].status = R"({"width":3840,"height":2160,"framerate":30,"decoding":12})";
  bus.cards[3].events.push_back(ev);
  EXPECT_EQ(list->ipcEventProcess(3), 0);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), 12);
  EXPECT_EQ(s->sourceRes.width, 0);  // not decoding: no resolution
  EXPECT_EQ(reports.calls.back(), "ipc 0 0");
  auto ask = bus.Of(IPC_STREAMDECODESTATUS_W);
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].bytes, fake::Bytes({s->decodeDisplay->index, 0, 0, 0}));
  // A status text without its end, and an unknown stream, change nothing.
  bus.cards[3].status = std::string(R"({"width":1920,"decoding":0)") + std::string(300, ' ');
  bus.cards[3].events.push_back(ev);
  EXPECT_EQ(list->ipcEventProcess(3), 0);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), 12);
  ev[2] = 0xEE;
  ev[3] = 0xEE;
  bus.cards[3].events.push_back(ev);
  const size_t before = reports.calls.size();
  EXPECT_EQ(list->ipcEventProcess(3), 0);
  EXPECT_EQ(reports.calls.size(), before);
  bus.cards[3].events.push_back({99, 0});
  EXPECT_EQ(list->ipcEventProcess(3), -1);
  EXPECT_EQ(list->ipcEventProcess(61), -1);
}

// Montage templates on an RK card of slot 2 in montage mode.
class Montages : public Decoders {
 protected:
  void SetUp() override {
    Decoders::SetUp();
    PlugCard(2, EN_RK);
    ASSERT_EQ(cardsMgr->set_slot_videomode(2, 0), 0);
    a = StreamSource(2, "A");
    b = StreamSource(2, "B");
    bus.Reset();
  }
  int Template(const std::string& body) {
    MIO_JSONPtr j = Json(body);
    int id = -1;
    const int rc = list->CreateTemplateSource(j.get(), &id);
    return rc == 0 ? id : rc;
  }
  std::string Streams(int s) {
    return R"([{"streamId":)" + std::to_string(s) + R"(,"index":0,"x":0,"y":0,"width":1920,"height":1080}])";
  }
  int a = 0, b = 0;
};

TEST_F(Montages, ApplyingReleasesTheTemplateInUseOnTheSameOutput) {
  const int t0 = Template(R"({"slotId":2,"montageId":1,"isUsed":1,"streamList":)" + Streams(a) + "}");
  ASSERT_GE(t0, 0);
  EXPECT_EQ(list->FindTemplate(t0)->inputId, 11);
  EXPECT_EQ(Count("play"), 1u);
  const int t3 = Template(R"({"templateId":3,"slotId":2,"montageId":1,"streamList":)" + Streams(b) + "}");
  ASSERT_EQ(t3, 3);
  EXPECT_EQ(Count("play"), 1u);
  ASSERT_EQ(list->ApplyTemplateSource(2, 1, 3), 0);
  EXPECT_EQ(Count("delete"), 1u);
  EXPECT_EQ(Count("play"), 2u);
  EXPECT_FALSE(list->FindTemplate(t0)->isUsed);
  EXPECT_TRUE(list->FindTemplate(3)->isUsed);
  EXPECT_EQ(list->TemplateInUseOnInput(11), list->FindTemplate(3));
  EXPECT_TRUE(Called("template " + std::to_string(t0) + " 3 0"));
  EXPECT_EQ(reports.calls.back(), "montage 2 1");
  EXPECT_EQ(list->ApplyTemplateSource(2, 0, 3), -1);  // another output
  EXPECT_EQ(list->ApplyTemplateSource(2, 1, 99), -1);
  MIO_JSONPtr detail = cardsMgr->get_slot_decodedetail(2);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(detail.get(), "slotDecodeCount"), 1);
  // A stream of a template shown on a montage gets its status through the montage.
  bus.Reset();
  EXPECT_TRUE(list->GetStreamDecodeStatus(list->FindStream(b), false));
  ASSERT_EQ(bus.Of(IPC_STREAMDECODESTATUS_W).size(), 1u);
  EXPECT_EQ(bus.Of(IPC_STREAMDECODESTATUS_W)[0].bytes[2], 1);
}

TEST_F(Montages, RecreatingATemplateInUseKeepsItsRecordAndLayers) {
  const int t = Template(R"({"slotId":2,"montageId":0,"isUsed":1,"name":"Hall","streamList":)" + Streams(a) + "}");
  ASSERT_GE(t, 0);
  IPCTemplateSource_t* rec = list->FindTemplate(t);
  screens.calls.clear();
  ASSERT_EQ(Template(R"({"templateId":)" + std::to_string(t) + R"(,"slotId":2,"montageId":0,"streamList":)" + Streams(b) + "}"), t);
  EXPECT_EQ(list->FindTemplate(t), rec);  // layers point at it
  EXPECT_TRUE(rec->isUsed);
  ASSERT_EQ(rec->p_StreamLinkHead.size(), 1u);
  EXPECT_EQ(rec->p_StreamLinkHead[0]->p_codeStream->streamId, b);
  EXPECT_EQ(list->FindStream(a)->montage[0], nullptr);
  EXPECT_EQ(list->FindStream(b)->montage[0], rec->p_StreamLinkHead[0].get());
  EXPECT_EQ(Count("delete"), 1u);
  EXPECT_EQ(Count("play"), 2u);
  EXPECT_TRUE(screens.calls.empty());
  // Only the name: nothing else moves.
  ASSERT_EQ(Template(R"({"templateId":)" + std::to_string(t) + R"(,"name":"Hall 2"})"), t);
  EXPECT_EQ(rec->name, "Hall 2");
  // A stream deleted from the catalogue leaves the template and its file.
  ASSERT_EQ(list->DeleteIPCSource(list->FindStream(b)->p_source->sourceId), 0);
  EXPECT_TRUE(rec->p_StreamLinkHead.empty());
  EXPECT_EQ(fake::InstallDir::Read(rec->fileName).find("\"streamId\":" + std::to_string(b)), std::string::npos);
  EXPECT_EQ(list->DeletetemplateSource(t, 0), 0);
  EXPECT_TRUE(Called("idle 5 9 255"));  // montage 0 of slot 2 is input 9
  EXPECT_EQ(list->FindTemplate(t), nullptr);
}

TEST_F(Montages, BadTemplatesAreRefusedBeforeAnyFile) {
  const size_t before = list->p_TemplateHead.size();
  const std::vector<std::string> bodies = {R"({"slotId":61,"montageId":0})", R"({"slotId":2,"montageId":2})",
                                          R"({"montageId":0})",
                                          R"({"slotId":2,"montageId":0,"streamList":[{"streamId":70000}]})",
                                          R"({"slotId":2,"montageId":0,"streamList":[{"streamId":1,"index":64}]})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_LT(Template(body), 0);
  }
  EXPECT_EQ(list->p_TemplateHead.size(), before);
  EXPECT_FALSE(fs::exists("./data/IPC/montage"));
  // A HiSi card has one montage output; an even slot above 19 holds no decoding card.
  PlugCard(3, EN_HISI);
  ASSERT_EQ(cardsMgr->set_slot_videomode(3, 0), 0);
  EXPECT_EQ(Template(R"({"slotId":3,"montageId":1})"), -4);
  EXPECT_EQ(Template(R"({"slotId":3,"montageId":0})"), 0);
  PlugCard(22, EN_HISI);
  EXPECT_EQ(cardsMgr->GetSubcardIPCData(22)->cardData, nullptr);
  EXPECT_FALSE(fs::exists("./data/IPC/ipc22"));
}

}  // namespace
