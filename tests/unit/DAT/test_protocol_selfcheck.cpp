// The self-check commands (start, result tree) and the hardware log export, through the
// dispatcher, with the result record filled by the test.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"
#include "BUSL/selfcheck/BUSL_HardwareLogManage.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolDeviceSelfCheck.h"
#include "DAT/DAT_ProtocolHelper.h"

namespace fs = std::filesystem;

namespace {

int Rate() { return 100; }
bool NotUpgrading() { return false; }

struct Reply {
  uint8_t result = 0;
  uint8_t ack = 0;
  MIO_JSONPtr json;
};

class SelfCheckCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    DAT_SetGateSources(Rate, NotUpgrading);
    check_ = root_->DeviceManage->SelfCheckData.get();
    check_->selfCheckInit();
    check_->SelfCheckResult.processState = 0;
  }
  void TearDown() override {
    check_->Join();
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    gpVexlarBox = nullptr;
    root_.reset();
  }
  Reply Run(uint8_t kind, uint8_t sub, const std::string& body = "", uint8_t arg1 = 0) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, 1, sub, buf_.data(), static_cast<uint32_t>(body.size()), kCapacity);
    record.App4th.AproArg1 = arg1;
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    r.json.reset(MIO_JSON_Parse(std::string(record.App4th.apro_data, record.AproDataLen).c_str()));
    return r;
  }
  // The tree's groups.
  static const MIO_JSON* Nodes(const Reply& r) {
    return cJSON_GetObjectItem(cJSON_GetArrayItem(r.json.get(), 0), "nodes");
  }
  static const MIO_JSON* Find(const MIO_JSON* nodes, const char* name, int pos = -1) {
    for (const MIO_JSON* n = nodes ? nodes->child : nullptr; n; n = n->next)
      if (strcmp(cJSON_GetObjectItem(n, "name")->valuestring, name) == 0 &&
          (pos < 0 || cJSON_GetObjectItem(n, "pos")->valueint == pos))
        return n;
    return nullptr;
  }
  static int Int(const MIO_JSON* n, const char* key) {
    const MIO_JSON* v = n ? cJSON_GetObjectItem(n, key) : nullptr;
    return v ? v->valueint : -1;
  }
  static int Count(const MIO_JSON* nodes, const char* name) {
    int k = 0;
    for (const MIO_JSON* n = nodes ? nodes->child : nullptr; n; n = n->next)
      k += strcmp(cJSON_GetObjectItem(n, "name")->valuestring, name) == 0;
    return k;
  }

  static constexpr uint32_t kCapacity = 262144;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_DeviceSelfCheck* check_ = nullptr;
  std::vector<char> buf_;
};

TEST_F(SelfCheckCommands, TheTreeListsTheBoardsAndTheCardsOfTheRecord) {
  SelfCheckResult_t& r = check_->SelfCheckResult;
  r.mainCtrl.cpu = 0;
  r.fan[3].status = 1;
  SelfCheckSubCard_t& out = r.subCard[20];
  out.CardType = 1;  // output
  out.valtage = 0;
  out.intfSerdes[5] = 1;
  for (uint8_t& io : out.IO) io = 0;
  SelfCheckSubCard_t& in = r.subCard[3];
  in.CardType = 0;  // input: no interface SERDES checked
  r.subCard[7].CardType = 3;  // nothing to report

  Reply rep = Run(1, 0x11);
  ASSERT_EQ(rep.ack, 0);
  ASSERT_TRUE(rep.json);
  EXPECT_EQ(Int(cJSON_GetArrayItem(rep.json.get(), 0), "processStatus"), 0);
  const MIO_JSON* groups = Nodes(rep);
  ASSERT_EQ(cJSON_GetArraySize(groups), 4);  // main, back, slot 3, slot 20
  const MIO_JSON* mainCtrl = Find(groups, "Main Ctrl");
  ASSERT_NE(mainCtrl, nullptr);
  EXPECT_EQ(Int(mainCtrl, "nodeType"), 1);
  EXPECT_EQ(Int(mainCtrl, "type"), 100);
  const MIO_JSON* mc = cJSON_GetObjectItem(mainCtrl, "nodes");
  EXPECT_EQ(Count(mc, "FAN"), 10);
  EXPECT_EQ(Int(Find(mc, "FAN", 3), "status"), 1);
  EXPECT_EQ(Int(Find(mc, "FAN", 9), "type"), 340);
  EXPECT_EQ(Int(Find(mc, "CPU"), "status"), 0);
  EXPECT_EQ(Count(mc, "flash"), 0);  // the aux board's untested chips are left out
  const MIO_JSON* back = cJSON_GetObjectItem(Find(groups, "back card"), "nodes");
  EXPECT_EQ(Count(back, "IO Expand"), 11);
  EXPECT_EQ(Int(Find(back, "I2C", -1), "type"), 390);

  const MIO_JSON* output = Find(groups, "Output Card", 20);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(Int(output, "type"), 102);
  const MIO_JSON* on = cJSON_GetObjectItem(output, "nodes");
  EXPECT_EQ(Int(Find(on, "SERDES"), "status"), 1);
  EXPECT_EQ(Count(on, "IO"), 6);
  int ioType = 400;
  for (const MIO_JSON* n = on->child; n; n = n->next) {
    if (strcmp(cJSON_GetObjectItem(n, "name")->valuestring, "IO") == 0) {
      EXPECT_EQ(Int(n, "type"), ioType++);
    }
  }
  EXPECT_NE(Find(on, "OUT MVR SERDES"), nullptr);
  const MIO_JSON* inn = cJSON_GetObjectItem(Find(groups, "Input Card", 3), "nodes");
  EXPECT_EQ(Find(inn, "SERDES"), nullptr);
  EXPECT_EQ(Find(inn, "OUT MVR SERDES"), nullptr);
  EXPECT_EQ(Count(inn, "IO"), 2);
}

