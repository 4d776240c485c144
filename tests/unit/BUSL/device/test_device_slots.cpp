// Slot numbering, interface functions, card answer parsing, and the device manager's slot
// poll against in-process fake card links.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "support/DeviceManageFixture.h"
#include "support/FakeBoardLinks.h"
#include "MIO/MIO_HotPlug.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

TEST(SlotNumbering, InputAndOutputIdsFollowTheSlotLayout) {
  struct Case {
    int slot, j, input, output;
  } cases[] = {
      {0, 0, 0, -1},    {0, 3, 3, -1},     {19, 3, 79, -1},  {21, 0, 80, -1},
      {23, 1, 85, -1},  {59, 3, 159, -1},  {20, 0, -1, 0},   {22, 2, -1, 6},
      {58, 3, -1, 79},  {60, 0, -1, -1},   {61, 0, -1, -1},  {-1, 0, -1, -1},
      {3, 4, -1, -1},   {20, -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputIdOfSlot(c.slot, c.j), c.input) << c.slot << "/" << c.j;
    EXPECT_EQ(OutputIdOfSlot(c.slot, c.j), c.output) << c.slot << "/" << c.j;
  }
  EXPECT_EQ(OutputCardIndex(20), 0);
  EXPECT_EQ(OutputCardIndex(58), 19);
  EXPECT_EQ(OutputCardIndex(21), -1);
  EXPECT_EQ(Subcard_GetSpecNum(), 19);
  // Every input and output id belongs to exactly one slot interface.
  int inputs = 0, outputs = 0;
  for (int s = 0; s < kSlotCount; ++s)
    for (int j = 0; j < 4; ++j) {
      inputs += InputIdOfSlot(s, j) >= 0;
      outputs += OutputIdOfSlot(s, j) >= 0;
    }
  EXPECT_EQ(inputs, 160);
  EXPECT_EQ(outputs, 80);
}

TEST(SlotNumbering, SpecialSlotsAndModels) {
  EXPECT_EQ(kSlotMvr, 60);
  EXPECT_EQ(kSlotExtGenlock, 127);
  EXPECT_EQ(kSlotAuxBoard, 202);
  EXPECT_EQ(kSlotBackMcu, 203);
  EXPECT_EQ(kSlotAll, 255);
  for (uint16_t m : {0x7B46, 0x7B48, 0x7B4A}) EXPECT_EQ(IsSenderCard(m), 1) << m;
  EXPECT_EQ(IsSenderCard(0x7B49), 0);
  EXPECT_EQ(IsOnlyDisplayOnePosition(0x7B49), 1);
  EXPECT_EQ(GetSlotFileNum(0x7B4A), 4);
  EXPECT_EQ(GetSlotFileNum(0x7B40), 3);
  EXPECT_EQ(GetSlotFileNum(0x1234), 3);
}

