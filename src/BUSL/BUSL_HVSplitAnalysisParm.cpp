// Split geometry and the polyphase arithmetic of the shrink and zoom scaler stages.
#include "BUSL_HVSplitAnalysisParm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MIO_Log.h"

namespace {

// Places a scaled source on a screen's boxes in two stages, shrink and zoom. VritualLayerCalc
// extends the layer to the whole source, which is then handled as one, two or four strips: the
// linear shrink form takes strips already cut, while the normal form produces the widths that
// LayerConvertMultiLayerShrink turns into strips. actualLayerCalc clips the strips to the layer,
// and OutScalerSplitCalc cuts what is visible over the boxes and derives a zoom window for each.
// The stages meet in the caller's ScalerAllParam_T, so the shrink ratios, actualInVirutal,
// SplitInParam and OutScalerInParam must be filled before the zoom stage runs.
constexpr int64_t kOne = 65536;

int64_t CeilDiv(int64_t num, int64_t den) {
  // Only used with a positive divisor; rounds towards +infinity for either sign.
  int64_t q = num / den;
  // Division truncates towards zero, which already rounds a negative quotient up (-3 / 2 gives
  // -1), so only positive values need the step.
  if ((num % den) != 0 && num > 0) ++q;
  return q;
}

// The remainder takes the sign of v in C++; adding kOne and reducing again keeps the result in
// 0..65535, so -1 becomes 65535.
int Mod65536(int64_t v) { return static_cast<int>(((v % kOne) + kOne) % kOne); }

// One direction of the division. `stepBack` chooses the horizontal rule (drop leading output
// pixels until the previous one comes from another input pixel); vertical parts instead
// start at the running sum of the heights before them.
TT_NSCALER_RET DivideAxis(int inSize, int outSize, int parts, const int* subSizes, int initPhase,
                          bool horizontal, int& ratio, int* phase, int* vinDisp, int* voutDisp,
                          int* vinStart, int* unvalid, int* voutStart) {
  const TT_NSCALER_RET mismatch = horizontal ? TT_ERROR_NSCALER_HSPLIT : TT_ERROR_NSCALER_VSPLIT;
  int64_t total = 0;
  for (int i = 0; i < parts; ++i) total += subSizes[i];
  // The parts must tile the output exactly, as the starts below are running sums of their sizes.
  // This return comes before ratio is written, so a mismatch leaves the caller's zeroed ratio at
  // 0.
  if (total != outSize) return mismatch;

  const int64_t r = static_cast<int64_t>(inSize) * kOne / outSize;
  // A ratio of 0 (output more than 65536 times the input) would never step back.
  if (r <= 0 || r > INT32_MAX) return TT_ERROR_NSCALER_PARAMETER;
  ratio = static_cast<int>(r);
  unvalid[0] = 0;
  const int64_t p0 = static_cast<int64_t>(initPhase) * 1024;
  phase[0] = static_cast<int>(p0);
  // The initial phase counts 1/64 pixels: 63 becomes 64512 and passes, 64 would be a whole pixel
  // and is refused.
  if (p0 / kOne > 0) return TT_ERROR_NSCALER_PARAMETER;

  vinStart[0] = static_cast<int>(p0 / kOne);
  // Input pixel under the part's last output pixel, plus 3. 1920 to 960 in two parts of 480 has
  // ratio 131072, so the last pixel is 958 and the window is 961 wide.
  vinDisp[0] = static_cast<int>((p0 + r * (subSizes[0] - 1)) / kOne - vinStart[0] + 3);
  voutDisp[0] = subSizes[0];
  voutStart[0] = 0;
  if (parts == 1) {
    vinDisp[0] = inSize;
    voutDisp[0] = outSize;
  }

  int64_t sum = subSizes[0];
  for (int i = 1; i < parts; ++i) {
    unvalid[i] = 1;
    // Position of the last output pixel before this part, which is computed again as a lead-in;
    // that is why unvalid starts at 1.
    int64_t acc = p0 + r * (sum - 1);
    int64_t start = acc / kOne;
    if (horizontal) {
      // Stops where the next output pixel moves on to another input pixel, without going below
      // position 0. For 640 to 1920 in four parts, ratio 21845, part 1 starts at output pixel 479
      // on input pixel 159 and steps back twice to input pixel 158, giving unvalid 3. At ratios of
      // 65536 and more the loop body is not entered.
      while (start == (acc + r) / kOne && acc - r >= 0) {
        acc -= r;
        start = acc / kOne;
        unvalid[i] += 1;
      }
      // Horizontal starts are relative to the part's even share of the input, so they can be
      // negative: 158 - 640 / 4 = -2 in the example above. Vertical starts are absolute.
      vinStart[i] = static_cast<int>(start - static_cast<int64_t>(inSize) * i / parts);
      voutStart[i] = 0;
    } else {
      vinStart[i] = static_cast<int>(start);
      voutStart[i] = static_cast<int>(sum);
    }
    phase[i] = static_cast<int>(acc % kOne);
    const int64_t end = (p0 + r * (sum + subSizes[i] - 1)) / kOne;
    // The last part takes the rest of the input, so rounding in the ratio cannot drop its final
    // pixels.
    vinDisp[i] = static_cast<int>(i == parts - 1 ? inSize - start : end - start + 3);
    // The output count includes the lead-in pixels; LayerConvertMultiLayerShrink subtracts them
    // again to get the net width.
    voutDisp[i] = subSizes[i] + unvalid[i];
    sum += subSizes[i];
  }
  return TT_NSCALER_SUCESS;
}

// Intersects two half-open spans, so touching edges do not overlap. Box 1920..3840 against layer
// 1000..3000 gives size 1080, posInBox 0 and posInLayer 920. The 64-bit arguments let unsigned box
// positions compare correctly with a negative layer start. overlaps is only ever set, so one flag
// can collect the result over many boxes.
void CutAxis(int64_t boxStart, int64_t boxSize, int64_t layerStart, int64_t layerSize,
             int& size, int& posInBox, int& posInLayer, bool& overlaps) {
  const int64_t layerEnd = layerStart + layerSize;
  const int64_t boxEnd = boxStart + boxSize;
  if (boxStart < layerEnd && layerStart < boxEnd) {
    const int64_t end = std::min(boxEnd, layerEnd);
    if (layerStart >= boxStart) {
      posInBox = static_cast<int>(layerStart - boxStart);
      posInLayer = 0;
      size = static_cast<int>(end - layerStart);
    } else {
      posInBox = 0;
      posInLayer = static_cast<int>(boxStart - layerStart);
      size = static_cast<int>(end - boxStart);
    }
    overlaps = true;
  } else {
    size = posInBox = posInLayer = 0;
  }
}

uint8_t FilterNibble(int percent) {
  if (percent >= 85) return 0;
  if (percent >= 70) return 3;
  if (percent >= 60) return 5;
  if (percent >= 50) return 6;
  return 7;
}

}  // namespace

