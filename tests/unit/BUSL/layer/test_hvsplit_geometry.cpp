// Split geometry and scaler division, against vectors worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"

namespace {

N_SCALER_PARM_T Division(int inW, int inH, int outW, int outH, std::initializer_list<int> widths,
                         std::initializer_list<int> heights) {
  N_SCALER_PARM_T p;
  memset(&p, 0, sizeof p);
  p.in_width = inW;
  p.in_height = inH;
  p.out_width = outW;
  p.out_height = outH;
  int i = 0;
  for (int w : widths) p.out_sub_width[i++] = w;
  p.scaler_h_num = i;
  i = 0;
  for (int h : heights) p.out_sub_height[i++] = h;
  p.scaler_v_num = i;
  return p;
}

}  // namespace

TEST(HVSplitDivision, OneToOneSingleScaler) {
  N_SCALER_T out;
  ASSERT_EQ(HVSplitAnalysisParm(Division(1920, 1080, 1920, 1080, {1920}, {1080}), out),
            TT_NSCALER_SUCESS);
  EXPECT_EQ(out.h_ratio, 65536);
  EXPECT_EQ(out.v_ratio, 65536);
  EXPECT_EQ(out.vin_h_disp[0], 1920);
  EXPECT_EQ(out.vout_h_disp[0], 1920);
  EXPECT_EQ(out.vin_v_disp[0], 1080);
  EXPECT_EQ(out.vout_v_disp[0], 1080);
}

TEST(HVSplitDivision, HalvingIntoTwoStrips) {
  // 3840 -> 1920 as two strips of 960: the second strip starts two pixels before its share.
  N_SCALER_T out;
  ASSERT_EQ(HVSplitAnalysisParm(Division(3840, 1080, 1920, 1080, {960, 960}, {1080}), out),
            TT_NSCALER_SUCESS);
  EXPECT_EQ(out.h_ratio, 131072);
  EXPECT_EQ(out.vin_h_disp[0], 1921);
  EXPECT_EQ(out.vout_h_disp[0], 960);
  EXPECT_EQ(out.lft_pix_unvld_num[1], 1);
  EXPECT_EQ(out.vin_start_h_pos[1], -2);
  EXPECT_EQ(out.init_h_phase[1], 0);
  EXPECT_EQ(out.vin_h_disp[1], 1922);
  EXPECT_EQ(out.vout_h_disp[1], 961);
}

TEST(HVSplitDivision, EnlargingStepsBackOverRepeatedInputPixel) {
  // 960 -> 1920 with strips 961 + 959: output pixels 960 and 961 both come from input 480, so
  // the second strip starts one pixel earlier and drops two output pixels.
  N_SCALER_T out;
  ASSERT_EQ(HVSplitAnalysisParm(Division(960, 540, 1920, 1080, {961, 959}, {1080}), out),
            TT_NSCALER_SUCESS);
  EXPECT_EQ(out.h_ratio, 32768);
  EXPECT_EQ(out.vin_h_disp[0], 483);
  EXPECT_EQ(out.lft_pix_unvld_num[1], 2);
  EXPECT_EQ(out.vin_start_h_pos[1], -1);
  EXPECT_EQ(out.init_h_phase[1], 32768);
  EXPECT_EQ(out.vin_h_disp[1], 481);
  EXPECT_EQ(out.vout_h_disp[1], 961);
}

TEST(HVSplitDivision, VerticalPartsStartAtRunningSum) {
  N_SCALER_T out;
  ASSERT_EQ(HVSplitAnalysisParm(Division(1920, 1080, 1920, 540, {1920}, {270, 270}), out),
            TT_NSCALER_SUCESS);
  EXPECT_EQ(out.v_ratio, 131072);
  EXPECT_EQ(out.vin_v_disp[0], 541);
  EXPECT_EQ(out.top_line_unvld_num[1], 1);
  EXPECT_EQ(out.vin_start_v_pos[1], 538);
  EXPECT_EQ(out.vin_v_disp[1], 542);
  EXPECT_EQ(out.vout_v_disp[1], 271);
  EXPECT_EQ(out.vout_start_v_pos[1], 270);
}

TEST(HVSplitDivision, RefusedInputs) {
  struct Case {
    const char* name;
    N_SCALER_PARM_T in;
    TT_NSCALER_RET expect;
  } cases[] = {
      {"widths short", Division(1920, 1080, 1920, 1080, {960, 900}, {1080}),
       TT_ERROR_NSCALER_HSPLIT},
      {"heights short", Division(1920, 1080, 1920, 1080, {1920}, {1000}),
       TT_ERROR_NSCALER_VSPLIT},
      {"zero output", Division(1920, 1080, 0, 1080, {}, {1080}), TT_ERROR_NSCALER_PARAMETER},
      {"zero ratio", Division(1, 1080, 70000, 1080, {70000}, {1080}),
       TT_ERROR_NSCALER_PARAMETER},
  };
  for (auto& c : cases) {
    N_SCALER_T out;
    EXPECT_EQ(HVSplitAnalysisParm(c.in, out), c.expect) << c.name;
    if (c.expect == TT_ERROR_NSCALER_HSPLIT) {
      EXPECT_EQ(out.h_ratio, 0) << c.name;
    }
  }
  N_SCALER_PARM_T phase = Division(1920, 1080, 1920, 1080, {1920}, {1080});
  phase.init_h_phase = 64;  // a whole input pixel
  N_SCALER_T out;
  EXPECT_EQ(HVSplitAnalysisParm(phase, out), TT_ERROR_NSCALER_PARAMETER);
}

