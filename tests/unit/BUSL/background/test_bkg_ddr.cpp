// Background memory on the output cards: reservation, reuse, refusal, compaction with the
// card's memory mover, aborts, and sending cards without a table.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "BUSL/background/BUSL_BKGDDRManage.h"
#include "support/FakeBKGPort.h"

namespace {

using fake::U32;

constexpr uint8_t kSlot = 24;  // card 2
constexpr uint32_t kNeed1080p = 1036800;

class BkgDDR : public ::testing::Test {
 protected:
  fake::BKGPort port;
  BUSL_BKGDDRManage ddr{&port};
  uint32_t Apply(uint8_t screen, uint16_t bkg, int w, int h, int expect = 0) {
    uint32_t addr = 0;
    EXPECT_EQ(ddr.ApplyBKGDDR(screen, kSlot, bkg, static_cast<uint32_t>(w * h * 4), w, h, &addr),
              expect);
    return addr;
  }
};

TEST_F(BkgDDR, RegionsArePackedFromTheWindowBase) {
  EXPECT_EQ(BKGDDRNeed(1920, 1080), kNeed1080p);
  EXPECT_EQ(BKGDDRNeed(1000, 10), 1008u * 10u / 2u);  // 1000 counts as 1008
  EXPECT_EQ(Apply(0, 1, 1920, 1080), kBKGDDRBase);
  EXPECT_EQ(Apply(1, 2, 1000, 10), kBKGDDRBase + kNeed1080p);
  EXPECT_EQ(Apply(1, 3, 16, 16), kBKGDDRBase + kNeed1080p + 5040);
  // The same background, screen and length: the region it has.
  bool created = true;
  uint32_t addr = 0;
  EXPECT_EQ(ddr.ApplyBKGDDR(1, kSlot, 2, 1000 * 10 * 4, 1000, 10, &addr, &created), 0);
  EXPECT_EQ(addr, kBKGDDRBase + kNeed1080p);
  EXPECT_FALSE(created);
  EXPECT_EQ(ddr.Table(2).bkg_num, 3);
  EXPECT_TRUE(port.log.empty());  // reservations talk to no card
}

TEST_F(BkgDDR, AFifthRegionOrAFullWindowIsRefused) {
  for (uint16_t b = 0; b < 4; ++b) Apply(0, b, 64, 64);
  Apply(0, 4, 64, 64, 1);
  EXPECT_EQ(ddr.Table(2).bkg_num, 4);

  BUSL_BKGDDRManage other(&port);
  uint32_t addr = 0;
  // 8192 x 8192 fills the window exactly: its end would reach 0x8000000.
  EXPECT_EQ(other.ApplyBKGDDR(0, kSlot, 9, 0, 8192, 8192, &addr), 1);
  EXPECT_EQ(other.ApplyBKGDDR(0, kSlot, 9, 0, 8192, 8191, &addr), 0);
  // 4096 units are left: a picture needing exactly that would end on the window's end.
  EXPECT_EQ(other.ApplyBKGDDR(0, kSlot, 10, 0, 64, 128, &addr), 1);
  EXPECT_EQ(other.ApplyBKGDDR(0, kSlot, 10, 0, 64, 127, &addr), 0);
  // Slots that are no output card slots have no table.
  EXPECT_EQ(other.ApplyBKGDDR(0, 21, 1, 0, 16, 16, &addr), 1);
  EXPECT_EQ(other.ApplyBKGDDR(0, 60, 1, 0, 16, 16, &addr), 1);
}

TEST_F(BkgDDR, WideIdsStayApart) {
  Apply(0, 44, 16, 16);
  Apply(0, 300, 16, 16);
  EXPECT_EQ(ddr.DeleteBKGDDR(0, kSlot, 300), 0);
  CardBKGInfo_t t = ddr.Table(2);
  ASSERT_EQ(t.bkg_num, 1);
  EXPECT_EQ(t.bkg_id[0], 44);
}

TEST_F(BkgDDR, DeletingTheFirstOfThreeMovesTheOthersDown) {
  const uint32_t a0 = Apply(0, 1, 1920, 1080);
  const uint32_t a1 = Apply(1, 2, 640, 480);
  const uint32_t a2 = Apply(2, 3, 32, 8);
  ASSERT_EQ(ddr.UpdateBKGScalerAddr(1, kSlot, 2, a1, a1 + 100, 1), 0);
  ASSERT_EQ(ddr.UpdateBKGScalerAddr(2, kSlot, 3, a2, a2 + 7, 0), 0);
  ASSERT_EQ(ddr.UpdateBKGScalerAddr(2, kSlot, 3, a2, a2 + 9, 3), 0);
  EXPECT_EQ(ddr.UpdateBKGScalerAddr(2, kSlot, 3, a2, 0, 4), 1);
  EXPECT_EQ(ddr.UpdateBKGScalerAddr(2, kSlot, 3, a1, 0, 0), 1);  // wrong address

  ASSERT_EQ(ddr.DeleteBKGDDR(0, kSlot, 1), 0);
  CardBKGInfo_t t = ddr.Table(2);
  ASSERT_EQ(t.bkg_num, 2);
  EXPECT_EQ(t.bkg_id[0], 2);
  EXPECT_EQ(t.bkg_addr[0], a0);
  EXPECT_EQ(t.bkg_id[1], 3);
  EXPECT_EQ(t.bkg_addr[1], a0 + BKGDDRNeed(640, 480));
  EXPECT_EQ(t.bkg_id[2], kBKGIdFree);
  EXPECT_EQ(t.screen_id[2], kBKGScreenFree);
  EXPECT_EQ(t.bkg_size[2], 0u);
  // Scalers follow their picture by the same displacement.
  EXPECT_EQ(t.interface[0], 0x02);
  EXPECT_EQ(t.scaler_addr[0][1], a0 + 100);
  EXPECT_EQ(t.interface[1], 0x09);
  EXPECT_EQ(t.scaler_addr[1][0], t.bkg_addr[1] + 7);
  EXPECT_EQ(t.scaler_addr[1][3], t.bkg_addr[1] + 9);

  // On the card: start, poll, stop per moved region; the scaler addresses on their channels.
  auto moves = port.Of("write", OUTPUTCARD_DDRMOVE);
  ASSERT_EQ(moves.size(), 4u);
  EXPECT_EQ(moves[0].bytes, std::vector<uint8_t>({0x00, 0xD2, 0x0F, 0x06, 0x00, 0x00, 0x00, 0x06,
                                                   0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 1, 1}))
      << "src a1, dst a0, 640 x 480, start";
  EXPECT_EQ(moves[1].bytes, std::vector<uint8_t>(18, 0));
  EXPECT_EQ(U32(moves[2].bytes, 0), a2);
  EXPECT_EQ(U32(moves[2].bytes, 4), t.bkg_addr[1]);
  for (const auto& m : moves) {
    EXPECT_EQ(m.slot, kSlot);
    EXPECT_EQ(m.channel, 0);
    EXPECT_EQ(m.flag, Mode_FPGA);
  }
  auto done = port.Of("read", OUTPUTCARD_DDRMOVEDONE);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].flag, Mode_MCU);
  EXPECT_EQ(done[0].protocol, PROTOCOL_TYPE_VER2);
  auto scalers = port.Of("write", OUTPUTCARD_DDRSCALERMOVE);
  ASSERT_EQ(scalers.size(), 3u);
  EXPECT_EQ(scalers[0].channel, 1);
  EXPECT_EQ(U32(scalers[0].bytes, 0), a0 + 100);
  EXPECT_EQ(scalers[1].channel, 0);
  EXPECT_EQ(scalers[2].channel, 3);
  EXPECT_EQ(U32(scalers[2].bytes, 0), t.bkg_addr[1] + 9);

  // A new reservation starts right after the last region.
  EXPECT_EQ(Apply(5, 6, 16, 16), t.bkg_addr[1] + BKGDDRNeed(32, 8));
}