int SplitStripCount(int capacity) {
  switch (capacity) {
    case SINGLE_LINK: return 1;
    case DUAL_LINK: return 2;
    case LINK_4K: return 4;
    default: return 0;
  }
}

TT_NSCALER_RET HVSplitAnalysisParm(const N_SCALER_PARM_T& in, N_SCALER_T& out) {
  memset(&out, 0, sizeof out);
  out.coeff_lut_sel = in.coeff_lut_sel;
  if (in.scaler_h_num < 1 || in.scaler_h_num > kSplitArray || in.scaler_v_num < 1 ||
      in.scaler_v_num > kSplitArray || in.in_width <= 0 || in.in_height <= 0 ||
      in.out_width <= 0 || in.out_height <= 0)
    return TT_ERROR_NSCALER_PARAMETER;
  // The horizontal axis goes first; if the vertical one then fails, its horizontal results stay in
  // out, so callers must look at the return value or at both ratios.
  TT_NSCALER_RET r = DivideAxis(in.in_width, in.out_width, in.scaler_h_num, in.out_sub_width,
                                in.init_h_phase, true, out.h_ratio, out.init_h_phase,
                                out.vin_h_disp, out.vout_h_disp, out.vin_start_h_pos,
                                out.lft_pix_unvld_num, out.vout_start_h_pos);
  if (r != TT_NSCALER_SUCESS) return r;
  return DivideAxis(in.in_height, in.out_height, in.scaler_v_num, in.out_sub_height,
                    in.init_v_phase, false, out.v_ratio, out.init_v_phase, out.vin_v_disp,
                    out.vout_v_disp, out.vin_start_v_pos, out.top_line_unvld_num,
                    out.vout_start_v_pos);
}

