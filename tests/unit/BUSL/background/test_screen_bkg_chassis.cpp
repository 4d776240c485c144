// A background shown on a screen and closed again through the daemon's own managers (background
// list with the real image tools, screen, background split and card memory, the back-board
// manager on its real channels) against the emulated chassis: the picture reaches the card by
// DMA, into the first region of its memory, and the background scaler is switched on and off.
// A chassis that does not start, or that logged a violation, fails the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "BUSL/background/BUSL_BKGDDRManage.h"
#include "BUSL/background/BUSL_BKGListManage.h"
#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/BkgFixture.h"
#include "support/EmulatedChassis.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_IODevice_dummy.h"

namespace {

namespace fs = std::filesystem;
using chassis_test::Json;

constexpr char kCards[] = R"({"cards": [{"slot": 22, "model_id": "0x7B40", "protocol": 1}]})";
constexpr uint16_t kModel = 0x7B40;

MIO_JSONPtr Parse(const std::string& text) { return MIO_JSONPtr(MIO_JSON_Parse(text.c_str())); }

bool HasFunc(const cJSON* e, const char* name) {
  const cJSON* funcs = cJSON_GetObjectItemCaseSensitive(e, "funcs");
  const cJSON* f = nullptr;
  cJSON_ArrayForEach(f, funcs) if (cJSON_IsString(f) && std::string(f->valuestring) == name) return true;
  return false;
}

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

class BkgOnChassis : public bkgtest::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    chassis_ = std::make_unique<chassis_test::EmulatedChassis>(Dir() + "/board", kCards);
    ASSERT_TRUE(chassis_->Ready()) << chassis_->StartFailure();
    gbitDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->gbit());
    spiDev_ = MIO_IODevice_dummy::createInstance("127.0.0.1", chassis_->spi());
    ASSERT_TRUE(gbitDev_ && spiDev_);
    gbit_ = std::make_unique<MIO_AuxFPGAClassPrivate>("gbit", gbitDev_.get(), nullptr);
    spi_ = std::make_unique<MIO_AuxFPGAClassPrivate>("spi", spiDev_.get(), nullptr);

    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto dm = BUSL_CreateDeviceManageStruct();
    BUSL_SlotManage& slot = dm->SlotData[22];
    slot.SubCard_BaseInfo.model_id = kModel;
    slot.e_protocol_type = PROTOCOL_TYPE_VER1;
    slot.card_type = EN_OUT;
    fs::create_directories("./data/Device");
    slot.SlotData = DAT_DataClassCreateWithFile("./node/deviceSlot.json", "./data/Device/deviceSlot22.json");
    ASSERT_TRUE(slot.SlotData);
    slot.SlotData->SetInt("modelId", kModel);
    for (auto& s : dm->SlotData)
      for (auto& id : s.intf_screen_id) id = 255;
    auto bb = BUS_BackBoardManageCreate();
    bb->hooks = {};
    bb->hooks.subcardModelId = [](uint8_t s) { return s == 22 ? kModel : static_cast<uint16_t>(0x7501); };
    bb->auxFPGA_A = spi_.get();
    bb->auxFPGA_B = gbit_.get();
    bb->aux_uart = MIO_AuxUartCreate();
    bb->aux_uart->Init();
    // The presence map: the card in slot 22 answers the back board's queries.
    for (int i = 0; i < 12; ++i) bb->QueryStep();
    ASSERT_TRUE(GetHPDStatus() & (1ull << 22));
    dm->BackBoardData = std::move(bb);
    root_->DeviceManage = std::move(dm);

    auto outputs = BUSL_CreateOutputManageStruct();
    outputs->chassis = BUSL_ChassisCardAccess();
    outputs->pauses = {0, 0};
    outputs->Init("./data/Output/");
    outputs->SetOutputIsCreate(4, 1);
    root_->OutputManage = std::move(outputs);
    auto bkgs = BUSL_CreateBKGListManageStruct();
    bkgs->Init("./data/BKGList/");
    bkgs_ = bkgs.get();
    root_->BKGListManage = std::move(bkgs);
    auto list = BUSL_CreateScreenListManageStruct();
    list->chassis = BUSL_ChassisCardAccess();
    list->peers = BUSL_RootScreenPeers(*root_);
    list->pauses = {0, 0};
    list->Init("./data/ScreenList/");
    screens_ = list.get();
    root_->ScreenListManage = std::move(list);
    root_->OutputManage->screens = screens_;

    // A 320 x 180 screen on output 4 (slot 22, channel 0).
    auto s = Parse(R"({"screenId":0})");
    auto m = Parse(R"({"mosaic":{"row":1,"column":1}})");
    auto i = Parse(R"({"screenInterfaces":[{"interfaceId":0,"outputId":4,"x":0,"y":0,"width":320,"height":180}]})");
    int id = -1;
    screen_ = screens_->CreateScreen(s.get(), m.get(), i.get(), &id);
    ASSERT_NE(screen_, nullptr);
  }
  void TearDown() override {
    if (root_) {
      root_->ScreenListManage.reset();
      root_.reset();
    }
    gpVexlarBox = nullptr;
    if (chassis_) ExpectNoViolations();
    gbit_.reset();
    spi_.reset();
    gbitDev_.reset();
    spiDev_.reset();
    chassis_.reset();
    set_hpd(0);
    CommGroupManageInit();
    MIO_SetGroupSlotsProvider(nullptr);
    InstallFixture::TearDown();
  }
  void ExpectNoViolations() {
    const std::string problems = chassis_->Problems();
    if (!problems.empty()) ADD_FAILURE() << "the emulated chassis logged:\n" << problems;
  }
  // The card writes of one function since the last mark, in order.
  std::vector<Json> Writes(const char* func) {
    std::vector<Json> out;
    for (auto& e : chassis_->EventsOf("card_req"))
      if (chassis_test::Str(e.get(), "op") == "write" && HasFunc(e.get(), func)) out.push_back(std::move(e));
    return out;
  }

  std::unique_ptr<chassis_test::EmulatedChassis> chassis_;
  std::unique_ptr<MIO_IODevice_dummy> gbitDev_, spiDev_;
  std::unique_ptr<MIO_AuxFPGAClassPrivate> gbit_, spi_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* screens_ = nullptr;
  BUSL_BKGListManage* bkgs_ = nullptr;
  BUSL_ScreenManage* screen_ = nullptr;
};

}  // namespace

