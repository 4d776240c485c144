// Register commands the daemon answers itself: the information block (controller and sending
// card), serial number and MAC writes, the flash re-read and restore marks, the end of the gamma
// area and the software area (no back board: forwarded frames fail, which those tests ignore);
// the answer of a forward to all sending cards over fake card links.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/sender/BUSL_SenderFlash.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "DAT/DAT_OrvoFrame.h"
#include "DAT/DAT_ProtocolRegister.h"
#include "platform/Platform.h"
#include "support/DeviceManageFixture.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// A card side that only says which slots hold sending cards; the flash itself is not read here.
class SenderSlots final : public BUSL_SenderFlashPort {
 public:
  std::set<uint8_t> senders;
  bool IsSender(uint8_t slot) override { return senders.count(slot) != 0; }
  uint16_t ModelId(uint8_t) override { return 0x7B46; }
  int ReadTable(uint8_t, int, uint8_t*) override { return -1; }
  int ReadFlash(uint8_t, uint32_t, uint8_t*, uint32_t) override { return -1; }
  int WriteFlash(uint8_t, uint32_t, const uint8_t*, uint32_t) override { return -1; }
  int EndCheck(uint8_t) override { return 0; }
};

struct Reply {
  bool sent = false;
  uint8_t ack = 0;
  Bytes data;
};

std::pair<bool, int> Got(const Reply& r) { return {r.sent, r.ack}; }
std::pair<bool, int> Sent(int ack) { return {true, ack}; }

class RegisterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "reg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    BUSL_DeviceToolRunner = [this](const Argv& argv) {
      Argv key = argv;
      key[0] = fs::path(argv[0]).filename().string();
      calls_.push_back(key);
      platform::CommandResult r;
      r.exitStatus = 0;
      if (key == Argv{"sysconfig", "get", "ctrlcard_sn"}) r.output = "1-2-3-4-250-6-7-8\n";
      if (key == Argv{"sysconfig", "get", "ctrlcard_mac_sign"}) r.output = "5c\n";
      return r;
    };
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->SenderManage = BUSL_CreateSenderManageStruct();
    store_ = MIO_SenderFlashDataCreate(&port_, "./SenderData/");
    DAT_SetRegisterFlashStore(store_.get());
  }
  void TearDown() override {
    DAT_SetRegisterFlashStore(nullptr);
    store_.reset();
    gpVexlarBox = nullptr;
    root_.reset();
    BUSL_DeviceToolRunner = nullptr;
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }

  // Sending cards 0, 1, ... in the given slots, with their base information.
  void Senders(std::vector<uint8_t> slots) {
    for (size_t i = 0; i < slots.size(); ++i) {
      SubCard_BaseInfo_t& b = root_->DeviceManage->SlotData[slots[i]].SubCard_BaseInfo;
      b.model_id = 0x7B46;
      b.CompanyID = 0x1234;
      b.Communication_Protocol = 0x0102;
      for (int k = 0; k < 8; ++k) b.Controllor_SN[k] = static_cast<uint8_t>(0xA0 + k);
      b.McuRunMode = 0;
      root_->SenderManage->psender.push_back({static_cast<uint8_t>(i), slots[i]});
      port_.senders.insert(slots[i]);
    }
  }

  // One register frame through the tables: what came back.
  Reply Run(uint8_t code, uint8_t dest, uint32_t reg, const Bytes& data, uint16_t length, uint8_t dev = 0) {
    buf_.assign(orvo::kRecvBufSize, 0xEE);
    const size_t carried = code == 1 ? data.size() : 0;
    uint8_t* f = buf_.data();
    f[0] = 0x55, f[1] = 0xAA, f[2] = 0, f[3] = 7, f[4] = 0x21, f[5] = dest, f[6] = dev, f[7] = 0xFF;
    f[8] = 0xFF, f[9] = 0x00, f[10] = code, f[11] = 0;
    for (int k = 0; k < 4; ++k) f[12 + k] = static_cast<uint8_t>(reg >> (8 * k));
    f[16] = static_cast<uint8_t>(length), f[17] = static_cast<uint8_t>(length >> 8);
    std::copy(data.begin(), data.begin() + static_cast<long>(carried), f + 18);
    const uint16_t sum = CounterChecksum(f + 2, static_cast<int>(16 + carried));
    f[18 + carried] = static_cast<uint8_t>(sum), f[19 + carried] = static_cast<uint8_t>(sum >> 8);
    DAT_ProtocolOrvo rec{};
    rec.Buf = f;
    EXPECT_EQ(Handle3thHead(f, static_cast<int>(20 + carried), &rec.Head3th), 1);
    if (code == 1)
      WriteReqCommandAnalysis3rd(&rec);
    else
      ReadReqCommandAnalysis3rd(&rec);
    Reply r;
    if (rec.AckLen == 0) return r;
    r.sent = true;
    EXPECT_EQ(f[0], 0xAA);
    EXPECT_EQ(f[1], 0x55);
    EXPECT_EQ(f[4], dest);  // answered back to the tool
    EXPECT_EQ(f[5], 0x21);
    const uint16_t n = static_cast<uint16_t>(f[16] | f[17] << 8);
    EXPECT_EQ(rec.AckLen, n + 20u);
    const uint16_t check = CounterChecksum(f + 2, 16 + n);
    EXPECT_EQ(f[18 + n] | f[19 + n] << 8, check);
    r.ack = f[2];
    r.data.assign(f + 18, f + 18 + n);
    return r;
  }
  Reply Write(uint8_t dest, uint32_t reg, const Bytes& data) {
    return Run(1, dest, reg, data, static_cast<uint16_t>(data.size()));
  }
  Reply Read(uint8_t dest, uint32_t reg, uint16_t length) { return Run(0, dest, reg, {}, length); }

  std::set<int> Marked() {
    std::set<int> s;
    for (int i = 0; i < kSenderFlashSlots; ++i)
      if (store_->update_flag[i]) s.insert(i);
    return s;
  }
  void ClearMarks() {
    for (auto& f : store_->update_flag) f = 0;
  }

  fs::path dir_, oldCwd_;
  std::vector<Argv> calls_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  SenderSlots port_;
  std::unique_ptr<SenderFlashDataManage> store_;
  Bytes buf_;
};

