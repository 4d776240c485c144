// Background split: scaler blocks per interface, regions on the crossed cards, one DMA to a
// single card or a slot group to several, sending cards, refusals that give memory back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BUSL/background/BUSL_BKGSplit.h"
#include "support/FakeBKGPort.h"
#include "support/FakeLayerChassis.h"

namespace {

using fake::U16;
using fake::U32;

class BkgSplit : public ::testing::Test {
 protected:
  FakeLayerChassis chassis;
  fake::BKGPort port;
  BUSL_BKGDDRManage ddr{&port};
  BUSL_BKGSplitEnv env{&chassis, &port, &ddr};
  BUSL_BKGScreenView screen;
  BUSL_ImageWindowManage bkg;
  std::vector<uint8_t> pixels;

  // A screen of cols x rows outputs of w x h, output ids from `outputs`.
  void Screen(int cols, int rows, int w, int h, std::vector<int> outputs) {
    screen.screenId = 3;
    screen.width = cols * w;
    screen.height = rows * h;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        BUSL_SplitIntf i;
        i.outputId = outputs[static_cast<size_t>(r * cols + c)];
        i.x = c * w;
        i.y = r * h;
        i.width = w;
        i.height = h;
        screen.interfaces.push_back(i);
        chassis.outputs[i.outputId] = {w, h};
      }
  }
  void Picture(uint16_t id, uint32_t w, uint32_t h) {
    pixels.assign(static_cast<size_t>(w) * h * 4, 0x5A);
    bkg.bkg_id = id;
    bkg.width = w;
    bkg.height = h;
    bkg.image = pixels.data();
    bkg.image_len = static_cast<uint32_t>(pixels.size());
  }
  std::vector<fake::BKGRequest> Blocks() { return port.Of("write", OUTPUTCARD_BKG_SCALER); }
};

TEST_F(BkgSplit, SameSizePictureOnOneOutput) {
  Screen(1, 1, 1920, 1080, {0});
  Picture(7, 1920, 1080);
  ASSERT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitDone);
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  const auto& b = blocks[0].bytes;
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(blocks[0].slot, 20);
  EXPECT_EQ(blocks[0].channel, 0);
  EXPECT_EQ(blocks[0].flag, Mode_FPGA);
  EXPECT_EQ(U32(b, 0), 8192u);   // 13 fractional bits, 1:1
  EXPECT_EQ(U32(b, 4), 8192u);
  EXPECT_EQ(U16(b, 8), 0);       // phases
  EXPECT_EQ(U16(b, 10), 0);
  EXPECT_EQ(U16(b, 12), 1920);   // read = shown
  EXPECT_EQ(U16(b, 14), 1080);
  EXPECT_EQ(U16(b, 16), 1920);
  EXPECT_EQ(U16(b, 18), 1080);
  EXPECT_EQ(U16(b, 20), 0);
  EXPECT_EQ(U16(b, 22), 0);
  EXPECT_EQ(U32(b, 28), 1920u);
  EXPECT_EQ(U32(b, 32), kBKGDDRBase);
  EXPECT_EQ(b[47], 128);
  EXPECT_EQ(b[48], 1);  // enabled
  for (size_t i = 49; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;

  // One card: the picture straight to it, no slot group.
  auto dma = port.Of("dmadata");
  ASSERT_EQ(dma.size(), 1u);
  EXPECT_EQ(dma[0].dma.mem_addr, kBKGDDRBase);
  EXPECT_EQ(dma[0].dma.data_len, 1920u * 1080u * 4u);
  EXPECT_EQ(dma[0].dma.slot_id, 20);
  EXPECT_EQ(dma[0].dma.hp_bank_dma_en, 0);
  EXPECT_TRUE(port.Of("group").empty());
  CardBKGInfo_t t = ddr.Table(0);
  ASSERT_EQ(t.bkg_num, 1);
  EXPECT_EQ(t.bkg_id[0], 7);
  EXPECT_EQ(t.screen_id[0], 3);
  EXPECT_EQ(t.interface[0], 0x01);
  EXPECT_EQ(t.scaler_addr[0][0], kBKGDDRBase);

  // The same background again finds its region and rewrites it in place.
  port.Reset();
  ASSERT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitDone);
  EXPECT_EQ(ddr.Table(0).bkg_num, 1);
  EXPECT_EQ(port.Of("dmadata")[0].dma.mem_addr, kBKGDDRBase);
}

