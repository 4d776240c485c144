// Output class commands against the output manager and a screen on one output: list, detail,
// the settings writes, test pattern, fixed position, EDID export and the crop, and the
// refusals of bad requests (nothing sent, no file changed).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolOutput.h"
#include "support/CommandRunner.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCapacity = 65536;
constexpr uint16_t kPlainCard = 0x7B30;

// The gate asks these two functions while a command runs; with 100 and false the commands here
// reach their handlers. SetUp installs them and TearDown takes them out again, so no other suite
// inherits them.
int StartedRate() { return 100; }
bool NotUpgrading() { return false; }

class OutputCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of this setup matters. The global pointer is set before any manager is built, and
    // old processors are cleared before MakeOutputs registers its own. The card must sit in slot
    // 20 before CreateOutput can place outputs 0 and 1 on it.
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    DAT_ClearProcessors();
    auto outputs = fake::MakeOutputs(bus_, slots_);  // registers class 3
    out_ = outputs.get();
    slots_.OutputCard(20, kPlainCard, PROTOCOL_TYPE_VER1);
    out_->CreateOutput(0);
    out_->CreateOutput(1);
    // Ownership moves to the root here. out_ and list_ stay behind as plain observers and are
    // valid only until TearDown resets the root.
    root_->OutputManage = std::move(outputs);
    auto list = fake::MakeScreenList(bus_, slots_);
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    // The two managers need each other: the screen list reaches the rest through peers taken from
    // the root, and the outputs look up their screens through this pointer. Both links must exist
    // before the screen is created.
    list_->peers = BUSL_RootScreenPeers(*root_);
    out_->screens = list_;
    int id = -1;
    // Screen 0 is a one by one mosaic on output 1 only. Output 0 stays free, which gives the tests
    // one used and one unused output.
    ASSERT_NE(list_->CreateScreen(fake::Json(R"({"screenId":0})").get(),
                                  fake::Json(R"({"mosaic":{"row":1,"column":1}})").get(),
                                  fake::Json(R"({"screenInterfaces":[{"interfaceId":0,"outputId":1}]})").get(), &id),
              nullptr);
    DAT_SetGateSources(StartedRate, NotUpgrading);
    // Setup traffic is dropped, so a test that expects no requests starts from an empty record.
    bus_.Reset();
  }
  void TearDown() override {
    DAT_SetGateSources(nullptr, nullptr);
    DAT_ClearProcessors();
    // The screen list goes first, while the output manager and the root that its peers came from
    // are still alive. The global pointer is cleared last, so it is not null while the destructors
    // run.
    root_->ScreenListManage.reset();
    root_.reset();
    gpVexlarBox = nullptr;
  }

  using Reply = fake::CommandReply;
  // Kind 1 is a read and kind 2 a write, both on class 3. A read has no body; its id travels in
  // arg2.
  Reply Run(uint8_t kind, uint8_t sub, const std::string& body, uint8_t arg2 = 0) {
    return fake::RunCommand(buf_, kCapacity, kind, 3, sub, body, arg2);
  }
  Reply Write(uint8_t sub, const std::string& body) { return Run(2, sub, body); }
  Reply Read(uint8_t sub, uint8_t id = 0) { return Run(1, sub, "", id); }
  static std::string File(int o) {
    return fake::InstallDir::Read("./data/Output/output" + std::to_string(o) + ".json");
  }
  // Returns a copy because the parsed tree is freed on return. A reply that is not a JSON array
  // gives nullptr, which callers must check before using it.
  static MIO_JSONPtr First(const Reply& r) {
    MIO_JSONPtr j(MIO_JSON_Parse(r.text.c_str()));
    if (!j || !cJSON_IsArray(j.get())) return nullptr;
    return MIO_JSONPtr(MIO_JSON_Copy(cJSON_GetArrayItem(j.get(), 0)));
  }

  // Members are built in this order and destroyed in reverse, so dir_ exists before board_, and
  // bus_ and slots_ outlast the root whose managers were made from them.
  fake::InstallDir dir_;
  fake::BoardInWorkingDir board_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* out_ = nullptr;
  BUSL_ScreenListManage* list_ = nullptr;
  std::string buf_;
};

}  // namespace

