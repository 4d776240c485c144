// Output records: creation and names, default timings per card model, the timing block in both
// card protocol versions, and a timing change that deletes the screen showing the output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_OutputTimingBlock.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;
using fake::Bytes;

namespace {

// Creates outputs over a fake card bus and fake slots, then checks the requests the card receives,
// the JSON file under ./data/Output and the slot events. Outputs sit four to a card on every
// second slot from 20, so output 5 is slot 22, channel 1. Tests register a card in slots_ before
// CreateOutput, which loads or builds the settings and sends them to the card. Two later tests add
// a screen list, because a timing change also deletes the screen showing the output, and one of
// them checks the locking between the two.
constexpr uint16_t kPlainCard = 0x7B30;

// SetUp creates no output, so a test can first write stored files or choose the card model and
// protocol, which decide what CreateOutput does.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outputs_ = fake::MakeOutputs(bus_, slots_);
    out_ = outputs_.get();
  }
  void TearDown() override {
    // The screens go before the outputs they are handed.
    screens_.reset();
    outputs_.reset();
  }
  // The screen list a timing change deletes screens of, handed both ways.
  BUSL_ScreenListManage* MakeScreens() {
    screens_ = fake::MakeScreenList(bus_, slots_);
    screens_->peers.outputs = out_;
    // This link lets a timing change reach the screens. Tests that skip MakeScreens leave it unset
    // and exercise the output alone.
    out_->screens = screens_.get();
    return screens_.get();
  }

  MIO_JSONPtr File(int o) {
    return MIO_JSONPtr(MIO_JSON_FromFile(("./data/Output/output" + std::to_string(o) + ".json").c_str()));
  }
  // The path a, b, c must exist in the document, since the last item is dereferenced directly.
  static int Key3(const MIO_JSON* j, const char* a, const char* b, const char* c) {
    return cJSON_GetObjectItemCaseSensitive(
               cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(j, a), b), c)
        ->valueint;
  }
  static std::string Name(const MIO_JSON* j) {
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(j, "general"), "name")
        ->valuestring;
  }

  // Declared before the managers and so destroyed after them; the managers work on this directory,
  // bus and slots.
  fake::InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  std::unique_ptr<BUSL_OutputManage> outputs_;
  std::unique_ptr<BUSL_ScreenListManage> screens_;
  BUSL_OutputManage* out_ = nullptr;
};

}  // namespace

TEST_F(OutputTest, CreationNamesSavesAndSendsEverythingToAVersion1Card) {
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER1);
  // Output 5 is the second channel of the second card: 5 / 4 = 1 gives slot 20 + 1 * 2 = 22, and 5
  // % 4 = 1 gives channel 1.
  ASSERT_EQ(out_->CreateOutput(5), 1);
  EXPECT_EQ(out_->GetOutputIsCreate(5), 1);

  MIO_JSONPtr f = File(5);
  ASSERT_TRUE(f);
  // The default name counts slot and interface from one, so slot 22, channel 1 reads 23-2, while
  // slotId and interfaceId in the file stay zero-based.
  EXPECT_EQ(Name(f.get()), "output 23-2");
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "outputId")->valueint, 5);
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "slotId")->valueint, 22);
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "interfaceId")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(f.get(), "modelId")->valueint, kPlainCard);
  EXPECT_EQ(Key3(f.get(), "timing", "horizontal", "addrTime"), 1920);
  EXPECT_EQ(Key3(f.get(), "timing", "vertical", "addrTime"), 1080);

  // The order is part of the check: timing, colour attributes, colour correction, gamma and
  // passive colour go out first, and the two update strobes come last, once the settings are on
  // the card.
  EXPECT_EQ(bus_.Funcs(), (std::vector<int>{OUTPUTCARD_INTFRESCFG, OUTPUTCARD_INTFATTR,
                                            OUTPUTCARD_INTFCSCCFG, OUTPUTCARD_INTFGAMMACFG,
                                            OUTPUTCARD_PASSIVECOLOR, OUTPUT_TIMING_UPDATA,
                                            OUTPUT_TIMING_UPDATA}));
  // The 16-bit values are low byte first: 0x0898 is 2200 total pixels, 0x0780 is 1920 active,
  // 0x0465 is 1125 total lines and 0x1770 is 6000, meaning 60.00 Hz. The block starts with
  // interface 0 although the output is channel 1; for this protocol the channel travels in the
  // request itself.
  const auto timing = bus_.Of(OUTPUTCARD_INTFRESCFG).at(0);
  EXPECT_EQ(timing.slot, 22);
  EXPECT_EQ(timing.channel, 1);
  EXPECT_EQ(timing.flag, Mode_MCU);
  EXPECT_EQ(timing.model, kPlainCard);
  EXPECT_EQ(timing.protocol, PROTOCOL_TYPE_VER1);
  // 1920x1080@60 as output_timing_info_t: interface 0, front porch before sync.
  EXPECT_EQ(timing.bytes, Bytes({0x00, 0x98, 0x08, 0x80, 0x07, 0x58, 0x00, 0x2C, 0x00, 0x00, 0x65,
                                 0x04, 0x38, 0x04, 0x04, 0x00, 0x05, 0x00, 0x00, 0x70, 0x17}));
  // The default gamma of 100 as a 16-bit value, low byte first.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFGAMMACFG).at(0).bytes, Bytes({100, 0}));
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFATTR).at(0).bytes, Bytes({0, 0, 8}));
  EXPECT_EQ(bus_.Of(OUTPUTCARD_PASSIVECOLOR).at(0).flag, Mode_FPGA);
  const auto strobe = bus_.Of(OUTPUT_TIMING_UPDATA);
  // The strobe is a pulse: first all bits low, then the bit of this channel high.
  EXPECT_EQ(strobe.at(0).bytes, Bytes({0x00}));
  EXPECT_EQ(strobe.at(1).bytes, Bytes({0x20}));  // 1 << (channel 1 + 4)
  EXPECT_EQ(strobe.at(1).flag, Mode_FPGA);
  EXPECT_EQ(bus_.latches, 1);

  // A second creation only re-reads the file.
  bus_.Reset();
  // CreateOutput may be called again for an existing output; it returns 1 and causes no card
  // traffic.
  EXPECT_EQ(out_->CreateOutput(5), 1);
  EXPECT_TRUE(bus_.requests.empty());
}

