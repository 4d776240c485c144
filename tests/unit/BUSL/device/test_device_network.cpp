// Control board settings of the device manager: address, mask, serial number, MAC and clock
// through a recorder of the platform tools; serial settings; customisation files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/protocol/BUSL_ProtocolManage.h"
#include "DAT/DAT_ProtocolDeviceNet.h"
#include "MIO/MIO_JSON.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// Plays the platform tools: answers by the tool's name and arguments, records every call.
struct ToolRecorder {
  std::mutex lock;
  std::vector<Argv> calls;
  std::map<Argv, std::string> answers;  // name and arguments -> output
  std::map<Argv, int> status;           // name and arguments -> exit status (default 0)
  bool unstartable = false;

  platform::CommandResult Run(const Argv& argv) {
    Argv key = argv;
    key[0] = fs::path(argv[0]).filename().string();
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(key);
    platform::CommandResult r;
    if (unstartable) return r;
    r.exitStatus = status.count(key) ? status[key] : 0;
    if (answers.count(key)) r.output = answers[key];
    return r;
  }
  std::vector<Argv> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  bool WaitFor(const std::string& tool, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      for (const Argv& c : Calls())
        if (c[0] == tool) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// An install folder of its own (templates, data, upload area) as the working directory, and the
// tools played by a recorder.
class DeviceNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "devnet-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "inst" / "data" / "Device");
    fs::create_directories(dir_ / "up");
    fs::copy(fs::path(MW_SOURCE_DIR) / "runtime" / "node", dir_ / "inst" / "node",
             fs::copy_options::recursive);
    oldCwd_ = fs::current_path();
    fs::current_path(dir_ / "inst");
    // No board root: the upload folder below the temporary folder is named as it stands.
    platform::Configure(platform::Settings{}, "{\"uploadArea\": \"" + (dir_ / "up").string() +
                               "\", \"guiLanguageFile\": \"" + (dir_ / "gui.json").string() + "\"}");
    BUSL_DeviceToolRunner = [this](const Argv& argv) { return tools_.Run(argv); };
    dm_ = BUSL_CreateDeviceManageStruct();
    dm_->path = "./data/Device/";
    dm_->ComData = DAT_DataClassCreateSimple("./node/deviceCom.json", nullptr);
    dm_->timing.timeApplyDelayMs = 1;
    dm_->timing.timePowerOffMs = 1;
    dm_->timing.shutdownDelayMs = 1;
  }
  void TearDown() override {
    dm_.reset();
    // A script run of BUSL_DevicePwrOn may still be on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BUSL_DeviceToolRunner = nullptr;
    fs::current_path(oldCwd_);
    platform::Configure(platform::Settings{});
    fs::remove_all(dir_);
  }

  std::string Upload(const std::string& name, const std::string& content = "png") {
    const fs::path p = dir_ / "up" / name;
    std::ofstream(p) << content;
    return p.string();
  }

  fs::path dir_, oldCwd_;
  ToolRecorder tools_;
  std::unique_ptr<BUSL_DeviceManage> dm_;
};

TEST(NetworkChecks, AddressGatewayAndMask) {
  struct Case {
    uint8_t ip[4], gw[4];
    bool ok;
  } addresses[] = {
      {{192, 168, 0, 10}, {192, 168, 0, 1}, true},   {{192, 168, 0, 1}, {192, 168, 0, 2}, false},
      {{192, 168, 0, 0}, {192, 168, 0, 1}, false},   {{192, 168, 0, 255}, {192, 168, 0, 1}, false},
      {{192, 168, 0, 10}, {192, 168, 0, 255}, false}, {{192, 168, 0, 10}, {192, 168, 0, 0}, false},
      {{127, 0, 0, 10}, {127, 0, 0, 2}, false},      {{0, 1, 2, 3}, {10, 0, 0, 1}, false},
      {{224, 0, 0, 10}, {192, 168, 0, 1}, false},    {{10, 0, 0, 10}, {239, 0, 0, 1}, false},
      {{10, 1, 2, 254}, {10, 1, 2, 1}, true},
  };
  for (const Case& c : addresses)
    EXPECT_EQ(BUSL_DeviceInterfaceIPValid(c.ip, c.gw), c.ok)
        << +c.ip[0] << "." << +c.ip[3] << " gw ." << +c.gw[3];
  struct Mask {
    uint8_t m[4];
    bool ok;
  } masks[] = {
      {{255, 255, 0, 0}, true},   {{255, 255, 255, 0}, true},   {{0, 0, 0, 0}, true},
      {{255, 255, 255, 254}, true}, {{128, 0, 0, 0}, true},     {{255, 0, 255, 0}, false},
      {{255, 255, 255, 255}, false}, {{0, 255, 255, 255}, false}, {{255, 255, 1, 0}, false},
  };
  for (const Mask& c : masks)
    EXPECT_EQ(BUSL_DeviceInterfaceNetMaskValid(c.m), c.ok)
        << +c.m[0] << "." << +c.m[1] << "." << +c.m[2] << "." << +c.m[3];
}