TEST_F(OutputCommands, ListNamesTheExistingOutputsAndWhetherAScreenUsesThem) {
  // A name longer than the list's field is cut before a character that does not fit whole.
  const std::string longName = std::string(29, 'a') + "\xC3\xBC\xC3\xBC";  // 33 bytes
  ASSERT_EQ(Write(0x02, R"([{"deviceId":0,"outputId":0,"name":")" + longName + R"("}])").ack, 0);

  Reply r = Read(0x00, 0);
  ASSERT_EQ(r.ack, 0);
  // 31 of the 33 bytes remain: 29 letters and the first two-byte character. The second would end
  // at byte 33 and is dropped whole. The default name "output 21-2" counts from one: slot 20 and
  // channel 1.
  EXPECT_EQ(r.text, R"([{"deviceId":0,"outputs":[{"name":")" + std::string(29, 'a') +
                        "\xC3\xBC" R"(","outputId":0,"isUsed":0},{"name":"output 21-2","outputId":1,"isUsed":1}]}])");

  // For this command the argument is not an output id but picks the form of the list: 0 gives the
  // short entries above, 1 gives both outputs with slot and timing as well.
  r = Read(0x00, 1);
  MIO_JSONPtr o = First(r);
  ASSERT_TRUE(o) << r.text;
  const MIO_JSON* list = cJSON_GetObjectItem(o.get(), "outputs");
  ASSERT_EQ(cJSON_GetArraySize(list), 2);
  const MIO_JSON* second = cJSON_GetArrayItem(list, 1);
  EXPECT_EQ(cJSON_GetObjectItem(second, "slotId")->valueint, 20);
  EXPECT_TRUE(cJSON_GetObjectItem(second, "timing"));
  EXPECT_EQ(cJSON_GetObjectItem(second, "isUsed")->valueint, 1);

  out_->Clear();
  // With no outputs left the reply still names the device and holds an empty array; it is not an
  // error.
  EXPECT_EQ(Read(0x00, 0).text, R"([{"deviceId":0,"outputs":[]}])");
}

TEST_F(OutputCommands, DetailIsTheRecordOfAnExistingOutput) {
  Reply r = Read(0x01, 1);
  ASSERT_EQ(r.ack, 0);
  MIO_JSONPtr o = First(r);
  ASSERT_TRUE(o);
  EXPECT_EQ(cJSON_GetObjectItem(o.get(), "outputId")->valueint, 1);
  EXPECT_FALSE(cJSON_GetObjectItem(o.get(), "deviceId"));
  EXPECT_EQ(Read(0x01, 2).ack, ERR_F_IDERROR);
  EXPECT_EQ(Read(0x01, 200).ack, ERR_F_IDERROR);
}

TEST_F(OutputCommands, SettingsWritesApplyEveryElementInOrder) {
  Reply r = Write(0x02, R"([{"deviceId":0,"outputId":0,"name":"Wand S\u00fcd 1"},)"
                        R"({"deviceId":0,"outputId":1,"name":"Nord","colorSpace":1}])");
  ASSERT_EQ(r.ack, 0);
  // The JSON escape in the request is stored as the UTF-8 bytes C3 BC. The literal is split after
  // them because a hex escape takes every hex digit that follows, and the "d" would be read as
  // part of it.
  EXPECT_NE(File(0).find("\"name\":\"Wand S\xC3\xBC" "d 1\""), std::string::npos);
  EXPECT_NE(File(1).find(R"("name":"Nord")"), std::string::npos);
  ASSERT_EQ(bus_.Of(OUTPUTCARD_INTFATTR).size(), 1u);  // only the colour format is sent
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFATTR)[0].channel, 1);

  // Brightness and hue come in one element and leave as one request to the card, not one each.
  EXPECT_EQ(Write(0x06, R"([{"deviceId":0,"outputId":0,"brightness":{"all":60},"hue":-20}])").ack, 0);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFCSCCFG).size(), 1u);
  EXPECT_EQ(Write(0x07, R"([{"deviceId":0,"outputId":0,"gamma":22}])").ack, 0);
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFGAMMACFG).at(0).bytes, fake::Bytes({22, 0}));
  // A timing change deletes the screen of its output.
  EXPECT_EQ(Write(0x05, R"([{"deviceId":0,"outputId":1,"refreshRate":5000}])").ack, 0);
  // Screen 0 stood on output 1, so it is gone from here on. Steps that need a screen have to come
  // before the timing write.
  EXPECT_EQ(list_->SearchScreen(0), nullptr);
  EXPECT_NE(File(1).find(R"("refreshRate":5000)"), std::string::npos);

  // The card refusing a setting fails the command.
  bus_.acks[{20, OUTPUTCARD_INTFGAMMACFG}] = 0x103;
  // Refusals are keyed by slot and command, so this one covers both outputs of slot 20. The card's
  // own code 0x103 does not reach the caller.
  EXPECT_EQ(Write(0x07, R"([{"deviceId":0,"outputId":0,"gamma":30}])").ack, ERR_F_INNERERROR);
}