TEST_F(BkgDDR, DeletingTheLastMovesNothingAndUnknownRegionsAreRefused) {
  Apply(0, 1, 64, 64);
  Apply(0, 2, 64, 64);
  EXPECT_EQ(ddr.DeleteBKGDDR(0, kSlot, 2), 0);
  EXPECT_TRUE(port.Of("write", OUTPUTCARD_DDRMOVE).empty());
  EXPECT_EQ(ddr.Table(2).bkg_num, 1);
  EXPECT_EQ(ddr.DeleteBKGDDR(0, kSlot, 2), 1);
  EXPECT_EQ(ddr.DeleteBKGDDR(1, kSlot, 1), 1);  // another screen's
  EXPECT_EQ(ddr.ApplyBKGDDRAbord(1, kSlot, 1), 1);
}

TEST_F(BkgDDR, AMoveThatNeverFinishesIsGivenUpAndTheTableStillFollows) {
  ddr.moveTimeoutMs = 30;
  port.moveDone = false;
  Apply(0, 1, 64, 64);
  Apply(0, 2, 64, 64);
  EXPECT_EQ(ddr.BKGDDRDataMoveSeq(kSlot, kBKGDDRBase + 2048, kBKGDDRBase, 64, 64), 1);
  port.Reset();
  EXPECT_EQ(ddr.DeleteBKGDDR(0, kSlot, 1), 0);
  EXPECT_EQ(ddr.Table(2).bkg_addr[0], kBKGDDRBase);
  EXPECT_EQ(ddr.Table(2).bkg_id[0], 2);
  EXPECT_GT(port.Of("read", OUTPUTCARD_DDRMOVEDONE).size(), 1u);
  EXPECT_EQ(port.Of("write", OUTPUTCARD_DDRMOVE).back().bytes, std::vector<uint8_t>(18, 0));
}

