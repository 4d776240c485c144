// Hot-backup pairs: binding refused for the cases that make no pair, both records written and
// read back, unbinding while the main input has no signal, layers that switch to the backup
// and back, the class-2 rows with bad requests, and pair changes, signal changes and layer
// moves at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputBackup.h"
#include "DAT/DAT_ProtocolInputGroup.h"
#include "support/PresetFixture.h"

using preset_fixture::PresetFixture;
using preset_fixture::Reply;

namespace {

// The tests bind inputs into main and backup pairs and follow the result through the in-memory
// records, the JSON files, the layers and the requests sent to the cards. On top of the preset
// fixture, SetUp adds an input manager with six inputs that all have a signal. Tests change
// signals through Signal and then call HotBackupPass, which moves layers to the backup or back.
// The input manager works on the fixture's screens and device, so it is released first in
// TearDown. The last test runs pairing, signals and layer moves in parallel and checks that the
// pairs still agree.
class HotBackup : public PresetFixture {
 protected:
  void SetUp() override {
    PresetFixture::SetUp();
    auto inputs = BUSL_CreateInputManageStruct();
    inputs->Init("./data/Input/");
    inputs->screens = list_;
    inputs->device = &device_;
    // root_ takes ownership on the next line; this plain pointer stays usable until TearDown
    // resets InputManage.
    inputs_ = inputs.get();
    root_->InputManage = std::move(inputs);
    for (int id = 0; id < 6; ++id) {
      // Four interfaces per slot: input 5 is slot 1, interface 1. All six are set up alike, so a
      // refused pair comes from what the test itself changes.
      BUSL_SlotInterfaceManage& intf = device_.SlotData[static_cast<size_t>(id / 4)].IntefaceData[static_cast<size_t>(id % 4)];
      intf.interface_type = 5;
      intf.type_function = 0;
      ASSERT_EQ(inputs_->CreateInput(id), 1);
      Signal(id, 1);
    }
    DAT_Protocol_InputGroup_Init();
  }
  void TearDown() override {
    root_->InputManage.reset();
    PresetFixture::TearDown();
  }
  void Signal(int id, int state) {
    // The picture size is filled in even for state 0, so timing_state alone marks a lost signal.
    input_source_info_t& s = inputs_->InputData[static_cast<size_t>(id)].input_source;
    s.timing_state = static_cast<uint8_t>(state);
    s.HActive = 1920;
    s.VActive = 1080;
    s.framerate = 6000;
  }
  static std::string PairText(int l, int lc, int r, int rc, int en) {
    return "{\"srcBackupLeft\":" + std::to_string(l) + ",\"cropBackupLeft\":" + std::to_string(lc) +
           ",\"srcBackupRight\":" + std::to_string(r) + ",\"cropBackupRight\":" + std::to_string(rc) +
           ",\"enable\":" + std::to_string(en) + "}";
  }
  // Crop 255 stands for the input itself rather than one of its crops, and en 0 takes the pair
  // apart.
  int Bind(int l, int r, int en = 1, int lc = 255, int rc = 255) {
    MIO_JSONPtr j(MIO_JSON_Parse(PairText(l, lc, r, rc, en).c_str()));
    return inputs_->Func_SetInputBackup(j.get());
  }
  hot_backup_t Binding(int id) {
    hot_backup_t hb;
    inputs_->HotBackupGet(id, 255, &hb);
    return hb;
  }
  // Takes no lock, so callers that already hold the screen's write lock can use it. LayerInput
  // below adds the read lock itself.
  static BUSL_LayerManage* LayerIn(BUSL_ScreenManage* s, int id) {
    return BUSL_LayerSetOf(s->ScenePlayManage[s->PlayPGMIndex ? 1 : 0].get())->SearchLayer(id);
  }
  BUSL_LayerManage* LayerOf(int id) { return LayerIn(Screen(0), id); }
  int LayerInput(int id) {
    BUSL_ScreenManage* s = Screen(0);
    MIO_ReadGuard g(s->rwlock);
    return LayerIn(s, id)->LayerAttr.src_id;
  }
  static std::string Backup(int id) {
    MIO_JSONPtr j(MIO_JSON_FromFile(("./data/Input/input" + std::to_string(id) + "/input.json").c_str()));
    const MIO_JSON* b = j ? cJSON_GetObjectItem(j.get(), "backup") : nullptr;
    if (!b) return "<none>";
    char* t = MIO_JSON_PrintUnformatted(b);
    std::string s = t;
    MIO_JSON_FreeText(t);
    return s;
  }