TEST(InterfaceFunction, WhatEachInterfaceTypeCanCarry) {
  struct Case {
    uint8_t type, stored, result;
  } cases[] = {
      {INTF_HDMI_1_3, 1, 0},   {INTF_HDMI_1_3, 255, 255}, {INTF_SL_DVI, 0, 0},
      {INTF_DL_DVI, 1, 1},     {INTF_HDMI_1_4, 2, 0},     {INTF_HDMI_2_0, 3, 3},
      {INTF_HDMI_2_0, 0, 2},   {INTF_HDMI_2_0, 255, 255}, {INTF_DP_1_1, 0, 1},
      {INTF_DP_1_2, 2, 3},     {INTF_DP_1_2, 255, 255},   {INTF_3G_SDI, 3, 0},
      {INTF_VGA, 255, 0},      {INTF_RJ45, 1, 0},         {INTF_12G_SDI, 2, 0},
      {INTF_IDLE, 0, 255},     {INTF_FIBRE, 0, 255},      {200, 0, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_interface(c.type, c.stored), c.result)
        << int(c.type) << " with " << int(c.stored);
}

TEST(InterfaceFunction, MeasuredFrameRatesAreNormalised) {
  struct Case {
    int in, out;
  } cases[] = {{5993, 5994}, {6004, 6000}, {2397, 2398}, {2999, 3000}, {2996, 2997},
               {4950, 5000}, {11987, 11988}, {14386, 14386}, {0, 0},  {7191, 7193}};
  for (const Case& c : cases) EXPECT_EQ(NormaliseFrameRate(c.in), c.out) << c.in;
}

TEST(CardAnswers, WorkStatusWalkStaysInsideWhatArrived) {
  uint8_t status = 0;
  const uint8_t good[] = {2, 5, 1, 0, 9, 0, 1, 0, 7};  // {5, len 1, 9}, {0, len 1, 7}
  EXPECT_EQ(BUSL_ParseWorkStatus(good, sizeof good, &status), 1);
  EXPECT_EQ(status, 7);
  const uint8_t none[] = {1, 5, 1, 0, 9};
  EXPECT_EQ(BUSL_ParseWorkStatus(none, sizeof none, &status), 0);
  const uint8_t empty[] = {0, 0, 1, 0, 7};
  EXPECT_EQ(BUSL_ParseWorkStatus(empty, sizeof empty, &status), 0);
  // A length field beyond the received bytes ends the walk instead of reading past them.
  const uint8_t overlong[] = {2, 5, 0xFF, 0xFF, 9, 0, 1, 0, 7};
  EXPECT_EQ(BUSL_ParseWorkStatus(overlong, sizeof overlong, &status), 0);
  const uint8_t truncated[] = {3, 5, 1, 0, 9, 0};
  EXPECT_EQ(BUSL_ParseWorkStatus(truncated, sizeof truncated, &status), 0);
  const uint8_t zeroLen[] = {1, 0, 0, 0};
  EXPECT_EQ(BUSL_ParseWorkStatus(zeroLen, sizeof zeroLen, &status), 0);
  EXPECT_EQ(BUSL_ParseWorkStatus(nullptr, 10, &status), 0);
}

TEST(CardAnswers, VersionTextsAreBoundedAndTerminated) {
  uint8_t block[kRemarkLen];
  memset(block, 'x', sizeof block);  // no terminator anywhere
  block[1] = 0x12;
  block[16] = 0x34;
  block[4] = 100, block[5] = 200, block[6] = 255, block[7] = 255;
  SubCard_Version_t v;
  ASSERT_TRUE(BUSL_ParseRemark(v, block, sizeof block, 16));
  EXPECT_EQ(v.file_type, 0x1234);
  EXPECT_STREQ(v.version, "100.200.");
  EXPECT_EQ(strlen(v.brief), 120u);
  EXPECT_FALSE(BUSL_ParseRemark(v, block, 100, 16)) << "a block shorter than a remark";

  char text[33];
  const uint8_t raw[32] = {'a', 'b', 0, 'c'};
  BUSL_CopyCardText(text, raw, 32);
  EXPECT_STREQ(text, "ab");
}

// A device manager with a back board of fake links, in an install folder of its own.
class DeviceSlotsTest : public DeviceManageFixture {
 protected:
  void Presence(uint64_t hpd, const PHY_LinkStatus_t& phy) {
    set_hpd(hpd);
    BUSL_BackBoardManage* bb = root_->DeviceManage->BackBoardData.get();
    std::lock_guard<std::mutex> g(bb->status_lock);
    bb->PHYLinkSta = phy;
    bb->flag_read_hpd = 1;
  }

};

TEST_F(DeviceSlotsTest, EverySlotStartsEmptyWhateverItsFileSays) {
  std::ofstream("data/Device/deviceSlot5.json") << R"({"cardType":1,"modelId":31488,"status":1})";
  BUSL_DeviceManage* dm = MakeDevice();
  dm->Load();
  dm->StopThreads();
  EXPECT_EQ(dm->GetCardType(5), 0);
  EXPECT_EQ(dm->SlotData[5].RecordInt("modelId", 0), kModelNone);
  EXPECT_EQ(dm->GetSubcardModelId(5), kModelNone);
  EXPECT_EQ(dm->GetSubcardModelId(61), 0xFFFF);
  EXPECT_EQ(dm->SlotData[5].e_protocol_type, PROTOCOL_TYPE_NUM);
}

TEST_F(DeviceSlotsTest, PowerModulesReadTheirPairOfTheBackBoardRunStatus) {
  BUSL_DeviceManage* dm = MakeDevice();
  {
    BUSL_BackBoardManage* bb = dm->BackBoardData.get();
    std::lock_guard<std::mutex> g(bb->status_lock);
    bb->BackBoard_RunStatus.n_power_online_2 = 1;
    bb->BackBoard_RunStatus.n_power_voltage_2 = 121;
  }
  MIO_Cus800Class* m[4] = {dm->power_ad_da_a.get(), dm->power_ad_da_b.get(),
                           dm->power_ad_da_c.get(), dm->power_ad_da_d.get()};
  const uint32_t gpio[4] = {1011, 1012, 1001, 1017};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(m[i], nullptr);
    EXPECT_EQ(m[i]->dev_id, i);
    EXPECT_EQ(m[i]->present_gpio, gpio[i]);
    ASSERT_TRUE(m[i]->Cus800ReadVout());
    EXPECT_EQ(m[i]->online, i == 2 ? 1 : 0) << i;
  }
  EXPECT_FLOAT_EQ(m[2]->v_out, 12.1f);
}