TEST_F(BkgSplit, FourOutputsOnTwoCardsGoThroughOneSlotGroup) {
  Screen(2, 2, 1920, 1080, {0, 1, 4, 5});
  Picture(300, 1920, 1080);  // half size: stretched 2:1
  ASSERT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitDone);
  auto cfg = port.Of("dmacfg");
  ASSERT_EQ(cfg.size(), 2u);
  EXPECT_EQ(cfg[0].dma.slot_id, 20);
  EXPECT_EQ(cfg[1].dma.slot_id, 22);
  auto group = port.Of("group");
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0].slots, (std::vector<int>{20, 22}));
  ASSERT_EQ(port.Of("dmagroup").size(), 1u);
  EXPECT_EQ(port.Of("ungroup").size(), 1u);
  EXPECT_TRUE(port.Of("dmadata").empty());

  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 4u);
  const uint32_t hr = (1919u << 13) / 3839u, vr = (1079u << 13) / 2159u;
  // The output at x 1920, y 1080 (output 5: slot 22, channel 1).
  const auto& last = blocks[3];
  EXPECT_EQ(last.slot, 22);
  EXPECT_EQ(last.channel, 1);
  EXPECT_EQ(U32(last.bytes, 0), hr);
  EXPECT_EQ(U32(last.bytes, 4), vr);
  EXPECT_EQ(U16(last.bytes, 8), (hr * 1920u) % 65536u);
  EXPECT_EQ(U16(last.bytes, 10), (vr * 1080u) % 65536u);
  const uint16_t inH = static_cast<uint16_t>(1920.0 * hr / 8192.0);
  const uint16_t inV = static_cast<uint16_t>(1080.0 * vr / 8192.0);
  EXPECT_EQ(U16(last.bytes, 20), inH);
  EXPECT_EQ(U16(last.bytes, 22), inV);
  EXPECT_EQ(U32(last.bytes, 32), kBKGDDRBase + 960u * inV + (inH >> 4) * 8u);
  // Region ids above a byte stay whole on the cards' tables.
  EXPECT_EQ(ddr.Table(1).bkg_id[0], 300);
}

TEST_F(BkgSplit, SendingCardsUseSixteenBitsAndTheirOwnTail) {
  chassis.models[20] = kModelSenderInOutputSlot;
  port.models[20] = kModelSenderInOutputSlot;
  Screen(2, 1, 960, 540, {0, 1});
  Picture(1, 960, 540);
  ASSERT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitDone);
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  const auto& b = blocks[1].bytes;
  const uint32_t hr = (959u << 16) / 1919u;
  EXPECT_EQ(U32(b, 0), hr);
  const uint16_t inV = U16(b, 22);
  EXPECT_EQ(U32(b, 32), kBKGDDRBase + 480u * inV);  // no horizontal term
  EXPECT_EQ(U32(b, 48), 960u);  // n_scaler_up_rd_hpos
  EXPECT_EQ(b[63], 1);          // n_bkg_en
  auto dma = port.Of("dmadata");
  ASSERT_EQ(dma.size(), 1u);
  EXPECT_EQ(dma[0].dma.hp_bank_dma_en, 1);
  EXPECT_EQ(dma[0].dma.mem_addr, kBKGDDRBase);
}

TEST_F(BkgSplit, HotPlugBlocksGoOutDisabled) {
  Screen(1, 1, 64, 32, {8});
  Picture(2, 64, 32);
  ASSERT_EQ(CalcBKGPara(&screen, &bkg, 1, env), kBKGSplitDone);
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].slot, 24);
  EXPECT_EQ(blocks[0].bytes[48], 0);
  EXPECT_EQ(blocks[0].bytes[47], 128);
}

TEST_F(BkgSplit, AFifthBackgroundOnOneCardGivesBackOnlyThisCallsRegions) {
  Picture(9, 128, 32);
  // Card 0 already holds this background for this screen; card 1 is full.
  uint32_t addr = 0;
  ASSERT_EQ(ddr.ApplyBKGDDR(3, 20, 9, bkg.image_len, 128, 32, &addr), 0);
  for (uint16_t b = 0; b < 4; ++b) ASSERT_EQ(ddr.ApplyBKGDDR(1, 22, b, 64, 4, 4, &addr), 0);
  Screen(2, 1, 64, 32, {0, 4});
  EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitFailed);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_TRUE(port.Of("dmadata").empty());
  EXPECT_TRUE(port.Of("dmacfg").empty());
  EXPECT_EQ(ddr.Table(0).bkg_num, 1);  // the region found, not made, stays
  EXPECT_EQ(ddr.Table(1).bkg_num, 4);  // the other screen's regions untouched

  // A region this call made is given back when a later card refuses.
  BUSL_BKGDDRManage fresh(&port);
  BUSL_BKGSplitEnv env2{&chassis, &port, &fresh};
  for (uint16_t b = 0; b < 4; ++b) ASSERT_EQ(fresh.ApplyBKGDDR(1, 22, b, 64, 4, 4, &addr), 0);
  EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, env2), kBKGSplitFailed);
  EXPECT_EQ(fresh.Table(0).bkg_num, 0);
  EXPECT_EQ(fresh.Table(1).bkg_num, 4);
}