// The two flags may come from different boxes, so true does not prove that a single box is hit;
// OutScalerSplitCalc therefore tests both sizes per box. Entries beyond box_num are left as they
// were.
bool LayerSplitParamCalc(const LayerSpilitInParam_t& in, _split_sub_pos_size_t& out) {
  bool anyH = false, anyV = false;
  const int boxes = std::min<int>(in.box_num, kSplitMaxBoxes);
  for (int i = 0; i < boxes; ++i) {
    const _box_info_t& b = in.box[i];
    CutAxis(b.x, b.h_width, in.layerX, in.layerW, out.out_sub_width[i], out.out_sub_h_pos[i],
            out.out_sub_x[i], anyH);
    CutAxis(b.y, b.v_height, in.layerY, in.layerH, out.out_sub_height[i],
            out.out_sub_v_pos[i], out.out_sub_y[i], anyV);
  }
  return anyH && anyV;
}

bool VritualLayerCalc(const LayerSpilitInParam_t& in, int fliptype, _size_pos_t& out) {
  // Without a crop the virtual layer is the layer itself, and the ratio arithmetic with its
  // 2-pixel minimum is skipped.
  if (in.cropW == in.sourceW && in.cropH == in.sourceH) {
    out = {in.layerW, in.layerH, in.layerX, in.layerY};
    return true;
  }
  if (in.layerW < 2 || in.layerH < 2 || in.cropW < 2 || in.cropH < 2) return false;
  // First and last pixels of crop and layer are mapped onto each other, hence the -1 on both
  // sides. A crop of 960 from a 1920 source on a 1920 layer gives 959 * 65536 / 1919 = 32750 and a
  // virtual width of 3842.
  const int64_t totalH = (static_cast<int64_t>(in.cropW) - 1) * kOne / (in.layerW - 1);
  const int64_t totalV = (static_cast<int64_t>(in.cropH) - 1) * kOne / (in.layerH - 1);
  // A layer more than 65536 times the crop truncates to ratio 0, which would be a divisor below.
  if (totalH <= 0 || totalV <= 0) return false;
  const int width = static_cast<int>(static_cast<int64_t>(in.sourceW) * kOne / totalH);
  const int height = static_cast<int>(static_cast<int64_t>(in.sourceH) * kOne / totalV);
  int64_t hOffset = in.cropX;
  int64_t vOffset = in.cropY;
  // Flip types 1 and 3 measure the crop from the right edge, 2 and 3 from the bottom: a 400 wide
  // crop at 100 in a 1920 source lies at 1420 when mirrored.
  if (fliptype == 1 || fliptype == 3) hOffset = static_cast<int64_t>(in.sourceW) - in.cropX - in.cropW;
  if (fliptype == 2 || fliptype == 3) vOffset = static_cast<int64_t>(in.sourceH) - in.cropY - in.cropH;
  const int x = static_cast<int>(
      std::ceil(static_cast<float>(hOffset * kOne) / static_cast<float>(totalH)));
  const int y = static_cast<int>(
      std::ceil(static_cast<float>(vOffset * kOne) / static_cast<float>(totalV)));
  out = {width, height, in.layerX - x, in.layerY - y};
  LOG_DEBUG("totalHRatio:%d,totalVRatio:%d,virtualLayerW:%d,virtualLayerH:%d,"
            "layerAtVirtualLayerX:%d,layerAtVirtualLayerY:%d",
            static_cast<int>(totalH), static_cast<int>(totalV), width, height, x, y);
  return true;
}

