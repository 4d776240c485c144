// The firmware device commands through the dispatcher: the version report's texts and
// card lists, and the upgrade request's records, refusals and kept report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolDeviceFirmware.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "support/FakeUpgradeCards.h"

namespace {

int Rate() { return 100; }
bool NotUpgrading() { return false; }

struct Reply {
  uint8_t result = 0;
  uint8_t ack = 0;
  MIO_JSONPtr json;
};

class FirmwareCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
    root_->UpgradeManage->port = cards_.Port();
    root_->UpgradeManage->Init();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    DAT_SetGateSources(Rate, NotUpgrading);
  }
  void TearDown() override {
    root_->UpgradeManage->WaitFinished();
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    gpVexlarBox = nullptr;
    root_.reset();
  }
  Reply Run(uint8_t kind, uint8_t sub, const std::string& body = "", uint8_t arg1 = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 1, sub, buf_.data(), static_cast<uint32_t>(body.size()),
                           kCapacity);
    record.App4th.AproArg1 = arg1;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.json.reset(MIO_JSON_Parse(std::string(record.App4th.apro_data, record.AproDataLen).c_str()));
    return r;
  }
  BUSL_UpgradeManage& Mgr() { return *root_->UpgradeManage; }

  static constexpr uint32_t kCapacity = 1 << 16;
  test_support::UpgradeFolder folder_;
  test_support::FakeUpgradeCards cards_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  std::vector<char> buf_;
};

TEST_F(FirmwareCommands, VersionReportListsPopulatedSlotsAndDropsBadText) {
  auto& slot3 = root_->DeviceManage->SlotData[3];
  slot3.card_type = EN_IN;
  snprintf(slot3.SubCardVersion[0].version, 9, "1.2.3.4");
  snprintf(slot3.SubCardVersion[0].brief, 121, "entr\xC3\xA9\xE2\x82\xAC");  // 2- and 3-byte
  snprintf(slot3.SubCardVersion[1].brief, 121, "smile \xF0\x9F\x98\x80");  // 4-byte
  slot3.SubCard_BaseInfo.model_id = 0x7B00;
  slot3.SubCard_BaseInfo.Hardware_Version = 0x0102;
  slot3.SubCard_BaseInfo.Controllor_SN[0] = 0xAB;
  root_->DeviceManage->SlotData[20].card_type = EN_SENDER;

  Reply r = Run(1, 0x0C);
  ASSERT_EQ(0, r.ack);
  const MIO_JSON* o = MIO_JSON_GetArrayItem(r.json.get(), 0);
  EXPECT_FALSE(MIO_JSON_HasKey(o, "mvrCard"));
  const MIO_JSON* inputs = MIO_JSON_GetObjectItem(o, "inputCard");
  ASSERT_EQ(1, MIO_JSON_GetArraySize(inputs));
  const MIO_JSON* in = MIO_JSON_GetArrayItem(inputs, 0);
  EXPECT_STREQ("1.2.3.4", MIO_JSON_GetObjectItemStr(in, "version"));
  EXPECT_STREQ("entr\xC3\xA9\xE2\x82\xAC", MIO_JSON_GetObjectItemStr(in, "brief"));
  EXPECT_STREQ("", MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(in, "MCU"), "brief"));
  EXPECT_STREQ("ab00000000000000", MIO_JSON_GetObjectItemStr(in, "sn"));
  EXPECT_STREQ("1.2", MIO_JSON_GetObjectItemStr(in, "hardver"));
  const MIO_JSON* out = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(o, "outputCard"), 0);
  EXPECT_TRUE(MIO_JSON_HasKey(out, "FPGA_A") && MIO_JSON_HasKey(out, "FPGA_B"));
  EXPECT_STREQ("2023.04.17 MAIN CTRL ",
               MIO_JSON_GetObjectItemStr(MIO_JSON_GetObjectItem(o, "mainControl"), "brief"));

  Reply other = Run(1, 0x0C, "", 3);
  EXPECT_EQ(ERR_F_INNERERROR, other.ack);
}

TEST_F(FirmwareCommands, ContentIsUtf8) {
  for (const char* bad : {"\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\x80", "a\xC3(b"})
    EXPECT_EQ("", contentIsUtf8(bad)) << bad;
  EXPECT_EQ("ok \xC3\xA9", contentIsUtf8("ok \xC3\xA9"));
}

TEST_F(FirmwareCommands, RequestBuildsMergedRecordsAndRefusesWhileRunning) {
  const std::string req = R"([{"mainControl":{"modelId":29982,"sections":[{"code":1,"filePath":"/nope/a.bin","name":"ctl"}]},
      "inputCard":[{"modelId":31488,"slotID":3,"sections":[
          {"code":5,"filePath":"/x/i5.bin","xmlPath":"/x/p.xml","name":"A"},
          {"code":6,"filePath":"/x/i6.bin","name":"B"}]},
        {"modelId":31488,"slotID":4,"sections":[{"code":5,"filePath":"/x/i5.bin","name":"A"}]}]}])";
  cards_.now = 0;
  Mgr().timing.endWaitMs = 0;
  Reply r = Run(2, 0x0D, req);
  ASSERT_EQ(0, r.ack);
  Mgr().WaitFinished();
  ASSERT_EQ(3, Mgr().get_upgrade_listsize());
  const auto& l = Mgr().p_CfgListHead;
  EXPECT_EQ(0x751E, l[0].model_id);
  EXPECT_EQ(2, l[1].slot_num);  // chip 5 of slots 3 and 4
  EXPECT_EQ(4, l[1].slot_list[1]);
  EXPECT_EQ(6, l[2].chip_type);
  EXPECT_STREQ("/x/p.xml", l[2].xmlpath);  // kept from the section before

  // A refused request leaves the last report as it was.
  Reply kept = Run(1, 0x0E);
  ASSERT_EQ(0, kept.ack);
  std::string before = MIO_JSONText(MIO_JSON_PrintUnformatted(kept.json.get())).get();
  for (const char* bad : {R"([{"inputCard":[{"modelId":31488,"slotID":3,"sections":[{"code":5,"filePath":7}]}]}])",
                          R"({"inputCard":[]})", R"([{"inputCard":{}}])"}) {
    EXPECT_EQ(ERR_F_VERIFYREQERROR, Run(2, 0x0D, bad).ack) << bad;
    EXPECT_EQ(before, MIO_JSONText(MIO_JSON_PrintUnformatted(Run(1, 0x0E).json.get())).get());
  }
  Mgr().sta = 1;
  EXPECT_EQ(ERR_F_REPEATERROR, Run(2, 0x0D, req).ack);
  Mgr().sta = 0;
  ASSERT_EQ(0, Mgr().PermitTryWrite());
  EXPECT_EQ(ERR_F_REPEATERROR, Run(2, 0x0D, req).ack);
  Mgr().PermitRelease();
  EXPECT_EQ(3, Mgr().get_upgrade_listsize());
}

TEST_F(FirmwareCommands, ProgressBeforeAnyRequestIsRefused) {
  EXPECT_EQ(ERR_F_DEVICENOTUPGRADE, Run(1, 0x0E).ack);
}

}  // namespace
