// General device commands through the dispatcher, and the control-centre protocol over them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "DAT/DAT_DataClass.h"
#include "DAT/DAT_ProtocolCtlCenter.h"
#include "DAT/DAT_ProtocolDevice.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// The gates are fed through plain functions, so the values they report have to live outside the
// fixture. SetUp puts both back to "started, not upgrading", so a value left by one test does not
// reach the next.
std::atomic<int> gRate{100};
std::atomic<bool> gUpgrading{false};
int Rate() { return gRate; }
bool Upgrading() { return gUpgrading; }

// Both codes are kept because they say different things: a gate refusal comes back as result 1
// with a nonzero ack, while a handler can fail with result 0 and leave ack at 0.
struct Reply {
  uint8_t result = 0;
  uint8_t ack = 0;
  std::string text;  // AproDataLen bytes at apro_data
};

// A root with a bare device manager in gpVexlarBox, the device table registered, the gates
// fed by the fixture, and 0xF0's file inside a temporary folder.
class DeviceCommandTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, which is why it is handed the string's own
  // writable buffer. A failed ASSERT here ends SetUp and the test body is skipped, but TearDown
  // still runs.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "devcmd-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    testFile_ = (dir_ / "device_test.json").string();
    // Redirects the fixed path of the 0xF0 record to the temporary file. The folder name is
    // spliced into the JSON unescaped, so it must hold no quote or backslash.
    platform::Configure(platform::Settings{},
                        R"({"/usr/Vexlar/bin/Middleware/device_test.json":")" + testFile_ +
                            R"("})");
    root_ = BUSL_CreateVexlarBoxManageStruct();
    root_->DeviceType = 7;
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    // The folder is only named here, not created; the first stored general write is expected to
    // leave device.json in it.
    root_->DeviceManage->path = (dir_ / "Device").string() + "/";
    // The record is built from the source tree's own definition, so a change to that file can
    // change what the tests below see.
    root_->DeviceManage->DeviceData =
        DAT_DataClassCreateSimple(MW_SOURCE_DIR "/runtime/node/device.json", nullptr);
    ASSERT_TRUE(root_->DeviceManage->DeviceData);
    // The global only borrows the root, which root_ owns. TearDown has to null it before root_ is
    // reset, or it would point at freed memory.
    gpVexlarBox = root_.get();
    // The registry outlives a single test and the first registration of a key wins, so handlers
    // left by another fixture would otherwise stay in place.
    DAT_ClearProcessors();
    DAT_Protocol_Device_Init();
    gRate = 100;
    gUpgrading = false;
    DAT_SetGateSources(Rate, Upgrading);
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    gpVexlarBox = nullptr;
    root_.reset();
    platform::Configure(platform::Settings{});
    fs::remove_all(dir_);
  }

  // Runs one JSON command as the dispatcher sees it.
  Reply Run(uint8_t kind, uint8_t sub, const std::string& body = "", uint8_t base = 1) {
    buf_.assign(kCapacity, '\0');
    std::memcpy(buf_.data(), body.data(), body.size());
    DAT_ProtocolOrvo record{};
    DAT_PrepareTextCommand(&record, kind, base, sub, buf_.data(),
                           static_cast<uint32_t>(body.size()), kCapacity);
    Reply r;
    r.result = CommonClassProcess(&record);
    r.ack = record.Ack;
    // Taken by length, not up to a NUL: after a refusal the request may still stand in the buffer,
    // and it must not pass for a reply.
    r.text.assign(record.App4th.apro_data, record.AproDataLen);
    return r;
  }

  // Runs one control-centre text and returns the answer.
  std::string CtlCenter(const std::string& text) {
    // Command and answer share this buffer, and the answer is read up to its first NUL. An
    // expected "" therefore means that the command text itself was wiped, not merely left without
    // an answer.
    buf_.assign(kCtlCenterUdpCapacity, '\0');
    std::memcpy(buf_.data(), text.data(), text.size());
    DAT_Protocol_CtlCenter(buf_.data(), static_cast<int>(text.size()), kCtlCenterUdpCapacity);
    return std::string(buf_.data());
  }

  // Serves as buffer size and as declared reply capacity; ReplyThatDoesNotFit derives its text
  // lengths from it.
  static constexpr uint32_t kCapacity = 4096;
  fs::path dir_;
  std::string testFile_;
  std::vector<char> buf_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
};

