// Screens and their output interfaces: creation with its id and naming rules, the files of a
// new screen, the size that follows the interfaces, restart, deletion, bad folders, parameter
// blocks to the cards, the take thread's hand-over at deletion and the layer-cell list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "support/FakeChassis.h"

namespace fs = std::filesystem;
using fake::Bytes;
using fake::InstallDir;

using fake::Json;

namespace {

// The stored interface files further down write the same model in decimal: 0x7B30 is 31536.
constexpr uint16_t kPlainCard = 0x7B30;

// Walks one to three levels down and returns the integer there. A missing key at a lower level
// makes the next lookup run on null, which cJSON answers with null, so a wrong path ends as -9999
// and a failed expectation instead of a crash.
int Key(const MIO_JSON* j, const char* a, const char* b = nullptr, const char* c = nullptr) {
  const MIO_JSON* v = cJSON_GetObjectItemCaseSensitive(j, a);
  if (b) v = cJSON_GetObjectItemCaseSensitive(v, b);
  if (c) v = cJSON_GetObjectItemCaseSensitive(v, c);
  return v ? v->valueint : -9999;
}

MIO_JSONPtr FileJson(const std::string& file) { return MIO_JSONPtr(MIO_JSON_FromFile(file.c_str())); }

// Holds one chassis tree per test. The fakes are declared before root_, so they are built first
// and destroyed last; the managers made from bus_ and slots_ can use them for their whole life.
class ScreenTest : public ::testing::Test {
 protected:
  // The outputs come first because NewList() links the screen list to them through outputs_.
  void SetUp() override {
    root_ = BUSL_CreateVexlarBoxManageStruct();
    gpVexlarBox = root_.get();
    auto outputs = fake::MakeOutputs(bus_, slots_);
    outputs_ = outputs.get();
    root_->OutputManage = std::move(outputs);
    NewList();
  }
  // The tree is destroyed while the global still points at it; the global is cleared afterwards,
  // so no dangling pointer is left between tests.
  void TearDown() override {
    root_.reset();
    gpVexlarBox = nullptr;
  }

  // A fresh screen list on the same folder, as after a restart.
  BUSL_ScreenListManage* NewList() {
    // The old list goes before the new one exists, so two lists are never open on the same folder.
    // Screen pointers taken from the old list are dead from here, and outputs_->screens is stale
    // until it is set again below.
    root_->ScreenListManage.reset();
    auto list = fake::MakeScreenList(bus_, slots_);
    // The list is given its runner here, so a test with its own runner_ has to set it first and
    // call NewList() afterwards.
    list->takeRunner = runner_;
    list->peers.outputs = outputs_;
    // Screens and outputs refer to each other by raw pointer. Moving the unique_ptr into the root
    // below doesn't move the object, so these pointers stay good.
    outputs_->screens = list.get();
    list_ = list.get();
    root_->ScreenListManage = std::move(list);
    return list_;
  }

  // Returns null when the creation is refused. The mosaic is fixed at one row and two columns
  // whatever the interfaces say, and the three JSON trees live only until this call returns.
  BUSL_ScreenManage* Create(const char* screen, const char* interfaces, int* id) {
    MIO_JSONPtr s = Json(screen);
    MIO_JSONPtr m = Json(R"({"mosaic":{"row":1,"column":2}})");
    MIO_JSONPtr i = Json(interfaces);
    return list_->CreateScreen(s.get(), m.get(), i.get(), id);
  }

  InstallDir dir_;
  fake::CardBus bus_;
  fake::Slots slots_;
  BUSL_TakeRunner runner_;
  std::unique_ptr<BUSL_VexlarBoxManage> root_;
  BUSL_OutputManage* outputs_ = nullptr;
  BUSL_ScreenListManage* list_ = nullptr;
};

const char* kTwoOutputs =
    R"({"screenInterfaces":[)"
    R"({"interfaceId":0,"outputId":4,"x":0,"y":0,"width":1920,"height":1080},)"
    R"({"interfaceId":1,"outputId":5,"x":1920,"y":0,"width":1920,"height":1080}]})";

}  // namespace