TEST_F(DeviceSlotsTest, WithNoCardTheSecondFullScanReleasesTheStartUp) {
  BUSL_DeviceManage* dm = MakeDevice();
  Presence(0, PHY_LinkStatus_t{});
  dm->SlotPollScan();
  EXPECT_EQ(dm->send_flag, 0u);
  EXPECT_FALSE(root_->semSubCardOnlineFlag.try_acquire());
  dm->SlotPollScan();
  EXPECT_EQ(dm->send_flag, 1u);
  EXPECT_TRUE(root_->semSubCardOnlineFlag.try_acquire());
}

TEST_F(DeviceSlotsTest, PresentCardWithoutLinkTurnsAbnormalOnlyAfterItsTime) {
  BUSL_DeviceManage* dm = MakeDevice();
  dm->timing.abnormalAfterMs = 300;
  dm->timing.probeStepMs = 1000000;  // no central control card probe in this test
  Presence(1ull << 3, PHY_LinkStatus_t{});
  dm->SlotPollScan();
  dm->SlotPollScan();
  EXPECT_EQ(dm->old_subcard_HPD_sta & (1ull << 3), 0u) << "not given up before its time";
  EXPECT_EQ(dm->send_flag, 0u) << "an unhandled card holds the start-up";
  EXPECT_TRUE(spi_.CardCalls().empty()) << "no link, no request";
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  dm->SlotPollScan();
  EXPECT_NE(dm->old_subcard_HPD_sta & (1ull << 3), 0u);
  EXPECT_EQ(dm->SlotData[3].RecordInt("status", 0), SLOT_STATUS_NO_ANSWER);
  EXPECT_EQ(dm->GetCardType(3), 0);
  // Given up in that scan: a link that comes up now does not bring it online in it.
  EXPECT_TRUE(spi_.CardCalls().empty());
  dm->SlotPollScan();
  EXPECT_EQ(dm->send_flag, 1u);
}

TEST_F(DeviceSlotsTest, OutputCardWithoutProbeAnswerStaysUndetermined) {
  BUSL_DeviceManage* dm = MakeDevice();
  gbit_.card = [](const FakeChannel::Call&, uint8_t*) { return -2; };
  set_hpd(1ull << 20);
  EXPECT_EQ(GetSubcardDeviceInfor(dm, EN_OUT, 20), 3);
  EXPECT_EQ(dm->SlotData[20].e_protocol_type, PROTOCOL_TYPE_NUM);
  const auto calls = gbit_.CardCalls();
  ASSERT_EQ(calls.size(), 1u) << "only the probe, no base-information read";
  EXPECT_EQ(calls[0].kind, FakeChannel::kWrite);
  EXPECT_EQ(calls[0].rw.n_addr, 0xFFFFu);
}

TEST_F(DeviceSlotsTest, InputCardIsIdentifiedFromItsBaseInformation) {
  BUSL_DeviceManage* dm = MakeDevice();
  spi_.card = [](const FakeChannel::Call& c, uint8_t* out) {
    if (c.kind == FakeChannel::kRead && c.rw.n_addr == 0 && c.rw.n_len == 35) {
      SubCard_BaseInfo_t info{};
      info.model_id = kModelInput7B00;
      info.slot_id = 9;  // the card claims another slot: logged, never used
      const uint8_t types[4] = {INTF_HDMI_1_4, 99, INTF_DL_DVI, INTF_IDLE};
      memcpy(info.interface_type, types, 4);
      memcpy(out, &info, sizeof info);
    }
    return 0;
  };
  ASSERT_EQ(GetSubcardDeviceInfor(dm, EN_IN, 4), 0);
  EXPECT_EQ(dm->GetSubcardModelId(4), kModelInput7B00);
  EXPECT_EQ(dm->GetCardType(4), EN_IN);
  EXPECT_EQ(dm->SlotData[4].IntefaceData[0].interface_type, INTF_HDMI_1_4);
  EXPECT_EQ(dm->SlotData[4].IntefaceData[1].interface_type, INTF_IDLE) << "unknown type 99";
  EXPECT_EQ(dm->SlotData[4].InterfaceInt(2, "interfaceType", -1), INTF_DL_DVI);
  EXPECT_TRUE(fs::exists("data/Device/Slot/Slot4/Slot4.json"));
  EXPECT_TRUE(fs::exists("data/Device/deviceSlot4deviceInterface2.json"));
  EXPECT_FALSE(fs::exists("data/Device/Slot/Slot9"));
}

