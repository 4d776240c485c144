// Screen output side: screen ids on the cards, the free-run reference, genlock enables and
// frequency, the pixel-clock check, the PGM blender announcement and screens sharing a card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenGeometry.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/FakeChassis.h"

using fake::Bytes;
using fake::InstallDir;

using fake::Json;

namespace {

// Puts screens on fake outputs and checks the writes that set screen ids, free-run references,
// genlock enables and the blender announcement. FakeOutputPort answers a screen's questions from
// maps a test fills and logs what the screen writes; other traffic, such as OUTPUTCARD_SCREENFTB,
// goes through bus_. The fixture's Screen helper creates a screen, hands it the port and empties
// the logs. A slot has four channels that several screens may share, so an update must keep the
// other screens' ids and mask bits. Two tests run two screens on one card in parallel to check
// this.
class FakeOutputPort : public BUSL_ScreenOutputPort {
 public:
  struct Write {
    int func, slot, flag;
    std::vector<uint8_t> bytes;
  };
  uint8_t GenlockEn() override { return en; }
  uint8_t GenlockType() override { return type; }
  uint16_t GenlockFreq() override { return freq; }
  bool OutputValid(int o) override { return valid.count(o) != 0; }
  bool OutputTiming(int o, int* h, int* v) override {
    // An output without an entry has no timing, and h and v are then left untouched.
    auto it = timing.find(o);
    if (it == timing.end()) return false;
    *h = it->second.first;
    *v = it->second.second;
    return true;
  }
  uint16_t ModelId(uint8_t) override { return 0x7B30; }
  e_protocol_type_t ProtocolType(uint8_t) override { return PROTOCOL_TYPE_VER2; }
  void SlotResolution(uint8_t slot, int* w, int* h) override {
    // Slots without an entry report 3840x2160, so two slots count as equal until a test gives one
    // of them another size.
    auto it = resolution.find(slot);
    *w = it == resolution.end() ? 3840 : it->second.first;
    *h = it == resolution.end() ? 2160 : it->second.second;
  }
  uint8_t IntfScreenId(uint8_t slot, uint8_t ch) override {
    std::lock_guard<std::mutex> g(mu);
    // Ids are keyed by slot * 4 + channel, so slot 22, channel 2 is key 90. A missing key reads as
    // 255, the value for a channel that belongs to no screen.
    auto it = ids.find(slot * 4 + ch);
    return it == ids.end() ? 255 : it->second;
  }
  void SetIntfScreenId(uint8_t slot, uint8_t ch, uint8_t id) override {
    std::lock_guard<std::mutex> g(mu);
    ids[slot * 4 + ch] = id;
  }
  uint8_t GenlockMask(uint8_t slot) override {
    // Every read of a slot's mask belongs under that slot's lock, where no other screen can be
    // writing it; a read that meets a write happened outside.
    if (maskWriting) ++readsDuringMaskWrite;
    // This mutex protects the map itself. It is released before the caller changes the mask, so it
    // cannot stand in for the slot lock around a read, change and write.
    std::lock_guard<std::mutex> g(mu);
    return masks[slot];
  }
  void SetGenlockMask(uint8_t slot, uint8_t m) override {
    // A window in which another screen's change would be lost without the slot lock.
    maskWriting = true;
    // A sleep keeps the window open long enough for a stray read to fall into it; a yield is
    // enough for the tests that look for lost bits.
    if (slowMaskWrites)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    else
      std::this_thread::yield();
    {
      // Held for the store alone. If it covered the whole window, a reader would queue behind it
      // and hide the overlap being looked for.
      std::lock_guard<std::mutex> g(mu);
      masks[slot] = m;
    }
    maskWriting = false;
  }
  int WriteOutputCard(pro_subcard_t* pro) override {
    std::lock_guard<std::mutex> g(mu);
    const auto& i = pro->subcard_info;
    // The payload is copied, since pdata points into the caller's request and the log is read
    // later.
    writes.push_back({pro->func_code, i.slot_id, i.Flag, std::vector<uint8_t>(i.pdata, i.pdata + i.data_len)});
    return 0;
  }
  void WriteBackBoardByte(uint32_t reg, uint8_t v) override { regs.push_back({static_cast<int>(reg), v}); }
  int AllotSubcardSlotID() override { return ++allots, 0; }
  int FpgaGlobalUpdate() override { return ++latches, 0; }