// Rounding goes to the last strip so that the widths add up to the virtual layer: 3842 in four
// gives 960, 960, 960 and 962.
void LayerConvertMultiLayer(const _size_pos_t& virt, int n, _size_pos_t strips[kSplitMaxStrips]) {
  n = std::clamp(n, 1, kSplitMaxStrips);
  const int avg = virt.h_width / n;
  for (int i = 0; i < n; ++i) {
    const int w = (i == n - 1) ? virt.h_width - avg * (n - 1) : avg;
    strips[i] = {w, virt.v_width, virt.h_start + avg * i, virt.v_start};
  }
}

void LayerConvertMultiLayerShrink(const _size_pos_t& virt, const N_SCALER_T& shrink, int n,
                                  _size_pos_t strips[kSplitMaxStrips]) {
  n = std::clamp(n, 1, kSplitMaxStrips);
  if (n == 1) {
    strips[0] = virt;
    return;
  }
  int x = virt.h_start;
  for (int i = 0; i < n; ++i) {
    const int w = shrink.vout_h_disp[i] - shrink.lft_pix_unvld_num[i];
    strips[i] = {w, virt.v_width, x, virt.v_start};
    x += w;
  }
}

// With virtual strips of 960, 960, 960 and 962 starting at -1922 and a layer at 0..1920, strips 0
// and 1 are invisible, strip 2 shows 958 pixels from its offset 2 and strip 3 all 962. When
// flipped, the starts are chained through prevEnd, because strip i then has the width of strip n -
// 1 - i. Clipping is horizontal only.
void actualLayerCalc(const LayerSpilitInParam_t& in, const _size_pos_t strips[kSplitMaxStrips],
                     int n, int flip, _size_pos_t visible[kSplitMaxStrips],
                     _size_pos_t actualInVirutal[kSplitMaxStrips]) {
  n = std::clamp(n, 1, kSplitMaxStrips);
  const int64_t layerStart = in.layerX;
  const int64_t layerEnd = layerStart + in.layerW;
  int64_t prevEnd = 0;
  for (int i = 0; i < n; ++i) {
    int64_t start, end;
    if (!flip) {
      start = strips[i].h_start;
      end = start + strips[i].h_width;
    } else {
      start = (i == 0) ? strips[0].h_start : prevEnd;
      end = start + strips[n - 1 - i].h_width;
    }
    prevEnd = end;
    if (start < layerEnd && layerStart < end) {
      const int64_t x = std::max(start, layerStart);
      const int64_t w = std::min(end, layerEnd) - x;
      visible[i] = {static_cast<int>(w), in.layerH, static_cast<int>(x), in.layerY};
      // Only the offsets carry information here; the sizes are left 0.
      actualInVirutal[i] = {0, 0, static_cast<int>(x - start), in.layerY - strips[i].v_start};
    } else {
      visible[i] = {0, 0, 0, 0};
      actualInVirutal[i] = {0, 0, 0, 0};
    }
  }
}

bool RecSplitParamCalc(ScalerAllParam_T& p, int capacity, const _size_pos_t& virt) {
  const int n = SplitStripCount(capacity);
  if (n == 0) return false;
  const RecScalerInParam_t& in = p.RecScalerInParam;
  p.ShrinkScalerNum = {static_cast<uint16_t>(n), 1};
  // An axis is shrunk before storage only if the layer is smaller than both source and crop;
  // otherwise it is stored at source size and the zoom stage does the scaling. The whole source is
  // kept, so the target is the virtual size and not the layer size.
  const int outW = (in.layerW < in.sourceW && in.layerW < in.cropW) ? virt.h_width : in.sourceW;
  const int outH = (in.layerH < in.sourceH && in.layerH < in.cropH) ? virt.v_width : in.sourceH;

  N_SCALER_PARM_T& div = p.HVS_In_Shrink_Para;
  memset(&div, 0, sizeof div);
  // Rounded up, with the last strip taking what is left: 1922 in four gives 481, 481, 481 and 479.
  const int first = static_cast<int>(std::ceil(static_cast<float>(outW) / static_cast<float>(n)));
  for (int i = 0; i < n; ++i) {
    div.out_sub_width[i] = (i == n - 1) ? outW - first * (n - 1) : first;
    p.RecScalerOutParam.strip_width[i] = div.out_sub_width[i];
    p.RecScalerOutParam.strip_pos[i] = i * first;
  }
  div.out_sub_height[0] = outH;
  div.scaler_h_num = n;
  div.scaler_v_num = 1;
  div.in_width = in.sourceW;
  div.in_height = in.sourceH;
  div.out_width = outW;
  div.out_height = outH;
  // A failed division leaves zero ratios, which the zoom stage refuses.
  HVSplitAnalysisParm(div, p.HVS_Out_Shrink_Para);
  return true;
}

