// Multiviewer IP windows over the IP source catalogue and a fake decoding card: the decoders the
// windows take and give back (also when a layer shows the same stream), four-way streams sharing
// one window, source changes, deletion by stream and by slot, restart, and refused requests.
#include <gtest/gtest.h>

#include <filesystem>

#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "support/FakeIPCCard.h"

namespace {

namespace fs = std::filesystem;
using fake::Json;

constexpr int kSlot = 5;  // inputs 20..23
constexpr int kNone = 0xFFFF;

class IPWindows : public fake::IPCFixture {
 protected:
  void SetUp() override {
    fake::IPCFixture::SetUp();
    PlugCard(kSlot, EN_HISI);
    StartMVR();
  }
  // A multiviewer as after a restart: its windows loaded from ./data/MVR/.
  void StartMVR() {
    mvr = std::make_unique<BUSL_MVR_Manage>();
    mvr->chassis = {&mvrBus, &slots};
    mvr->ipcList = list.get();
    mvr->Init("./data/MVR/");
    mvr->Load();
  }
  // A stream the card of kSlot decoded before: its slot and the card's mode are on record.
  codeStream_t* Stream(int capacity = 2, bool onCard = true) {
    codeStream_t* s = list->FindStream(StreamSource(capacity));
    if (onCard) {
      s->streamData->SetInt("slotId", kSlot);
      s->streamData->SetInt("videoMode", cardsMgr->get_slot_videomode(kSlot));
    }
    return s;
  }
  int Create(const std::string& json, int* overwrite = nullptr) {
    int ow = 0;
    return mvr->CreateWindow(0, Json(json).get(), overwrite ? overwrite : &ow, {});
  }
  int CreateFor(const codeStream_t* s, const std::string& more = "") {
    return Create(R"({"windowType":3,"srcId":0,"ipcSourceId":)" + std::to_string(s->streamId) + more + "}");
  }
  // A layer showing the stream, as the layer code takes and lets go of it.
  void LayerTakes(codeStream_t* s) {
    ++s->layerCount;
    list->AddLayerGetSourceDecodeInfo(s);
  }
  void LayerLeaves(codeStream_t* s) { list->ReleaseSourceResources(kIPCSourceStream, s, nullptr, 0); }
  std::vector<int> Sources(int window) {
    MIO_JSONPtr j = Json(fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow" + std::to_string(window) + ".json"));
    std::vector<int> out;
    for (const char* k : {"ipcId0", "ipcId1", "ipcId2", "ipcId3"})
      out.push_back(MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(j.get(), "sources"), k));
    return out;
  }
  int SrcId(int window) {
    return MIO_JSON_GetObjectItemInt(
        Json(fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow" + std::to_string(window) + ".json")).get(), "srcId");
  }
  size_t Deletes() { return bus.Messages("delete").size(); }
  size_t Plays() { return bus.Messages("play").size(); }

  fake::CardBus mvrBus;
  fake::Slots slots;
  std::unique_ptr<BUSL_MVR_Manage> mvr;
};

// A stream both a layer and a window show keeps its decoder until the last of them lets go,
// whichever came first and whichever leaves first.
TEST_F(IPWindows, DecoderSharedWithALayerGoesWithItsLastUser) {
  for (bool layerFirst : {true, false}) {
    for (bool layerLeavesFirst : {true, false}) {
      SCOPED_TRACE(std::string(layerFirst ? "layer first" : "window first") +
                   (layerLeavesFirst ? ", layer leaves first" : ", window leaves first"));
      codeStream_t* s = Stream();
      bus.Reset();
      if (layerFirst) LayerTakes(s);
      const int id = CreateFor(s);
      ASSERT_GE(id, 0);
      if (!layerFirst) LayerTakes(s);
      ASSERT_NE(s->decodeDisplay, nullptr);
      const int input = s->decodeDisplay->input_id;
      EXPECT_EQ(Plays(), 1u);
      EXPECT_EQ(SrcId(id), input);

      if (layerLeavesFirst) {
        LayerLeaves(s);
        mvr->UpdateIPCMvrWindow_SourceArry(0);
        EXPECT_EQ(s->decodeDisplay ? s->decodeDisplay->applyType : -1, EN_IPC_PREVIEW);
        EXPECT_EQ(SrcId(id), input);  // the window still shows the decoder output
      } else {
        ASSERT_EQ(mvr->DeleteWindow(0, id), 0);
        EXPECT_EQ(s->decodeDisplay ? s->decodeDisplay->applyType : -1, EN_IPC_LAYER);
      }
      EXPECT_NE(s->decodeDisplay, nullptr);
      EXPECT_EQ(Deletes(), 0u);

      if (layerLeavesFirst)
        ASSERT_EQ(mvr->DeleteWindow(0, id), 0);
      else
        LayerLeaves(s);
      EXPECT_EQ(s->decodeDisplay, nullptr);
      EXPECT_EQ(Deletes(), 1u);
      EXPECT_EQ(s->windowCount, 0);
    }
  }
}

// The window is made and then follows its stream, which shows nothing: it lists no stream.
TEST_F(IPWindows, WindowOfAStreamWithoutDecoderShowsNoInput) {
  codeStream_t* s = Stream(2, false);  // on no card: no decoder for it
  mvrBus.requests.clear();
  const int id = CreateFor(s, R"(,"window":{"x":480,"y":270,"width":10,"height":10})");
  ASSERT_EQ(id, 0);
  EXPECT_EQ(SrcId(id), 255);
  EXPECT_EQ(Sources(id), (std::vector<int>{kNone, kNone, kNone, kNone}));
  EXPECT_EQ(s->windowCount, 0);
  EXPECT_EQ(s->streamData->GetObjectInt("decodeStatus", "decoding", 0), EN_NODECODE);
  EXPECT_TRUE(bus.Messages("play").empty());
  auto in = mvrBus.Of(MVR_INPUT_WINDOW);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].bytes, fake::Bytes({1, 255, 0xE0, 1, 0x0E, 1}));
  // The size is an input window's.
  auto border = mvrBus.Of(MVR_BOARDER_CONFIG);
  ASSERT_FALSE(border.empty());
  EXPECT_EQ(border.back().bytes[12] | border.back().bytes[13] << 8, 240);
  // A stream with a decoder: the same stream again reuses its window.
  codeStream_t* d = Stream(1);
  const int shown = CreateFor(d);
  ASSERT_EQ(shown, 1);
  int overwrite = 0;
  EXPECT_EQ(Create(R"({"windowType":3,"ipcSourceId":)" + std::to_string(d->streamId) + "}", &overwrite), shown);
  EXPECT_EQ(overwrite, 1);
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow2.json"));
}

// Four-way streams: a stream whose decoder group a window already shows joins that window; the
// window lists the group's streams, gives all their decoders back when it goes and cannot be
// switched to another stream.
TEST_F(IPWindows, FourWayStreamsOfOneGroupShareAWindow) {
  codeStream_t* a = Stream();
  codeStream_t* b = Stream();
  const int id = CreateFor(a);
  ASSERT_EQ(id, 0);
  ASSERT_EQ(a->streamData->GetInt("videoMode", 0), 2);
  int overwrite = 0;
  EXPECT_EQ(Create(R"({"windowType":3,"srcId":0,"ipcSourceId":)" + std::to_string(b->streamId) + "}", &overwrite), id);
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow1.json"));
  EXPECT_EQ(Sources(id), (std::vector<int>{a->streamId, b->streamId, kNone, kNone}));
  EXPECT_EQ(b->windowCount, 1);
  EXPECT_EQ(mvr->UpdateMVRWindowSource(0, id, Json(R"({"windowType":3,"srcId":0,"ipcSourceId":)" +
                                                   std::to_string(b->streamId) + "}").get(), {}),
            -1);
  bus.Reset();
  ASSERT_EQ(mvr->DeleteWindow(0, id), 0);
  EXPECT_EQ(Deletes(), 2u);
  EXPECT_EQ(a->decodeDisplay, nullptr);
  EXPECT_EQ(b->decodeDisplay, nullptr);
}

TEST_F(IPWindows, SourceChangeMovesTheDecoder) {
  ASSERT_EQ(cardsMgr->set_slot_videomode(kSlot, IPCMODE_4), 0);
  codeStream_t* a = Stream(1);
  codeStream_t* b = Stream(1);
  const int id = CreateFor(a);
  ASSERT_EQ(id, 0);
  bus.Reset();
  mvrBus.requests.clear();
  const std::string toB = R"({"windowType":3,"srcId":0,"ipcSourceId":)" + std::to_string(b->streamId) + "}";
  ASSERT_EQ(mvr->UpdateMVRWindowSource(0, id, Json(toB).get(), {}), 0);
  EXPECT_EQ(a->decodeDisplay, nullptr);
  ASSERT_NE(b->decodeDisplay, nullptr);
  EXPECT_EQ((std::pair{Deletes(), Plays()}), (std::pair{size_t{1}, size_t{1}}));
  EXPECT_EQ(Sources(id), (std::vector<int>{b->streamId, kNone, kNone, kNone}));
  EXPECT_EQ(SrcId(id), b->decodeDisplay->input_id);
  auto in = mvrBus.Of(MVR_INPUT_WINDOW);
  ASSERT_FALSE(in.empty());
  EXPECT_EQ(in.back().bytes[1], b->decodeDisplay->input_id);
  // A stream a layer decodes is not taken away from it.
  LayerTakes(b);
  const std::string toA = R"({"windowType":3,"srcId":0,"ipcSourceId":)" + std::to_string(a->streamId) + "}";
  EXPECT_EQ(mvr->UpdateMVRWindowSource(0, id, Json(toA).get(), {}), -1);
  EXPECT_EQ(Sources(id)[0], b->streamId);
}

TEST_F(IPWindows, BadRequestsTakeNothing) {
  codeStream_t* s = Stream();
  const std::string files = fake::InstallDir::Read("./data/IPC/ipc5/ipc.json");
  const struct {
    const char* name;
    std::string json;
    int result;
  } cases[] = {
      {"unknown stream", R"({"windowType":3,"srcId":0,"ipcSourceId":999})", -1},
      {"stream id above the range", R"({"windowType":3,"srcId":0,"ipcSourceId":70000})", kMVRRefused},
      {"negative stream id", R"({"windowType":3,"srcId":0,"ipcSourceId":-1})", kMVRRefused},
      {"mistyped stream id", R"({"windowType":3,"srcId":0,"ipcSourceId":"0"})", kMVRMistyped},
      {"no stream id", R"({"windowType":3,"srcId":0})", kMVRMistyped},
      {"x off the canvas", R"({"windowType":3,"ipcSourceId":)" + std::to_string(s->streamId) + R"(,"window":{"x":5000}})",
       kMVRRefused},
  };
  for (const auto& c : cases) {
    bus.Reset();
    mvrBus.requests.clear();
    EXPECT_EQ(Create(c.json), c.result) << c.name;
    EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow0.json")) << c.name;
    EXPECT_TRUE(mvrBus.requests.empty()) << c.name;
    EXPECT_TRUE(bus.requests.empty()) << c.name;
    EXPECT_EQ(s->decodeDisplay, nullptr) << c.name;
  }
  EXPECT_EQ(fake::InstallDir::Read("./data/IPC/ipc5/ipc.json"), files);
  EXPECT_EQ(mvr->DeleteWindowIPCSource(0, s->streamId), -1);
  EXPECT_EQ(mvr->DeleteWindowIPCSource(1, s->streamId), -1);
  EXPECT_EQ(mvr->DeleteMvrWindowByslotId(0, 61), -1);
  EXPECT_EQ(mvr->DeleteMvrWindowByslotId(1, kSlot), -1);

  // The streams a window lists are its own to keep: a request cannot set or change them.
  const int id = CreateFor(s, R"(,"sources":{"ipcId0":7,"ipcId1":8})");
  ASSERT_EQ(id, 0);
  EXPECT_EQ(Sources(id), (std::vector<int>{s->streamId, kNone, kNone, kNone}));
  EXPECT_EQ(s->windowCount, 1);
  const std::string file = fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow0.json");
  EXPECT_EQ(mvr->UpdateWindowGeneral(0, id, Json(R"({"sources":{"ipcId1":3}})").get()), kMVRRefused);
  EXPECT_EQ(fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow0.json"), file);
  const std::string same = R"({"sources":{"ipcId0":)" + std::to_string(s->streamId) + R"(},"window":{"x":8}})";
  EXPECT_EQ(mvr->UpdateWindowGeneral(0, id, Json(same).get()), 0);
}

// After a restart the window counts in its stream's uses again: a layer leaving does not take
// the decoder from it.
TEST_F(IPWindows, RestartKeepsTheWindowAndItsUse) {
  codeStream_t* s = Stream();
  const int id = CreateFor(s, R"(,"window":{"x":16,"y":32},"border":{"borderWidth":2})");
  ASSERT_EQ(id, 0);
  const std::string file = fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow0.json");
  s->windowCount = 0;  // as the catalogue reads its streams back
  mvrBus.requests.clear();
  StartMVR();
  EXPECT_EQ(fake::InstallDir::Read("./data/MVR/MVR0/MVRWindow0.json"), file);
  EXPECT_EQ(s->windowCount, 1);
  auto in = mvrBus.Of(MVR_INPUT_WINDOW);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].bytes, fake::Bytes({1, static_cast<uint8_t>(s->decodeDisplay->input_id), 16, 0, 32, 0}));
  LayerTakes(s);
  LayerLeaves(s);
  EXPECT_NE(s->decodeDisplay, nullptr);
}