TEST_F(OutputCommands, BadRequestsAreRefusedAndChangeNothing) {
  // In the settings rows, text that is not a JSON array gives ERR_F_INNERERROR, a missing or
  // wrongly typed field ERR_F_VERIFYREQERROR, and a value out of range ERR_F_IDERROR. Ids 256 and
  // 257 would become the existing outputs 0 and 1 if cut to a byte, so the range has to be checked
  // before narrowing. Rows with a good first element and a bad second show that the whole request
  // is checked before anything is applied.
  const struct {
    uint8_t sub;
    const char* body;
    int ack;
  } cases[] = {
      {0x02, "not json", ERR_F_INNERERROR},
      {0x02, R"({"deviceId":0,"outputId":0,"name":"x"})", ERR_F_INNERERROR},
      {0x02, R"([5])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"outputId":0,"name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"outputId":"0","name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"outputId":0.5,"name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"outputId":256,"name":"x"}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":-1,"name":"x"}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":2,"name":"x"}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":0,"name":7}])", ERR_F_VERIFYREQERROR},
      {0x02, R"([{"deviceId":0,"outputId":0,"name":""}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":0,"colorSpace":0,"sampleRate":1}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":0,"colorDepth":300}])", ERR_F_IDERROR},
      {0x02, R"([{"deviceId":0,"outputId":1,"name":"ok"},{"deviceId":0,"name":"x"}])", ERR_F_VERIFYREQERROR},
      {0x06, R"([{"deviceId":0,"outputId":1,"hue":10},{"deviceId":0,"outputId":0,"hue":181}])", ERR_F_IDERROR},
      {0x05, R"([{"deviceId":0,"outputId":1,"horizontal":{"addrTime":70000}}])", ERR_F_IDERROR},
      {0x05, R"([{"deviceId":0,"outputId":1,"horizontal":5}])", ERR_F_VERIFYREQERROR},
      {0x05, R"([{"deviceId":0,"outputId":257,"refreshRate":5000}])", ERR_F_IDERROR},
      {0x06, R"([{"deviceId":0,"outputId":0,"saturation":101}])", ERR_F_IDERROR},
      {0x06, R"([{"deviceId":0,"outputId":0,"brightness":{"R":"x"}}])", ERR_F_VERIFYREQERROR},
      {0x07, R"([{"deviceId":0,"outputId":0,"gamma":"22"}])", ERR_F_VERIFYREQERROR},
      {0x07, R"([{"deviceId":0,"outputId":0,"gamma":-1}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"outputId":0,"testPattern":1,"bright":0,"grid":0}])", ERR_F_VERIFYREQERROR},
      {0x03, R"([{"deviceId":0,"outputId":0,"testPattern":1,"bright":4,"grid":0,"speed":0}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"outputId":0,"testPattern":65536,"bright":0,"grid":0,"speed":0}])", ERR_F_IDERROR},
      {0x03, R"([{"deviceId":0,"outputId":256,"testPattern":1,"bright":0,"grid":0,"speed":0}])", ERR_F_IDERROR},
      {0x09, R"([{"outputId":3,"enable":1}])", ERR_F_VERIFYREQERROR},
      {0x09, R"([{"outputId":255}])", ERR_F_VERIFYREQERROR},
      {0x09, R"([{"outputId":255,"enable":2}])", ERR_F_IDERROR},
      {0x09, R"([{"outputId":255,"enable":1},{"outputId":255,"enable":1}])", ERR_F_VERIFYREQERROR},
      {0x09, R"([{"outputId":"255","enable":1}])", ERR_F_VERIFYREQERROR},
  };
  // A name of 101 bytes is refused outright, whereas the 33 byte name in the list test is accepted
  // and only shortened in the reply.
  const std::string name = std::string(101, 'n');
  const std::string oversized = R"([{"deviceId":0,"outputId":0,"name":")" + name + R"("}])";
  const std::string before0 = File(0), before1 = File(1);
  // The bus is not reset between cases, so a request sent by one case also fails the cases after
  // it. The trace prints the body that was running.
  auto check = [&](uint8_t sub, const std::string& body, int ack) {
    SCOPED_TRACE(body);
    Reply r = Write(sub, body);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.ack, ack);
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(bus_.requests.empty());
    EXPECT_EQ(File(0), before0);
    EXPECT_EQ(File(1), before1);
    EXPECT_NE(list_->SearchScreen(0), nullptr);
    EXPECT_EQ(gpVexlarBox->fixed_position.load(), 0);
  };
  for (const auto& c : cases) check(c.sub, c.body, c.ack);
  check(0x02, oversized, ERR_F_IDERROR);
  // Rows without handlers.
  EXPECT_EQ(Write(0x04, "[]").ack, ERR_F_NOTVALIDCMD);
  EXPECT_EQ(Read(0x08).ack, ERR_F_NOTVALIDCMD);
}