  BUSL_DeviceManage device_;
  BUSL_InputManage* inputs_ = nullptr;
};

TEST_F(HotBackup, BindingRefusesWhatMakesNoPair) {
  ASSERT_EQ(Bind(0, 1), 0);
  // Both files name the partner, and type tells the roles apart: 1 in the main's record, 0 in the
  // backup's.
  EXPECT_EQ(Backup(0), R"({"inputId":1,"cropId":255,"enable":1,"type":1})");
  EXPECT_EQ(Backup(1), R"({"inputId":0,"cropId":255,"enable":1,"type":0})");
  Signal(5, 0);
  device_.SlotData[1].IntefaceData[0].src_cap = DUAL_LINK;  // input 4
  // The result tells the reason: -3 for a source already bound, -2 for different capacities, -1
  // for a source that is unusable or does not exist. 256 must not wrap round to input 0.
  const struct {
    int l, lc, r, rc, result;
  } cases[] = {
      {0, 255, 2, 255, -3},  // the main is bound already
      {2, 255, 1, 255, -3},  // the backup is bound already
      {2, 255, 2, 255, -1},  // a source cannot back itself
      {2, 255, 5, 255, -1},  // no signal
      {2, 255, 4, 255, -2},  // capacities differ
      {2, 255, 160, 255, -1},
      {2, 255, 256, 255, -1},  // not input 0
      {2, 3, 3, 255, -1},      // a crop input 2 lacks
      {2, 255, 3, 256, -1},
      {6, 255, 3, 255, -1},  // not created
  };
  for (const auto& c : cases) EXPECT_EQ(Bind(c.l, c.r, 1, c.lc, c.rc), c.result) << c.l << "/" << c.r;
  // A refused pair leaves neither side marked, so none of these inputs is half bound.
  for (int id : {2, 3, 4, 5}) EXPECT_EQ(inputs_->Get_InputBackupEnSta(id, 0, 1), 0) << id;
  EXPECT_EQ(Binding(0).src_id, 1);
  EXPECT_EQ(Backup(2), R"({"inputId":255,"cropId":255,"enable":0,"type":0})");

  // A crop is a source of its own: bound in its file, listed with its id.
  MIO_JSONPtr crop(MIO_JSON_Parse(R"({"name":"Left half","x":0,"y":0,"width":960,"height":1080})"));
  ASSERT_EQ(inputs_->CropCreate(crop.get(), 2), 0);
  EXPECT_EQ(Bind(2, 3, 1, 0, 255), 0);
  // Crop 0 of input 2 is bound while the input itself, asked for as crop 255, stays free.
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(2, 255, 0), 0);
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(2, 0, 0), 1);
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(2, 0, 1), 1);
  MIO_JSONPtr cropFile(MIO_JSON_FromFile("./data/Input/input2/crop/crop0.json"));
  ASSERT_TRUE(cropFile);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(cropFile.get(), "backup"), "inputId")->valueint, 3);
  // Clearing input 2 also ends its crop's pair and frees the partner, input 3.
  inputs_->ClearInputBackupBind(2);
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(3, 255, 0), 0);

  // The records come back with the inputs.
  auto again = BUSL_CreateInputManageStruct();
  // A second manager over the same folder stands in for a restart; it learns the pair only from
  // the files.
  again->Init("./data/Input/");
  again->device = &device_;
  for (int id : {0, 1}) again->CreateInput(id);
  EXPECT_EQ(again->Get_InputBackupEnSta(0, 255, 0), 1);
  hot_backup_t hb;
  ASSERT_EQ(again->HotBackupGet(1, 255, &hb), 0);
  EXPECT_EQ(hb.src_id, 0);
  EXPECT_EQ(hb.type, 0);
}

