// Back-board MCU link over the back-board manager's UART operations.
#include <gtest/gtest.h>

#include <cstring>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_BackMcuManage.h"
#include "support/FakeBoardLinks.h"

namespace {

// Checks how calls on the MCU object become UART transfers, with a real back-board manager in
// between and a fake UART at the bottom. The MCU object finds the manager through its backBoard
// callable, the manager sends through aux_uart, and the fake records the transfers and replies
// with what the test's answer function returns. Setting updating to 1 closes the manager's
// firmware gate.
class BackMcu : public ::testing::Test {
 protected:
  void SetUp() override {
    bb = BUS_BackBoardManageCreate();
    auto u = std::make_unique<FakeUart>();
    // The raw pointer is taken before the move because the manager owns the fake from then on, so
    // it is valid only while bb lives.
    uart = u.get();
    bb->aux_uart = std::move(u);
    bb->hooks.isFirmwareUpdating = [this] { return updating; };
    mcu = BUSL_CreatBackMcuStruct();
    mcu->backBoard = [this] { return bb.get(); };
  }
  std::unique_ptr<BUSL_BackBoardManage> bb;
  FakeUart* uart = nullptr;
  int updating = 0;
  std::unique_ptr<BUSL_BackMcuManage> mcu;
};

}  // namespace

TEST_F(BackMcu, SlotPowerIsOneVariant0WriteToTheMcu) {
  uint8_t on = 1;
  EXPECT_EQ(mcu->power_ctl(5, 1, &on), 0);
  auto t = uart->Transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].write);
  EXPECT_EQ(t[0].variant, 0);
  EXPECT_EQ(t[0].uartChannel, 4);
  EXPECT_EQ(t[0].slot, 203);
  EXPECT_EQ(t[0].model, 0x7B88);
  EXPECT_EQ(t[0].flag, 1);
  EXPECT_EQ(t[0].addr, 0x2105u);  // card channel 5
  EXPECT_EQ(t[0].data, Bytes{1});
  EXPECT_EQ(t[0].timeoutMs, 1000);
}

TEST_F(BackMcu, ReadsAreTriedTwiceButNotWhenBlocked) {
  int calls = 0;
  uart->answer = [&](const FakeUart::Transfer&, uint8_t* out) {
    // The first try fails with -2 and the second fills eight bytes, so hpd[7] shows that the
    // retried answer reached the caller's buffer.
    if (++calls == 1) return -2;
    memset(out, 0xAB, 8);
    return 0;
  };
  uint8_t hpd[8] = {};
  EXPECT_EQ(mcu->read_hpd(hpd), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(hpd[7], 0xAB);

  uart->answer = [&](const FakeUart::Transfer&, uint8_t*) { return -2; };
  calls = 0;
  uart->Clear();
  EXPECT_EQ(mcu->read_base_info(), -2);
  EXPECT_EQ(uart->Transfers().size(), 2u);

  uart->Clear();
  updating = 1;
  // 36 is the manager's result for a gated read; it comes back unchanged and is not retried.
  EXPECT_EQ(mcu->read_hpd(hpd), 36);
  EXPECT_TRUE(uart->Transfers().empty());
}

TEST_F(BackMcu, WriteWithoutReplyIsSentTwiceAndReportsTheFailure) {
  uart->answer = [](const FakeUart::Transfer&, uint8_t*) { return -2; };
  uint8_t start = 1;
  EXPECT_EQ(mcu->self_check_start(1, &start), -2);
  auto t = uart->Transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].addr, 0x17000000u);
}

TEST_F(BackMcu, WithoutBackBoardEverythingFails) {
  mcu->backBoard = nullptr;
  uint8_t b[8];
  EXPECT_EQ(mcu->read_hpd(b), -1);
  EXPECT_EQ(mcu->power_ctl(1, 1, b), -1);
  // The address lookup is a free function and works without a back board: 6 has no address and
  // gives -1.
  EXPECT_EQ(get_protol_addr(6, 0), -1);
  EXPECT_EQ(get_protol_addr(BACK_MCU_POWER_ADDR, 5), 0x2105);
  EXPECT_EQ(get_protol_addr(BACK_MCU_VERSION_ADDR, 2), 0x18400200);
}

TEST_F(BackMcu, VersionsTakeTheFileRemarks) {
  uart->answer = [](const FakeUart::Transfer& t, uint8_t* out) {
    memset(out, 0, t.len);
    if (t.addr == 0x18201000) {
      out[4] = 9; out[5] = 9; out[6] = 9; out[7] = 9;
      memcpy(out + 8, "remark", 6);
    } else if (t.addr == 0x18300000) {
      out[4] = 2; out[5] = 0; out[6] = 1; out[7] = 7;
      memcpy(out + 8, "file remark", 11);
    } else if (t.addr == 0x18400000) {
      EXPECT_EQ(t.len, 360);
      memcpy(out, "mcu_app_2.1", 11);
      memcpy(out + 64, "boot_0.3", 8);
    }
    return 0;
  };
  EXPECT_EQ(mcu->read_version(), 0);
  EXPECT_EQ(std::string(mcu->SubCardVersion[0].version, 7), "2.0.1.7");
  EXPECT_STREQ(mcu->SubCardVersion[0].brief, "file remark");
  EXPECT_STREQ(mcu->SubCardVersion[1].internalver, "mcu_app_2.1");

  uart->answer = [](const FakeUart::Transfer&, uint8_t*) { return -2; };
  EXPECT_EQ(mcu->read_version(), -2);
}
