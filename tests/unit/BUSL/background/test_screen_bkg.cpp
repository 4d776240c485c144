// A screen's background image: shown from an uploaded picture onto the output cards, closed
// again, refused without touching what is shown, and given back when the cards have no room.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/background/BUSL_BKGSplit.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/BkgFixture.h"
#include "support/FakeBKGPort.h"
#include "support/FakeChassis.h"
#include "support/FakeLayerChassis.h"

using fake::Json;

namespace {

namespace fs = std::filesystem;

class ScreenBkg : public bkgtest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_);
    screens_ = list.get();
    root_->ScreenListManage = std::move(list);
    auto bkgs = BUSL_CreateBKGListManageStruct();
    bkgs->Init("./data/BKGList/");
    bkgs_ = bkgs.get();
    root_->BKGListManage = std::move(bkgs);
    screens_->peers.outputs = root_->OutputManage.get();
    screens_->peers.backgrounds = bkgs_;
    root_->OutputManage->screens = screens_;
    for (int o : {4, 5}) chassis_.outputs[o] = {1920, 1080};

    auto s = Json(R"({"screenId":-1,"general":{"name":"Hall"}})");
    auto m = Json(R"({"mosaic":{"row":1,"column":2}})");
    auto i = Json(R"({"screenInterfaces":[)"
                  R"({"interfaceId":0,"outputId":4,"x":0,"y":0,"width":1920,"height":1080},)"
                  R"({"interfaceId":1,"outputId":5,"x":1920,"y":0,"width":1920,"height":1080}]})");
    int id = -1;
    screen_ = screens_->CreateScreen(s.get(), m.get(), i.get(), &id);
    ASSERT_NE(screen_, nullptr);
    screen_->bkgEnv = &env_;
    bus_.Reset();
  }
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
    InstallFixture::TearDown();
  }
  int AddBackground(int w, int h, const std::string& name) {
    MakeRedOverBlue(Upload(name), w, h);
    auto req = Json(R"({"bkgId":-1,"data":{"image":{"fileName":")" + Upload(name) + "\"}}}");
    int id = -1;
    EXPECT_NE(bkgs_->AddBKG(req.get(), &id), nullptr);
    return id;
  }
  int Stored(const char* key) {
    auto f = MIO_JSONPtr(MIO_JSON_FromFile((screen_->path + "screen.json").c_str()));
    return MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(f.get(), "Bkg"), key);
  }

  fake::CardBus bus_;
  fake::Slots slots_;
  FakeLayerChassis chassis_;
  fake::BKGPort port_;
  BUSL_BKGDDRManage ddr_{&port_};
  BUSL_BKGSplitEnv env_{&chassis_, &port_, &ddr_};
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* screens_ = nullptr;
  BUSL_BKGListManage* bkgs_ = nullptr;
  BUSL_ScreenManage* screen_ = nullptr;
};