TEST(HVSplitFilter, NibblesByKeptPercent) {
  struct Case { int h, v; uint8_t table; } cases[] = {
      {100, 100, 0x00}, {85, 85, 0x00}, {84, 70, 0x33}, {69, 60, 0x55},
      {59, 50, 0x66}, {25, 49, 0x77}, {100, 25, 0x70}};
  for (const auto& c : cases) EXPECT_EQ(ScalerFilterCalc(c.h, c.v), c.table) << c.h << "," << c.v;
  EXPECT_EQ(6553600 / 262144, 25);  // 3840 shrunk to 960 keeps 25 per cent
}

TEST(HVSplitFrameBase, SecondBankOnlyForUpperScalersOfThatModel) {
  EXPECT_EQ(ScalerFrameBase(0x7B4A, 12), 12u * 0x2A0000u + 0x4080000u);
  EXPECT_EQ(ScalerFrameBase(0x7B4A, 11), 11u * 0x2A0000u);
  EXPECT_EQ(ScalerFrameBase(0x1234, 12), 12u * 0x2A0000u);
}

class SplitCut : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&in, 0, sizeof in);
    in.box_num = 2;
    in.box[0] = {0, 0, 0, 0, 1920, 1080, 0};
    in.box[1] = {1920, 0, 0, 0, 1920, 1080, 1};
    in.resHori = 3840;
    in.resVert = 1080;
    in.sourceW = in.cropW = 1920;
    in.sourceH = in.cropH = 1080;
    memset(&out, 0, sizeof out);
  }
  LayerSpilitInParam_t in;
  _split_sub_pos_size_t out;
};

TEST_F(SplitCut, LayerAcrossTwoBoxes) {
  in.layerX = 1000;
  in.layerY = 100;
  in.layerW = 1920;
  in.layerH = 500;
  ASSERT_TRUE(LayerSplitParamCalc(in, out));
  EXPECT_EQ(out.out_sub_h_pos[0], 1000);
  EXPECT_EQ(out.out_sub_x[0], 0);
  EXPECT_EQ(out.out_sub_width[0], 920);
  EXPECT_EQ(out.out_sub_h_pos[1], 0);
  EXPECT_EQ(out.out_sub_x[1], 920);
  EXPECT_EQ(out.out_sub_width[1], 1000);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out.out_sub_v_pos[i], 100);
    EXPECT_EQ(out.out_sub_y[i], 0);
    EXPECT_EQ(out.out_sub_height[i], 500);
  }
}

TEST_F(SplitCut, LayerOutsideEveryBox) {
  in.layerX = 5000;
  in.layerY = 0;
  in.layerW = 100;
  in.layerH = 100;
  EXPECT_FALSE(LayerSplitParamCalc(in, out));
  EXPECT_EQ(out.out_sub_width[0], 0);
  EXPECT_EQ(out.out_sub_width[1], 0);
}

TEST_F(SplitCut, VirtualLayerOfAZoomedCrop) {
  in.layerX = 100;
  in.layerY = 100;
  in.layerW = 1920;
  in.layerH = 1080;
  in.cropX = 480;
  in.cropY = 270;
  in.cropW = 960;
  in.cropH = 540;
  _size_pos_t v{};
  ASSERT_TRUE(VritualLayerCalc(in, 0, v));
  // ratios 959*65536/1919 = 32750 and 539*65536/1079 = 32737
  EXPECT_EQ(v.h_width, 3842);
  EXPECT_EQ(v.v_width, 2162);
  EXPECT_EQ(v.h_start, 100 - 961);
  EXPECT_EQ(v.v_start, 100 - 541);

  in.cropX = 0;  // horizontal flip measures the offset from the right edge: 1920-0-960 = 960
  ASSERT_TRUE(VritualLayerCalc(in, 1, v));
  EXPECT_EQ(v.h_start, 100 - 1922);  // ceil(960*65536/32750) = ceil(1921.05)
}

TEST_F(SplitCut, DegenerateLayersAreRefusedNotDivided) {
  in.cropW = 960;
  _size_pos_t v{7, 7, 7, 7};
  in.layerW = 1;
  in.layerH = 1080;
  EXPECT_FALSE(VritualLayerCalc(in, 0, v));
  EXPECT_EQ(v.h_width, 7);
}