TEST_F(HotBackup, UnbindingWorksWithoutSignal) {
  ASSERT_EQ(Bind(0, 1), 0);
  Signal(0, 0);
  Signal(1, 0);
  // Binding needs a signal, as input 5 showed above, but taking a pair apart must also work when
  // both inputs are dead.
  EXPECT_EQ(Bind(0, 1, 0), 0);
  EXPECT_EQ(Binding(0).en, 0);
  EXPECT_EQ(Binding(1).en, 0);
  EXPECT_EQ(Backup(0), R"({"inputId":255,"cropId":255,"enable":0,"type":0})");
  EXPECT_EQ(Backup(1), R"({"inputId":255,"cropId":255,"enable":0,"type":0})");
  // Then the pair can be made again.
  Signal(0, 1);
  Signal(1, 1);
  EXPECT_EQ(Bind(0, 1), 0);
  // Clearing from the backup's side frees the main as well.
  inputs_->ClearInputBackupBind(1);
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(0, 0, 1), 0);
}

TEST_F(HotBackup, LayersSwitchToTheBackupAndBack) {
  const int onMain = CreateLayer("Main \xC3\xA9", 0, 0, 1920, 1080, 0);
  const int other = CreateLayer("Other", 1920, 0, 1920, 1080, 2);
  ASSERT_EQ(Bind(0, 1), 0);
  inputs_->HotBackupPass();  // every input has its signal: nothing moves
  EXPECT_EQ(LayerInput(onMain), 0);

  Signal(0, 0);
  // Forgets the requests sent so far, so those found below come from the switch.
  bus_.Reset();
  inputs_->HotBackupPass();
  EXPECT_EQ(LayerInput(onMain), 1);
  EXPECT_EQ(LayerInput(other), 2);
  EXPECT_FALSE(bus_.requests.empty());  // placed again on the cards
  MIO_JSONPtr file(MIO_JSON_FromFile(("./data/ScreenList/Screen0/ScenePlay" +
                                      std::to_string(Screen(0)->PlayPGMIndex ? 1 : 0) + "/layer" +
                                      std::to_string(onMain) + ".json").c_str()));
  ASSERT_TRUE(file);
  const MIO_JSON* src = cJSON_GetObjectItem(file.get(), "source");
  // The file keeps both the source now shown and the one originally chosen; the second is what
  // lets the layer return to input 0 later.
  EXPECT_EQ(cJSON_GetObjectItem(src, "inputId")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(src, "originalInputId")->valueint, 0);

  inputs_->HotBackupPass();  // still no signal: stays on the backup
  EXPECT_EQ(LayerInput(onMain), 1);
  Signal(0, 1);
  inputs_->HotBackupPass();
  EXPECT_EQ(LayerInput(onMain), 0);
}

TEST_F(HotBackup, BoundLayersKeepTheBackupSourceTypeOverAResolutionChange) {
  const int layer = CreateLayer("Main", 0, 0, 1920, 1080, 0);
  (void)layer;
  // Collects the payload of each source-type request the cards were sent since the last reset.
  auto srcTypes = [&] {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : bus_.Of(OUTPUTCARD_SRCTYPE)) out.push_back(r.bytes);
    return out;
  };
  bus_.Reset();
  inputs_->InputResAdaption(0);
  // An unbound input sends no source type at all; once bound, each request carries the single byte
  // 1.
  EXPECT_TRUE(srcTypes().empty());
  ASSERT_EQ(Bind(0, 1), 0);
  bus_.Reset();
  inputs_->InputResAdaption(0);
  ASSERT_FALSE(srcTypes().empty());
  for (const auto& b : srcTypes()) EXPECT_EQ(b, std::vector<uint8_t>{1});
}

TEST_F(HotBackup, ALayerLoadedOnTheBackupGoesBackToItsChosenSource) {
  const int layer = CreateLayer("Main", 0, 0, 1920, 1080, 0);
  ASSERT_EQ(Bind(0, 1), 0);
  Signal(0, 0);
  inputs_->HotBackupPass();
  ASSERT_EQ(LayerInput(layer), 1);
  Signal(0, 1);
  {
    // As after a restart: the layer comes from its file, on the backup.
    BUSL_ScreenManage* s = Screen(0);
    MIO_WriteGuard g(s->rwlock);
    BUSL_LayerManage* l = LayerIn(s, layer);
    // Clears the in-memory mark of the switch, so Load can rely only on the file, which names
    // input 1 as shown and 0 as original. Input 0 has its signal again, so the layer returns to it
    // without a HotBackupPass.
    l->hotbackup_switched = 0;
    l->Load(layer, LAYER_IN_PGM);
  }
  EXPECT_EQ(LayerInput(layer), 0);
}