// A deleted stream leaves its window; a new stream that takes over its id is not mistaken for it
// when that window goes.
TEST_F(IPWindows, DeletedStreamLeavesItsWindow) {
  codeStream_t* s = Stream();
  const int sid = s->streamId, source = s->p_source->sourceId;
  ASSERT_EQ(CreateFor(s), 0);
  ASSERT_EQ(list->DeleteIPCSource(source), 0);
  mvr->UpdateIPCMvrWindow_SourceArry(0);
  EXPECT_EQ(Sources(0), (std::vector<int>{kNone, kNone, kNone, kNone}));
  EXPECT_EQ(SrcId(0), 255);
  codeStream_t* again = Stream();
  ASSERT_EQ(again->streamId, sid);
  const int other = CreateFor(again);
  ASSERT_EQ(other, 1);
  ASSERT_NE(again->decodeDisplay, nullptr);
  bus.Reset();
  ASSERT_EQ(mvr->DeleteWindow(0, 0), 0);
  EXPECT_NE(again->decodeDisplay, nullptr);
  EXPECT_EQ(Deletes(), 0u);
}

TEST_F(IPWindows, WindowsGoWithTheirLastStreamOrTheirCard) {
  codeStream_t* a = Stream();
  codeStream_t* b = Stream();
  ASSERT_EQ(CreateFor(a), 0);
  ASSERT_EQ(CreateFor(b), 0);  // same decoder group
  ASSERT_EQ(mvr->DeleteWindowIPCSource(0, a->streamId), 0);
  EXPECT_EQ(Sources(0), (std::vector<int>{kNone, b->streamId, kNone, kNone}));
  EXPECT_EQ(a->decodeDisplay, nullptr);  // nothing else used it
  ASSERT_EQ(mvr->DeleteWindowIPCSource(0, b->streamId), 0);
  EXPECT_TRUE(mvr->MVRData[0].pMVRWindowList.empty());
  EXPECT_FALSE(fs::exists("./data/MVR/MVR0/MVRWindow0.json"));

  codeStream_t* c = Stream();
  ASSERT_EQ(CreateFor(c), 0);
  ASSERT_EQ(SrcId(0), IPCInputBase(kSlot) + c->decodeDisplay->serdes_id);
  bus.Reset();
  ASSERT_EQ(mvr->DeleteMvrWindowByslotId(0, kSlot), 0);
  EXPECT_TRUE(mvr->MVRData[0].pMVRWindowList.empty());
  EXPECT_EQ(Deletes(), 0u);  // the card's decoders are left to the card's own handling
  EXPECT_EQ(c->windowCount, 0);
  auto in = mvrBus.Of(MVR_INPUT_WINDOW);
  ASSERT_FALSE(in.empty());
  EXPECT_EQ(in.back().bytes, fake::Bytes({0, 0, 0, 0, 0, 0}));
}

}  // namespace