  // Returns copies in the order written, so callers can use front, back and indexes as a time
  // line.
  std::vector<Write> Of(int func) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Write> out;
    for (const auto& w : writes)
      if (w.func == func) out.push_back(w);
    return out;
  }

  std::mutex mu;
  uint8_t en = 0, type = 0;
  uint16_t freq = 0;
  std::set<int> valid;
  std::map<int, std::pair<int, int>> timing, resolution;
  std::map<int, uint8_t> ids;
  std::map<int, uint8_t> masks;
  std::vector<Write> writes;
  std::vector<std::pair<int, int>> regs;
  int allots = 0, latches = 0;
  bool slowMaskWrites = false;
  std::atomic<bool> maskWriting{false};
  std::atomic<int> readsDuringMaskWrite{0};
};

// Builds the interface JSON for (output, model) pairs laid side by side: entry k gets interfaceId
// k and x = k * 1920, so two entries lie at x 0 and 1920.
std::string Interfaces(std::vector<std::pair<int, int>> outputsAndModels) {
  std::string s = R"({"screenInterfaces":[)";
  int k = 0;
  for (auto [o, model] : outputsAndModels) {
    s += (k ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(k) + R"(,"outputId":)" +
         std::to_string(o) + R"(,"modelId":)" + std::to_string(model) + R"(,"x":)" +
         std::to_string(k * 1920) + R"(,"y":0,"width":1920,"height":1080})";
    ++k;
  }
  return s + "]}";
}

// Holds the root object that gpVexlarBox points to. The root owns the screen list; list_ is a
// plain pointer into it and is valid until TearDown.
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto list = fake::MakeScreenList(bus_, slots_);
    // The pointer is taken before the move below empties the unique_ptr.
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
  }
  void TearDown() override {
    // The tree is destroyed first and the global cleared afterwards, so it is not yet null while
    // the destructors run.
    root_.reset();
    gpVexlarBox = nullptr;
  }
  BUSL_ScreenManage* Screen(int id, std::vector<std::pair<int, int>> outputs) {
    for (auto [o, model] : outputs) {
      port_.valid.insert(o);
      // Four outputs per card on every second slot: output 4 gives slot 22, output 12 slot 26 and
      // output 60 slot 50.
      slots_.OutputCard(o / 4 * 2 + 20, static_cast<uint16_t>(model), PROTOCOL_TYPE_VER1);
    }
    auto s = Json(R"({"screenId":)" + std::to_string(id) + "}");
    auto m = Json(R"({"mosaic":{"row":1,"column":)" + std::to_string(outputs.size()) + "}}");
    auto i = Json(Interfaces(outputs));
    int got = -1;
    BUSL_ScreenManage* screen = list_->CreateScreen(s.get(), m.get(), i.get(), &got);
    EXPECT_NE(screen, nullptr);
    // The port is handed over after creation, so creation itself does not write to it. Clearing
    // the log also drops what an earlier screen of the same test wrote, so later counts start at
    // zero.
    if (screen) screen->outputPort = &port_;
    port_.writes.clear();
    bus_.Reset();
    return screen;
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  FakeOutputPort port_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_ScreenListManage* list_ = nullptr;
};

TEST_F(Geometry, ScreenIdsReachTheCardWithTheOtherChannelsKept) {
  // Channel 2 of the card belongs to screen 7 before the new screen takes channels 0 and 1.
  port_.ids[22 * 4 + 2] = 7;
  BUSL_ScreenManage* s = Screen(3, {{4, 0x7B30}, {5, 0x7B30}});
  EXPECT_EQ(s->UpdateOutputIntfScreenId(1), 0);
  auto w = port_.Of(SUBCARD_SLOT_INTF_SCREENID);
  // Both outputs are on slot 22, so one write carries the ids of its four channels. Setting gives
  // 3, 3, 7, 255; clearing returns the screen's own two to 255 and keeps the 7.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].slot, 22);
  EXPECT_EQ(w[0].flag, Mode_MCU);
  EXPECT_EQ(w[0].bytes, Bytes({3, 3, 7, 255}));
  EXPECT_EQ(s->UpdateOutputIntfScreenId(0), 0);
  EXPECT_EQ(port_.Of(SUBCARD_SLOT_INTF_SCREENID).back().bytes, Bytes({255, 255, 7, 255}));
}

