// Use analysis: programme layers, stored presets and screens' outputs counted at their slot
// and interface, offline inputs left out, and a busy screen answered with the last complete
// table.
#include <gtest/gtest.h>

#include <set>

#include "BUSL/device/BUSL_InterfaceUsed.h"
#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/preset/BUSL_PresetManage.h"
#include "BUSL/preset/BUSL_ScreenPresetManage.h"
#include "support/PresetFixture.h"

namespace {

using preset_fixture::PresetFixture;

class InterfaceUse : public PresetFixture {
 protected:
  std::vector<int32_t> Analyse() {
    BUSL_InterfaceUseSources src;
    src.screens = list_;
    src.presets = presets_;
    src.inputOnline = [this](int id) { return online_.count(id) > 0; };
    std::vector<int32_t> t(kInterfaceUseCount, -7);
    BUSL_InterfaceUsedAnalysis(src, t.data());
    return t;
  }
  static int Sum(const std::vector<int32_t>& t) {
    int n = 0;
    for (int32_t v : t) n += v;
    return n;
  }
  std::set<int> online_{0, 5, 81};
};

TEST(InterfaceUseIndex, InputsAndOutputsMapToTheirSlotAndInterface) {
  const struct {
    int id, input, output;
  } cases[] = {
      {0, 0, 80},      // slot 0 / slot 20
      {3, 3, 83},
      {4, 4, 88},      // output 4: slot 22
      {79, 79, 235},   // slot 19 / slot 58 interface 3
      {80, 84, -1},    // slot 21
      {81, 85, -1},
      {159, 239, -1},  // slot 59 interface 3
      {160, -1, -1},
      {-1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputUseIndex(c.id), c.input) << c.id;
    EXPECT_EQ(OutputUseIndex(c.id), c.output) << c.id;
  }
}

TEST_F(InterfaceUse, ProgrammeAndPresetLayersCountAtTheInputsIndex) {
  CreateLayer("Kamera ü 1", 0, 0, 960, 540, 81);
  CreatePreset("Vor Ort");  // a stored preset holding that layer
  CreateLayer("Pult", 960, 0, 960, 540, 5);
  CreateLayer("dunkel", 0, 540, 960, 540, 7);  // offline: not counted

  const std::vector<int32_t> t = Analyse();
  EXPECT_EQ(t[85], 2);  // programme layer and the preset's copy of it
  EXPECT_EQ(t[5], 1);
  EXPECT_EQ(t[7], 0);
  EXPECT_EQ(t[80], 1);  // screen 0 holds outputs 0 and 1
  EXPECT_EQ(t[81], 1);
  EXPECT_EQ(Sum(t), 5);
}

TEST_F(InterfaceUse, APresetLayerCountsItsSourceIdWhateverItsType) {
  CreateLayer("ip", 0, 0, 960, 540, 0);
  CreatePreset("p");
  BUSL_ScreenPresetManage* m = presets_->SearchScreenPresetFromId(0);
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(m->p_PresetHead.empty());
  BUSL_LayerManage* layer = m->p_PresetHead[0]->scenePlayManage->ForEachLayer(0);
  ASSERT_NE(layer, nullptr);
  layer->LayerData->SetObjectInt("source", "sourceType", 3);
  layer->LayerData->SetObjectInt("source", "inputId", 81);
  const std::vector<int32_t> t = Analyse();
  EXPECT_EQ(t[0], 1);   // the programme layer
  EXPECT_EQ(t[85], 1);  // the preset's layer, an IP source whose id names input 81
}

TEST_F(InterfaceUse, ABusyScreenGivesTheLastCompleteTable) {
  CreateLayer("a", 0, 0, 960, 540, 5);
  const std::vector<int32_t> before = Analyse();
  ASSERT_EQ(before[5], 1);
  CreateLayer("b", 960, 0, 960, 540, 81);

  BUSL_ScreenManage* s = Screen(0);
  s->PermitWrite();
  const std::vector<int32_t> busy = Analyse();
  s->PermitRelease();
  EXPECT_EQ(busy, before);

  presets_->PermitWrite();  // a busy preset list only leaves the presets out
  const std::vector<int32_t> noPresets = Analyse();
  presets_->PermitRelease();
  EXPECT_EQ(noPresets[85], 1);
  EXPECT_EQ(Analyse()[85], 1);
}

TEST_F(InterfaceUse, NoScreenListCountsNothing) {
  BUSL_InterfaceUseSources src;
  std::vector<int32_t> t(kInterfaceUseCount, 3);
  BUSL_InterfaceUsedAnalysis(src, t.data());
  EXPECT_EQ(Sum(t), 0);
}

}  // namespace