// The reported deviceId follows the root's DeviceID: 0 as created, 1 once it is set to SLAVE.
TEST_F(DeviceCommandTest, Reads) {
  EXPECT_EQ(Run(1, 0x35).text, R"([{"deviceId":0,"deviceType":7}])");
  EXPECT_EQ(Run(1, 0x14).text, R"([{"deviceId":0,"isSupport":0}])");
  root_->DeviceManage->hdrSupport = 1;
  root_->DeviceID = SLAVE;
  EXPECT_EQ(Run(1, 0x14).text, R"([{"deviceId":1,"isSupport":1}])");

  auto& status = root_->DeviceManage->InitStatus;
  status.rate = 100;
  EXPECT_EQ(Run(1, 0x18).text, R"([{"deviceId":1,"rate":100,"process":0,"slotList":[]}])");
  // Array positions 3 and 7 hold the slot ids 22 and 1. The reply lists the stored ids in array
  // order, not the positions, and skips the entries that were never filled.
  status.failed_slot[3] = FailedSlot_t{22, EN_OUT};
  status.failed_slot[7] = FailedSlot_t{1, EN_IN};
  status.process = 2;
  Reply r = Run(1, 0x18);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.text, R"([{"deviceId":1,"rate":100,"process":2,"slotList":[)"
                    R"({"slotId":22,"cardType":2},{"slotId":1,"cardType":1}]}])");
}

TEST_F(DeviceCommandTest, GeneralSettings) {
  EXPECT_EQ(Run(1, 0x01).text, R"([{"deviceId":0,"name":"","deviceType":7}])");

  // Applied element by element until one lacks "deviceId"; the rest is left alone.
  Reply w = Run(2, 0x01, R"([{"deviceId":0,"name":"hall A"},{"name":"lost"},)"
                         R"({"deviceId":0,"name":"never"}])");
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.ack, 0) << "the dispatcher's caller answers 2";
  EXPECT_EQ(Run(1, 0x01).text, R"([{"deviceId":0,"name":"hall A","deviceType":7}])");
  // The file is read directly to show that the first element was also saved, although the command
  // as a whole failed. A failing write does not roll back the elements before the bad one.
  MIO_JSONPtr saved(MIO_JSON_FromFile((dir_ / "Device" / "device.json").c_str()));
  ASSERT_TRUE(saved);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(saved.get(), "name"), "hall A");

  // 32 characters are reported whole; a longer name does not fit the reply's buffer.
  const std::string n32(32, 'n');
  // The element names device 1 while the root is device 0, and it is still applied: the key has to
  // be present, but the next read goes on reporting 0.
  EXPECT_EQ(Run(2, 0x01, R"([{"deviceId":1,"name":")" + n32 + R"("}])").result, 1);
  EXPECT_EQ(Run(1, 0x01).text, R"([{"deviceId":0,"name":")" + n32 + R"(","deviceType":7}])");
  // With 33 characters the write still succeeds, and the read then gives an empty name instead of
  // a cut one. The next test shows 65 characters refused by the write itself.
  EXPECT_EQ(Run(2, 0x01, R"([{"deviceId":0,"name":")" + n32 + R"(x"}])").result, 1);
  EXPECT_EQ(Run(1, 0x01).text, R"([{"deviceId":0,"name":"","deviceType":7}])");

  // The password keys never come in through a general write, nor does the device id.
  EXPECT_EQ(Run(2, 0x01, R"([{"deviceId":1,"pwd":"secret","pwdEnable":1,"swap":1}])").result, 1);
  saved.reset(MIO_JSON_FromFile((dir_ / "Device" / "device.json").c_str()));
  ASSERT_TRUE(saved);
  // "swap" travelled in the same element and was stored, so the write did go through and the other
  // keys were left out one by one.
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "swap"), 1);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "pwdEnable"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "deviceId"), 0);
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(saved.get(), "pwd"), "");

  // A text cut short and a bare object both fail: the body has to be a whole JSON array.
  EXPECT_EQ(Run(2, 0x01, "[{").result, 0);
  EXPECT_EQ(Run(2, 0x01, R"({"deviceId":0})").result, 0);
}