// A screenId of -1 asks for a free id. Nothing has been loaded here, so ids 0 and 2 are taken by
// their folders alone; the lowest gap is 1.
TEST_F(ScreenTest, NewScreenTakesTheLowestFreeIdAndWritesItsFiles) {
  fs::create_directories("./data/ScreenList/Screen0");
  fs::create_directories("./data/ScreenList/Screen2");
  // The card has to be in its slot before the creation, because its model and the 6 given here are
  // expected in the interface file below.
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER2, 6);
  int id = -1;
  BUSL_ScreenManage* s = Create(R"({"screenId":-1,"general":{"name":"Hall"}})", kTwoOutputs, &id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(s->screenId, 1);
  EXPECT_STREQ(s->name, "Hall");

  const std::string dir = "./data/ScreenList/Screen1/";
  // From here on the values are read back from disk, not from the record, so they are what a
  // restart would find.
  MIO_JSONPtr screen = FileJson(dir + "screen.json");
  EXPECT_EQ(Key(screen.get(), "screenId"), 1);
  EXPECT_EQ(Key(screen.get(), "gamma"), 100);
  MIO_JSONPtr iq3 = FileJson(dir + "ImageQuality/imagequality3.json");
  for (const char* c : {"all", "R", "G", "B"})
    EXPECT_EQ(Key(iq3.get(), "imageQuality", "brightness", c), 35) << c;
  EXPECT_EQ(Key(iq3.get(), "imageQuality", "colorTemperature"), 5000);
  EXPECT_EQ(Key(iq3.get(), "imageQuality", "imageQualityMode"), 1);
  EXPECT_EQ(Key(iq3.get(), "imageQuality", "eyeCare"), 1);
  MIO_JSONPtr iq4 = FileJson(dir + "ImageQuality/imagequality4.json");
  EXPECT_EQ(Key(iq4.get(), "imageQuality", "contrast", "G"), 55);
  EXPECT_EQ(Key(iq4.get(), "imageQuality", "colorTemperature"), 8700);

  // The size is the bounding box of the interfaces.
  MIO_JSONPtr mode = FileJson(dir + "screenOutMode.json");
  // The second interface starts at column 1920 and is 1920 wide, so the right edge is 3840. Both
  // cover rows 0 to 1080, which leaves the height at 1080.
  EXPECT_EQ(Key(mode.get(), "size", "width"), 3840);
  EXPECT_EQ(Key(mode.get(), "size", "height"), 1080);
  EXPECT_EQ(Key(mode.get(), "mosaic", "column"), 2);
  EXPECT_EQ(s->width, 3840);

  // Each interface is bound to its card: output 5 = slot 22, channel 1.
  MIO_JSONPtr intf = FileJson(dir + "Interface/OutInterface1.json");
  // The slots used in these tests go up in steps of two with four outputs each. For output 5, 5 /
  // 4 = 1 gives slot 20 + 2 x 1 = 22, and 5 % 4 = 1 gives the channel.
  EXPECT_EQ(Key(intf.get(), "outputId"), 5);
  EXPECT_EQ(Key(intf.get(), "slotId"), 22);
  EXPECT_EQ(Key(intf.get(), "modelId"), kPlainCard);
  EXPECT_EQ(Key(intf.get(), "interfaceType"), 6);
  BUSL_InterfaceManage* i5 = s->InterfaceListManage->SearchInterface_OutputId(5);
  ASSERT_NE(i5, nullptr);
  EXPECT_EQ(i5->slotId, 22);
  EXPECT_EQ(i5->slotposId, 1);
  // The lookup by output returns the very record that the creation returned, not a copy.
  EXPECT_EQ(list_->SearchScreen4OutputId(4), s);
}

// A box that doesn't begin at 0,0 keeps its offset in x and y. Its width is the extent, 740 - 100
// = 640, not the right edge.
TEST_F(ScreenTest, ScreenSizeCoversEveryInterface) {
  int id = -1;
  BUSL_ScreenManage* one = Create(R"({"screenId":-1})",
      R"({"screenInterfaces":[{"interfaceId":0,"outputId":0,"x":100,"y":50,"width":640,"height":480}]})", &id);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->width, 640);
  EXPECT_EQ(one->height, 480);
  EXPECT_EQ(one->x, 100u);
  EXPECT_EQ(one->y, 50u);

  // The first two interfaces lie diagonally: columns 0 to 1920 at rows 1080 to 2160, and columns
  // 1920 to 3840 at rows 0 to 1080. Their common box is 3840 x 2160 from 0,0. The third, unbound
  // entry lies inside that box and can't change it.
  BUSL_ScreenManage* three = Create(R"({"screenId":-1})",
      R"({"screenInterfaces":[{"interfaceId":0,"outputId":8,"x":0,"y":1080,"width":1920,"height":1080},)"
      R"({"interfaceId":1,"outputId":9,"x":1920,"y":0,"width":1920,"height":1080},)"
      R"({"interfaceId":2,"outputId":255,"x":0,"y":0,"width":1920,"height":1080}]})", &id);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->width, 3840);
  EXPECT_EQ(three->height, 2160);
  EXPECT_EQ(three->x, 0u);

  // An unbound entry keeps the template's card fields.
  MIO_JSONPtr unbound = FileJson(three->path + "Interface/OutInterface2.json");
  EXPECT_EQ(Key(unbound.get(), "outputId"), 255);
  EXPECT_EQ(Key(unbound.get(), "slotId"), 255);
  EXPECT_EQ(Key(unbound.get(), "modelId"), 0x7501);
  // 255 marks an entry without an output, yet the search finds it like any other id.
  EXPECT_EQ(three->InterfaceListManage->SearchInterface_OutputId(255)->slotId, 255);
}