TEST_F(BkgSplit, FailedCopiesAreReportedAndNothingIsShown) {
  struct Case {
    const char* name;
    std::vector<int> outputs;
    bool noCode, groupFails;
    int cfgFail;
  } cases[] = {
      {"no group code", {0, 4}, true, false, 0},
      {"group refused", {0, 4}, false, true, 0},
      {"config refused", {0, 4}, false, false, 3},
  };
  for (const auto& c : cases) {
    fake::BKGPort p;
    p.noGroupCode = c.noCode;
    p.groupFails = c.groupFails;
    p.dmaCfgFail = c.cfgFail;
    BUSL_BKGDDRManage d(&p);
    FakeLayerChassis ch;
    BUSL_BKGSplitEnv e{&ch, &p, &d};
    screen = {};
    for (int i = 0; i < 2; ++i) {
      BUSL_SplitIntf intf;
      intf.outputId = c.outputs[static_cast<size_t>(i)];
      intf.x = i * 64;
      intf.width = 64;
      intf.height = 32;
      screen.interfaces.push_back(intf);
      ch.outputs[intf.outputId] = {64, 32};
    }
    screen.width = 128;
    screen.height = 32;
    Picture(4, 128, 32);
    EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, e), kBKGSplitFailed) << c.name;
    EXPECT_TRUE(p.Of("write", OUTPUTCARD_BKG_SCALER).empty()) << c.name;
    EXPECT_EQ(d.Table(0).bkg_num, 0) << c.name;
    EXPECT_EQ(d.Table(1).bkg_num, 0) << c.name;
  }
}

TEST_F(BkgSplit, DegenerateScreensAndInterfaceLists) {
  Screen(1, 1, 1, 1080, {0});
  Picture(1, 16, 16);
  EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitFailed);  // no ratio
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(CalcBKGPara(nullptr, &bkg, 0, env), kBKGSplitNoScreen);

  // No valid output: nothing to do, and nothing is sent.
  screen = {};
  screen.width = 100;
  screen.height = 100;
  BUSL_SplitIntf unset;
  unset.width = 100;
  unset.height = 100;
  screen.interfaces.push_back(unset);
  EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitDone);
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(get_screen_bkg_precision_bit(&screen, port), 13);
  EXPECT_EQ(get_screen_bkg_precision_bit(nullptr, port), 255);

  // More than 80 valid outputs: the list is invalid.
  screen = {};
  screen.width = 81 * 10;
  screen.height = 10;
  for (int i = 0; i < 81; ++i) {
    BUSL_SplitIntf intf;
    intf.outputId = i % 80;
    intf.x = i * 10;
    intf.width = 10;
    intf.height = 10;
    chassis.outputs[i % 80] = {10, 10};
    screen.interfaces.push_back(intf);
  }
  EXPECT_EQ(CalcBKGPara(&screen, &bkg, 0, env), kBKGSplitBadInterfaces);
}

// Two screens sharing cards: each shows its background and closes it again, over and over.
// A card's table must not move a screen's region while that screen's picture is being copied
// or its scalers are being pointed at it; the fake checks every transfer (at its start and its
// end, as a real transfer takes time) and every block against the tables as they stand then.
thread_local int tShowing = -1;                    // the screen this thread works for
thread_local std::map<int, uint32_t> tConfigured;  // slot -> address of its last DMA set-up