TEST_F(OutputTest, Version2CardGetsTheChannelInItsTimingBlock) {
  slots_.OutputCard(22, 0x7B4A, PROTOCOL_TYPE_VER2);
  ASSERT_EQ(out_->CreateOutput(6), 1);
  // Output 6 is slot 22, channel 2. Besides naming the channel, the version 2 block swaps the
  // order of sync and front porch: horizontally 0x002C (44) now comes before 0x0058 (88), the
  // reverse of version 1. Sending one layout to the other kind of card would exchange the two
  // values.
  const auto timing = bus_.Of(OUTPUTCARD_INTFRESCFG).at(0);
  EXPECT_EQ(timing.protocol, PROTOCOL_TYPE_VER2);
  EXPECT_EQ(timing.channel, 2);
  // 1920x2160 (VTotal 2250) as output_timing_info_v2_t: channel 2, sync before front porch.
  EXPECT_EQ(timing.bytes, Bytes({0x02, 0x98, 0x08, 0x80, 0x07, 0x2C, 0x00, 0x58, 0x00, 0xCA, 0x08,
                                 0x70, 0x08, 0x0A, 0x00, 0x14, 0x00, 0x70, 0x17, 0x00, 0x01, 0x00}));
  // Checks the length alone; the content of this block is not compared here.
  EXPECT_EQ(bus_.Of(OUTPUTCARD_INTFCSCCFG).at(0).bytes.size(), 19u);
}

TEST_F(OutputTest, DefaultTimingFollowsTheCardModel) {
  struct Case {
    uint16_t model;
    uint16_t h, v, vtotal;
  } cases[] = {{0x7B4A, 1920, 2160, 2250}, {0x7B49, 960, 2160, 2222}, {0x7B46, 960, 2160, 2222},
               {0x7B48, 960, 2160, 2222}, {kPlainCard, 1920, 1080, 1125}};
  uint8_t o = 0;
  for (const auto& c : cases) {
    // The card is registered before CreateOutput because the default timing is chosen from its
    // model at creation.
    slots_.OutputCard(OutputSlot(o), c.model, PROTOCOL_TYPE_VER1);
    ASSERT_EQ(out_->CreateOutput(o), 1);
    uint16_t h = 0, v = 0;
    ASSERT_EQ(out_->GetOutputHV(o, &h, &v), 1);
    EXPECT_EQ(h, c.h) << std::hex << c.model;
    EXPECT_EQ(v, c.v) << std::hex << c.model;
    const vedio_timing_t t = out_->OutputData[o].timing;  // packed: compare copies
    EXPECT_EQ(uint16_t{t.VTotal}, c.vtotal);
    EXPECT_EQ(uint16_t{t.freq}, 6000);
    // Four channels share a card, so a step of 4 moves from slot 20 to 22, 24, 26 and 28, and each
    // model gets a slot of its own. The cast undoes the promotion to int.
    o = static_cast<uint8_t>(o + 4);  // next card
  }
}