// Each refusal must be complete: null returned, no folder on disk and no output left bound. Only
// the creation of screen 7 goes through.
TEST_F(ScreenTest, CreationRefusalsLeaveNoFolder) {
  fs::create_directories("./data/ScreenList/Screen3");
  int id = -1;
  EXPECT_EQ(Create(R"({"screenId":3})", R"({"screenInterfaces":[]})", &id), nullptr);  // exists
  // Ids outside the range are refused, not cut to a byte. 300 would become 300 - 256 = 44, which
  // is why Screen44 is looked for below.
  for (const char* bad : {R"({"screenId":255})", R"({"screenId":300})", R"({"screenId":-2})"})
    EXPECT_EQ(Create(bad, R"({"screenInterfaces":[]})", &id), nullptr) << bad;
  ASSERT_NE(Create(R"({"screenId":7})", kTwoOutputs, &id), nullptr);
  EXPECT_EQ(id, 7);
  // An entry without an interface id: refused whole, not created without that interface.
  EXPECT_EQ(Create(R"({"screenId":9,"general":{"name":"Hall B ü"}})",
                   R"({"screenInterfaces":[{"interfaceId":0,"outputId":0,"width":1920,"height":1080},)"
                   R"({"outputId":1,"x":1920,"width":1920,"height":1080}]})", &id), nullptr);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen9"));
  // Output 0 was in the valid first entry of the refused request, so it must not stay bound to a
  // half-made screen.
  EXPECT_EQ(list_->SearchScreen4OutputId(0), nullptr);
  // Output 5 is on screen 7 already.
  EXPECT_EQ(Create(R"({"screenId":8})",
                   R"({"screenInterfaces":[{"interfaceId":0,"outputId":5}]})", &id), nullptr);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen8"));
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen255"));
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen44"));
  EXPECT_EQ(list_->Count(), 1);
}

// OutputIsUsed returns 1 to refuse a request and 0 to let it pass. Screen 2 holds outputs 4 and 5
// during the whole test.
TEST_F(ScreenTest, OutputRequestRules) {
  int id = -1;
  ASSERT_NE(Create(R"({"screenId":2})", kTwoOutputs, &id), nullptr);
  // The field screen is the one the request is made for; its own outputs don't count as taken, and
  // 255 leaves out the comparison with other screens. Outputs run from 0 to 79, or 255 for
  // unbound. Within one request an output may appear once, but 255 may repeat. Interface ids must
  // be unique, and 80 is already too high.
  struct Case {
    int screen;
    const char* json;
    int refused;
  } cases[] = {
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":1},{"interfaceId":1,"outputId":1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":1},{"interfaceId":1,"outputId":255},)"
          R"({"interfaceId":2,"outputId":255}]})", 0},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":80}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":300}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":-1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":4}]})", 1},    // on screen 2
      {2, R"({"screenInterfaces":[{"interfaceId":0,"outputId":4}]})", 0},    // its own
      {255, R"({"screenInterfaces":[{"interfaceId":0,"outputId":4}]})", 0},  // no cross-screen check
      {9, R"({"screenInterfaces":[{"interfaceId":3,"outputId":1},{"interfaceId":3,"outputId":2}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":80,"outputId":1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":79,"outputId":1}]})", 0},
      // Every entry needs a whole-number interface id, also an unbound one and one for the
      // screen's own outputs.
      {2, R"({"screenInterfaces":[{"interfaceId":0,"outputId":4},{"outputId":5}]})", 1},
      {9, R"({"screenInterfaces":[{"outputId":255,"x":0,"y":0,"width":1920,"height":1080}]})", 1},
      {255, R"({"screenInterfaces":[{"interfaceId":"1","outputId":1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":1.5,"outputId":1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":null,"outputId":1}]})", 1},
      {9, R"({"screenInterfaces":[{"interfaceId":0,"outputId":1},7]})", 1},
      {9, R"({"other":[]})", 0},
  };
  for (const auto& c : cases) {
    MIO_JSONPtr j = Json(c.json);
    EXPECT_EQ(list_->OutputIsUsed(c.screen, j.get()), c.refused) << c.screen << " " << c.json;
  }
  // No request at all is treated like a request without screenInterfaces: there is nothing to
  // refuse.
  EXPECT_EQ(list_->OutputIsUsed(9, nullptr), 0);

  // Builds one request with all 80 outputs, each with an interface id of the same number. It is
  // asked for screen 255 because outputs 4 and 5 are on screen 2 and any other screen would be
  // refused.
  std::string all = R"({"screenInterfaces":[)";
  for (int o = 0; o < 80; ++o)
    all += (o ? "," : "") + std::string(R"({"interfaceId":)") + std::to_string(o) + R"(,"outputId":)" +
           std::to_string(o) + "}";
  all += "]}";
  MIO_JSONPtr eighty = Json(all.c_str());
  EXPECT_EQ(list_->OutputIsUsed(255, eighty.get()), 0);
}

