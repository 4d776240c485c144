// Sender flash mirror: saving a card's codes, writing them back to a replacement card, a card of
// another model, wrong-sized stored files, the background pass with a failing code, and card
// tables that claim more than they can hold, and a deletion that comes during an online check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <set>
#include <vector>

#include "BUSL/sender/BUSL_SenderFlash.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;

namespace {

class FlashCard : public BUSL_SenderFlashPort {
 public:
  bool IsSender(uint8_t) override { return true; }
  uint16_t ModelId(uint8_t) override { return model; }
  int ReadTable(uint8_t, int which, uint8_t out[kFlashTableSize]) override {
    PackFlashTable(tables[which], out);
    if (rawCount >= 0) {
      out[0] = static_cast<uint8_t>(rawCount);
      out[1] = static_cast<uint8_t>(rawCount >> 8);
    }
    return 0;
  }
  int ReadFlash(uint8_t, uint32_t addr, uint8_t* buf, uint32_t len) override {
    ++reads[addr & ~0xFFFu];
    if (failing.count(addr & ~0xFFFu)) return 5;
    for (uint32_t i = 0; i < len; ++i) buf[i] = flash[addr + i];
    return 0;
  }
  int WriteFlash(uint8_t, uint32_t addr, const uint8_t* buf, uint32_t len) override {
    writes.push_back(addr);
    for (uint32_t i = 0; i < len; ++i) flash[addr + i] = buf[i];
    return 0;
  }
  int EndCheck(uint8_t) override { return ++ends, 0; }

  uint16_t model = 0x7B46;
  std::vector<TwoAndOneDataInfo_t> tables[2];
  std::map<uint32_t, uint8_t> flash;
  std::map<uint32_t, int> reads;
  std::set<uint32_t> failing;
  std::vector<uint32_t> writes;
  int rawCount = -1;
  int ends = 0;
};

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = MIO_SenderFlashDataCreate(&card_, "./SenderData/");
    store_->tablePauseMs = 0;
    card_.tables[0] = {{0x0105, 0x1000, 600, 0x11}, {0x0200, 0x2000, 4, 0x22}};
    for (uint32_t i = 0; i < 600; ++i) card_.flash[0x1000 + i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 4; ++i) card_.flash[0x2000 + i] = 0xA0 + i;
  }
  std::string File(const char* name) { return store_->SlotDir(22) + name; }

  fake::InstallDir dir_;
  FlashCard card_;
  std::unique_ptr<SenderFlashDataManage> store_;
};

}  // namespace

TEST_F(FlashTest, AReplacementCardGetsTheStoredCodesAndTheMarker) {
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  EXPECT_EQ(fs::file_size(File("0105")), 600u);
  EXPECT_EQ(fs::file_size(File("0200")), 4u);
  EXPECT_EQ(card_.ends, 1);
  // A new card of the same model with an empty table.
  card_.tables[0].clear();
  card_.flash.clear();
  card_.writes.clear();
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  EXPECT_EQ(card_.flash[0x1000 + 599], static_cast<uint8_t>(599));
  EXPECT_EQ(card_.flash[0x2003], 0xA3);
  EXPECT_EQ(card_.writes.back(), 0u);  // the fresh-card marker last
  EXPECT_EQ(card_.flash[0], 0x39);
  EXPECT_EQ(card_.flash[3], 0x5A);
}

TEST_F(FlashTest, AnotherModelStartsAfreshAndWrongSizedFilesAreNotSent) {
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  fake::InstallDir::Write(File("0200"), "xyz");  // 3 bytes, not 4
  card_.tables[0].clear();
  card_.writes.clear();
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  EXPECT_FALSE(fs::exists(File("0200")));
  for (uint32_t a : card_.writes) EXPECT_FALSE(a >= 0x2000 && a < 0x3000);
  // Another model: the stored tables go, the card's own is saved.
  card_.model = 0x7B48;
  card_.tables[0] = {{0x0300, 0x4000, 2, 1}};
  card_.flash[0x4000] = 1;
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  std::vector<uint8_t> info;
  std::ifstream f(File("info"), std::ios::binary);
  info.assign(std::istreambuf_iterator<char>(f), {});
  ASSERT_EQ(info.size(), 512u);
  EXPECT_EQ(ParseFlashTable(info.data(), 1 << 20).size(), 1u);
}