TEST_F(DeviceSlotsTest, InterfaceFunctionIsSentAsTwoBytesAndGivenUpAfterThreeTries) {
  BUSL_DeviceManage* dm = MakeDevice();
  set_hpd(1ull << 2);
  spi_.card = [](const FakeChannel::Call&, uint8_t*) { return 0x101; };
  EXPECT_EQ(dm->set_intf_type(2, 1, FUNC_DL), 0x101);
  const auto calls = spi_.CardCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].data, (Bytes{0, 1}));
  EXPECT_EQ(calls[0].rw.n_addr, 0x110u);
  EXPECT_EQ(dm->set_intf_type(2, 4, FUNC_DL), -1);
  EXPECT_EQ(dm->set_intf_type(61, 0, FUNC_DL), -1);
}

// A function change the card did not take fails with the card's answer, also when another
// interface of the same request was taken after it.
TEST_F(DeviceSlotsTest, FunctionChangeFailsWhenTheCardRefusedAnInterface) {
  BUSL_DeviceManage* dm = MakeDevice();
  set_hpd(1ull << 2);
  {
    std::lock_guard<std::mutex> g(dm->SlotData[2].lock);
    dm->SlotData[2].SubCard_BaseInfo.model_id = kModelInput7B00;
    for (int j = 0; j < 4; ++j) dm->SlotData[2].IntefaceData[j].interface_type = INTF_DL_DVI;
  }
  MIO_JSONPtr req(MIO_JSON_Parse(
      R"([{"interfaceId":0,"functionType":1},{"interfaceId":2,"functionType":0}])"));
  struct Case {
    const char* what;
    int ack0, ack2;  // the card's answer for interfaces 0 and 2
    int result;
    size_t writes0, writes2;
  } cases[] = {
      {"both taken", 0, 0, 0, 1, 1},
      {"first refused, second taken", 0x101, 0, 0x101, 3, 1},
      {"second refused", 0, 0x103, 0x103, 1, 3},
      {"card silent", -2, -2, -2, 3, 3},
  };
  for (const Case& c : cases) {
    spi_.Clear();
    spi_.card = [&c](const FakeChannel::Call& call, uint8_t*) {
      return call.rw.n_addr == 0x100 ? c.ack0 : c.ack2;
    };
    EXPECT_EQ(dm->UpdataDeviceSlotFunction(req.get(), 2), c.result) << c.what;
    size_t w0 = 0, w2 = 0;
    for (const auto& call : spi_.CardCalls()) {
      w0 += call.rw.n_addr == 0x100;
      w2 += call.rw.n_addr == 0x120;
    }
    EXPECT_EQ(w0, c.writes0) << c.what;
    EXPECT_EQ(w2, c.writes2) << c.what;
    EXPECT_EQ(dm->SlotData[2].IntefaceData[0].type_function, FUNC_DL) << c.what;
  }
}