// Two screens are created, the list is thrown away, and everything checked after Load() has to
// come from the files.
TEST_F(ScreenTest, RestartBringsBackEveryScreenAsSaved) {
  int id = -1;
  // The template brightness is 100, so a 40 after the restart can only come from the saved file.
  ASSERT_NE(Create(R"({"screenId":-1,"general":{"name":"Left"},"brightness":40,)"
                   R"("switchEffect":{"PlayPGMIndex":1},"Ftb":{"enable":0}})", kTwoOutputs, &id), nullptr);
  // Interface id 5 and output 17 differ on purpose here: mixing up the two numbers would show in
  // the checks at the end.
  ASSERT_NE(Create(R"({"screenId":12,"general":{"name":"Right"}})",
                   R"({"screenInterfaces":[{"interfaceId":5,"outputId":17,"x":10,"y":20,"width":1280,"height":720}]})",
                   &id), nullptr);
  fs::create_directories("./data/ScreenList/Screen0/ScenePlay0");  // a preview left behind
  fs::create_directories("./data/ScreenList/Screen0/ScenePlay1");
  InstallDir::Write("./data/ScreenList/Screen0/ScenePlay1/layer0.json", "{}");

  std::vector<std::string> made;
  // The factory has to be in place before Load(), which calls it for each screen's shown set. This
  // one only notes the folder and returns an empty pointer, so no layers are built.
  NewList()->sceneFactory = [&made](BUSL_ScreenManage*, const std::string& folder, int) {
    made.push_back(folder);
    return std::unique_ptr<BUSL_SceneSet>();
  };
  list_->Load();
  ASSERT_EQ(list_->Count(), 2);
  // The screen asked for with -1 got id 0, since no screen folder existed yet.
  BUSL_ScreenManage* left = list_->SearchScreen(0);
  BUSL_ScreenManage* right = list_->SearchScreen(12);
  ASSERT_TRUE(left && right);
  EXPECT_STREQ(left->name, "Left");
  EXPECT_EQ(left->brightness, 40);
  EXPECT_TRUE(left->PlayPGMIndex);
  // The creation asked for 0, yet the loaded screen has 1: this setting does not carry over a
  // restart.
  EXPECT_EQ(left->ScreenData->GetObjectInt("Ftb", "enable", -1), 1);  // starts lit
  EXPECT_EQ(left->width, 3840);
  EXPECT_EQ(left->InterfaceListManage->Count(), 2);
  // PlayPGMIndex 1 makes ScenePlay1 the shown set of screen 0. The other folder is then only a
  // preview and is removed, while the shown set keeps its layer file.
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen0/ScenePlay0"));
  EXPECT_TRUE(fs::exists("./data/ScreenList/Screen0/ScenePlay1/layer0.json"));
  // One call per screen, in the order 0 and 12, with the folder that its PlayPGMIndex selects:
  // ScenePlay1 for the left screen, ScenePlay0 for the right. The path ends in a slash.
  EXPECT_EQ(made, (std::vector<std::string>{"./data/ScreenList/Screen0/ScenePlay1/",
                                            "./data/ScreenList/Screen12/ScenePlay0/"}));
  BUSL_InterfaceManage* i = right->InterfaceListManage->SearchInterface_OutputId(17);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->interfaceId, 5);
  EXPECT_EQ(i->x, 10);
  // Output 17: 17 / 4 = 4 gives slot 20 + 2 x 4 = 28, and 17 % 4 = 1 gives the channel. The test
  // puts no card there; the slot follows from the output number.
  EXPECT_EQ(i->slotId, 28);
  EXPECT_EQ(i->slotposId, 1);
  EXPECT_EQ(right->x, 10u);
  EXPECT_EQ(right->height, 720);
}