// A value the record refuses, or a member of the wrong JSON type, fails the write with its
// code; neither the record nor its file takes any member of that element.
TEST_F(DeviceCommandTest, GeneralWriteRefusesWhatTheRecordCannotStore) {
  const std::string hall = "Hall \u00dc 2";  // a blank and a non-ASCII letter
  ASSERT_EQ(Run(2, 0x01, R"([{"deviceId":0,"name":")" + hall + R"(","swap":1}])").result, 1);
  const fs::path file = dir_ / "Device" / "device.json";
  // A snapshot of the file's bytes. Comparing the whole text later also catches a refused write
  // that saves the same values in another form.
  const std::string stored = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string reply = Run(1, 0x01).text;
  // The letter comes back as its two UTF-8 bytes, C3 9C, not as a JSON escape.
  EXPECT_EQ(reply, "[{\"deviceId\":0,\"name\":\"Hall \xc3\x9c 2\",\"deviceType\":7}]");

  const std::string n65(65, 'n');
  // Each element is spliced in behind a valid deviceId, so only the listed members can cause the
  // refusal. In the last row the mistyped name decides the code, although swap 2 alone would give
  // ERR_F_IDERROR.
  struct Case {
    const char* what;
    std::string element;
    uint8_t ack;
  } cases[] = {
      {"name over its size", R"("name":")" + n65 + R"(")", ERR_F_IDERROR},
      {"swap out of range", R"("swap":2)", ERR_F_IDERROR},
      {"a good member beside a refused one", R"("name":"other","swap":2)", ERR_F_IDERROR},
      {"text for a number", R"("swap":"0")", ERR_F_VERIFYREQERROR},
      {"number for a text", R"("name":7)", ERR_F_VERIFYREQERROR},
      {"object for a number", R"("swap":{"v":0})", ERR_F_VERIFYREQERROR},
      {"mistyped beside refused", R"("name":7,"swap":2)", ERR_F_VERIFYREQERROR},
  };
  for (const Case& c : cases) {
    Reply r = Run(2, 0x01, R"([{"deviceId":0,)" + c.element + "}]");
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(r.ack, c.ack) << c.what;
    // The default of -1 is no value the test ever stores, so a lost key cannot pass for the
    // expected 1.
    EXPECT_EQ(root_->DeviceManage->DeviceData->GetInt("swap", -1), 1) << c.what;
    EXPECT_EQ(Run(1, 0x01).text, reply) << c.what;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored) << c.what;
  }
  // Keys the record does not know are dropped, not refused.
  EXPECT_EQ(Run(2, 0x01, R"([{"deviceId":0,"colour":"red","swap":0}])").result, 1);
  EXPECT_EQ(root_->DeviceManage->DeviceData->GetInt("swap", -1), 0);
}