TEST_F(Geometry, FreeRunningOutputsFollowTheFirstValidOutput) {
  BUSL_ScreenManage* s = Screen(0, {{60, 0x7B30}, {12, 0x7B30}, {20, 0x7B30}});
  port_.valid.erase(60);
  EXPECT_EQ(s->UpdateScreenOutputFreeRun(), 0);
  // Output 60 is no longer valid, so output 12 becomes the reference. Output o uses register 32 +
  // o, giving 44 and 52, and both receive 33 + 12 = 45. One latch covers the two writes.
  EXPECT_EQ(port_.regs, (std::vector<std::pair<int, int>>{{44, 45}, {52, 45}}));
  EXPECT_EQ(port_.latches, 1);
  port_.regs.clear();
  port_.freq = 6000;  // genlock decides: nothing written
  EXPECT_EQ(s->UpdateScreenOutputFreeRun(), 0);
  EXPECT_TRUE(port_.regs.empty());
  port_.freq = 0;
  // With no valid output there is no reference to follow, and the call reports 1.
  port_.valid.clear();
  EXPECT_EQ(s->UpdateScreenOutputFreeRun(), 1);
}

TEST_F(Geometry, PixelClockCheckAgainstTheGenlockRate) {
  BUSL_ScreenManage* s = Screen(0, {{4, 0x7B30}});
  struct Case {
    int hTotal, vActive, model;
    bool ok;
  } cases[] = {
      {2200, 1080, 0x7B30, true},   // 142,560,000
      {4400, 2160, 0x7B30, false},  // 570,240,000
      {3000, 1080, 0x7B30, false},  // 194,400,000 above the plain limit
      {3000, 1080, 0x7B48, true},   // ... within the faster cards' limit
  };
  for (const auto& c : cases) {
    port_.timing[4] = {c.hTotal, c.vActive};
    // The limit follows the model in the interface record; the port keeps reporting 0x7B30
    // throughout.
    s->InterfaceListManage->At(0)->model_id = c.model;
    EXPECT_EQ(s->GenlockPixelCheck(6000), c.ok ? 1 : 0) << c.hTotal << "x" << c.vActive;
  }
  EXPECT_EQ(s->GenlockPixelCheck(0), 1);
}

TEST_F(Geometry, GenlockEnablesKeepOtherScreensBitsAndResetOnlyOwnChannels) {
  port_.masks[22] = 0x08;  // channel 3: another screen
  BUSL_ScreenManage* s = Screen(3, {{4, 0x7B30}, {5, 0x7B30}});
  EXPECT_EQ(s->UpdateScreenOutputGenLockEn(1), 0);
  auto en = port_.Of(OUTPUTCARD_GENLOCK);
  ASSERT_EQ(en.size(), 1u);
  // Channels 0 and 1 add 0x03 to the 0x08 already there, giving 0x0B. The reset below carries 0x03
  // alone, so the channel of the other screen is not disturbed.
  EXPECT_EQ(en[0].bytes, Bytes({0x0B}));
  EXPECT_EQ(en[0].flag, Mode_FPGA);
  auto rst = port_.Of(OUTPUTCARD_INTFACE_RST);
  ASSERT_EQ(rst.size(), 1u);
  EXPECT_EQ(rst[0].bytes, Bytes({0x03}));
  EXPECT_TRUE(port_.Of(SCREEN_GENLOCK_DYNAMIC).empty());
  EXPECT_TRUE(port_.Of(SCREEN_GENLOCKINFO).empty());  // no genlock frequency

  port_.writes.clear();
  port_.freq = 6000;
  port_.en = 1;
  EXPECT_EQ(s->UpdateScreenOutputGenLockEn(0), 0);
  auto info = port_.Of(SCREEN_GENLOCKINFO);
  ASSERT_EQ(info.size(), 2u);  // once per valid interface
  // 3 is the screen id, 1 and 0 match the port's enable and type, and the last two bytes are the
  // frequency, low byte first.
  EXPECT_EQ(info[0].bytes, Bytes({3, 1, 0, 0, 0}));  // disabling sends frequency 0
  EXPECT_EQ(port_.Of(OUTPUTCARD_GENLOCK)[0].bytes, Bytes({0x08}));
  EXPECT_TRUE(port_.Of(OUTPUTCARD_INTFACE_RST).empty());
  // Values other than 0 and 1 are refused, and here 1 reports the refusal.
  EXPECT_EQ(s->UpdateScreenOutputGenLockEn(2), 1);

  port_.writes.clear();
  // Here 1 means success. 0x1770 is 6000, in the place where disabling sent zeros.
  EXPECT_EQ(s->SendGenlockFreqToOutput(6000), 1);
  EXPECT_EQ(port_.Of(SCREEN_GENLOCKINFO)[0].bytes, Bytes({3, 1, 0, 0x70, 0x17}));
}