TEST_F(RegisterCommands, ControllerBlockWithoutSendingCards) {
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::copy(mac, mac + 6, root_->DeviceManage->ETH_Mac);
  Reply r = Read(0, 0, 4);
  ASSERT_TRUE(r.sent);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.data, (Bytes{0x09, 0x36, 0x1E, 0x75}));

  r = Read(0, 0, 256);
  ASSERT_EQ(r.data.size(), 256u);
  Bytes want(256, 0);
  const Bytes head = {0x09, 0x36, 0x1E, 0x75, 0, 0, 0xA8, 0x00, 0x02, 0};
  std::copy(head.begin(), head.end(), want.begin());
  const Bytes sn = {1, 2, 3, 4, 250, 6, 7, 8};
  std::copy(sn.begin(), sn.end(), want.begin() + 22);
  want[31] = 0x55;
  want[61] = 0x5c;
  std::copy(mac, mac + 6, want.begin() + 62);
  EXPECT_EQ(r.data, want);

  r = Read(0, 0x3D, 7);  // an offset inside the block
  EXPECT_EQ(r.data, (Bytes{0x5c, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));

  EXPECT_FALSE(Read(1, 0, 4).sent);  // the controller answers only as card 0
  r = Read(0, 0xF0, 32);             // past the end of the block
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.ack, 4);
  EXPECT_TRUE(r.data.empty());
}

TEST_F(RegisterCommands, SendingCardBlock) {
  Senders({24, 26});
  root_->DeviceManage->SlotData[26].SubCard_BaseInfo.McuRunMode = 1;
  Reply r = Read(0, 0, 32);
  ASSERT_TRUE(r.sent);
  const Bytes want = {0x34, 0x12, 0x46, 0x7B, 0x02, 0x01, 0xA8, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,
                      0,    0,    0,    0,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                      0x55, 0x55};
  EXPECT_EQ(r.data, want);
  EXPECT_EQ(Read(1, 30, 1).data, Bytes{0});  // that card's MCU is not in its application
  EXPECT_EQ(Read(1, 61, 7).data, Bytes(7, 0));
  EXPECT_FALSE(Read(2, 0, 4).sent);    // no card 2
  EXPECT_FALSE(Read(255, 0, 4).sent);  // nor a block of all cards
}