TEST(LocalTimeChecks, DatesTheClockCanTake) {
  struct Case {
    uint16_t y;
    uint8_t mo, d, h, mi, s;
    bool ok;
  } cases[] = {
      {2024, 2, 29, 23, 59, 59, true}, {2023, 2, 29, 0, 0, 0, false}, {2000, 2, 29, 0, 0, 0, true},
      {2100, 1, 1, 0, 0, 0, false},    {1999, 12, 31, 0, 0, 0, false}, {2030, 4, 31, 0, 0, 0, false},
      {2030, 13, 1, 0, 0, 0, false},   {2030, 0, 1, 0, 0, 0, false},   {2030, 1, 0, 0, 0, 0, false},
      {2030, 1, 1, 24, 0, 0, false},   {2030, 1, 1, 0, 60, 0, false},  {2030, 1, 1, 0, 0, 60, false},
      {2099, 12, 31, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    LocalTime_t t;
    t.year = c.y, t.month = c.mo, t.day = c.d, t.hour = c.h, t.minute = c.mi, t.second = c.s;
    EXPECT_EQ(BUSL_LocalTimeValid(t), c.ok) << c.y << "-" << +c.mo << "-" << +c.d;
  }
}

TEST_F(DeviceNetworkTest, AddressChangeRunsItsToolsInOrderAndRefusalsRunNone) {
  const uint8_t bad[4] = {192, 168, 0, 1}, ip[4] = {192, 168, 0, 10}, gw[4] = {192, 168, 0, 1};
  EXPECT_EQ(BUSL_DeviceInterfaceSetIP(bad, gw), -1);
  const uint8_t badMask[4] = {255, 0, 255, 0}, mask[4] = {255, 255, 0, 0};
  EXPECT_EQ(BUSL_DeviceInterfaceSetNetMask(badMask), -1);
  EXPECT_TRUE(tools_.Calls().empty());

  EXPECT_EQ(BUSL_DeviceInterfaceSetIP(ip, gw), 0);
  EXPECT_EQ(BUSL_DeviceInterfaceSetNetMask(mask), 0);
  const std::vector<Argv> expected = {
      {"ifconfig", "eth1", "192.168.0.10"},
      {"sysconfig", "set", "ipaddr_eth1", "192.168.0.10"},
      {"route", "del", "default"},
      {"route", "add", "default", "gw", "192.168.0.1"},
      {"sysconfig", "set", "gateway_eth1", "192.168.0.1"},
      {"ifconfig", "eth1", "netmask", "255.255.0.0"},
      {"sysconfig", "set", "netmask_eth1", "255.255.0.0"},
  };
  EXPECT_EQ(tools_.Calls(), expected);

  // A tool that fails is a failed change, not a silent one; the missing old route is not.
  tools_.status[{"route", "del", "default"}] = 7;
  EXPECT_EQ(BUSL_DeviceInterfaceSetIP(ip, gw), 0);
  tools_.status[{"route", "add", "default", "gw", "192.168.0.1"}] = 7;
  EXPECT_EQ(BUSL_DeviceInterfaceSetIP(ip, gw), -2);
}

TEST_F(DeviceNetworkTest, ReadersParseTheToolsAndFallBack) {
  uint8_t b[4];
  // Nothing stored: zeros, mode 0.
  EXPECT_EQ(BUSL_DeviceInterfaceGetGateway(b), 0);
  EXPECT_EQ(BUSL_DeviceInterfaceGetEthMode(), 0);
  tools_.answers[{"sysconfig", "get", "gateway_eth1"}] = "10.0.0.254\n";
  tools_.answers[{"sysconfig", "get", "ethmode_eth1"}] = "1\n";
  tools_.answers[{"ifconfig", "eth1"}] =
      "eth1: flags=4163<UP>  mtu 1500\n        inet 10.0.0.7  netmask 255.255.255.0  broadcast "
      "10.0.0.255\n        ether 02:00:00:00:00:01\n";
  EXPECT_EQ(BUSL_DeviceInterfaceGetGateway(b), 4);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{10, 0, 0, 254}));
  EXPECT_EQ(BUSL_DeviceInterfaceGetEthMode(), 1);
  EXPECT_EQ(BUSL_DeviceInterfaceGetIP(b), 4);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{10, 0, 0, 7}));
  EXPECT_EQ(BUSL_DeviceInterfaceGetNetMask(b), 4);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{255, 255, 255, 0}));

  uint8_t sn[8], mac[6], sign = 0;
  EXPECT_EQ(dm_->ControlerSnRead(sn), 0);
  EXPECT_EQ(std::vector<int>(sn, sn + 8), std::vector<int>(8, 0xFF));
  EXPECT_EQ(dm_->ControlerMacRead(&sign, mac), 0);
  EXPECT_EQ(sign, 0xA8);
  tools_.answers[{"sysconfig", "get", "ctrlcard_sn"}] = "1-2-3-4-250-6-7-8\n";
  tools_.answers[{"sysconfig", "get", "ctrlcard_mac_sign"}] = "5c\n";
  EXPECT_EQ(dm_->ControlerSnRead(sn), 0);
  EXPECT_EQ(std::vector<int>(sn, sn + 8), (std::vector<int>{1, 2, 3, 4, 250, 6, 7, 8}));
  EXPECT_EQ(dm_->ControlerMacRead(&sign, mac), 0);
  EXPECT_EQ(sign, 0x5c);
  EXPECT_EQ(dm_->ControlerSnRead(nullptr), -1);
}