TEST_F(Geometry, AScreenOverTwoModelsOrResolutionsIsMixed) {
  // Output 5 is on slot 22 and output 8 on slot 24, with different models.
  BUSL_ScreenManage* s = Screen(2, {{5, 0x7B30}, {8, 0x7B46}});
  EXPECT_EQ(s->UpdateScreenOutputGenLockEn(1), 0);
  auto first = port_.Of(SCREEN_GENLOCK_DYNAMIC_IS_FRIST);
  // The four writes go to the slot of the first output and count from 1 to 4, while
  // SCREEN_GENLOCK_DYNAMIC goes once to each of the two slots.
  ASSERT_EQ(first.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(first[k].slot, 22);
    EXPECT_EQ(first[k].bytes, Bytes({1 + k}));
  }
  auto dyn = port_.Of(SCREEN_GENLOCK_DYNAMIC);
  ASSERT_EQ(dyn.size(), 2u);
  EXPECT_EQ(dyn[0].bytes, Bytes({2, 1}));
  EXPECT_EQ(dyn[1].slot, 24);

  // Same models on slots of different resolutions: mixed as well; with genlock: never.
  BUSL_ScreenManage* t = Screen(4, {{12, 0x7B30}, {16, 0x7B30}});
  // Output 16 is on slot 28, while output 12 on slot 26 keeps the default 3840x2160, so the sizes
  // differ although the models match.
  port_.resolution[28] = {1920, 1080};
  EXPECT_EQ(t->UpdateScreenOutputGenLockEn(1), 0);
  EXPECT_EQ(port_.Of(SCREEN_GENLOCK_DYNAMIC).size(), 2u);
  port_.writes.clear();
  port_.freq = 5000;
  EXPECT_EQ(t->UpdateScreenOutputGenLockEn(1), 0);
  EXPECT_TRUE(port_.Of(SCREEN_GENLOCK_DYNAMIC).empty());
}

TEST_F(Geometry, BlenderAnnouncementRetriesWhileTheCardLostItsSlotId) {
  BUSL_ScreenManage* s = Screen(0, {{4, 0x7B30}});
  bus_.acks[{22, OUTPUTCARD_PROTOCOL2_BASICINFO}] = kAckSlotIdLost;
  EXPECT_EQ(s->Func_InformBlendingOutCh(), kAckSlotIdLost);
  // Three attempts with two allotments: slot ids are handed out between attempts, not after the
  // last. The announcement goes through bus_ and the allotment through the port.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_PROTOCOL2_BASICINFO).size(), 3u);
  EXPECT_EQ(port_.allots, 2);
  bus_.Reset();
  bus_.acks.clear();
  s->PlayPGMIndex = true;
  EXPECT_EQ(s->Func_InformBlendingOutCh(), 0);
  auto w = bus_.Of(OUTPUTCARD_PROTOCOL2_BASICINFO);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].bytes, Bytes({1}));
}