TEST_F(HotBackup, DeviceRelationsShowTheSignalledInput) {
  const int layer = CreateLayer("Relation", 0, 0, 1920, 1080, 0);
  // This manager is separate from device_, which inputs_ still uses. No pair is bound here, so a
  // switch can only come from the device relations.
  root_->DeviceManage = std::make_unique<BUSL_DeviceManage>();
  BUSL_DeviceManage* dm = root_->DeviceManage.get();
  dm->path = "./data/Device/";
  for (int j = 0; j < 4; ++j) {
    BUSL_SlotInterfaceManage& intf = dm->SlotData[0].IntefaceData[static_cast<size_t>(j)];
    intf.BaseData = DAT_DataClassCreateSimple(
        "./node/deviceInterface.json", ("./data/Device/deviceSlot0deviceInterface" + std::to_string(j) + ".json").c_str());
    intf.interface_type = 5;
    intf.type_function = 0;
  }
  restore_inputbackup_config(dm);
  // Relations go by iSignal in the interface record. The timing_state of input 0 still reports a
  // signal, so the hot-backup path would see no reason to move.
  dm->SlotData[0].IntefaceData[0].BaseData->SetInt("iSignal", 0);
  dm->SlotData[0].IntefaceData[1].BaseData->SetInt("iSignal", 1);
  MIO_JSONPtr rel(MIO_JSON_Parse(R"([{"inputId":0,"backupId":1,"createTime":"now"}])"));
  ASSERT_EQ(dm->update_device_inputbackup_relation(rel.get()), 0);
  EXPECT_EQ(LayerInput(layer), 0);  // relations are off
  MIO_JSONPtr mode(MIO_JSON_Parse(R"({"enable":1,"type":1})"));
  ASSERT_EQ(dm->device_inputbackup_mode_config(mode.get()), 0);
  // Turning the relations on moves the layer at once, with no pass in between.
  EXPECT_EQ(LayerInput(layer), 1);
  EXPECT_EQ(LayerOf(layer)->inputbackup_en, 1);
  EXPECT_EQ(LayerOf(layer)->inputbackup_static_frame_flag, 0);  // released after the pause
}

TEST_F(HotBackup, FreezeHoldsOnlyTheLayersItFroze) {
  const int a = CreateLayer("A", 0, 0, 1920, 1080, 0);
  const int b = CreateLayer("B", 1920, 0, 1920, 1080, 0);
  {
    BUSL_ScreenManage* s = Screen(0);
    MIO_WriteGuard g(s->rwlock);
    LayerIn(s, b)->SetLayerFreeze(true);  // the client's own freeze
  }
  ASSERT_EQ(Bind(0, 1), 0);
  inputs_->SetLayerBackupSrcToFreeze(0, 1);
  EXPECT_TRUE(LayerOf(a)->LayerAttr.is_freeze);
  // Layer b was frozen before the backup freeze, so releasing that freeze must leave it alone;
  // only a was frozen by it.
  inputs_->SetLayerBackupSrcToFreeze(0, 0);
  EXPECT_FALSE(LayerOf(a)->LayerAttr.is_freeze);
  EXPECT_TRUE(LayerOf(b)->LayerAttr.is_freeze);
}