TEST_F(OutputTest, ReplacedCardResetsTheStoredSettingsSameCardKeepsThem) {
  // The stored files exist before CreateOutput, which reads them. Both name model 31536, so the
  // two outputs differ just in whether the card now in the slot still has that model.
  fake::InstallDir::Write("./data/Output/output0.json",
                          R"({"modelId":31536,"general":{"name":"lobby"},"gamma":{"gamma":60},)"
                          R"("timing":{"horizontal":{"addrTime":1280},"vertical":{"addrTime":720}}})");
  fake::InstallDir::Write("./data/Output/output4.json",
                          R"({"modelId":31536,"general":{"name":"stage"},"gamma":{"gamma":60},)"
                          R"("timing":{"horizontal":{"addrTime":1280},"vertical":{"addrTime":720}}})");
  slots_.OutputCard(20, 0x7B4A, PROTOCOL_TYPE_VER1);  // was 0x7B30 (31536)
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER1);
  ASSERT_EQ(out_->CreateOutput(0), 1);
  ASSERT_EQ(out_->CreateOutput(4), 1);

  MIO_JSONPtr replaced = File(0);
  EXPECT_EQ(Name(replaced.get()), "output 21-1");
  EXPECT_EQ(cJSON_GetObjectItem(replaced.get(), "modelId")->valueint, 0x7B4A);
  // The stored 60 is gone: a changed model resets name, gamma and timing together, not the timing
  // alone.
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(replaced.get(), "gamma"), "gamma")->valueint, 100);
  EXPECT_EQ(Key3(replaced.get(), "timing", "vertical", "addrTime"), 2160);

  MIO_JSONPtr kept = File(4);
  EXPECT_EQ(Name(kept.get()), "stage");
  EXPECT_EQ(Key3(kept.get(), "timing", "horizontal", "addrTime"), 1280);
  uint16_t h = 0, v = 0;
  // Read from the record in memory, which shows that the stored 1280x720 was loaded and not merely
  // left in the file.
  out_->GetOutputHV(4, &h, &v);
  EXPECT_EQ(h, 1280);
  EXPECT_EQ(v, 720);
}

TEST_F(OutputTest, RefusedIdsAndOutputsNotCreated) {
  vedio_timing_t t = _gDefault_Output_Timing;
  // An id out of range or a null timing gives -1; a valid id whose output does not exist gives -2.
  EXPECT_EQ(out_->set_output_timing(80, &t), -1);
  EXPECT_EQ(out_->set_output_timing(3, nullptr), -1);
  EXPECT_EQ(out_->set_output_timing(3, &t), -2);
  EXPECT_EQ(out_->CreateOutput(80), 0);
  EXPECT_EQ(out_->UpdataOutputTiming(nullptr, 80), 0);
  // A valid id without an output returns 1 here, unlike id 80, yet the empty bus log below shows
  // that nothing is sent.
  EXPECT_EQ(out_->UpdataOutputTiming(nullptr, 3), 1);
  EXPECT_EQ(out_->Func_SetFixedPosition(3, 1), ERR_F_IDERROR);
  EXPECT_EQ(out_->Func_SetFixedPosition(200, 1), ERR_F_IDERROR);
  EXPECT_EQ(IsOutputValid(out_, 3), 0);
  EXPECT_EQ(IsOutputValid(out_, 255), 0);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_FALSE(fs::exists("./data/Output/output3.json"));

  // Without slots, even a valid id cannot be created.
  slots_.present = false;  // no device manager yet
  EXPECT_EQ(out_->CreateOutput(3), 0);
}