TEST_F(BkgDDR, AbortKeepsThePackingWhateverRegionItHits) {
  Apply(0, 1, 64, 64);
  Apply(1, 2, 64, 64);
  Apply(2, 3, 64, 64);
  EXPECT_EQ(ddr.ApplyBKGDDRAbord(2, kSlot, 3), 0);  // the last: freed in place
  EXPECT_TRUE(port.Of("write", OUTPUTCARD_DDRMOVE).empty());
  EXPECT_EQ(ddr.ApplyBKGDDRAbord(0, kSlot, 1), 0);  // the first: the others move down
  CardBKGInfo_t t = ddr.Table(2);
  ASSERT_EQ(t.bkg_num, 1);
  EXPECT_EQ(t.bkg_id[0], 2);
  EXPECT_EQ(t.bkg_addr[0], kBKGDDRBase);
  EXPECT_EQ(port.Of("write", OUTPUTCARD_DDRMOVE).size(), 2u);
}

TEST_F(BkgDDR, SendingCardsKeepTheirBackgroundAtTheBase) {
  constexpr uint8_t kSender = 30;
  port.models[kSender] = kModelSenderInOutputSlot;
  uint32_t addr = 0;
  for (uint16_t b = 0; b < 6; ++b) {
    EXPECT_EQ(ddr.ApplyBKGDDR(0, kSender, b, 1024, 16, 16, &addr), 0);
    EXPECT_EQ(addr, kBKGDDRBase);
  }
  EXPECT_EQ(ddr.UpdateBKGScalerAddr(0, kSender, 1, addr, 5, 9), 0);
  EXPECT_EQ(ddr.DeleteBKGDDR(0, kSender, 3), 0);
  EXPECT_EQ(ddr.ApplyBKGDDRAbord(0, kSender, 3), 0);
  EXPECT_EQ(ddr.Table((kSender - 20) / 2).bkg_num, 0);
  EXPECT_TRUE(port.log.empty());
}

TEST_F(BkgDDR, ScreensReservingAtOnceNeverOverlap) {
  std::vector<std::thread> threads;
  for (int s = 0; s < 8; ++s)
    threads.emplace_back([this, s] {
      for (int round = 0; round < 200; ++round) {
        uint32_t addr = 0;
        if (ddr.ApplyBKGDDR(static_cast<uint8_t>(s), kSlot, 1, 4096, 32, 32, &addr) == 0)
          ddr.DeleteBKGDDR(static_cast<uint8_t>(s), kSlot, 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ddr.Table(2).bkg_num, 0);
  for (int s = 0; s < 4; ++s) Apply(static_cast<uint8_t>(s), 1, 32, 32);
  CardBKGInfo_t t = ddr.Table(2);
  std::set<uint32_t> starts(t.bkg_addr, t.bkg_addr + 4);
  EXPECT_EQ(starts.size(), 4u);
  for (int r = 1; r < 4; ++r) EXPECT_EQ(t.bkg_addr[r], t.bkg_addr[r - 1] + BKGDDRNeed(32, 32));
}

}  // namespace