TEST_F(HotBackup, RowsAnswerBadRequestsWithoutChange) {
  ASSERT_EQ(Run(2, 2, 0x14, "[" + PairText(0, 255, 1, 255, 1) + "]").ack, 0);
  // The pair is listed once, from its main's side, and not again for input 1.
  Reply list = Run(2, 1, 0x13, "");
  EXPECT_EQ(list.ack, 0);
  EXPECT_EQ(list.text,
            R"([{"deviceId":0,"inputs":[{"srcBackupLeft":0,"cropBackupLeft":255,"srcBackupRight":1,"cropBackupRight":255}]}])");
  // The files and the list are captured here so that the refused requests can be shown to change
  // neither.
  const auto files = Files();
  bus_.Reset();
  // Ack 16 answers values that are refused, ack 2 bodies that are malformed, incomplete or of the
  // wrong type. The second body puts a srcBackupLeft of 258 ahead of the valid 2; cut to eight
  // bits it would also be 2, so it must be refused as it stands.
  const struct {
    std::string body;
    int ack;
  } cases[] = {
      {"[" + PairText(2, 255, 256, 255, 1) + "]", 16},
      {"[" + PairText(2, 255, 3, 255, 1).replace(0, 1, "{\"srcBackupLeft\":258,") + "]", 16},
      {R"([{"srcBackupLeft":2,"cropBackupLeft":255,"srcBackupRight":3,"enable":1}])", 2},
      {R"([{"srcBackupLeft":"2","cropBackupLeft":255,"srcBackupRight":3,"cropBackupRight":255,"enable":1}])", 2},
      {"[" + PairText(2, 255, 3, 255, 2) + "]", 16},
      {"[" + PairText(0, 255, 4, 255, 1) + "]", 16},
      {"[7]", 2},
      {"{}", 2},
      {"[{", 2},
  };
  for (const auto& c : cases) {
    Reply r = Run(2, 2, 0x14, c.body);
    // The handler itself succeeds each time; the refusal is carried only in the ack.
    EXPECT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(r.ack, c.ack) << c.body;
  }
  EXPECT_EQ(Run(2, 1, 0x13, "").text, list.text);
  EXPECT_TRUE(bus_.requests.empty());
  EXPECT_EQ(Files(), files);

  // A refused item fails the command; the items before it stay applied.
  Reply partial = Run(2, 2, 0x14, "[" + PairText(2, 255, 3, 255, 1) + "," + PairText(0, 255, 4, 255, 1) + "]");
  EXPECT_EQ(partial.ack, 16);
  EXPECT_EQ(inputs_->Get_InputBackupEnSta(2, 255, 0), 1);
}

TEST_F(HotBackup, PairsSignalsAndLayerMovesAtOnce) {
  const int layer0 = CreateLayer("L0", 0, 0, 1920, 1080, 0);
  const int layer2 = CreateLayer("L2", 1920, 0, 1920, 1080, 2);
  std::atomic<bool> stop{false};
  std::thread pairs([&] {
    for (int i = 0; !stop; ++i) {
      // Results are ignored on purpose: with signals coming and going, and the pair perhaps still
      // bound, many of these calls are rightly refused.
      Bind(0, 1, i % 2 ? 0 : 1);
      Bind(2, 3, i % 3 ? 1 : 0);
      if (i % 5 == 0) inputs_->ClearInputBackupBind(1);
    }
  });
  std::thread signals([&] {
    for (int i = 0; !stop; ++i) {
      // Drops the signal wherever i + id divides by 3: at i = 0 inputs 0 and 3 lose it, at i = 1
      // only input 2. Each round therefore changes which layers have to switch.
      for (int id = 0; id < 4; ++id) Signal(id, (i + id) % 3 ? 1 : 0);
      inputs_->HotBackupPass();
      inputs_->SetLayerBackupSrcToFreeze(i % 4, i % 2);
    }
  });
  std::thread moves([&] {
    for (int i = 0; !stop; ++i) {
      for (int id : {layer0, layer2}) {
        MIO_JSONPtr w(MIO_JSON_Parse(("{\"window\":{\"x\":" + std::to_string(i % 7 * 100) +
                                      ",\"y\":0,\"width\":1920,\"height\":1080}}").c_str()));
        // The list is held for reading first and the screen is locked for writing second. The
        // inner braces end the screen lock before the list is released, so the screen cannot leave
        // the list while it is in use.
        list_->PermitRead();
        BUSL_ScreenManage* s = list_->SearchScreen(0);
        {
          MIO_WriteGuard g(s->rwlock);
          LayerIn(s, id)->UpdateLayer(w.get(), id);
        }
        list_->PermitRelease();
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // All three threads are joined before the final checks, so the bindings below are read when
  // nothing changes them any more.
  stop = true;
  pairs.join();
  signals.join();
  moves.join();
  // Every binding left points at a partner that points back.
  for (int id = 0; id < 4; ++id) {
    const hot_backup_t hb = Binding(id);
    if (!hb.en) continue;
    const hot_backup_t back = Binding(hb.src_id);
    // Besides pointing at each other, the two sides must have different types, one main and one
    // backup.
    EXPECT_TRUE(back.en && back.src_id == id && back.type != hb.type) << id;
  }
  // Whatever the last switch was, a layer must show one of the four inputs used here and not an
  // unbound value such as 255.
  for (int id : {layer0, layer2}) EXPECT_LT(LayerInput(id), 4);
}

}  // namespace