TEST_F(RegisterCommands, SerialNumberAndMacWrites) {
  Bytes block(30, 0);
  const Bytes sn = {0, 1, 2, 3, 200, 5, 6, 255};
  std::copy(sn.begin(), sn.end(), block.begin() + 22);
  Reply r = Write(0, 0, block);
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.ack, 0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(calls_, (std::vector<Argv>{{"sysconfig", "set", "ctrlcard_sn", "0-1-2-3-200-5-6-255"}}));

  // Writes that stop short of the serial number are answered but store nothing; writes of no
  // data or past the block are refused without an answer.
  calls_.clear();
  r = Write(0, 0, Bytes(8, 0x11));
  EXPECT_EQ(Got(r), Sent(0));
  EXPECT_FALSE(Write(0, 0, {}).sent);
  EXPECT_FALSE(Write(0, 0, Bytes(257, 1)).sent);
  EXPECT_TRUE(calls_.empty());

  r = Write(0, 0x3D, {0xA9, 0x02, 0xAB, 0x00, 0x10, 0x20, 0x3F});
  EXPECT_EQ(Got(r), Sent(0));
  ASSERT_GE(calls_.size(), 2u);
  EXPECT_EQ(calls_[0], (Argv{"sysconfig", "set", "ctrlcard_mac_sign", "a9"}));
  EXPECT_EQ(calls_[1], (Argv{"sysconfig", "set", "ctrlcard_mac", "02:ab:00:10:20:3f"}));

  calls_.clear();
  EXPECT_FALSE(Write(0, 0x3D, {0xA9}).sent);  // a sign without its address
  EXPECT_FALSE(Write(0, 0x3D, Bytes(196, 2)).sent);
  r = Write(0, 0x3D, {0xA9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});  // multicast: refused
  EXPECT_EQ(Got(r), Sent(16));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RegisterCommands, FlashMarksAfterTheForward) {
  Senders({24, 26});
  struct Case {
    uint32_t reg;
    uint8_t dest;
    size_t len;
    std::set<int> marked;
  } cases[] = {
      {0x01000001, 1, 1, {26}},       {0x01000001, 255, 1, {24, 26}}, {0x01000001, 7, 1, {}},
      {0x02000074, 0, 4, {24}},       {0x0E203FF8, 0, 8, {24}},       {0x0E203FF0, 0, 8, {}},
      {0x0E203FF8, 255, 8, {24, 26}}, {0x0E000000, 1, 16, {}},
  };
  for (const Case& c : cases) {
    ClearMarks();
    const Reply r = Write(c.dest, c.reg, Bytes(c.len, 0x5A));
    EXPECT_TRUE(r.sent) << std::hex << c.reg;  // the forward's answer (no card link here)
    EXPECT_EQ(Marked(), c.marked) << std::hex << c.reg << " dest " << std::dec << +c.dest;
  }
}

TEST_F(RegisterCommands, RestoreDropsTheKeptCopy) {
  Senders({24, 26});
  ASSERT_EQ(store_->WriteSoftwareData(24, 0, 3, reinterpret_cast<const uint8_t*>("abc")), 0);
  ASSERT_EQ(store_->WriteSoftwareData(40, 0, 3, reinterpret_cast<const uint8_t*>("abc")), 0);
  EXPECT_TRUE(Write(0, 0x01000002, {1}).sent);
  EXPECT_EQ(Marked(), (std::set<int>{24}));
  Bytes got(3);
  store_->ReadSoftwareData(24, 0, 3, got.data());
  EXPECT_NE(got, (Bytes{'a', 'b', 'c'}));
  // All cards: only slots that hold one; the kept copy of an empty slot stays.
  ClearMarks();
  EXPECT_TRUE(Write(255, 0x01000002, {1}).sent);
  EXPECT_EQ(Marked(), (std::set<int>{24, 26}));
  store_->ReadSoftwareData(40, 0, 3, got.data());
  EXPECT_EQ(got, (Bytes{'a', 'b', 'c'}));
}