bool RecSplitParamCalcLinear(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                             int capacity, const _size_pos_t& virt) {
  const int n = SplitStripCount(capacity);
  if (n < 2) return false;
  const RecScalerInParam_t& in = p.RecScalerInParam;
  if (in.layerW < 2) return false;
  p.ShrinkScalerNum = {static_cast<uint16_t>(n), 1};
  const int b = (in.layerH < in.sourceH && in.layerH < in.cropH) ? virt.v_width : in.sourceH;
  if (b <= 0) return false;

  N_SCALER_T& out = p.HVS_Out_Shrink_Para;
  memset(&out, 0, sizeof out);
  out.h_ratio = static_cast<int>(kOne);
  out.v_ratio = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(in.sourceH) * kOne /
                                                       static_cast<uint64_t>(b)));
  const int64_t r = (static_cast<int64_t>(in.cropW) - 1) * kOne / (in.layerW - 1);
  const int64_t w0 = strips[0].h_width;
  for (int i = 0; i < n; ++i) {
    // Input pixels the strip covers, including the fraction at which it starts. With ratio 32750,
    // a 1920 source and w0 960, strip 1 starts at 479 plus 48256/65536, so x is 481 and disp 482;
    // t is 479 - 480 = -1, relative to its even share.
    const int64_t x = CeilDiv(strips[i].h_width * r + (r * w0 * i) % kOne, kOne);
    int64_t disp = x + 1;
    const int64_t t = (r * i * w0) / kOne - static_cast<int64_t>(i) * in.sourceW / n;
    out.vin_start_h_pos[i] = static_cast<int>(t);
    if (i == n - 1) {
      // The last strip cannot read past the source: with t = -1 in the same example, 480 + 1 = 481
      // pixels remain, which replaces 482.
      const int64_t need = in.sourceW - static_cast<int64_t>(i) * in.sourceW / n + std::llabs(t);
      if (need < disp) disp = need;
    }
    out.vin_h_disp[i] = static_cast<int>(disp);
    out.vout_h_disp[i] = static_cast<int>(disp);
    out.vin_v_disp[i] = in.sourceH;
    out.vout_v_disp[i] = b;
  }
  return true;
}