TEST_F(SelfCheckCommands, AnotherChassisReadIsAFailure) {
  Reply rep = Run(1, 0x11, "", 1);
  EXPECT_EQ(rep.result, 0);
  EXPECT_EQ(rep.ack, ERR_F_INNERERROR);
}

TEST_F(SelfCheckCommands, StartRefusals) {
  // A check that waits in its first step until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  check_->pauses = BUSL_SelfCheckPauses{};
  check_->pauses.cpuSample = check_->pauses.fanSettle = check_->pauses.innerWait = check_->pauses.ioWait =
      check_->pauses.routeSettle = check_->pauses.ddrTimeout = std::chrono::milliseconds(0);
  check_->peers.card = [&](int) {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return go; });
    return BUSL_SelfCheckCard{};
  };
  EXPECT_EQ(Run(2, 0x10, "not json").ack, ERR_F_IDERROR);
  EXPECT_EQ(Run(2, 0x10, R"([{"deviceId":3}])").ack, ERR_F_IDERROR);
  EXPECT_EQ(check_->isSelfChecking(), 0);
  Reply started = Run(2, 0x10, R"([{"deviceId":0}])");
  EXPECT_EQ(started.result, 1);
  EXPECT_EQ(started.ack, 0);
  EXPECT_EQ(check_->isSelfChecking(), 1);
  EXPECT_EQ(Run(2, 0x10, R"([{"deviceId":0}])").ack, ERR_F_REPEATERROR);
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  check_->Join();
  check_->peers.card = nullptr;
  check_->peers.firmwareUpdating = [] { return 1; };
  Reply upgrading = Run(2, 0x10, R"([{"deviceId":0}])");
  EXPECT_EQ(upgrading.result, 0);
  EXPECT_EQ(upgrading.ack, ERR_F_DEVICEUPGRADING);
}

TEST(SelfCheckNodes, TotalStateOfARow) {
  const uint8_t untested[4] = {255, 255, 255, 255}, passed[4] = {0, 255, 0, 255}, failed[4] = {0, 1, 255, 0};
  EXPECT_EQ(GetItemTotalState(untested, 4), 2);
  EXPECT_EQ(GetItemTotalState(passed, 4), 0);
  EXPECT_EQ(GetItemTotalState(failed, 4), 1);
}

// --- hardware log ----------------------------------------------------------------------------

class HardwareLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hwlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    log_.file = (dir_ / "log" / "hardware.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Text() {
    std::ifstream in(log_.file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  BUSL_HardwareLogClass log_;
};

TEST_F(HardwareLog, WithoutCardsTheSectionsStandEmpty) {
  ASSERT_EQ(log_.ExportLog(), 0);
  const std::string t = Text();
  EXPECT_EQ(t.rfind("log time is:", 0), 0u);
  for (const char* s : {"Box log printf begin", "Power out-4 is:0.000000V\n", "Fan read number-9 rpm state is:0\n",
                        "Control Card Ctrbrief is :2023.04.17 MAIN CTRL \n\n", "MVR Card FPGA Version is:201909\n"})
    EXPECT_NE(t.find(s), std::string::npos) << s;
  EXPECT_NE(t.find("*** Temp Reg log printf begin ***********************************************\n"
                   "-------------------------- Temp Reg log printf end"),
            std::string::npos);
  EXPECT_NE(t.find("*** Subcard log printf begin ***********************************************\n"
                   "------------------------- Subcard log printf end"),
            std::string::npos);
}

TEST_F(HardwareLog, CardsTheirVersionsAndRegisterDumps) {
  log_.peers.volts = [](int m) { return m == 1 ? 12.5f : 0.0f; };
  log_.peers.card = [](int slot) {
    BUSL_HardwareLogCard c;
    if (slot == 20 || slot == 22) {
      c.cardType = 2;
      c.modelId = slot == 20 ? 0x7B30 : 0x7B46;
      c.sender = slot == 22;
      c.base.FPGA_A_Temperature = 41;
      c.base.FPGA_B_Temperature = 43;
      const uint8_t sn[8] = {0xAB, 0, 1, 2, 3, 4, 5, 0xFE};
      memcpy(c.base.Controllor_SN, sn, 8);
      strcpy(c.versions[2].internalver, "fpga-a");
      strcpy(c.versions[3].internalver, "fpga-b");
    }
    return c;
  };
  int reads = 0;
  log_.peers.readOutputCard = [&reads](pro_subcard_t* pro) {
    ++reads;
    // Scaler channel 1 of slot 20 does not answer.
    if (pro->subcard_info.slot_id == 20 && pro->func_code == OUTPUTCARD_SCALERCFG && pro->subcard_info.channel == 1)
      return 1;
    for (uint32_t i = 0; i < pro->subcard_info.data_len; ++i) pro->subcard_info.pdata[i] = static_cast<uint8_t>(i);
    return 0;
  };
  ASSERT_EQ(log_.ExportLog(), 0);
  const std::string t = Text();
  EXPECT_NE(t.find("Power out-1 is:12.500000V\n"), std::string::npos);
  EXPECT_NE(t.find("\nOutput Card slotID:20, modeID:0x7b30\n"), std::string::npos);
  EXPECT_NE(t.find("Output Card SN:ab000102030405fe\n"), std::string::npos);
  EXPECT_NE(t.find("Output Card internalver, FPGA:fpga-a\n"), std::string::npos);
  EXPECT_NE(t.find("Output Card internalver, FPGA-A: fpga-a, FPGA_B: fpga-b\n"), std::string::npos);
  EXPECT_NE(t.find("Slot:20, Temp:41\nSlot:22, TempA:41  TempB:43\n"), std::string::npos);
  EXPECT_EQ(reads, 2 * (16 + 4 + 1 + 1 + 4 + 4 + 4));
  // The failed channel keeps its line, without a dump.
  EXPECT_NE(t.find("slot_id(20)-OUTPUTCARD_SCALERCFG:\nslotID:20,channel:0\n00 01 "), std::string::npos);
  EXPECT_NE(t.find("\nslotID:20,channel:1\nslotID:20,channel:2\n"), std::string::npos);
  // 48 bytes: three lines of sixteen with their index ranges.
  const size_t mvr = t.find("slot_id(20)-OUTPUTCARD_MVRINFO:\nslotID:20,channel:0\n");
  ASSERT_NE(mvr, std::string::npos);
  const std::string dump = t.substr(t.find('\n', t.find("channel:0", mvr)) + 1);
  EXPECT_EQ(dump.substr(0, dump.find("slotID")),
            "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     0x00-0x0f\n"
            "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f     0x10-0x1f\n"
            "20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f     0x20-0x2f\n\n");
}

TEST_F(HardwareLog, AnUnwritableFileFailsAndTheNextExportRuns) {
  fs::create_directories(dir_ / "log" / "hardware.log");  // a folder where the file goes
  EXPECT_EQ(log_.ExportLog(), -1);
  fs::remove_all(dir_ / "log" / "hardware.log");
  EXPECT_EQ(log_.ExportLog(), 0);
  EXPECT_NE(Text().find("Subcard log printf end"), std::string::npos);
}

TEST(HardwareLogDump, RefusesWhatDoesNotFit) {
  uint8_t data[20] = {};
  char text[100];
  EXPECT_EQ(RegData2LogArray(data, 20, text, 79), 2);
  EXPECT_EQ(RegData2LogArray(nullptr, 20, text, 100), 1);
  EXPECT_EQ(RegData2LogArray(data, 20, nullptr, 100), 1);
  ASSERT_EQ(RegData2LogArray(data, 20, text, 100), 0);
  EXPECT_STREQ(text, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00     0x00-0x0f\n00 00 00 00 \n");
}

}  // namespace