TEST_F(ScreenBkg, ShownScaledToTheScreenAndClosedAgain) {
  const int id = AddBackground(3840, 2160, "Gro\xC3\x9F" "es Bild.png");
  ASSERT_EQ(screen_->AddImage(static_cast<uint16_t>(id), 1, 0), 1);
  EXPECT_EQ(screen_->BKG.bkg_en, 1);
  EXPECT_EQ(screen_->BKG.width, 3840u);   // the screen is narrower than the picture in height
  EXPECT_EQ(screen_->BKG.height, 1080u);
  EXPECT_EQ(Stored("enable"), 1);
  EXPECT_EQ(Stored("bkgId"), id);
  EXPECT_EQ(bkgs_->SearchBKG(id)->BKG_UsedCnt(255), 1);
  // One card: the picture straight to its region, one block per output.
  auto dma = port_.Of("dmadata");
  ASSERT_EQ(dma.size(), 1u);
  EXPECT_EQ(dma[0].dma.slot_id, 22);
  EXPECT_EQ(dma[0].dma.data_len, 3840u * 1080u * 4u);
  EXPECT_EQ(port_.Of("write", OUTPUTCARD_BKG_SCALER).size(), 2u);
  EXPECT_EQ(ddr_.Table(1).bkg_num, 1);
  EXPECT_EQ(bkgs_->RemoveBKG(id), 0);  // in use

  ASSERT_EQ(screen_->CloseImage(), 1);
  auto zeros = bus_.Of(OUTPUTCARD_BKG_SCALER);
  ASSERT_EQ(zeros.size(), 2u);
  EXPECT_EQ(zeros[0].bytes, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(ddr_.Table(1).bkg_num, 0);
  EXPECT_EQ(bkgs_->SearchBKG(id)->BKG_UsedCnt(255), 0);
  bus_.Reset();
  EXPECT_EQ(screen_->CloseImage(), 0);  // nothing shown: nothing sent
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(bkgs_->RemoveBKG(id), 1);
}

TEST_F(ScreenBkg, ARefusedBackgroundLeavesTheShownOneAlone) {
  const int shown = AddBackground(64, 32, "Halle \xC3\xA4.png");
  const int other = AddBackground(64, 32, "b.png");
  ASSERT_EQ(screen_->AddImage(static_cast<uint16_t>(shown), 1, 0), 1);
  BUSL_BKGManage* b = bkgs_->SearchBKG(other);
  const std::string otherFile = b->FileName();
  const int screenW = screen_->width, screenH = screen_->height;
  struct Case {
    const char* name;
    std::function<int()> refuse;  // sets the refusal up, answers the id to ask for
    std::function<void()> undo;
  } cases[] = {
      {"unknown id", [] { return 999; }, [] {}},
      // A background kept at start without a readable size.
      {"size unknown", [&] { b->width = 0; return other; }, [&] { b->width = 64; }},
      // Larger than a card's background window even after scaling to the screen.
      {"too large for a card",
       [&] {
         b->width = 16384;
         b->height = 8192;
         screen_->width = 16384;
         screen_->height = 8192;
         return other;
       },
       [&] {
         b->width = 64;
         b->height = 32;
         screen_->width = screenW;
         screen_->height = screenH;
       }},
      {"picture cannot be scaled",
       [&] {
         fs::rename(otherFile, otherFile + ".away");
         return other;
       },
       [&] { fs::rename(otherFile + ".away", otherFile); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = c.refuse();
    bus_.Reset();
    port_.Reset();
    EXPECT_EQ(screen_->AddImage(static_cast<uint16_t>(id), 1, 0), 0);
    c.undo();
    // Still shown, on the cards and in the file; nothing was sent to any card.
    EXPECT_EQ(screen_->BKG.bkg_en, 1);
    EXPECT_EQ(screen_->BKG.bkg_id, shown);
    EXPECT_EQ(Stored("enable"), 1);
    EXPECT_EQ(Stored("bkgId"), shown);
    EXPECT_TRUE(bus_.requests.empty());
    EXPECT_TRUE(port_.log.empty());
    EXPECT_EQ(ddr_.Table(1).bkg_num, 1);
    EXPECT_EQ(bkgs_->SearchBKG(shown)->BKG_UsedCnt(255), 1);
    EXPECT_EQ(b->BKG_UsedCnt(255), 0);
  }
  // The other one, no longer refused, replaces it.
  ASSERT_EQ(screen_->AddImage(static_cast<uint16_t>(other), 1, 0), 1);
  EXPECT_EQ(Stored("bkgId"), other);
  EXPECT_EQ(ddr_.Table(1).bkg_num, 1);
  EXPECT_EQ(bkgs_->SearchBKG(shown)->BKG_UsedCnt(255), 0);
  EXPECT_EQ(b->BKG_UsedCnt(255), 1);
  // Hiding through AddImage closes it and stores enable 0.
  EXPECT_EQ(screen_->AddImage(static_cast<uint16_t>(other), 0, 0), 1);
  EXPECT_EQ(Stored("enable"), 0);
  EXPECT_EQ(b->BKG_UsedCnt(255), 0);
}

TEST_F(ScreenBkg, NoRoomOnACardIsAFailureWithNothingKept) {
  const int id = AddBackground(64, 32, "a.png");
  uint32_t addr = 0;
  for (uint16_t b = 0; b < 4; ++b) ASSERT_EQ(ddr_.ApplyBKGDDR(9, 22, b, 16, 4, 4, &addr), 0);
  EXPECT_EQ(screen_->AddImage(static_cast<uint16_t>(id), 1, 0), 0);
  EXPECT_EQ(screen_->BKG.bkg_en, 0);
  EXPECT_EQ(Stored("enable"), 0);
  EXPECT_EQ(bkgs_->SearchBKG(id)->BKG_UsedCnt(255), 0);
  EXPECT_TRUE(port_.Of("write", OUTPUTCARD_BKG_SCALER).empty());
  EXPECT_EQ(ddr_.Table(1).bkg_num, 4);
  EXPECT_EQ(bkgs_->RemoveBKG(id), 1);
}

TEST_F(ScreenBkg, SwitchedOffOnTheOutputsItCanStillBeClosedAndDeleted) {
  const int id = AddBackground(64, 32, "a.png");
  ASSERT_EQ(screen_->AddImage(static_cast<uint16_t>(id), 1, 0), 1);
  EXPECT_EQ(screen_->diable_image_bkg_output_only(), 1);
  EXPECT_EQ(screen_->BKG.bkg_en, 0);
  EXPECT_EQ(Stored("enable"), 0);
  EXPECT_EQ(ddr_.Table(1).bkg_num, 1);  // memory kept for a quick re-show
  ASSERT_EQ(screen_->CloseImage(), 1);
  EXPECT_EQ(ddr_.Table(1).bkg_num, 0);
  EXPECT_EQ(bkgs_->RemoveBKG(id), 1);
}

// A restart: a second record of the same screen folder, started on fresh card memory.
struct Restarted {
  std::unique_ptr<BUSL_ScreenManage> screen;
  std::unique_ptr<BUSL_BKGDDRManage> ddr;
  std::unique_ptr<BUSL_BKGSplitEnv> env;
};

TEST_F(ScreenBkg, StoredBackgroundIsShownAgainAtStart) {
  const int id = AddBackground(64, 32, "a.png");
  ASSERT_EQ(screen_->AddImage(static_cast<uint16_t>(id), 1, 0), 1);
  // cardFull: the card's region table is taken before the screen starts.
  for (const bool cardFull : {false, true}) {
    SCOPED_TRACE(cardFull ? "card full" : "card has room");
    Restarted r;
    r.ddr = std::make_unique<BUSL_BKGDDRManage>(&port_);
    uint32_t addr = 0;
    for (uint16_t b = 100; cardFull && b < 104; ++b)
      ASSERT_EQ(r.ddr->ApplyBKGDDR(9, 22, b, 16, 4, 4, &addr), 0);
    r.env = std::make_unique<BUSL_BKGSplitEnv>(BUSL_BKGSplitEnv{&chassis_, &port_, r.ddr.get()});
    r.screen = BUSL_CreateScreenManageStruct();
    r.screen->chassis = {&bus_, &slots_};
    r.screen->peers = screen_->peers;
    r.screen->pauses = {0, 0};
    r.screen->bkgEnv = r.env.get();
    port_.Reset();
    r.screen->Init(screen_->path, screen_->screenId);

    EXPECT_EQ(r.screen->BKG.bkg_en, 1);
    EXPECT_EQ(r.screen->BKG.bkg_id, id);
    // No room yet is no reason to forget it: the file still records it as shown.
    EXPECT_EQ(Stored("enable"), 1);
    EXPECT_EQ(Stored("bkgId"), id);
    EXPECT_EQ(r.ddr->Table(1).bkg_num, 4 * cardFull + !cardFull);
    EXPECT_EQ(port_.Of("dmadata").size(), cardFull ? 0u : 1u);
    ASSERT_EQ(r.screen->CloseImage(), 1);
  }
}

}  // namespace