TEST(BkgSplitShared, ARegionStaysPutFromReservationToCopyWhileAnotherScreenCloses) {
  constexpr int kRounds = 300;
  struct Case {
    const char* name;
    std::vector<int> outputs[2];  // of screens 1 and 2
  } cases[] = {
      {"one card, one transfer each", {{0}, {1}}},
      // Screen 2 meets the cards in the other order; a group transfer each.
      {"two cards crossed in opposite orders", {{0, 4}, {5, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayerChassis chassis;
    fake::BKGPort port;
    BUSL_BKGDDRManage ddr{&port};
    BUSL_BKGSplitEnv env{&chassis, &port, &ddr};

    std::mutex faultsMu;
    std::vector<std::string> faults;
    auto fault = [&](const std::string& what) {
      std::lock_guard<std::mutex> g(faultsMu);
      if (faults.size() < 5) faults.push_back("screen " + std::to_string(tShowing) + ": " + what);
    };
    // The region the table of slot's card holds now for this thread's screen, as [start, end).
    auto region = [&](int slot, uint32_t* start, uint32_t* end) {
      CardBKGInfo_t t = ddr.Table((slot - 20) / 2);
      for (int r = 0; r < t.bkg_num; ++r)
        if (t.screen_id[r] == tShowing) {
          *start = t.bkg_addr[r];
          *end = t.bkg_addr[r] + static_cast<uint32_t>(BKGDDRNeed(t.bkg_width[r], t.bkg_height[r]));
          return true;
        }
      return false;
    };
    auto copiedWhereReserved = [&](int slot, uint32_t addr, const char* when) {
      uint32_t start = 0, end = 0;
      if (!region(slot, &start, &end) || addr != start)
        fault("copy to slot " + std::to_string(slot) + " at " + std::to_string(addr) + " " + when +
              " outside its region");
    };
    port.onRequest = [&](const fake::BKGRequest& r) {
      if (r.op == "dmacfg") {
        tConfigured[r.dma.slot_id] = r.dma.mem_addr;
      } else if (r.op == "dmadata" || r.op == "dmagroup") {
        for (const char* when : {"starts", "ends"}) {
          if (r.op == "dmadata")
            copiedWhereReserved(r.dma.slot_id, r.dma.mem_addr, when);
          else
            for (const auto& [slot, addr] : tConfigured) copiedWhereReserved(slot, addr, when);
          if (std::string(when) == "starts") std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        tConfigured.clear();
      } else if (r.op == "write" && r.func == OUTPUTCARD_BKG_SCALER) {
        uint32_t start = 0, end = 0;
        const uint32_t base = fake::U32(r.bytes, 32);
        if (!region(r.slot, &start, &end) || base < start || base >= end)
          fault("scaler of slot " + std::to_string(r.slot) + " reads " + std::to_string(base) +
                " outside its region");
      }
    };

    auto show = [&](int screenId) {
      tShowing = screenId;
      const std::vector<int>& outputs = c.outputs[screenId - 1];
      BUSL_BKGScreenView screen;
      screen.screenId = screenId;
      screen.width = 64 * static_cast<int>(outputs.size());
      screen.height = 32;
      for (size_t i = 0; i < outputs.size(); ++i) {
        BUSL_SplitIntf intf;
        intf.outputId = outputs[i];
        intf.x = 64 * static_cast<int>(i);
        intf.width = 64;
        intf.height = 32;
        screen.interfaces.push_back(intf);
      }
      std::vector<uint8_t> pixels(static_cast<size_t>(screen.width) * 32 * 4,
                                  static_cast<uint8_t>(screenId));
      BUSL_ImageWindowManage bkg;
      bkg.bkg_id = static_cast<uint16_t>(300 + screenId);
      bkg.width = static_cast<uint32_t>(screen.width);
      bkg.height = 32;
      bkg.image = pixels.data();
      bkg.image_len = static_cast<uint32_t>(pixels.size());
      for (int round = 0; round < kRounds; ++round) {
        if (CalcBKGPara(&screen, &bkg, 0, env) != kBKGSplitDone) fault("split failed");
        // Closing: the region goes and the later ones (the other screen's) move down.
        for (int o : outputs)
          if (ddr.DeleteBKGDDR(static_cast<uint8_t>(screenId), static_cast<uint8_t>(o / 4 * 2 + 20),
                               bkg.bkg_id) != 0)
            fault("its region on output " + std::to_string(o) + "'s card was lost");
      }
    };
    for (const auto& outputs : c.outputs)
      for (int o : outputs) chassis.outputs[o] = {64, 32};
    std::thread a(show, 1), b(show, 2);
    a.join();
    b.join();
    for (const auto& f : faults) ADD_FAILURE() << f;
    for (int card : {0, 1}) EXPECT_EQ(ddr.Table(card).bkg_num, 0) << card;
    EXPECT_EQ(port.Of("dmadata").size() + port.Of("dmagroup").size(), 2u * kRounds);
  }
}

}  // namespace