TEST_F(DeviceSlotsTest, FunctionRequestsAreCheckedBeforeAnythingChanges) {
  BUSL_DeviceManage* dm = MakeDevice();
  auto put = [dm](int slot, uint16_t model, std::array<uint8_t, 4> types) {
    std::lock_guard<std::mutex> g(dm->SlotData[slot].lock);
    dm->SlotData[slot].SubCard_BaseInfo.model_id = model;
    for (int j = 0; j < 4; ++j) dm->SlotData[slot].IntefaceData[j].interface_type = types[j];
  };
  put(1, kModelInput7B03, {INTF_HDMI_2_0, INTF_HDMI_2_0, INTF_DP_1_2, INTF_DP_1_2});
  put(2, kModelInput7B00, {INTF_DL_DVI, INTF_DL_DVI, INTF_VGA, INTF_DL_DVI});
  put(3, kModelOutput7B40, {INTF_DL_DVI, INTF_DL_DVI, INTF_DL_DVI, INTF_DL_DVI});
  auto check = [dm](int slot, const char* text) {
    MIO_JSONPtr json(MIO_JSON_Parse(text));
    return CheckSetSlotFunction(dm, json.get(), slot);
  };
  EXPECT_EQ(check(1, R"([{"interfaceId":0,"functionType":2},{"interfaceId":1,"functionType":2}])"), 0)
      << "both members of a pair";
  EXPECT_EQ(check(1, R"([{"interfaceId":0,"functionType":2},{"interfaceId":2,"functionType":3}])"), 1);
  EXPECT_EQ(check(2, R"([{"interfaceId":0,"functionType":0},{"interfaceId":1,"functionType":0}])"), 1)
      << "single link on both is allowed on 0x7B00";
  EXPECT_EQ(check(2, R"([{"interfaceId":0,"functionType":1},{"interfaceId":1,"functionType":1}])"), 0);
  EXPECT_EQ(check(2, R"([{"interfaceId":2,"functionType":0}])"), 0) << "VGA";
  EXPECT_EQ(check(2, R"([{"interfaceId":4,"functionType":0}])"), 0);
  EXPECT_EQ(check(1, R"([{"interfaceId":0,"functionType":1}])"), 0) << "HDMI 2.0 cannot carry DL";
  EXPECT_EQ(check(1, R"([{"interfaceId":0,"functionType":7}])"), 0);
  EXPECT_EQ(check(3, R"([{"interfaceId":0,"functionType":0}])"), 0) << "not an input card";
  MIO_JSONPtr bad(MIO_JSON_Parse(R"([{"interfaceId":0,"functionType":1}])"));
  EXPECT_EQ(dm->UpdataDeviceSlotFunction(bad.get(), 1), 255);
  EXPECT_TRUE(spi_.CardCalls().empty()) << "a refused request tells the card nothing";
}

TEST_F(DeviceSlotsTest, OutputCardInterruptReadsSignalsAndWorkStatusButNotDuringAnUpgrade) {
  BUSL_DeviceManage* dm = MakeDevice();
  set_hpd(1ull << 20);
  {
    std::lock_guard<std::mutex> g(dm->SlotData[20].lock);
    dm->SlotData[20].SubCard_BaseInfo.model_id = kModelOutput7B40;
  }
  dm->SlotData[20].e_protocol_type = PROTOCOL_TYPE_VER1;
  ASSERT_EQ(UpdateDeviceSlotDataOnline(dm, 20, EN_OUT), 0);
  gbit_.card = [](const FakeChannel::Call& c, uint8_t* out) {
    static const uint8_t signals[] = {1, 0, 1, 0};
    static const uint8_t record[] = {2, 5, 1, 0, 9, 0, 1, 0, 7};  // work status 7
    if (c.kind == FakeChannel::kRead && c.rw.n_len == sizeof signals) memcpy(out, signals, 4);
    if (c.kind == FakeChannel::kRead && c.rw.n_len == 500) memcpy(out, record, sizeof record);
    return 0;
  };
  auto upgrade = BUSL_CreateUpgradeManageStruct();
  BUSL_UpgradeManage* u = upgrade.get();
  root_->UpgradeManage = std::move(upgrade);
  u->sta = 1;
  OnAuxError(dm, 20);
  EXPECT_TRUE(gbit_.CardCalls().empty()) << "dropped while an upgrade runs";
  u->sta = 0;
  OnAuxError(dm, 20);
  EXPECT_EQ(gbit_.CardCalls().size(), 2u);
  EXPECT_EQ(dm->SlotData[20].RecordInt("workStatus", -1), 7);
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(dm->SlotData[20].InterfaceInt(j, "iSignal", -1), j % 2 ? 0 : 1) << j;
  // An event of an empty slot asks no card.
  gbit_.Clear();
  OnAuxError(dm, 22);
  EXPECT_TRUE(gbit_.CardCalls().empty());
}