TEST_F(OutputTest, FixedPositionGoesToTheMcuWithTheSlotsProtocol) {
  slots_.OutputCard(24, kPlainCard, PROTOCOL_TYPE_VER2);
  ASSERT_EQ(out_->CreateOutput(9), 1);
  bus_.Reset();
  // An arbitrary nonzero ack shows that the card's answer is returned unchanged. Output 9 is slot
  // 24, channel 1.
  bus_.acks[{24, OUTPUTCARD_INTFFIXEDPOSITION}] = 3;
  EXPECT_EQ(out_->Func_SetFixedPosition(9, 1), 3);
  const auto r = bus_.Of(OUTPUTCARD_INTFFIXEDPOSITION).at(0);
  EXPECT_EQ(r.flag, Mode_MCU);
  EXPECT_EQ(r.protocol, PROTOCOL_TYPE_VER2);
  EXPECT_EQ(r.channel, 1);
  EXPECT_EQ(r.bytes, Bytes({1}));
}

TEST_F(OutputTest, TimingChangeDeletesTheScreenOfTheOutputThenAppliesAndSaves) {
  BUSL_ScreenListManage* list = MakeScreens();

  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER1);
  ASSERT_EQ(out_->CreateOutput(5), 1);
  MIO_JSONPtr screen(MIO_JSON_Parse(R"({"screenId":-1,"general":{"name":"wall"}})"));
  MIO_JSONPtr mosaic(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":1}})"));
  MIO_JSONPtr intf(MIO_JSON_Parse(
      R"({"screenInterfaces":[{"interfaceId":0,"outputId":5,"x":0,"y":0,"width":1920,"height":1080}]})"));
  int id = -1;
  // The id -1 asks the list to choose one; the first screen becomes 0, which the path below relies
  // on.
  ASSERT_NE(list->CreateScreen(screen.get(), mosaic.get(), intf.get(), &id), nullptr);
  ASSERT_TRUE(fs::exists("./data/ScreenList/Screen0"));
  bus_.Reset();
  // Creating the output may have logged slot events as well, and the list is later compared whole.
  slots_.events.clear();

  MIO_JSONPtr change(MIO_JSON_Parse(
      R"({"timing":{"horizontal":{"totalTime":1650,"sync":40,"addrTime":1280,"frontPorch":110},)"
      R"("vertical":{"totalTime":750,"sync":5,"addrTime":720,"frontPorch":5},"refreshRate":5000}})"));
  EXPECT_EQ(out_->UpdataOutputTiming(change.get(), 5), 1);

  EXPECT_EQ(list->SearchScreen(0), nullptr);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen0"));
  const auto timing = bus_.Of(OUTPUTCARD_INTFRESCFG).at(0);
  // 1280x720 at 50 Hz: 0x0672 is 1650, 0x0500 is 1280, 0x006E is front porch 110, 0x0028 is sync
  // 40, 0x02EE is 750, 0x02D0 is 720 and 0x1388 is 5000.
  EXPECT_EQ(timing.bytes, Bytes({0x00, 0x72, 0x06, 0x00, 0x05, 0x6E, 0x00, 0x28, 0x00, 0x00, 0xEE,
                                 0x02, 0xD0, 0x02, 0x05, 0x00, 0x05, 0x00, 0x00, 0x88, 0x13}));
  EXPECT_GE(timing.latchesBefore, 1);  // the deleted screen was latched off first
  EXPECT_EQ(bus_.Of(OUTPUT_TIMING_UPDATA).size(), 2u);
  // The whole list is compared, so the order counts: close, open, then the new resolution.
  EXPECT_EQ(slots_.events, (std::vector<std::string>{"close 22 2", "open 22 2",
                                                     "resolution 22 1 1280 720 5000"}));
  MIO_JSONPtr f = File(5);
  EXPECT_EQ(Key3(f.get(), "timing", "horizontal", "addrTime"), 1280);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(f.get(), "timing"), "refreshRate")->valueint, 5000);
}