// A cut moves the shown set to .ScenePlay0.old and then puts the staged .ScenePlay0.new in its
// place. Load() has to finish or undo a swap that stopped in between, so that a screen starts with
// one whole set.
TEST_F(ScreenTest, ACutInterruptedWhileSwappingLeavesTheShownSetAtRestart) {
  int id = -1;
  ASSERT_NE(Create(R"({"screenId":-1,"general":{"name":"Mitte ö"}})", kTwoOutputs, &id), nullptr);
  ASSERT_NE(Create(R"({"screenId":5,"general":{"name":"Rand"}})",
                   R"({"screenInterfaces":[{"interfaceId":0,"outputId":17,"x":0,"y":0,"width":1920,"height":1080}]})",
                   &id), nullptr);
  // Screen 0 stopped after moving its shown set aside; screen 5 after putting the new one in.
  InstallDir::Write("./data/ScreenList/Screen0/.ScenePlay0.old/layer3.json", R"({"shown":1})");
  InstallDir::Write("./data/ScreenList/Screen0/.ScenePlay0.new/layer7.json", R"({"staged":1})");
  // Here the new set already has its final name, so it counts as the shown one and the set moved
  // aside is only a leftover.
  InstallDir::Write("./data/ScreenList/Screen5/ScenePlay0/layer7.json", R"({"new":1})");
  InstallDir::Write("./data/ScreenList/Screen5/.ScenePlay0.old/layer3.json", R"({"old":1})");

  NewList()->sceneFactory = [](BUSL_ScreenManage*, const std::string&, int) { return std::unique_ptr<BUSL_SceneSet>(); };
  list_->Load();
  ASSERT_EQ(list_->Count(), 2);
  // Screen 0 had no set in place, so the one moved aside returns under its old name. The staged
  // layer 7 must not be mixed into it.
  EXPECT_EQ(InstallDir::Read("./data/ScreenList/Screen0/ScenePlay0/layer3.json"), R"({"shown":1})");
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen0/ScenePlay0/layer7.json"));
  EXPECT_EQ(InstallDir::Read("./data/ScreenList/Screen5/ScenePlay0/layer7.json"), R"({"new":1})");
  // The working folders are cleared in both cases; a leftover could otherwise be taken for an
  // interrupted swap at a later start.
  for (const char* gone : {"./data/ScreenList/Screen0/.ScenePlay0.old", "./data/ScreenList/Screen0/.ScenePlay0.new",
                           "./data/ScreenList/Screen5/.ScenePlay0.old"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
}

// Bad content and bad names are handled differently. A folder with a valid name is loaded even if
// its files are damaged, with fallback values; a folder or file with a wrong name is passed over.
TEST_F(ScreenTest, BrokenOrForeignFoldersNeverStopTheOthers) {
  InstallDir::Write("./data/ScreenList/Screen3/screen.json", "{not json");
  InstallDir::Write("./data/ScreenList/Screen3/screenOutMode.json", R"({"size":{"width":"wide"}})");
  InstallDir::Write("./data/ScreenList/Screen3/Interface/OutInterface0.json", R"({"outputId":90})");
  // The leading zero makes this a foreign name, like Screen007 below. Only OutInterface0.json is
  // read, so the interface count stays at 1.
  InstallDir::Write("./data/ScreenList/Screen3/Interface/OutInterface01.json", R"({"outputId":1})");
  InstallDir::Write("./data/ScreenList/Screen3/Interface/notes.txt", "x");
  InstallDir::Write("./data/ScreenList/Screen4/screen.json", R"({"general":{"name":"ok"},"brightness":250})");
  fs::create_directories("./data/ScreenList/Screen007");
  fs::create_directories("./data/ScreenList/Screen300");
  fs::create_directories("./data/ScreenList/backup");
  // The name alone isn't enough: a plain file called Screen5 must not become a screen.
  InstallDir::Write("./data/ScreenList/Screen5", "a file, not a folder");
  list_->Load();
  ASSERT_EQ(list_->Count(), 2);
  BUSL_ScreenManage* broken = list_->SearchScreen(3);
  ASSERT_NE(broken, nullptr);
  // The stored width is a string, which gives 0 and not a failed load.
  EXPECT_EQ(broken->width, 0);
  ASSERT_EQ(broken->InterfaceListManage->Count(), 1);
  EXPECT_EQ(broken->InterfaceListManage->At(0)->outputId, 255);  // 90 names no output
  EXPECT_EQ(broken->InterfaceListManage->At(0)->slotId, 255);
  BUSL_ScreenManage* ok = list_->SearchScreen(4);
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(ok->name, "ok");
  EXPECT_EQ(ok->brightness, 100);  // 250 is outside the record's range: template value
}

// Both ways of deleting return 1 for a deleted screen and 0 when nothing matches. Deleting by
// output removes the whole screen that carries the output, not just one interface.
TEST_F(ScreenTest, DeletionRemovesTheFolderAndTheRecord) {
  int id = -1;
  ASSERT_NE(Create(R"({"screenId":4})", kTwoOutputs, &id), nullptr);
  ASSERT_NE(Create(R"({"screenId":5})",
                   R"({"screenInterfaces":[{"interfaceId":0,"outputId":30}]})", &id), nullptr);
  EXPECT_EQ(list_->DeleteScreen(9), 0);
  EXPECT_EQ(list_->DeleteScreenByOutputId(31), 0);
  EXPECT_EQ(list_->DeleteScreen(4), 1);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen4"));
  EXPECT_EQ(list_->SearchScreen(4), nullptr);
  EXPECT_EQ(list_->DeleteScreenByOutputId(30), 1);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen5"));
  EXPECT_EQ(list_->Count(), 0);
  // A new list on the same folder shows that nothing on disk brings a deleted screen back.
  NewList()->Load();
  EXPECT_EQ(list_->Count(), 0);
}

// One parameter block goes to each bound output of the screen, and the caller gets the card's
// acknowledgement back.
TEST_F(ScreenTest, WriteParamReachesEveryBoundOutputOnce) {
  slots_.OutputCard(22, kPlainCard, PROTOCOL_TYPE_VER2);
  // The data model is made different from the card model so that the check on sent[0].model shows
  // which of the two a request carries.
  slots_.slots[22].dataModel = 0x7B31;
  int id = -1;
  BUSL_ScreenManage* s = Create(R"({"screenId":-1})",
      R"({"screenInterfaces":[{"interfaceId":0,"outputId":4},{"interfaceId":1,"outputId":255},)"
      R"({"interfaceId":2,"outputId":7}]})", &id);
  ASSERT_NE(s, nullptr);
  // Clears what was logged during the creation, so the count below is WriteParam's alone.
  bus_.Reset();
  // Both bound outputs are on slot 22, so both sends are answered with 3. WriteParam returns 3,
  // not the sum 6.
  bus_.acks[{22, OUTPUTCARD_EEFECTSWITCH}] = 3;
  uint8_t block[16] = {1, 128};
  EXPECT_EQ(s->WriteParam(OUTPUTCARD_EEFECTSWITCH, sizeof block, block), 3);
  const auto sent = bus_.Of(OUTPUTCARD_EEFECTSWITCH);
  // Three interfaces but two requests: the entry with output 255 has no card and is skipped.
  // Outputs 4 and 7 are channels 0 and 3 of slot 22.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].slot, 22);
  EXPECT_EQ(sent[0].channel, 0);
  EXPECT_EQ(sent[1].channel, 3);
  EXPECT_EQ(sent[0].model, 0x7B31);
  EXPECT_EQ(sent[0].flag, Mode_FPGA);
  // The block goes out as VER1 although the card was set up as VER2.
  EXPECT_EQ(sent[0].protocol, PROTOCOL_TYPE_VER1);
  EXPECT_EQ(sent[0].bytes, Bytes({1, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  BUSL_ScreenManage* empty = Create(R"({"screenId":-1})", R"({"screenInterfaces":[]})", &id);
  ASSERT_NE(empty, nullptr);
  bus_.Reset();
  // Without interfaces there is no card to ask, so the result is 0 and the bus stays silent.
  EXPECT_EQ(empty->WriteParam(OUTPUTCARD_EEFECTSWITCH, sizeof block, block), 0);
  EXPECT_TRUE(bus_.requests.empty());
}

// Both interface files name model 31536 (0x7B30), but their slots now hold 0x7B4A. What decides is
// whether the output has been created: output 6 has and its interface is released, output 10 has
// not and stays bound.
TEST_F(ScreenTest, InterfaceOfAReplacedCardIsReleasedAtStart) {
  InstallDir::Write("./data/ScreenList/Screen0/Interface/OutInterface0.json",
                    R"({"outputId":6,"modelId":31536,"x":0,"width":1920,"height":1080})");
  InstallDir::Write("./data/ScreenList/Screen1/Interface/OutInterface0.json",
                    R"({"outputId":10,"modelId":31536,"width":1920,"height":1080})");
  slots_.OutputCard(22, 0x7B4A, PROTOCOL_TYPE_VER1);  // output 6: new model, output created
  slots_.OutputCard(24, 0x7B4A, PROTOCOL_TYPE_VER1);  // output 10: new model, not created
  // Has to come before Load(), which makes the decision while it reads the interfaces.
  ASSERT_EQ(outputs_->CreateOutput(6), 1);
  list_->Load();
  BUSL_InterfaceManage* released = list_->SearchScreen(0)->InterfaceListManage->At(0);
  EXPECT_EQ(released->outputId, 255);
  EXPECT_EQ(released->slotId, 255);
  // The release is written to the file too, so the next start doesn't find the old binding again.
  MIO_JSONPtr f = FileJson("./data/ScreenList/Screen0/Interface/OutInterface0.json");
  EXPECT_EQ(Key(f.get(), "outputId"), 255);
  BUSL_InterfaceManage* kept = list_->SearchScreen(1)->InterfaceListManage->At(0);
  EXPECT_EQ(kept->outputId, 10);
  // Output 10 is bound by the usual rule: 10 / 4 = 2 gives slot 24, and 10 % 4 = 2 gives the
  // channel.
  EXPECT_EQ(kept->slotId, 24);
  EXPECT_EQ(kept->slotposId, 2);
}

// The numbers cross on purpose: output 17 is on interface 3, while an interface 17 also exists.
// File names use the interface id, so taking the output number for the name would delete the wrong
// file.
TEST_F(ScreenTest, RemovingAnOutputDeletesItsOwnInterfaceFile) {
  int id = -1;
  BUSL_ScreenManage* s = Create(R"({"screenId":-1})",
      R"({"screenInterfaces":[{"interfaceId":3,"outputId":17},{"interfaceId":17,"outputId":2}]})", &id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->RemoveOutput(40), 0);
  EXPECT_EQ(s->RemoveOutput(17), 1);
  EXPECT_FALSE(fs::exists(s->path + "Interface/OutInterface3.json"));
  EXPECT_TRUE(fs::exists(s->path + "Interface/OutInterface17.json"));
  EXPECT_EQ(s->InterfaceListManage->Count(), 1);
}

// A take that is about to run when its screen is deleted never touches the freed record.
TEST_F(ScreenTest, TakeThreadLetsGoOfADeletedScreen) {
  // Atomic because the runner writes them on the take thread while the test polls them here.
  std::atomic<int> ran{0}, sawClosed{0};
  std::atomic<bool> started{false};
  // Locks are taken in the order list, then screen. The list's read lock comes before the look at
  // the channel: a deletion needs the list's write lock, so once Closed() has returned false the
  // record can't vanish until the list is released.
  runner_ = [&](BUSL_ScreenManage* screen, BUSL_TakeChannel& channel, const BUSL_TakeCommand& cmd) {
    // Set before the list lock is asked for, so the test can tell that the take has arrived even
    // while it is blocked there.
    started = true;
    BUSL_ScreenListManage* list = gpVexlarBox->ScreenListManage.get();
    list->PermitRead();
    if (channel.Closed()) {
      ++sawClosed;
    } else {
      screen->PermitWrite();
      screen->current_preset_id = cmd.preset_id;
      screen->PermitRelease();
      // Raised only after the preset is stored and the screen released, so a test that sees ran
      // change can read current_preset_id.
      ++ran;
    }
    list->PermitRelease();
  };
  NewList();
  int id = -1;
  BUSL_ScreenManage* s = Create(R"({"screenId":-1})", R"({"screenInterfaces":[]})", &id);
  ASSERT_NE(s, nullptr);

  EXPECT_TRUE(s->take->Submit({FLAG_TAKE_TAKE, 3, EFFECT_CUT, 0}));
  // Waits at most 500 x 2 ms, about a second, so a take that never runs fails the test instead of
  // hanging it.
  for (int i = 0; i < 500 && ran == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(s->current_preset_id, 3);

  // The deleter holds the list while the next take arrives: the take waits for the list, and
  // when it gets it, its screen is gone. (The deletion below is DeleteScreen's own sequence,
  // run while this thread already holds the list's write lock.)
  started = false;
  // A second owner keeps the channel alive after its screen is freed; the last check still submits
  // to it.
  std::shared_ptr<BUSL_TakeChannel> channel = s->take;
  list_->PermitWrite();
  EXPECT_TRUE(channel->Submit({FLAG_TAKE_TAKE, 4, EFFECT_CUT, 0}));
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(started);
  // The record is disposed under its own lock, which must be released before the node is deleted,
  // because the lock is reached through the record. The list's write lock covers the whole
  // sequence, and s is dangling once the node is gone.
  s->PermitWrite();
  s->func_DisposeScreen();
  s->PermitRelease();
  list_->p_ScreenHead->DeleteNode(list_->p_ScreenHead->SearchNode(0));
  list_->PermitRelease();
  // Releasing the list lets the waiting take in. It has to find the channel closed and leave; ran
  // staying at 1 shows that preset 4 was never applied.
  for (int i = 0; i < 500 && sawClosed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sawClosed, 1);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(fs::exists("./data/ScreenList/Screen0"));
  // A closed channel refuses new commands, so a late caller learns that the take won't run.
  EXPECT_FALSE(channel->Submit({FLAG_TAKE_TAKE, 5, EFFECT_CUT, 0}));
}

// The working list is in ./data, the one it is restored from in ./node. Load() replaces an
// unreadable working file with the five cells of the latter.
TEST_F(ScreenTest, LayerCellListRules) {
  InstallDir::Write("./node/layerCellList.json",
                    R"({"cellList":[{"id":0},{"id":1},{"id":7,"n":"fixed"},{"id":8,"n":"a"},{"id":9,"n":"b"}]})");
  InstallDir::Write("./data/layerCellList.json", "garbage");
  list_->Load();
  MIO_JSONPtr restored = FileJson("./data/layerCellList.json");
  ASSERT_TRUE(restored);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(restored.get(), "cellList")), 5);

  MIO_JSONPtr seven = Json(R"({"id":7})");
  // Cell 7 can't be deleted and gives -1. An unknown id such as 99 gives 0, the same as a
  // successful deletion.
  EXPECT_EQ(delete_screens_layer_cell(seven.get()), -1);
  MIO_JSONPtr eight = Json(R"({"id":8})");
  EXPECT_EQ(delete_screens_layer_cell(eight.get()), 0);
  MIO_JSONPtr unknown = Json(R"({"id":99})");
  EXPECT_EQ(delete_screens_layer_cell(unknown.get()), 0);

  MIO_JSONPtr moved = Json(R"({"id":1,"n":"moved"})");
  // An update returns the id of the cell it stored. With -1 it takes the lowest free id: 0, 1, 7
  // and 9 are in use at that point, so the new cell gets 2.
  EXPECT_EQ(update_screens_layer_cell_template(moved.get()), 1);
  MIO_JSONPtr added = Json(R"({"id":-1,"n":"new"})");
  EXPECT_EQ(update_screens_layer_cell_template(added.get()), 2);
  MIO_JSONPtr tooHigh = Json(R"({"id":255})");
  EXPECT_EQ(update_screens_layer_cell_template(tooHigh.get()), -1);

  MIO_JSONPtr f = FileJson("./data/layerCellList.json");
  const MIO_JSON* cells = cJSON_GetObjectItem(f.get(), "cellList");
  std::vector<int> ids;
  for (int i = 0; i < cJSON_GetArraySize(cells); ++i)
    ids.push_back(cJSON_GetObjectItem(cJSON_GetArrayItem(cells, i), "id")->valueint);
  // An updated cell moves to the end. From 0, 1, 7, 8, 9 the deletion leaves 0, 1, 7, 9; the
  // update of 1 makes it 0, 7, 9, 1; the new cell 2 follows. The refused id 255 leaves no trace.
  EXPECT_EQ(ids, (std::vector<int>{0, 7, 9, 1, 2}));

  // A valid existing file is kept at start.
  NewList()->Load();
  MIO_JSONPtr again = FileJson("./data/layerCellList.json");
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(again.get(), "cellList")), 5);
}