// Card bring-up and output creation switch a card's outputs through one routine: only an
// output card is written, only its four channels exist, and the card's answer is the result.
TEST_F(DeviceSlotsTest, OutputEnablesGoOnlyToOutputCards) {
  BUSL_DeviceManage* dm = MakeDevice();
  set_hpd((1ull << 20) | (1ull << 22));
  for (int slot : {20, 22}) {
    std::lock_guard<std::mutex> g(dm->SlotData[slot].lock);
    dm->SlotData[slot].SubCard_BaseInfo.model_id = kModelOutput7B40;
    for (int j = 0; j < 4; ++j) dm->SlotData[slot].IntefaceData[j].interface_type = INTF_DL_DVI;
  }
  dm->SlotData[20].e_protocol_type = PROTOCOL_TYPE_VER2;
  ASSERT_EQ(UpdateDeviceSlotDataOnline(dm, 20, EN_OUT), 0);  // 22 is not recorded as a card
  auto enables = [this] {
    std::vector<FakeChannel::Call> out;
    for (const auto& c : gbit_.CardCalls())
      if (c.rw.n_addr == 0x2820FF1u) out.push_back(c);
    return out;
  };

  EXPECT_EQ(CloseOutputEn(dm, 20, 0x5), 0);
  EXPECT_EQ(OpenOutputEn(dm, 20, 0x4), 0);
  auto sent = enables();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, (Bytes{0x5}));
  EXPECT_EQ(sent[1].data, (Bytes{0x1}));
  EXPECT_EQ(sent[1].rw.n_flag, Mode_FPGA);
  EXPECT_EQ(sent[1].rw.e_protocol_type, PROTOCOL_TYPE_VER1);

  gbit_.Clear();
  struct Refused {
    const char* what;
    int slot, mask;
  } refused[] = {{"mask beyond four channels", 20, 16}, {"no output card recorded", 22, 1},
                 {"input slot", 3, 1},                  {"no such slot", 61, 1}};
  for (const Refused& r : refused) {
    EXPECT_EQ(CloseOutputEn(dm, r.slot, r.mask), -1) << r.what;
    EXPECT_EQ(OpenOutputEn(dm, r.slot, r.mask), -1) << r.what;
  }
  EXPECT_TRUE(enables().empty());
  EXPECT_EQ(dm->SlotData[20].output_en, 0x1);

  gbit_.card = [](const FakeChannel::Call&, uint8_t*) { return 0x105; };
  EXPECT_EQ(CloseOutputEn(dm, 20, 0x2), 0x105) << "the card's refusal is the result";
  gbit_.card = nullptr;

  // Bring-up of a slot's outputs, with the daemon's output manager creating them.
  auto outputs = BUSL_CreateOutputManageStruct();
  outputs->chassis = BUSL_ChassisCardAccess();
  outputs->pauses = {0, 0};
  outputs->Init("./data/Output/");
  root_->OutputManage = std::move(outputs);
  dm->peers.outputs = root_->OutputManage.get();
  gbit_.Clear();
  Func_UpdateInterfaceOnlineSta(dm, 22, EN_OUT, 1);
  EXPECT_TRUE(enables().empty()) << "slot 22 holds no recorded output card";
  Func_UpdateInterfaceOnlineSta(dm, 20, EN_OUT, 1);
  EXPECT_FALSE(enables().empty());
  EXPECT_EQ(enables().back().data, (Bytes{0x0})) << "every output open again";
  EXPECT_EQ(dm->SlotData[20].output_en, 0);
}

TEST_F(DeviceSlotsTest, RecoveryFirstStageCreatesItsMarkerAndEnds) {
  BUSL_DeviceManage* dm = MakeDevice();
  dm->timing.phyPulseMs = 1;
  dm->timing.phySettleMs = 1;
  int exitStatus = -1;
  BUSL_DeviceManage::ProcessExit = [&exitStatus](int status) { exitStatus = status; };
  Presence(1ull << 3, PHY_LinkStatus_t{});
  GetSlotPhyOffline(dm);
  BUSL_DeviceManage::ProcessExit = nullptr;
  EXPECT_EQ(exitStatus, 0);
  const fs::path marker = dir_ / "board" / "tmp" / "reset_phy_flag1";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  int pulses = 0;
  for (const auto& c : spi_.Calls())
    if (c.kind == FakeChannel::kRegWrite && c.reg == 0xF80) ++pulses;
  EXPECT_EQ(pulses, 4) << "input slot offline: FPGA A's PHYs pulsed";
}

}  // namespace