TEST_F(DeviceNetworkTest, ToolThatCannotStartIsGivenUpAfterAFewTries) {
  tools_.unstartable = true;
  std::string out = "old";
  EXPECT_EQ(orvo_sysconf({"/usr/orvo/bin/sysconfig", "get", "ctrlcard_sn"}, &out), -1);
  EXPECT_EQ(tools_.Calls().size(), 3u);
  EXPECT_EQ(out, "");
}

TEST_F(DeviceNetworkTest, SerialNumberAndMacWrites) {
  const uint8_t sn[8] = {0, 1, 2, 3, 200, 5, 6, 255};
  EXPECT_EQ(dm_->ControlerSnWrite(sn), 0);
  EXPECT_EQ(tools_.Calls(), (std::vector<Argv>{{"sysconfig", "set", "ctrlcard_sn", "0-1-2-3-200-5-6-255"}}));

  struct Refused {
    const char* what;
    uint8_t mac[6];
  } refused[] = {{"all zero", {0, 0, 0, 0, 0, 0}},
                 {"broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 {"multicast", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}}};
  for (const Refused& r : refused) {
    tools_.calls.clear();
    EXPECT_EQ(dm_->ControlerMacWrite(0xA8, r.mac), -2) << r.what;
    EXPECT_TRUE(tools_.Calls().empty()) << r.what;
  }
  const uint8_t mac[6] = {0x02, 0xAB, 0x00, 0x10, 0x20, 0x3F};
  tools_.calls.clear();
  EXPECT_EQ(dm_->ControlerMacWrite(0xA9, mac), 0);
  EXPECT_EQ(tools_.Calls(), (std::vector<Argv>{{"sysconfig", "set", "ctrlcard_mac_sign", "a9"},
                                               {"sysconfig", "set", "ctrlcard_mac", "02:ab:00:10:20:3f"},
                                               {"ifconfig", "eth1", "down"},
                                               {"ifconfig", "eth1", "hw", "ether", "02:ab:00:10:20:3f"},
                                               {"ifconfig", "eth1", "up"}}));
}

TEST_F(DeviceNetworkTest, TimeChangeAppliesItsCopyPowersOffAndRestarts) {
  LocalTime_t bad;
  bad.automatic = 1, bad.year = 2030, bad.month = 2, bad.day = 30;
  EXPECT_EQ(dm_->SetLocalTime(bad), BUSL_DeviceManage::kTimeRefused);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(tools_.Calls().empty());

  // The first change is slow to finish: a second one meanwhile is refused, not mixed in.
  dm_->timing.timeApplyDelayMs = 200;
  LocalTime_t t;
  t.automatic = 1, t.year = 2031, t.month = 5, t.day = 6, t.hour = 7, t.minute = 8, t.second = 9;
  EXPECT_EQ(dm_->SetLocalTime(t), 0);
  LocalTime_t other = t;
  other.year = 2040;
  EXPECT_EQ(dm_->SetLocalTime(other), BUSL_DeviceManage::kTimeBusy);
  ASSERT_TRUE(tools_.WaitFor("Vexlar-shutdown.sh"));
  const std::vector<Argv> expected = {
      {"sysconfig", "set", "localTimeGetMode", "1"},
      {"timedatectl", "set-ntp", "false"},
      {"hwclock", "--set", "--date", "2031-5-6 7:8:9"},
      {"hwclock", "--hctosys"},
      {"fw_setenv", "restore_factory_enable", "1"},
      {"Vexlar-shutdown.sh"},
  };
  EXPECT_EQ(tools_.Calls(), expected);

  // Network time: no date check, the clock goes back to 2000 and network time takes over.
  dm_->timing.timeApplyDelayMs = 1;
  tools_.calls.clear();
  LocalTime_t automatic;
  automatic.month = 99;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dm_->SetLocalTime(automatic), 0);
  ASSERT_TRUE(tools_.WaitFor("Vexlar-shutdown.sh"));
  const std::vector<Argv> network = {
      {"sysconfig", "set", "localTimeGetMode", "0"},
      {"date", "-s", "2000-01-01 00:00:00"},
      {"timedatectl", "set-ntp", "true"},
      {"fw_setenv", "restore_factory_enable", "1"},
      {"Vexlar-shutdown.sh"},
  };
  EXPECT_EQ(tools_.Calls(), network);
}

TEST_F(DeviceNetworkTest, TimeReadParsesModeAndDate) {
  LocalTime_t t;
  EXPECT_EQ(dm_->GetLocalTime(nullptr), -1);
  EXPECT_EQ(dm_->GetLocalTime(&t), -1) << "no date";
  tools_.answers[{"date", "+%Y-%m-%d-%H-%M-%S"}] = "2026-12-31-23-05-09\n";
  tools_.answers[{"sysconfig", "get", "localTimeGetMode"}] = "1\n";
  ASSERT_EQ(dm_->GetLocalTime(&t), 0);
  EXPECT_EQ(std::vector<int>({t.automatic, t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{1, 2026, 12, 31, 23, 5, 9}));
}

TEST_F(DeviceNetworkTest, SerialSettingsAreCheckedSavedAndReopened) {
  BUSL_ComManage com;
  dm_->peers.serial = &com;
  const std::string file = "./data/Device/deviceCom.json";
  struct Case {
    const char* body;
    int result;
  } refused[] = {
      {R"({"comIn":{"baudRate":12345}})", BUSL_DeviceManage::kGeneralRefused},
      {R"({"comIn":{"baudRate":9600},"comOut":{"baudRate":2400}})", BUSL_DeviceManage::kGeneralRefused},
      {R"({"comIn":{"stopBits":3}})", BUSL_DeviceManage::kGeneralRefused},
      {R"({"comOut":{"waitTime":256}})", BUSL_DeviceManage::kGeneralRefused},
      {R"({"comIn":{"parity":"even"}})", BUSL_DeviceManage::kGeneralMistyped},
      {R"([1])", BUSL_DeviceManage::kGeneralMistyped},
  };
  for (const Case& c : refused) {
    MIO_JSONPtr json(MIO_JSON_Parse(c.body));
    EXPECT_EQ(dm_->UpdateDeviceCom(json.get()), c.result) << c.body;
    EXPECT_FALSE(fs::exists(file)) << c.body;
    EXPECT_FALSE(com.reapply.load()) << c.body;
  }
  EXPECT_EQ(dm_->UpdateDeviceCom(nullptr), 0);

  MIO_JSONPtr json(MIO_JSON_Parse(R"({"deviceId":0,"comIn":{"baudRate":115200,"waitTime":10}})"));
  EXPECT_EQ(dm_->UpdateDeviceCom(json.get()), 1);
  EXPECT_TRUE(com.reapply.load());
  MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
  ASSERT_TRUE(stored);
  const MIO_JSON* in = MIO_JSON_GetObjectItem(stored.get(), "comIn");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(in, "baudRate"), 115200);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(in, "waitTime"), 10);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(in, "dataBits"), 8);
  BUSL_ComSettings out = BUSL_ReadComSettings(dm_.get(), "comOut");
  EXPECT_EQ(out.baudRate, 9600);
}