// A screen operation holding the screen list and a screen and then taking an output's lock
// (as the screen gamma does) must not deadlock with a timing change of that output.
TEST_F(OutputTest, TimingChangeNeverHoldsTheOutputWhileWaitingForTheScreenList) {
  BUSL_ScreenListManage* list = MakeScreens();
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER1);
  ASSERT_EQ(out_->CreateOutput(5), 1);
  MIO_JSONPtr screen(MIO_JSON_Parse(R"({"screenId":-1})"));
  MIO_JSONPtr mosaic(MIO_JSON_Parse(R"({"mosaic":{"row":1,"column":1}})"));
  MIO_JSONPtr intf(MIO_JSON_Parse(R"({"screenInterfaces":[{"interfaceId":0,"outputId":5}]})"));
  int id = -1;
  BUSL_ScreenManage* s = list->CreateScreen(screen.get(), mosaic.get(), intf.get(), &id);
  ASSERT_NE(s, nullptr);

  // This thread now stands where a screen operation would: a read lock on the list and a write
  // lock on one screen.
  list->PermitRead();
  s->PermitWrite();
  // A null change keeps the timing but still deletes the screen, so the thread has to wait for the
  // list lock held here.
  std::thread change([this] { out_->UpdataOutputTiming(nullptr, 5); });
  // Wait until the timing change queues for the list's write lock (new readers then wait).
  for (int i = 0; i < 1000; ++i) {
    // Nonzero means the read was refused, so a writer is waiting. A read that succeeds is released
    // at once, otherwise this loop would itself hold the writer back. It gives up after 1000
    // tries.
    if (list->PermitTryRead() != 0) break;
    list->PermitRelease();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool got = false;
  for (int i = 0; i < 500 && !got; ++i) {
    // Zero means the lock was taken. Retrying 500 times with 2 ms pauses, about a second, allows
    // for short holds of the output and fails on one that lasts as long as the wait for the list.
    got = out_->OutputData[5].rwlock.TryWriteLock() == 0;
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // EXPECT and not ASSERT: an early return would leave the locks held and destroy a joinable
  // thread, which ends the whole program.
  EXPECT_TRUE(got) << "the timing change holds the output while it waits for the screen list";
  if (got) out_->PermitRelease(5);
  // The screen is released before the list. Once the list lock is free, the waiting thread may
  // delete the screen, and s must not be touched again. Both releases come before join, or the
  // thread could not finish.
  s->PermitRelease();
  list->PermitRelease();
  change.join();
  EXPECT_EQ(list->SearchScreen(id), nullptr);
}

// Stored output files that are not JSON, hold wrong types or ids out of range: the output is
// still created with its own ids and the template's values, its default timing reaches the card.
TEST_F(OutputTest, BrokenStoredFilesLoadWithTheTemplatesValues) {
  fake::InstallDir::Write("./data/Output/output0.json", "{not json");
  // The model matches the card in slot 22, so this is not the replaced-card case: the bad members
  // have to be corrected one by one. Id 300 and addrTime 99999 are out of range, "twenty", 7 and
  // "wide" have the wrong type, and gamma is negative.
  fake::InstallDir::Write("./data/Output/output4.json",
                          R"({"outputId":300,"slotId":"twenty","modelId":31536,)"
                          R"("general":{"name":7},"gamma":{"gamma":-3},)"
                          R"("timing":{"horizontal":{"addrTime":"wide"},"vertical":{"addrTime":99999}}})");
  slots_.OutputCard(20, kPlainCard, PROTOCOL_TYPE_VER1);
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER1);
  for (uint8_t o : {0, 4}) {
    // The unary plus prints the uint8_t as a number and not as a character.
    ASSERT_EQ(out_->CreateOutput(o), 1) << +o;
    MIO_JSONPtr f = File(o);
    ASSERT_TRUE(f) << "the file is written again whole";
    EXPECT_EQ(cJSON_GetObjectItem(f.get(), "outputId")->valueint, o);
    EXPECT_EQ(cJSON_GetObjectItem(f.get(), "slotId")->valueint, OutputSlot(o));
    EXPECT_EQ(Name(f.get()), "output " + std::to_string(OutputSlot(o) + 1) + "-1");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(f.get(), "gamma"), "gamma")->valueint, 100);
    EXPECT_EQ(Key3(f.get(), "timing", "horizontal", "addrTime"), 1920);
    EXPECT_EQ(Key3(f.get(), "timing", "vertical", "addrTime"), 1080);
    uint16_t h = 0, v = 0;
    ASSERT_EQ(out_->GetOutputHV(o, &h, &v), 1);
    EXPECT_EQ(h, 1920);
    EXPECT_EQ(v, 1080);
  }
  const auto timing = bus_.Of(OUTPUTCARD_INTFRESCFG);
  // One timing request per output, with no reset in between. The blocks can be compared byte for
  // byte because both outputs are channel 0 of version 1 cards.
  ASSERT_EQ(timing.size(), 2u);
  EXPECT_EQ(timing[1].slot, 22);
  EXPECT_EQ(timing[1].bytes, timing[0].bytes);  // both the 1920x1080@60 default
}