TEST_F(OutputCommands, TestPatternGoesToEachOutputInOrder) {
  Reply r = Write(0x03, R"([{"deviceId":0,"outputId":1,"testPattern":259,"bright":1,"grid":2,"speed":0},)"
                        R"({"deviceId":0,"outputId":0,"testPattern":65535,"bright":3,"grid":0,"speed":3}])");
  ASSERT_EQ(r.ack, 0);
  const auto sent = bus_.Of(OUTPUTCARD_INTFTESTPATTERN);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].channel, 1);
  // The test pattern is not sent as given. Both samples fit bright and speed leaving as 3 minus
  // their value, with grid unchanged: bright 1 and speed 0 give 2 and 3, while 3 and 3 give 0 and
  // 0.
  EXPECT_EQ(sent[0].bytes, fake::Bytes({0x23, 0x00, 2, 2, 3}));
  EXPECT_EQ(sent[1].channel, 0);
  EXPECT_EQ(sent[1].bytes, fake::Bytes({0x00, 0x02, 0, 0, 0}));
  bus_.acks[{20, OUTPUTCARD_INTFTESTPATTERN}] = 0x104;
  EXPECT_EQ(Write(0x03, R"([{"deviceId":0,"outputId":1,"testPattern":0,"bright":0,"grid":0,"speed":0}])").ack,
            ERR_F_INNERERROR);
}

TEST_F(OutputCommands, FixedPositionGoesToEveryOutputThatTakesIt) {
  EXPECT_EQ(Read(0x09).text, R"([{"outputId":255,"enable":0}])");
  // A sending card shows one fixed position: only its first interface takes it.
  slots_.OutputCard(22, 0x7B46, PROTOCOL_TYPE_VER1);
  for (uint8_t o : {4, 5}) ASSERT_EQ(out_->CreateOutput(o), 1);
  // Creating outputs 4 and 5 may talk to the cards, so the record is emptied before the requests
  // are counted.
  bus_.Reset();
  ASSERT_EQ(Write(0x09, R"([{"outputId":255,"enable":1}])").ack, 0);
  EXPECT_EQ(gpVexlarBox->fixed_position.load(), 1);
  std::vector<std::pair<int, int>> sent;
  for (const auto& q : bus_.Of(OUTPUTCARD_INTFFIXEDPOSITION)) {
    sent.emplace_back(q.slot, q.channel);
    EXPECT_EQ(q.bytes, fake::Bytes({1}));
  }
  // Comparing the full list checks the order and also that channel 1 of slot 22 was left out.
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{20, 0}, {20, 1}, {22, 0}}));
  EXPECT_EQ(Read(0x09).text, R"([{"outputId":255,"enable":1}])");

  bus_.acks[{22, OUTPUTCARD_INTFFIXEDPOSITION}] = 0x105;
  EXPECT_EQ(Write(0x09, R"([{"outputId":255,"enable":0}])").ack, ERR_F_INNERERROR);
  // The count covers both writes: three requests for enable 1 and three for enable 0, the refused
  // one included.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFFIXEDPOSITION).size(), 6u);  // the others were still set
}