TEST_F(RegisterCommands, SoftwareArea) {
  Senders({24, 26});
  Reply r = Write(1, 0x05000010, {'k', 'd', 't'});
  EXPECT_EQ(Got(r), Sent(0));
  EXPECT_TRUE(r.data.empty());
  r = Read(1, 0x05000010, 3);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.data, (Bytes{'k', 'd', 't'}));
  EXPECT_EQ(Read(0, 0x05000010, 3).data, Bytes(3, 0));  // the other card's area is untouched
  EXPECT_EQ(Read(1, 0x0507FFFE, 2).data, Bytes(2, 0));  // never written: zeros, not old bytes

  r = Write(255, 0x05000100, {1, 2});
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(Read(0, 0x05000100, 2).data, (Bytes{1, 2}));
  EXPECT_EQ(Read(1, 0x05000100, 2).data, (Bytes{1, 2}));

  // Refused without an answer and without a file change: an unknown card, no data, a range
  // past the 512 KiB area.
  EXPECT_FALSE(Write(7, 0x05000000, {1}).sent);
  EXPECT_FALSE(Read(7, 0x05000000, 1).sent);
  EXPECT_FALSE(Write(0, 0x05000000, {}).sent);
  EXPECT_FALSE(Write(255, 0x0507FFFF, {9, 9}).sent);
  EXPECT_FALSE(Write(0, 0x05FFFFF0, {9}).sent);
  EXPECT_FALSE(Read(0, 0x0507FFFF, 2).sent);
  EXPECT_EQ(Read(0, 0x0507FFFE, 2).data, Bytes(2, 0));
  EXPECT_EQ(fs::file_size(store_->SlotDir(24) + "software"), kSoftwareAreaSize);

  // Without a flash store the area cannot be kept.
  DAT_SetRegisterFlashStore(nullptr);
  r = Write(0, 0x05000000, {1});
  EXPECT_EQ(Got(r), Sent(7));
  r = Read(0, 0x05000000, 1);
  EXPECT_EQ(Got(r), Sent(7));
  EXPECT_TRUE(r.data.empty());
}

}  // namespace

// -- forwarding to the sending cards over a back board of fake links ------------------------

namespace {

class RegisterForward : public DeviceManageFixture {
 protected:
  void SetUp() override {
    DeviceManageFixture::SetUp();
    MakeDevice();
    root_->SenderManage = BUSL_CreateSenderManageStruct();
    BUSL_SenderManage* m = root_->SenderManage.get();
    m->psender = {{0, 24}, {1, 28}};
    m->senderGroupId = 5;         // protocol-1 cards
    m->n_protocol2_group_id = 6;  // protocol-2 cards
  }
  // The ACK byte of a forwarded write when the group writes answer g1 and g2.
  int Broadcast(int g1, int g2) {
    auto answer = [=](const FakeChannel::Call& c, uint8_t*) {
      return c.rw.n_group_id == 5 ? g1 : c.rw.n_group_id == 6 ? g2 : 0;
    };
    spi_.card = answer;
    gbit_.card = answer;
    uint8_t f[21] = {0x55, 0xAA, 0, 7, 0x21, 0xFF, 0, 0xFF, 0xFF, 0, 1, 0, 0x29, 0x01, 0x20, 0x02, 1, 0, 5};
    const uint16_t sum = CounterChecksum(f + 2, 17);
    f[19] = static_cast<uint8_t>(sum), f[20] = static_cast<uint8_t>(sum >> 8);
    std::vector<uint8_t> buf(orvo::kRecvBufSize);
    std::copy(f, f + 21, buf.begin());
    DAT_ProtocolOrvo rec{};
    rec.Buf = buf.data();
    EXPECT_EQ(Handle3thHead(buf.data(), 21, &rec.Head3th), 1);
    WriteReqCommandAnalysis3rd(&rec);
    EXPECT_EQ(rec.AckLen, 20u);
    return buf[2];
  }
};

TEST_F(RegisterForward, AFailedGroupWriteIsNotReportedAsSuccess) {
  struct Case {
    int g1, g2, ack;
  } cases[] = {
      {0, 0, 0},
      {512, 0, 0xFF},      // the first group failed, the second one did not hide it
      {0, 512 + 3, 3},
      {512 + 1, 512, 1},
      {0x100 | 4, 0, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(Broadcast(c.g1, c.g2), c.ack) << c.g1 << " " << c.g2;
  // Both groups were written each time.
  int groups5 = 0, groups6 = 0;
  for (auto* ch : {&spi_, &gbit_})
    for (const auto& call : ch->CardCalls()) {
      groups5 += call.rw.n_group_id == 5;
      groups6 += call.rw.n_group_id == 6;
    }
  EXPECT_EQ(groups5, 5);
  EXPECT_EQ(groups6, 5);
}

}  // namespace