bool OutScalerSplitCalc(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                        const _size_pos_t visible[kSplitMaxStrips], int capacity) {
  const N_SCALER_T& shrink = p.HVS_Out_Shrink_Para;
  const OutScalerInParam_t& oin = p.OutScalerInParam;
  // Both ratios are divisors below, and 0 is also how a failed shrink division shows up here.
  if (shrink.h_ratio == 0 || shrink.v_ratio == 0) {
    LOG_ERROR("shrink ratio is 0 0x%x 0x%x", shrink.h_ratio, shrink.v_ratio);
    return false;
  }
  if (oin.layerW == 0 || oin.layerH == 0) {
    LOG_ERROR("layer size is 0 0x%x 0x%x", oin.layerW, oin.layerH);
    return false;
  }
  if (oin.layerW < 2 || oin.layerH < 2) {
    LOG_ERROR("layer size below 2 pixels 0x%x 0x%x", oin.layerW, oin.layerH);
    return false;
  }
  const int n = std::max(1, SplitStripCount(capacity));
  const int64_t a = static_cast<int64_t>(oin.cropH) * kOne / shrink.v_ratio;
  // Ratios from 65537 mean the shrink stage already made the final size, so the zoom is 1:1.
  // Otherwise the stored crop is stretched end to end over the layer, as in VritualLayerCalc.
  const int64_t zh = shrink.h_ratio >= 65537
                         ? kOne
                         : ((static_cast<int64_t>(oin.cropW) * kOne / shrink.h_ratio - 1) * kOne) /
                               (oin.layerW - 1);
  const int64_t zv = shrink.v_ratio >= 65537 ? kOne : ((a - 1) * kOne) / (oin.layerH - 1);
  const int64_t w0 = strips[0].h_width;

  // A copy, since each strip in turn takes the place of the layer rectangle while SplitInParam
  // must stay intact.
  LayerSpilitInParam_t cut = p.SplitInParam;
  const int boxes = std::min<int>(cut.box_num, kSplitMaxBoxes);
  for (int j = 0; j < n; ++j) {
    cut.layerX = visible[j].h_start;
    cut.layerY = visible[j].v_start;
    cut.layerW = visible[j].h_width;
    cut.layerH = visible[j].v_width;
    _split_sub_pos_size_t& part = p.SplitOutParam[j];
    memset(&part, 0, sizeof part);
    LayerSplitParamCalc(cut, part);

    N_SCALER_T& zoom = p.HVS_Out_Zoom_Para[j];
    memset(&zoom, 0, sizeof zoom);
    zoom.h_ratio = static_cast<int>(zh);
    zoom.v_ratio = static_cast<int>(zv);
    zoom.coeff_lut_sel = 0;
    for (int i = 0; i < boxes; ++i) {
      // The memset above leaves an empty box all zero. An invisible strip has size 0 at position 0
      // and so ends up here for every box.
      if (part.out_sub_width[i] == 0 || part.out_sub_height[i] == 0) {
        LOG_INFO("box [%d] is empty", i);
        continue;
      }
      LOG_INFO("box [%d] is valid", i);
      zoom.vin_start_h_pos[i] = part.out_sub_x[i];
      // Fraction of the source position under the part's first pixel, counted from the start of
      // the virtual layer. Strip 2 with w0 960 and offset 2 starts at 1922, and 1922 * 32750 mod
      // 65536 is 30940.
      zoom.init_h_phase[i] =
          Mod65536(zh * (part.out_sub_x[i] + j * w0 + p.actualInVirutal[j].h_start));
      // Distance to the last pixel rounded up, plus one for the first: 958 pixels at ratio 32750
      // and phase 30940 need 479 + 1 = 480.
      zoom.vin_h_disp[i] = static_cast<int>(
          CeilDiv((static_cast<int64_t>(part.out_sub_width[i]) - 1) * zh + zoom.init_h_phase[i],
                  kOne) + 1);
      zoom.vout_start_h_pos[i] = part.out_sub_h_pos[i];
      zoom.vout_h_disp[i] = part.out_sub_width[i];
      zoom.vin_start_v_pos[i] = part.out_sub_y[i];
      zoom.init_v_phase[i] = Mod65536(zv * part.out_sub_y[i]);
      zoom.vin_v_disp[i] = static_cast<int>(
          CeilDiv((static_cast<int64_t>(part.out_sub_height[i]) - 1) * zv, kOne) + 1);
      zoom.vout_start_v_pos[i] = part.out_sub_v_pos[i];
      zoom.vout_v_disp[i] = part.out_sub_height[i];
    }
  }
  return true;
}

// For example 72 and 55 per cent give nibbles 3 and 6, so the byte is 0x63.
uint8_t ScalerFilterCalc(int hPercent, int vPercent) {
  return static_cast<uint8_t>(FilterNibble(hPercent) | (FilterNibble(vPercent) << 4));
}

uint32_t ScalerFrameBase(uint16_t modelId, int scaler) {
  uint32_t base = static_cast<uint32_t>(scaler) * kScalerFrameStride;
  // Scalers 0 to 11 have the same base on every model; the extra offset starts with scaler 12.
  if (modelId == kModelSecondDdrBank && scaler > 11) base += kSecondDdrBankOffset;
  return base;
}