TEST_F(FlashTest, BackgroundPassSavesEachDifferingCodeOnce) {
  ASSERT_EQ(store_->SenderFlashDataInit(22), 0);
  card_.tables[0][0].check_sum = 0x99;
  card_.tables[0][1].check_sum = 0x98;
  card_.tables[0].push_back({0x0600, 0x8000, 8, 3});
  card_.failing.insert(0x1000);  // code 0105 cannot be read
  card_.reads.clear();
  EXPECT_EQ(store_->UpdateSlot(22), 0);
  EXPECT_EQ(card_.reads[0x1000], 1);
  EXPECT_EQ(card_.reads[0x2000], 1);
  EXPECT_EQ(card_.reads[0x8000], 1);
  std::ifstream f(File("info"), std::ios::binary);
  std::vector<uint8_t> info(std::istreambuf_iterator<char>(f), {});
  const auto stored = ParseFlashTable(info.data(), 1 << 20);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].check_sum, 0x11);  // the failed code keeps what was stored
  EXPECT_EQ(stored[1].check_sum, 0x98);
  EXPECT_EQ(stored[2].code, 0x0600);
}

TEST_F(FlashTest, CardTablesAreBounded) {
  std::vector<TwoAndOneDataInfo_t> many;
  for (int i = 0; i < 42; ++i) many.push_back({static_cast<uint16_t>(i), 0x200u * i, 4, 0});
  uint8_t t[kFlashTableSize];
  PackFlashTable(many, t);
  t[0] = 200;  // a count the 512 bytes cannot hold
  EXPECT_EQ(ParseFlashTable(t, 1 << 20).size(), 42u);
  PackFlashTable({{1, 0x1000, 4, 0}, {2, 0x1001, 4, 0}, {3, 0x2000, 1u << 30, 0}}, t);
  const auto parsed = ParseFlashTable(t, 1 << 20);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].code, 1);
}

TEST_F(FlashTest, SoftwareArea) {
  uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(store_->ReadSoftwareData(22, 0x100, 4, buf), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(4, 0));
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(store_->WriteSoftwareData(22, 0x100, 3, data), 0);
  EXPECT_EQ(fs::file_size(File("software")), kSoftwareAreaSize);
  EXPECT_EQ(store_->ReadSoftwareData(22, 0x100, 4, buf), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
  EXPECT_EQ(store_->WriteSoftwareData(22, kSoftwareAreaSize - 2, 3, data), -1);
  EXPECT_EQ(store_->ReadSoftwareData(61, 0, 1, buf), -1);
  EXPECT_EQ(fs::file_size(File("software")), kSoftwareAreaSize);
}

// The online check runs on the slot poll thread while protocol threads may delete or restore
// the same slot: a deletion that comes while a check is saving waits for it, instead of
// letting the check write its files into the deleted folder afterwards.
TEST_F(FlashTest, ADeletionWaitsForTheCheckOfItsSlot) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  struct GatedCard : FlashCard {
    std::function<void()> gate;
    int ReadFlash(uint8_t slot, uint32_t addr, uint8_t* buf, uint32_t len) override {
      if (gate) gate();
      return FlashCard::ReadFlash(slot, addr, buf, len);
    }
  } card;
  card.tables[0] = card_.tables[0];
  card.flash = card_.flash;
  card.gate = [&] {
    std::unique_lock<std::mutex> lk(m);
    inside = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  auto store = MIO_SenderFlashDataCreate(&card, "./SenderData/");
  std::thread check([&] { store->SenderFlashDataInit(22); });
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return inside; });
  }
  std::thread del([&] { store->DeleteData(22); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  check.join();
  del.join();
  EXPECT_FALSE(fs::exists(store->SlotDir(22)));
}