TEST_F(Geometry, ReinitialisingOutputsLightsThemAndReappliesGenlock) {
  BUSL_ScreenManage* s = Screen(0, {{4, 0x7B30}, {5, 0x7B30}});
  // The genlock frequency is 0 here, so the outputs run free and the reference registers are
  // written as well.
  s->func_InitOutput();
  auto ftb = bus_.Of(OUTPUTCARD_SCREENFTB);
  ASSERT_EQ(ftb.size(), 4u);  // twice to both outputs
  for (const auto& r : ftb) EXPECT_EQ(r.bytes, Bytes({0}));
  EXPECT_EQ(bus_.Of(OUTPUTCARD_PROTOCOL2_BASICINFO).size(), 2u);
  // Both outputs share slot 22, so one mask write serves them, while the announcement above goes
  // out per output.
  EXPECT_EQ(port_.Of(OUTPUTCARD_GENLOCK).size(), 1u);  // free run: enables re-sent
  EXPECT_FALSE(port_.regs.empty());
  EXPECT_GE(port_.latches, 1);
}

TEST_F(Geometry, ScreensSharingACardNeverLoseEachOthersBits) {
  BUSL_ScreenManage* a = Screen(1, {{4, 0x7B30}});
  BUSL_ScreenManage* b = Screen(2, {{5, 0x7B30}});
  for (int round = 0; round < 200; ++round) {
    // Screen 1 owns bit 0x01 and screen 2 bit 0x02 of the same mask. If both read 0 before either
    // wrote, the later write would leave 0x01 or 0x02 instead of 0x03. The mask is checked after
    // the joins, when no thread is writing.
    std::thread ta([a] { a->UpdateScreenOutputGenLockEn(1); });
    std::thread tb([b] { b->UpdateScreenOutputGenLockEn(1); });
    ta.join();
    tb.join();
    ASSERT_EQ(port_.masks[22], 0x03) << round;
    std::thread ua([a] { a->UpdateScreenOutputGenLockEn(0); });
    std::thread ub([b] { b->UpdateScreenOutputGenLockEn(0); });
    ua.join();
    ub.join();
    // Disabling runs the same race the other way: a lost change would leave one bit set. The card
    // write belongs under the same lock as the mask change, or an older mask could reach the card
    // last.
    ASSERT_EQ(port_.masks[22], 0x00) << round;
  }
  // The last card write carries the final mask.
  EXPECT_EQ(port_.Of(OUTPUTCARD_GENLOCK).back().bytes, Bytes({0x00}));
}

TEST_F(Geometry, ASlotsGenlockMaskIsReadOnlyUnderItsLock) {
  // Two screens on one card: the enable log line must not read the mask while the other
  // screen writes it.
  BUSL_ScreenManage* a = Screen(1, {{4, 0x7B30}});
  BUSL_ScreenManage* b = Screen(2, {{5, 0x7B30}});
  port_.slowMaskWrites = true;
  // Stops at the first overlap, since one is enough to fail. Enabling again in later rounds leaves
  // the mask at 0x03 but still reads and writes it.
  for (int round = 0; round < 200 && port_.readsDuringMaskWrite == 0; ++round) {
    std::thread ta([a] { a->UpdateScreenOutputGenLockEn(1); });
    std::thread tb([b] { b->UpdateScreenOutputGenLockEn(1); });
    ta.join();
    tb.join();
  }
  EXPECT_EQ(port_.readsDuringMaskWrite, 0);
  EXPECT_EQ(port_.masks[22], 0x03);
}