TEST_F(OutputCommands, EdidExportAnswersTheFileOfAnExistingOutput) {
  Reply r = Read(0x0a, 1);
  ASSERT_EQ(r.ack, 0) << r.text;
  const std::string path = fs::current_path().string() + "/tmp/EDID_Export_output21_2.dat";
  // The reply carries the absolute path only; fileData stays empty and hashSum 0, so the content
  // has to be read from the file. The file name counts slot and channel from one, as the default
  // output name does.
  EXPECT_EQ(r.text, R"([{"deviceId":0,"outputId":1,"file":{"fileName":")" + path +
                        R"(","fileData":"","hashSum":0}}])");
  EXPECT_TRUE(fs::exists(path));
  // Neither output exists, yet the codes differ: 80 gives ERR_F_INNERERROR and 2 gives
  // ERR_F_IDERROR.
  EXPECT_EQ(Read(0x0a, 80).ack, ERR_F_INNERERROR);
  EXPECT_EQ(Read(0x0a, 2).ack, ERR_F_IDERROR);
  bus_.acks[{20, OUTPUTCARD_INTERFACREADEDID}] = 0x102;
  EXPECT_EQ(Read(0x0a, 0).ack, ERR_F_INNERERROR);
  // When the card refuses the read, no export file is left behind for output 0.
  EXPECT_FALSE(fs::exists("./tmp/EDID_Export_output21_1.dat"));
}

TEST_F(OutputCommands, CropWriteStoresTheCropAndClearsTheScreen) {
  // Result and ack are compared as a pair because a stored crop answers 1 with ack 0, and a
  // refused one 0 with an error code.
  auto crop = [this](const std::string& body) {
    const Reply r = fake::RunCommand(buf_, kCapacity, 2, 3, 0xF0, body, 0, 0, ParserOutput_Crop_W);
    return std::make_pair(r.result, r.ack);
  };
  const std::string before = File(1);
  // The codes differ from the settings commands: here broken JSON and a missing y also give
  // ERR_F_IDERROR. Only the wrongly typed enable below gives ERR_F_VERIFYREQERROR.
  for (const char* bad : {"x", R"([{"deviceId":0,"outputId":1,"enable":1,"width":960,"height":540,"x":0}])",
                          R"([{"outputId":1,"enable":1,"width":960,"height":540,"x":0,"y":-3}])",
                          R"([{"outputId":300,"enable":1,"width":960,"height":540,"x":0,"y":0}])"})
    EXPECT_EQ(crop(bad), std::make_pair(0, int{ERR_F_IDERROR})) << bad;
  EXPECT_EQ(crop(R"([{"outputId":1,"enable":"1","width":960,"height":540,"x":0,"y":0}])"),
            std::make_pair(0, int{ERR_F_VERIFYREQERROR}));
  EXPECT_EQ(File(1), before);
  EXPECT_TRUE(bus_.requests.empty());

  // This body has no deviceId and is still accepted, while the 0x02 write refuses an element
  // without it.
  EXPECT_EQ(crop(R"([{"outputId":1,"enable":1,"width":960,"height":540,"x":10,"y":20}])"), std::make_pair(1, 0));
  CropData c;
  // An ASSERT, because the fields of c may only be read once the call has filled them.
  ASSERT_EQ(out_->GetOutputCrop(1, &c), 1);
  EXPECT_EQ(c.crop_x, 10);
  EXPECT_EQ(c.crop_height, 540);
  EXPECT_FALSE(bus_.Of(OUTPUTCARD_EEFECTSWITCH).empty());  // the screen was cleared
}