TEST_F(BkgOnChassis, APictureReachesTheCardsMemoryAndLeavesItAgain) {
  MakeRedOverBlue(Upload("hall.png"), 640, 360);
  auto req = Parse(R"({"bkgId":-1,"data":{"image":{"fileName":")" + Upload("hall.png") + "\"}}}");
  int id = -1;
  ASSERT_NE(bkgs_->AddBKG(req.get(), &id), nullptr);

  screen_->PermitWrite();
  const int shown = screen_->AddImage(static_cast<uint16_t>(id), 1, 0);
  screen_->PermitRelease();
  ASSERT_EQ(shown, 1);

  // The picture, scaled to the screen, went to slot 22 in 1024-byte pieces after its DMA set-up.
  auto cfg = Writes("OUTPUTCARD_DMACFG");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(chassis_test::Num(cfg[0].get(), "slot"), 22);
  // _image_dma_info_t: width, height, data width, address (u32 each), enable, bank.
  const auto dma = Hex(chassis_test::Str(cfg[0].get(), "data"));
  ASSERT_EQ(dma.size(), 18u);
  auto u32 = [&](size_t at) { return dma[at] | dma[at + 1] << 8 | dma[at + 2] << 16 | uint32_t(dma[at + 3]) << 24; };
  EXPECT_EQ(u32(0), 320u);
  EXPECT_EQ(u32(4), 180u);
  EXPECT_EQ(u32(12), kBKGDDRBase);  // the first region of the card
  EXPECT_EQ(dma[16], 1);
  std::vector<uint8_t> picture;
  for (auto& w : Writes("OUTPUTCARD_DMADATA")) {
    EXPECT_EQ(chassis_test::Num(w.get(), "slot"), 22);
    auto piece = Hex(chassis_test::Str(w.get(), "data"));
    EXPECT_LE(piece.size(), 1024u);
    picture.insert(picture.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(picture.size(), 320u * 180u * 4u);
  EXPECT_GT(picture[2], 0xC0);                  // top left red (BGRA)
  EXPECT_GT(picture[picture.size() - 4], 0xC0);  // bottom right blue
  // It sits in the card's first region; the background scaler of channel 0 reads it.
  BUSL_BKGDDRManage& ddr = BUSL_ChassisBKGDDR();
  EXPECT_EQ(ddr.Table(1).bkg_num, 1);
  auto scaler = Writes("OUTPUTCARD_BKG_SCALER");
  ASSERT_FALSE(scaler.empty());
  EXPECT_EQ(chassis_test::Num(scaler.back().get(), "slot"), 22);
  EXPECT_NE(Hex(chassis_test::Str(scaler.back().get(), "data")), std::vector<uint8_t>(64, 0));
  ExpectNoViolations();

  screen_->PermitWrite();
  EXPECT_EQ(screen_->CloseImage(), 1);
  screen_->PermitRelease();
  scaler = Writes("OUTPUTCARD_BKG_SCALER");
  EXPECT_EQ(Hex(chassis_test::Str(scaler.back().get(), "data")), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(ddr.Table(1).bkg_num, 0);
  EXPECT_EQ(bkgs_->RemoveBKG(id), 1);
  ExpectNoViolations();
}