MIO_JSONPtr ReadCustom() { return MIO_JSONPtr(MIO_JSON_FromFile("custom/customCfg.json")); }
std::string Str(const MIO_JSON* o, const char* key) {
  const char* s = MIO_JSON_GetObjectItemStr(o, key);
  return s ? s : "<none>";
}

TEST_F(DeviceNetworkTest, CustomisationFilesMoveFromTheUploadAreaOnly) {
  const std::string logo = Upload("logo a.png"), bkg = Upload("b.png"), icon = Upload("i.png");
  MIO_JSONPtr first(MIO_JSON_CreateObject());
  cJSON_AddStringToObject(first.get(), "logo", logo.c_str());
  cJSON_AddStringToObject(first.get(), "bkg", bkg.c_str());
  cJSON_AddStringToObject(first.get(), "icon", icon.c_str());
  cJSON_AddNumberToObject(first.get(), "nomarkMode", 1);
  ASSERT_EQ(dm_->UpdateDeviceCustom(first.get()), 0);
  const std::string base = "/usr/Vexlar/bin/Middleware/custom/";
  MIO_JSONPtr stored = ReadCustom();
  ASSERT_TRUE(stored);
  EXPECT_EQ(Str(stored.get(), "logo"), base + "logo a.png");
  EXPECT_EQ(Str(stored.get(), "bkg"), base + "b.png");
  EXPECT_EQ(Str(stored.get(), "icon"), base + "i.png");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(stored.get(), "nomarkMode"), 1);
  EXPECT_TRUE(fs::exists("custom/logo a.png"));
  EXPECT_FALSE(fs::exists(logo));

  // Names that are not regular files of the upload area move nothing and keep the stored
  // path; a request with only a logo keeps the other two.
  const fs::path outside = dir_ / "secret.json";
  std::ofstream(outside) << "{}";
  fs::create_symlink(outside, dir_ / "up" / "link.png");
  struct Case {
    std::string value;
  } refused[] = {{outside.string()},
                 {(dir_ / "up" / "link.png").string()},
                 {(dir_ / "up" / ".." / "secret.json").string()},
                 {(dir_ / "up" / "missing.png").string()},
                 {(dir_ / "up").string()},
                 {"./data/Device/deviceCom.json"}};
  for (const Case& c : refused) {
    MIO_JSONPtr req(MIO_JSON_CreateObject());
    cJSON_AddStringToObject(req.get(), "logo", c.value.c_str());
    ASSERT_EQ(dm_->UpdateDeviceCustom(req.get()), 0) << c.value;
    stored = ReadCustom();
    EXPECT_EQ(Str(stored.get(), "logo"), base + "logo a.png") << c.value;
    EXPECT_EQ(Str(stored.get(), "bkg"), base + "b.png") << c.value;
  }
  EXPECT_TRUE(fs::exists(outside));

  const std::string logo2 = Upload("new.png");
  MIO_JSONPtr second(MIO_JSON_CreateObject());
  cJSON_AddStringToObject(second.get(), "logo", logo2.c_str());
  ASSERT_EQ(dm_->UpdateDeviceCustom(second.get()), 0);
  stored = ReadCustom();
  EXPECT_EQ(Str(stored.get(), "logo"), base + "new.png");
  EXPECT_EQ(Str(stored.get(), "icon"), base + "i.png");
  EXPECT_EQ(dm_->UpdateDeviceCustom(nullptr), -1);
}

TEST_F(DeviceNetworkTest, LanguageFileIsMadeOrRepaired) {
  const char* file = DAT_LanguageFile();
  MIO_JSONPtr lang(get_language());
  ASSERT_TRUE(lang);
  EXPECT_EQ(Str(lang.get(), "lang"), "null");
  std::ofstream(file, std::ios::trunc) << "{\"lang\": ";
  lang.reset(get_language());
  ASSERT_TRUE(lang);
  EXPECT_EQ(Str(lang.get(), "lang"), "null");
  EXPECT_EQ(set_language(nullptr), -1);
  std::ofstream(dir_ / "gui.json") << "{\"lang\":\"fr\"}";
  lang.reset(get_language());
  EXPECT_EQ(Str(lang.get(), "lang"), "fr");
  EXPECT_FALSE(fs::exists(dir_ / "gui.json"));
}

}  // namespace