// Two rates are at work: gRate drives the start-up gate, while InitStatus.rate is the number
// printed in the progress reply. Both are set to 30 here, as the fixture does not link them.
TEST_F(DeviceCommandTest, StartUpAndUpgradeGates) {
  gRate = 30;
  root_->DeviceManage->InitStatus.rate = 30;
  Reply progress = Run(1, 0x18);
  EXPECT_EQ(progress.ack, 0);
  EXPECT_EQ(progress.text, R"([{"deviceId":0,"rate":30,"process":0,"slotList":[]}])");
  Reply refused = Run(1, 0x35);
  // The refusal still returns 1, so a caller that looks at the result alone would take it for
  // success; the code is in ack.
  EXPECT_EQ(refused.result, 1);
  EXPECT_EQ(refused.ack, ERR_F_DEVICEINITING);
  EXPECT_EQ(refused.text, "");

  gRate = 100;
  gUpgrading = true;
  EXPECT_EQ(Run(1, 0x35).text, R"([{"deviceId":0,"deviceType":7}])");
  EXPECT_EQ(Run(1, 0x01, "", 5).ack, ERR_F_DEVICEUPGRADING);
}

TEST_F(DeviceCommandTest, Writes) {
  // 0x20 takes an empty body and even text that is no JSON, and answers without text.
  Reply beat = Run(2, 0x20);
  EXPECT_EQ(beat.result, 1);
  EXPECT_EQ(beat.ack, 0);
  EXPECT_EQ(beat.text, "");
  EXPECT_EQ(Run(2, 0x20, "not even json").result, 1);

  // An empty array passes because there is no element to refuse.
  EXPECT_EQ(Run(2, 0x09, "[]").result, 1);
  EXPECT_EQ(Run(2, 0x09, R"([{"deviceId":0}])").result, 1);
  // In turn: no text, a cut object, an object without the array, an element without deviceId, and
  // an element that is no object.
  struct Bad { const char* body; } bad[] = {{""}, {"{"}, {R"({"deviceId":0})"}, {R"([{"x":1}])"},
                                            {"[1]"}};
  for (const auto& b : bad) {
    Reply r = Run(2, 0x09, b.body);
    EXPECT_EQ(r.result, 0) << b.body;
    EXPECT_EQ(r.ack, 0) << b.body << ": the dispatcher's caller answers 2";
  }
}

TEST_F(DeviceCommandTest, UnknownCodesAndDirections) {
  // Some of these codes exist in the other direction only: 0x09 and 0x20 are writes, 0x35 is a
  // read. Unlike a handler that fails, a lookup that finds nothing does set a code.
  struct Case { uint8_t kind, sub; } cases[] = {{2, 0x00}, {2, 0x0C}, {1, 0x09}, {1, 0x20},
                                                {2, 0x35}, {1, 0x77}, {3, 0x01}, {4, 0x01}};
  for (const auto& c : cases) {
    Reply r = Run(c.kind, c.sub, "[]");
    EXPECT_EQ(r.result, 0) << int(c.kind) << " " << int(c.sub);
    EXPECT_EQ(r.ack, ERR_F_NOTVALIDCMD) << int(c.kind) << " " << int(c.sub);
  }
}

TEST_F(DeviceCommandTest, TestRecordRoundTrip) {
  EXPECT_EQ(Run(1, 0xF0).result, 0) << "nothing stored yet";
  EXPECT_EQ(Run(2, 0xF0, "[{\"a\":").result, 0);
  // Text that does not parse must be refused before the file is touched, so none may exist yet.
  EXPECT_FALSE(fs::exists(testFile_));

  EXPECT_EQ(Run(2, 0xF0, R"([{"a":1}])").result, 1);
  EXPECT_EQ(Run(1, 0xF0).text, R"([{"a":1}])");
  // A bare JSON string is stored as well; this record is not bound to an array of devices as 0x09
  // is.
  EXPECT_EQ(Run(2, 0xF0, R"("just text")").result, 1);
  EXPECT_EQ(Run(1, 0xF0).text, R"("just text")");

  std::ofstream(testFile_, std::ios::trunc) << "{broken";
  Reply r = Run(1, 0xF0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.ack, ERR_F_INNERERROR);
}