TEST_F(Geometry, AnOutputModeChangeMovesTheScreenToItsNewOutputs) {
  port_.masks[22] = 0x08;  // channel 3 of slot 22 follows genlock for another screen
  port_.ids[22 * 4 + 3] = 9;
  BUSL_ScreenManage* s = Screen(3, {{4, 0x7B30}, {5, 0x7B30}});
  // Puts ids and enables on slot 22 first, so that the mode change has something to take back
  // there.
  s->UpdateOutputIntfScreenId(1);
  s->UpdateScreenOutputGenLockEn(1);
  port_.writes.clear();
  port_.regs.clear();
  port_.valid.insert(9);
  // Output 9 is slot 24, channel 1. Screen registers the outputs it creates a screen with, so this
  // later one is made valid and given a card by hand, before the change needs it.
  slots_.OutputCard(24, 0x7B30, PROTOCOL_TYPE_VER1);

  auto mosaic = Json(R"({"mosaic":{"row":1,"column":1}})");
  auto intfs = Json(Interfaces({{9, 0x7B30}}));
  s->UpdateScreenOutMode(mosaic.get(), intfs.get());

  // The old outputs let go of the screen first, the other screen's channel untouched ...
  auto ids = port_.Of(SUBCARD_SLOT_INTF_SCREENID);
  // Exactly one write per card: slot 22 gives up channels 0 and 1 and keeps id 9 on channel 3,
  // then slot 24 gets id 3 on channel 1.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].slot, 22);
  EXPECT_EQ(ids[0].bytes, Bytes({255, 255, 255, 9}));
  EXPECT_EQ(ids[1].slot, 24);
  EXPECT_EQ(ids[1].bytes, Bytes({255, 3, 255, 255}));
  // On slot 22 the mask falls from 0x0B to 0x08; on slot 24 channel 1 gives 0x02.
  auto en = port_.Of(OUTPUTCARD_GENLOCK);
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].slot, 22);
  EXPECT_EQ(en[0].bytes, Bytes({0x08}));
  EXPECT_EQ(en[1].slot, 24);
  EXPECT_EQ(en[1].bytes, Bytes({0x02}));
  // ... then the new one runs free on its own reference and the effect block ends in the cut
  // position on its new output.
  EXPECT_EQ(port_.regs, (std::vector<std::pair<int, int>>{{41, 42}}));
  // Several effect blocks may go out during the change, so the last one is checked, the state the
  // card is left in.
  auto effect = bus_.Of(OUTPUTCARD_EEFECTSWITCH);
  ASSERT_FALSE(effect.empty());
  EXPECT_EQ(effect.back().slot, 24);
  EXPECT_EQ(effect.back().channel, 1);
  EXPECT_EQ(effect.back().bytes[0], 1);   // effect_mode
  EXPECT_EQ(effect.back().bytes[1], 0);   // scene 0 on air
  EXPECT_EQ(effect.back().bytes[15], 1);  // effect_en
  EXPECT_EQ(s->row * s->column, 1);
  ASSERT_EQ(s->InterfaceListManage->Count(), 1);
  EXPECT_EQ(s->InterfaceListManage->At(0)->outputId, 9);
  // The change has to reach the disk too: interface 0 now names output 9, and the file of the
  // dropped second interface is gone.
  MIO_JSONPtr file(MIO_JSON_FromFile((s->path + "Interface/OutInterface0.json").c_str()));
  ASSERT_TRUE(file);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "outputId"), 9);
  EXPECT_FALSE(std::filesystem::exists(s->path + "Interface/OutInterface1.json"));
}

TEST_F(Geometry, AddedOutputsAreReinitialisedAndADeletedScreenLeavesTheCards) {
  BUSL_ScreenManage* s = Screen(3, {{4, 0x7B30}});
  auto add = Json(R"({"outputId":4})");
  // AddOutput is called with the screen's write lock already held by the caller, and the caller
  // releases it.
  s->PermitWrite();
  EXPECT_EQ(s->AddOutput(add.get()), 1);
  s->PermitRelease();
  // Output 4 already belongs to the screen, and the counts fit one output: two SCREENFTB writes
  // and one announcement.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_SCREENFTB).size(), 2u);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_PROTOCOL2_BASICINFO).size(), 1u);

  s->UpdateOutputIntfScreenId(1);
  port_.writes.clear();
  bus_.Reset();
  // Deletes the screen object, so s is not used after this line. The cards are cleaned up first:
  // one fade to black, the channel's id back to 255 and its genlock bit cleared.
  EXPECT_EQ(list_->DeleteScreen(3), 1);
  auto ftb = bus_.Of(OUTPUTCARD_SCREENFTB);
  ASSERT_EQ(ftb.size(), 1u);
  EXPECT_EQ(ftb[0].bytes, Bytes({FT_BLACK}));
  auto ids = port_.Of(SUBCARD_SLOT_INTF_SCREENID);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].bytes, Bytes({255, 255, 255, 255}));
  EXPECT_EQ(port_.Of(OUTPUTCARD_GENLOCK).back().bytes, Bytes({0x00}));
  EXPECT_GE(bus_.latches, 1);
}

}  // namespace