TEST_F(SplitCut, StripsAndTheirVisibleParts) {
  _size_pos_t virt{3000, 1080, -500, 0};
  _size_pos_t strips[4], visible[4], offs[4];
  LayerConvertMultiLayer(virt, 4, strips);
  EXPECT_EQ(strips[0].h_width, 750);
  EXPECT_EQ(strips[3].h_start, -500 + 2250);
  in.layerX = 0;
  in.layerY = 0;
  in.layerW = 1920;
  in.layerH = 1080;
  actualLayerCalc(in, strips, 4, 0, visible, offs);
  EXPECT_EQ(visible[0].h_width, 250);  // [-500, 250) seen from 0
  EXPECT_EQ(offs[0].h_start, 500);
  EXPECT_EQ(visible[2].h_start, 1000);
  EXPECT_EQ(visible[2].h_width, 750);
  EXPECT_EQ(visible[3].h_start, 1750);
  EXPECT_EQ(visible[3].h_width, 170);
}

TEST_F(SplitCut, ZoomOfAOneToOneLayer) {
  ScalerAllParam_T p;
  memset(&p, 0, sizeof p);
  in.box_num = 1;
  in.layerW = 1920;
  in.layerH = 1080;
  p.SplitInParam = in;
  p.RecScalerInParam = {0, 0, 1920, 1080, 0, 0, 1920, 1080, 1920, 1080, 0, 0};
  _size_pos_t virt{1920, 1080, 0, 0};
  ASSERT_TRUE(RecSplitParamCalc(p, SINGLE_LINK, virt));
  EXPECT_EQ(p.HVS_Out_Shrink_Para.h_ratio, 65536);
  _size_pos_t strips[4], visible[4];
  LayerConvertMultiLayerShrink(virt, p.HVS_Out_Shrink_Para, 1, strips);
  actualLayerCalc(p.SplitInParam, strips, 1, 0, visible, p.actualInVirutal);
  p.OutScalerInParam.cropW = 1920;
  p.OutScalerInParam.cropH = 1080;
  p.OutScalerInParam.layerW = 1920;
  p.OutScalerInParam.layerH = 1080;
  ASSERT_TRUE(OutScalerSplitCalc(p, strips, visible, SINGLE_LINK));
  const N_SCALER_T& z = p.HVS_Out_Zoom_Para[0];
  EXPECT_EQ(z.h_ratio, 65536);
  EXPECT_EQ(z.v_ratio, 65536);
  EXPECT_EQ(z.vin_h_disp[0], 1920);
  EXPECT_EQ(z.vin_v_disp[0], 1080);
  EXPECT_EQ(z.vout_h_disp[0], 1920);
  EXPECT_EQ(z.init_h_phase[0], 0);
}

TEST_F(SplitCut, ZoomOfATwiceEnlargedCrop) {
  ScalerAllParam_T p;
  memset(&p, 0, sizeof p);
  in.box_num = 1;
  in.layerW = 1920;
  in.layerH = 1080;
  in.cropW = 960;
  in.cropH = 540;
  p.SplitInParam = in;
  p.RecScalerInParam = {0, 0, 1920, 1080, 0, 0, 1920, 1080, 960, 540, 0, 0};
  _size_pos_t virt{};
  ASSERT_TRUE(VritualLayerCalc(in, 0, virt));
  ASSERT_TRUE(RecSplitParamCalc(p, SINGLE_LINK, virt));
  // The layer is not narrower than the source, so the shrink stage passes the source 1:1.
  EXPECT_EQ(p.HVS_Out_Shrink_Para.h_ratio, 65536);
  _size_pos_t strips[4], visible[4];
  LayerConvertMultiLayerShrink(virt, p.HVS_Out_Shrink_Para, 1, strips);
  actualLayerCalc(p.SplitInParam, strips, 1, 0, visible, p.actualInVirutal);
  p.OutScalerInParam = {0, 0, 960, 540, 0, 0, 1920, 1080, {}};
  ASSERT_TRUE(OutScalerSplitCalc(p, strips, visible, SINGLE_LINK));
  const N_SCALER_T& z = p.HVS_Out_Zoom_Para[0];
  EXPECT_EQ(z.h_ratio, 32750);
  EXPECT_EQ(z.v_ratio, 32737);
  EXPECT_EQ(z.vin_h_disp[0], 960);
  EXPECT_EQ(z.vin_v_disp[0], 540);
  EXPECT_EQ(z.vout_h_disp[0], 1920);
}

TEST(HVSplitZoom, RefusesZeroShrinkRatio) {
  ScalerAllParam_T p;
  memset(&p, 0, sizeof p);
  p.OutScalerInParam.layerW = p.OutScalerInParam.layerH = 100;
  _size_pos_t strips[4]{}, visible[4]{};
  EXPECT_FALSE(OutScalerSplitCalc(p, strips, visible, SINGLE_LINK));
}