TEST_F(DeviceCommandTest, ReplyThatDoesNotFit) {
  // Four characters surround the x's, so this text has 4100 and exceeds the 4096 of the buffer;
  // "fits" has 4090 and leaves room for the NUL.
  std::string big = "[\"" + std::string(kCapacity, 'x') + "\"]";
  ASSERT_EQ(Run(2, 0xF0, big.substr(0, kCapacity - 1)).result, 0);  // cut: not JSON
  std::string fits = "[\"" + std::string(kCapacity - 10, 'x') + "\"]";
  ASSERT_EQ(Run(2, 0xF0, fits).result, 1);
  // The long text is written straight to the file because no command could carry it. It is valid
  // JSON, so this read fails on the reply's size and not on parsing.
  std::ofstream(testFile_, std::ios::trunc) << big;
  Reply r = Run(1, 0xF0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.ack, ERR_F_INNERERROR);
  EXPECT_EQ(r.text, "");
}

TEST_F(DeviceCommandTest, ControlCentreAnswers) {
  // A command is a direction letter and two hex pairs: R0135 is what Run(1, 0x35) sends to class
  // 1. Lower-case hex digits still get an answer, a lower-case letter or a non-hex digit gets
  // none. Whole strings are compared, so key order counts: a read's answer begins with deviceId, a
  // write's with cmd.
  struct Case { const char* command; const char* answer; } cases[] = {
      {R"([{"cmd":"R0135"}])", R"([{"deviceId":0,"deviceType":7,"cmd":"R0135","ack":"Ok"}])"},
      {R"([{"cmd":"W0120"}])", R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])"},
      {R"([{"cmd":"W0109","deviceId":0}])", R"([{"cmd":"W0109","deviceId":0,"ack":"Ok"}])"},
      {R"([{"cmd":"W0109"}])", R"([{"cmd":"W0109","deviceId":0,"ack":"Error"}])"},
      {R"([{"cmd":"W0100"}])", R"([{"cmd":"W0100","deviceId":0,"ack":"Error"}])"},
      {R"([{"cmd":"R0177","param0":1}])", R"([{"deviceId":0,"cmd":"R0177","ack":"Error"}])"},
      {R"([{"cmd":"R01f0"}])", R"([{"deviceId":0,"cmd":"R01f0","ack":"Error"}])"},
      {R"([{"cmd":"w0135"}])", ""},
      {R"([{"cmd":"R0G35"}])", ""},
      {"[]", ""},
      {"[1]", ""},
      {"garbage", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CtlCenter(c.command), c.answer) << c.command;
}

TEST_F(DeviceCommandTest, ControlCentreRefusedByTheGatesAnswersError) {
  gRate = 30;
  // The same heartbeat is answered "Ok" once the rate is 100. A gate refusal carries result 1, so
  // the answer cannot rest on the result alone.
  EXPECT_EQ(CtlCenter(R"([{"cmd":"W0120"}])"), R"([{"cmd":"W0120","deviceId":0,"ack":"Error"}])");
  EXPECT_EQ(CtlCenter(R"([{"cmd":"R0135"}])"), R"([{"deviceId":0,"cmd":"R0135","ack":"Error"}])");
  root_->DeviceManage->InitStatus.rate = 30;
  EXPECT_EQ(CtlCenter(R"([{"cmd":"R0118"}])"),
            R"([{"deviceId":0,"rate":30,"process":0,"slotList":[],"cmd":"R0118","ack":"Ok"}])");
  gRate = 100;
  gUpgrading = true;
  // Class 05 is refused during an upgrade, while class 01 in the next command still passes.
  EXPECT_EQ(CtlCenter(R"([{"cmd":"W0501","deviceId":0}])"),
            R"([{"cmd":"W0501","deviceId":0,"ack":"Error"}])");
  EXPECT_EQ(CtlCenter(R"([{"cmd":"W0120"}])"), R"([{"cmd":"W0120","deviceId":0,"ack":"Ok"}])");
}

}  // namespace
