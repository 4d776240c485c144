// Split geometry and the polyphase arithmetic of the shrink and zoom scaler stages.
#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/layer/BUSL_ScalerManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "MIO/MIO_Log.h"

namespace {

// One whole pixel in 16.16 fixed point, the format of every ratio and phase here. It is 64 bits
// wide so that products such as a pixel position times a ratio are not cut to 32 bits.
constexpr int64_t kOne = 65536;

int64_t CeilDiv(int64_t num, int64_t den) {
  // Only used with a positive divisor; rounds towards +infinity for either sign.
  int64_t q = num / den;
  // C++ division truncates towards zero, which already rounds a negative quotient up, so only a
  // positive remainder needs the extra one. 5/2 gives 3, while -5/2 stays at -2.
  if ((num % den) != 0 && num > 0) ++q;
  return q;
}

// The % operator keeps the sign of its left operand, so a negative position is lifted back into
// 0..65535: -1 becomes 65535. The result can be used directly as the fraction of a pixel.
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
  // The parts must tile the output exactly, because the later parts find their place by summing
  // the sizes before them. The caller has already refused an outSize of 0, which the division
  // below relies on.
  if (total != outSize) return mismatch;

  // Input pixels advanced per output pixel, rounded down. 1920 in and 1280 out give 98304, that is
  // 1.5.
  const int64_t r = static_cast<int64_t>(inSize) * kOne / outSize;
  // A ratio of 0 (output more than 65536 times the input) would never step back.
  if (r <= 0 || r > INT32_MAX) return TT_ERROR_NSCALER_PARAMETER;
  ratio = static_cast<int>(r);
  unvalid[0] = 0;
  // The initial phase counts in 1/64 of an input pixel, since 64 * 1024 is one whole pixel. A
  // value of 64 or more would begin beyond the first input pixel and is refused below.
  const int64_t p0 = static_cast<int64_t>(initPhase) * 1024;
  phase[0] = static_cast<int>(p0);
  if (p0 / kOne > 0) return TT_ERROR_NSCALER_PARAMETER;

  vinStart[0] = static_cast<int>(p0 / kOne);
  // Takes the input pixel under the last output pixel of the part, relative to the start, and adds
  // 3: one to turn an index into a count and two pixels of margin. With a ratio of 1.5 and 640
  // output pixels the last one lies at 958.5, so the part reads 961 pixels.
  vinDisp[0] = static_cast<int>((p0 + r * (subSizes[0] - 1)) / kOne - vinStart[0] + 3);
  voutDisp[0] = subSizes[0];
  voutStart[0] = 0;
  // An undivided axis reads the whole input, with no margin that could reach past its end.
  if (parts == 1) {
    vinDisp[0] = inSize;
    voutDisp[0] = outSize;
  }

  int64_t sum = subSizes[0];
  for (int i = 1; i < parts; ++i) {
    unvalid[i] = 1;
    // Each later part begins one output pixel early, on the last pixel of the part before it, so
    // it has at least one leading pixel to drop. Continuing the 1.5 example, part 1 begins at 1.5
    // * 639 = 958.5, which gives start 958 and phase 32768.
    int64_t acc = p0 + r * (sum - 1);
    int64_t start = acc / kOne;
    if (horizontal) {
      // Repeats only for ratios below 1.0, where neighbouring output pixels can share an input
      // pixel. With a ratio of 0.5 and a position of 480.0, the next pixel at 480.5 is still in
      // pixel 480, so one step goes back to 479.5 and two pixels are dropped. The second test
      // stops the walk at the start of the line.
      while (start == (acc + r) / kOne && acc - r >= 0) {
        acc -= r;
        start = acc / kOne;
        unvalid[i] += 1;
      }
      // Horizontal starts are relative to an equal share of the input, not to the picture edge,
      // and may be negative. For 1920 pixels in two parts, start 958 becomes 958 - 960 = -2.
      // InScalerParamConvert adds a bias before it stores this value.
      vinStart[i] = static_cast<int>(start - static_cast<int64_t>(inSize) * i / parts);
      voutStart[i] = 0;
    } else {
      vinStart[i] = static_cast<int>(start);
      // Vertical parts keep an absolute input start and record where their lines go in the output.
      voutStart[i] = static_cast<int>(sum);
    }
    phase[i] = static_cast<int>(acc % kOne);
    // Input pixel under the last wanted output pixel of this part. The last part ignores it and
    // takes everything up to the input edge, so rounding of the ratio cannot leave input pixels
    // unread.
    const int64_t end = (p0 + r * (sum + subSizes[i] - 1)) / kOne;
    vinDisp[i] = static_cast<int>(i == parts - 1 ? inSize - start : end - start + 3);
    // This size includes the leading pixels that are dropped later. Whoever needs the visible
    // width must subtract unvalid again, as LayerConvertMultiLayerShrink does.
    voutDisp[i] = subSizes[i] + unvalid[i];
    sum += subSizes[i];
  }
  return TT_NSCALER_SUCESS;
}

// Intersects two half-open ranges on one axis. At least one of the two positions is 0, depending
// on which range begins first. A box at 1920 of width 1920 and a layer at 1000 of width 1500 give
// size 580, position 0 in the box and 920 in the layer. `overlaps` is set but not cleared here, so
// one flag can collect the result over several boxes.
void CutAxis(int64_t boxStart, int64_t boxSize, int64_t layerStart, int64_t layerSize,
             int& size, int& posInBox, int& posInLayer, bool& overlaps) {
  const int64_t layerEnd = layerStart + layerSize;
  const int64_t boxEnd = boxStart + boxSize;
  // Both comparisons are strict, so a layer that merely touches the edge of a box gets no pixels
  // there.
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

// Maps output size as a percentage of input size to a filter code; stronger reduction gives a
// higher code. The thresholds fall from line to line and the first match wins, so 66 percent gives
// 5.
uint8_t FilterNibble(int percent) {
  if (percent >= 85) return 0;
  if (percent >= 70) return 3;
  if (percent >= 60) return 5;
  if (percent >= 50) return 6;
  return 7;
}

}  // namespace

// Number of vertical strips a source is carried in, one per link channel. An unknown capacity
// gives 0, which the shrink stage refuses; other callers raise it to 1 so that their loops and
// divisions still work.
int SplitStripCount(int capacity) {
  switch (capacity) {
    case SINGLE_LINK: return 1;
    case DUAL_LINK: return 2;
    case LINK_4K: return 4;
    default: return 0;
  }
}

TT_NSCALER_RET HVSplitAnalysisParm(const N_SCALER_PARM_T& in, N_SCALER_T& out) {
  // Clearing first means that a refused request leaves zero ratios behind, which later stages test
  // for.
  memset(&out, 0, sizeof out);
  out.coeff_lut_sel = in.coeff_lut_sel;
  // The part counts are bounded because DivideAxis uses them as array bounds and reads element 0
  // unconditionally; the sizes must be positive because they are divisors and extents.
  if (in.scaler_h_num < 1 || in.scaler_h_num > kSplitArray || in.scaler_v_num < 1 ||
      in.scaler_v_num > kSplitArray || in.in_width <= 0 || in.in_height <= 0 ||
      in.out_width <= 0 || in.out_height <= 0)
    return TT_ERROR_NSCALER_PARAMETER;
  TT_NSCALER_RET r = DivideAxis(in.in_width, in.out_width, in.scaler_h_num, in.out_sub_width,
                                in.init_h_phase, true, out.h_ratio, out.init_h_phase,
                                out.vin_h_disp, out.vout_h_disp, out.vin_start_h_pos,
                                out.lft_pix_unvld_num, out.vout_start_h_pos);
  // A horizontal failure returns before the vertical axis is touched, so v_ratio is still 0 in
  // that case.
  if (r != TT_NSCALER_SUCESS) return r;
  return DivideAxis(in.in_height, in.out_height, in.scaler_v_num, in.out_sub_height,
                    in.init_v_phase, false, out.v_ratio, out.init_v_phase, out.vin_v_disp,
                    out.vout_v_disp, out.vin_start_v_pos, out.top_line_unvld_num,
                    out.vout_start_v_pos);
}

// Cuts the layer against each screen box, treating the two axes independently. Result i belongs to
// box i, and the later stages rely on this shared index.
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
  // True means that some box shares columns and some box shares rows with the layer, not
  // necessarily the same box. Whether one box really shows pixels is decided by both of its sizes
  // being non-zero, which is what the later loops test.
  return anyH && anyV;
}

// Finds the rectangle the whole source would fill on the screen if it were scaled like the crop.
// The layer window is then a cut-out of that rectangle, so the scalers can be divided over the
// full source and the crop becomes a matter of offsets.
bool VritualLayerCalc(const LayerSpilitInParam_t& in, int fliptype, _size_pos_t& out) {
  // Without a crop the two rectangles are identical, and taking the window directly avoids the
  // rounding of the ratios below.
  if (in.cropW == in.sourceW && in.cropH == in.sourceH) {
    out = {in.layerW, in.layerH, in.layerX, in.layerY};
    return true;
  }
  if (in.layerW < 2 || in.layerH < 2 || in.cropW < 2 || in.cropH < 2) return false;
  // The ratio is taken between the first and last pixel centres, hence the size minus 1 on both
  // sides and the guard against sizes below 2. A crop of 961 in a layer of 1921 gives 960/1920 =
  // 0.5, so a source of 1920 has a virtual width of 3840.
  const int64_t totalH = (static_cast<int64_t>(in.cropW) - 1) * kOne / (in.layerW - 1);
  const int64_t totalV = (static_cast<int64_t>(in.cropH) - 1) * kOne / (in.layerH - 1);
  // A layer enlarged more than 65536 times rounds the ratio to 0, which would be a divisor in the
  // next lines.
  if (totalH <= 0 || totalV <= 0) return false;
  const int width = static_cast<int>(static_cast<int64_t>(in.sourceW) * kOne / totalH);
  const int height = static_cast<int>(static_cast<int64_t>(in.sourceH) * kOne / totalV);
  int64_t hOffset = in.cropX;
  int64_t vOffset = in.cropY;
  // In a mirrored picture the crop lies at the same distance from the opposite edge. With a source
  // width of 1920, a crop at 100 and a crop width of 800, the offset becomes 1020. Flip types 1
  // and 3 mirror horizontally, 2 and 3 vertically.
  if (fliptype == 1 || fliptype == 3) hOffset = static_cast<int64_t>(in.sourceW) - in.cropX - in.cropW;
  if (fliptype == 2 || fliptype == 3) vOffset = static_cast<int64_t>(in.sourceH) - in.cropY - in.cropH;
  // Converts the crop offset from source pixels to screen pixels, rounded up. At a ratio of 0.5 an
  // offset of 480 becomes 960, and the virtual layer starts that far to the left of the window.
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

void LayerConvertMultiLayer(const _size_pos_t& virt, int n, _size_pos_t strips[kSplitMaxStrips]) {
  n = std::clamp(n, 1, kSplitMaxStrips);
  const int avg = virt.h_width / n;
  for (int i = 0; i < n; ++i) {
    // The last strip takes the division remainder, so the widths add up to the virtual width: 1921
    // in two strips gives 960 and 961.
    const int w = (i == n - 1) ? virt.h_width - avg * (n - 1) : avg;
    strips[i] = {w, virt.v_width, virt.h_start + avg * i, virt.v_start};
  }
}

void LayerConvertMultiLayerShrink(const _size_pos_t& virt, const N_SCALER_T& shrink, int n,
                                  _size_pos_t strips[kSplitMaxStrips]) {
  n = std::clamp(n, 1, kSplitMaxStrips);
  // With one strip the virtual layer is used as it is. The output width of the shrink stage would
  // not do here, because for an enlarged layer it is the source width and not the width on the
  // screen.
  if (n == 1) {
    strips[0] = virt;
    return;
  }
  int x = virt.h_start;
  for (int i = 0; i < n; ++i) {
    // Removes the overlap pixels that DivideAxis counted into the output size, so the strips join
    // without a gap or a doubled column. An output size of 641 with one dropped pixel is a strip
    // of 640.
    const int w = shrink.vout_h_disp[i] - shrink.lft_pix_unvld_num[i];
    strips[i] = {w, virt.v_width, x, virt.v_start};
    x += w;
  }
}

// Intersects each strip with the layer window. `visible` receives the part on the screen, and
// `actualInVirutal` receives how far that part lies inside its strip, which the zoom stage later
// adds to its read position. Strips outside the window become all zero and so match no box.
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
      // A horizontal flip shows the strips in reverse order, so the widths are taken from the far
      // end while the positions still run left to right. Widths of 960 and 961 are laid out as 961
      // followed by 960.
      start = (i == 0) ? strips[0].h_start : prevEnd;
      end = start + strips[n - 1 - i].h_width;
    }
    prevEnd = end;
    if (start < layerEnd && layerStart < end) {
      const int64_t x = std::max(start, layerStart);
      const int64_t w = std::min(end, layerEnd) - x;
      visible[i] = {static_cast<int>(w), in.layerH, static_cast<int>(x), in.layerY};
      actualInVirutal[i] = {0, 0, static_cast<int>(x - start), in.layerY - strips[i].v_start};
    } else {
      visible[i] = {0, 0, 0, 0};
      actualInVirutal[i] = {0, 0, 0, 0};
    }
  }
}

// Prepares the shrink stage, which is given reductions only; enlarging is left to the zoom stage.
// The ratios in the output record tell whether the division itself succeeded, while false means an
// unknown capacity and leaves the record untouched.
bool RecSplitParamCalc(ScalerAllParam_T& p, int capacity, const _size_pos_t& virt) {
  const int n = SplitStripCount(capacity);
  if (n == 0) return false;
  const RecScalerInParam_t& in = p.RecScalerInParam;
  p.ShrinkScalerNum = {static_cast<uint16_t>(n), 1};
  // An axis is reduced when the layer is smaller than both source and crop, otherwise it passes at
  // source size. Source and crop of 1920 shown at 960 give an output of 960 and a ratio of 2.0.
  // Each axis decides for itself.
  const int outW = (in.layerW < in.sourceW && in.layerW < in.cropW) ? virt.h_width : in.sourceW;
  const int outH = (in.layerH < in.sourceH && in.layerH < in.cropH) ? virt.v_width : in.sourceH;

  N_SCALER_PARM_T& div = p.HVS_In_Shrink_Para;
  memset(&div, 0, sizeof div);
  // The share is rounded up, so the last strip is the one that may be narrower: 1921 in two strips
  // gives 961 and 960. DivideAxis needs the sum of the strips to equal the output width.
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

// Shrink stage for sources on several links that are enlarged horizontally. The strips are already
// fixed on the screen side, so this works backwards and finds which input columns each strip
// needs. Horizontally nothing is scaled; vertically the picture may still be reduced.
bool RecSplitParamCalcLinear(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                             int capacity, const _size_pos_t& virt) {
  const int n = SplitStripCount(capacity);
  // Returns before the output record is written. CalcPara ignores the result and instead notices
  // that the ratios are still 0.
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
    // Input pixels spanned by the strip, including the fraction at which it begins, rounded up. At
    // a ratio of 0.5 a strip of 3840 spans 1920; the extra pixel added next is the right-hand
    // neighbour for interpolation.
    const int64_t x = CeilDiv(strips[i].h_width * r + (r * w0 * i) % kOne, kOne);
    int64_t disp = x + 1;
    // Start of the strip relative to its equal share of the source. With a source of 3840, two
    // strips of 3840 and a ratio of 0.5, strip 1 starts at 1920 and its share starts at 1920, so
    // the value is 0.
    const int64_t t = (r * i * w0) / kOne - static_cast<int64_t>(i) * in.sourceW / n;
    out.vin_start_h_pos[i] = static_cast<int>(t);
    if (i == n - 1) {
      // The last strip has no neighbour beyond the source edge, so its width is limited to what
      // remains. In the same example 1921 is cut to 1920.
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

// Computes the zoom stage for each strip and each box. Reads the shrink ratios, so one of the two
// shrink functions must have run before it.
bool OutScalerSplitCalc(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                        const _size_pos_t visible[kSplitMaxStrips], int capacity) {
  const N_SCALER_T& shrink = p.HVS_Out_Shrink_Para;
  const OutScalerInParam_t& oin = p.OutScalerInParam;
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
  // An axis the shrink stage has reduced passes 1:1 here, so it is not scaled twice. Otherwise the
  // ratio runs from the crop size in the shrunk picture to the layer size: a crop of 1921 at
  // shrink ratio 1.0 in a layer of 3841 gives 32768, that is 0.5.
  const int64_t zh = shrink.h_ratio >= 65537
                         ? kOne
                         : ((static_cast<int64_t>(oin.cropW) * kOne / shrink.h_ratio - 1) * kOne) /
                               (oin.layerW - 1);
  const int64_t zv = shrink.v_ratio >= 65537 ? kOne : ((a - 1) * kOne) / (oin.layerH - 1);
  const int64_t w0 = strips[0].h_width;

  // Works on a copy, so SplitInParam keeps the full layer window while each strip is put in its
  // place.
  LayerSpilitInParam_t cut = p.SplitInParam;
  const int boxes = std::min<int>(cut.box_num, kSplitMaxBoxes);
  for (int j = 0; j < n; ++j) {
    cut.layerX = visible[j].h_start;
    cut.layerY = visible[j].v_start;
    cut.layerW = visible[j].h_width;
    cut.layerH = visible[j].v_width;
    // Strip 0 overwrites the cut of the whole layer that CalcPara stored in element 0. Anything
    // that needs the whole-layer cut has to read or copy it before this function runs.
    _split_sub_pos_size_t& part = p.SplitOutParam[j];
    memset(&part, 0, sizeof part);
    LayerSplitParamCalc(cut, part);

    N_SCALER_T& zoom = p.HVS_Out_Zoom_Para[j];
    memset(&zoom, 0, sizeof zoom);
    zoom.h_ratio = static_cast<int>(zh);
    zoom.v_ratio = static_cast<int>(zv);
    zoom.coeff_lut_sel = 0;
    for (int i = 0; i < boxes; ++i) {
      if (part.out_sub_width[i] == 0 || part.out_sub_height[i] == 0) {
        LOG_INFO("box [%d] is empty", i);
        continue;
      }
      LOG_INFO("box [%d] is valid", i);
      zoom.vin_start_h_pos[i] = part.out_sub_x[i];
      // The phase is the fraction of the read position of the first pixel, measured from the left
      // edge of the virtual layer so that neighbouring strips and boxes continue without a jump.
      // At a ratio of 0.5, pixel 961 lies at 480.5 and gives 32768.
      zoom.init_h_phase[i] =
          Mod65536(zh * (part.out_sub_x[i] + j * w0 + p.actualInVirutal[j].h_start));
      // Input pixels from the first to the last output pixel, both included. A width of 960 at a
      // ratio of 0.5 with phase 32768 ends at 480.0, so 481 pixels are read.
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

// Packs both filter codes into one byte, horizontal in the low four bits and vertical in the high
// four. 66 percent across and 50 percent down give 0x65.
uint8_t ScalerFilterCalc(int hPercent, int vPercent) {
  return static_cast<uint8_t>(FilterNibble(hPercent) | (FilterNibble(vPercent) << 4));
}

uint32_t ScalerFrameBase(uint16_t modelId, int scaler) {
  uint32_t base = static_cast<uint32_t>(scaler) * kScalerFrameStride;
  // On this card model the scalers from number 12 upwards have their frames moved by a further
  // offset; on other models the frames follow each other at a fixed stride.
  if (modelId == kModelSecondDdrBank && scaler > 11) base += kSecondDdrBankOffset;
  return base;
}

// ---- Placement of one layer ---------------------------------------------------------------

namespace {

// Negative values wrap to their 16-bit two's complement form, so -2 is stored as 65534.
uint16_t Low16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu); }

// Rounds up to whole groups of 16 pixels, the unit in which frame memory lines are addressed
// below: 961 becomes 976.
uint16_t RoundUp16(int v) { return static_cast<uint16_t>((std::max(v, 0) + 15) / 16 * 16); }

// Output cards occupy the even slots from 20 upwards. This is the inverse of the slot formula in
// layer_cross_card_count: output 13 is on slot 26, card 3.
int CardIndexOfSlot(int slot) { return (slot - 20) / 2; }

// Blend value of a used output: the PGM bank follows PlayPGMIndex, PVW takes the other one.
uint8_t BlendValue(int layer_status, int playPgmIndex) {
  const uint8_t pgm = playPgmIndex == 0 ? 1 : 2;
  if (layer_status == LAYER_IN_PGM) return pgm;
  if (layer_status == LAYER_IN_PVW) return pgm == 1 ? 2 : 1;
  return 0;
}

}  // namespace

bool IsOutputValid(BUSL_LayerChassis& chassis, uint8_t output_id) {
  // 255 marks an interface without an output and is turned away without an error message, unlike
  // the other ids that fail.
  if (output_id == 255) return false;
  if (output_id > 79 || !chassis.OutputValid(output_id)) {
    LOG_ERROR("Output is invalid [%d]", output_id);
    return false;
  }
  return true;
}

bool GetScreenBoxInfo(BUSL_LayerChassis& chassis, const BUSL_SplitIntf& intf,
                      LayerSpilitInParam_t& in) {
  // Tested before the cast to 8 bits, because an id of 256 would otherwise turn into output 0. A
  // skipped interface returns true, which leaves false for the one case of a full box table.
  if (intf.outputId < 0 || intf.outputId > 255) return true;
  if (!IsOutputValid(chassis, static_cast<uint8_t>(intf.outputId))) return true;
  if (in.box_num >= kSplitMaxBoxes) {
    in.box_err = 1;
    LOG_ERROR("Screen valid box num is exceed max num %d", kSplitMaxBoxes);
    return false;
  }
  _box_info_t& b = in.box[in.box_num++];
  b.x = static_cast<uint32_t>(intf.x);
  b.y = static_cast<uint32_t>(intf.y);
  b.crop_x = static_cast<uint32_t>(intf.cropx);
  b.crop_y = static_cast<uint32_t>(intf.cropy);
  b.h_width = static_cast<uint32_t>(intf.width);
  b.v_height = static_cast<uint32_t>(intf.height);
  b.output_id = static_cast<uint8_t>(intf.outputId);
  LOG_DEBUG("Screen valid box num is  %d", in.box_num);
  int w = 0, h = 0;
  // The crop is checked only when the active size of the output is known. If it does not fit, the
  // box falls back to the full output, while its position on the screen stays as configured.
  if (chassis.OutputActiveSize(b.output_id, &w, &h) && w != 0 && h != 0 &&
      (static_cast<int64_t>(intf.cropx) + intf.width > w ||
       static_cast<int64_t>(intf.cropy) + intf.height > h)) {
    LOG_ERROR("interface crop exceed output resolution crop x[%d] y[%d] width[%d] height[%d] "
              "output res h[%d] v[%d]\n",
              intf.cropx, intf.cropy, intf.width, intf.height, w, h);
    b.crop_x = b.crop_y = 0;
    b.h_width = static_cast<uint32_t>(w);
    b.v_height = static_cast<uint32_t>(h);
  }
  return true;
}

// Groups the boxes that show part of the layer by output card, in the order in which the cards
// first appear. Each used output remembers its box index, which later selects the matching zoom
// values.
int layer_cross_card_count(BUSL_LayerChassis& chassis, const LayerSpilitInParam_t& in,
                           const _split_sub_pos_size_t& cut,
                           card_interface_used_info_t cards[kSplitMaxCards]) {
  memset(cards, 0, sizeof(card_interface_used_info_t) * kSplitMaxCards);
  int count = 0;
  const int boxes = std::min<int>(in.box_num, kSplitMaxBoxes);
  for (int i = 0; i < boxes; ++i) {
    if (cut.out_sub_width[i] == 0 || cut.out_sub_height[i] == 0) continue;
    const uint8_t o = in.box[i].output_id;
    if (!IsOutputValid(chassis, o)) continue;
    // Four outputs share a card, and the cards stand on every second slot: output 13 gives 13 / 4
    // * 2 + 20 = 26, and 13 % 4 = 1 is its place on the card.
    const uint8_t slot = static_cast<uint8_t>(o / 4 * 2 + 20);
    int k = 0;
    while (k < count && cards[k].slot_id != slot) ++k;
    if (k == count) {
      if (count == kSplitMaxCards) continue;  // cannot happen: 80 outputs live on 20 cards
      cards[count++].slot_id = slot;
    }
    cards[k].intf_is_used[o % 4] = 1;
    cards[k].intf_screen_order[o % 4] = static_cast<uint8_t>(i);
  }
  return count;
}

// A non-zero process_flag leaves the scalers with the layer; zero gives them back at once.
void ReleaseLayerSrc(BUSL_LayerManage* layer, uint8_t process_flag) {
  if (process_flag != 0) {
    LOG_DEBUG("Scene Process");
    return;
  }
  LOG_DEBUG("Layer Process");
  layer->ReleaseLayerUsedScaler();
}

// Takes one group of scalers on each card the layer touches and adds one list entry per strip. It
// succeeds for all cards or for none: when a card has no free group, the entries added by this
// call are removed again and -1 is returned.
int LayerApplyScaler(BUSL_LayerChassis& chassis, const card_interface_used_info_t* cards,
                     int count, int vpu_type, int sourceCapacity, int screenId,
                     BUSL_LayerManage* layer) {
  const int n = std::max(1, SplitStripCount(sourceCapacity));
  const layer_attribute_t& a = layer->LayerAttr;
  // The list may still hold entries from before, so the old length marks where this call began.
  // The rollback removes from the tail down to it, which relies on new entries being placed at the
  // end.
  const int entriesBefore = layer->pintf_head->count.load();

  // Gives back what this call took: no block was written to these scalers yet.
  auto rollback = [&]() {
    ZListClass& list = *layer->pintf_head;
    while (list.count.load() > entriesBefore) {
      ZNodePtr node = list.RemoveNode(list.count.load() - 1);
      const auto* e = ZNodeContent<layer_interface_t>(node.get());
      if (!e) continue;
      if (BUSL_ScalerManage* pool = chassis.ScalerPool(CardIndexOfSlot(e->out_slot_id)))
        pool->ReleaseScaler(e->out_channel, 0);
    }
  };

  // First channel of the source on its input card. The interface type takes precedence over the
  // strip count: with src_id 5, DP 1.1 starts at channel 2 and HDMI 2.0 at channel 4, because they
  // space their interfaces two and four channels apart.
  int start = a.src_id % 4;
  const int itype = a.src_type == SOURCE_INPUT ? chassis.InputInterfaceType(a.src_id) : 0;
  if (itype == INTF_DP_1_1) {
    start = (a.src_id % 4) * 2;
    LOG_INFO("layer input source is DP1.1 src start channel is %d", start);
  } else if (itype == INTF_HDMI_2_0) {
    start = (a.src_id % 4) * 4;
    LOG_INFO("layer input source is hdmi2.0 src start channel is %d", start);
  } else if (n == 2) {
    // A dual-link source occupies the interface before it as well; interface 0 has none.
    start = a.src_type == SOURCE_IPC ? 0 : std::max(0, a.src_id % 4 - 1);
  } else if (a.src_type == SOURCE_IPC) {
    start = 0;  // the decoder's serdes lane; no decoder bound
  }
  const uint8_t inSlot = a.src_type == SOURCE_IPC ? a.slot_id
                                                  : static_cast<uint8_t>(BUSL_InputSlot(a.src_id));

  for (int c = 0; c < count; ++c) {
    const int card = CardIndexOfSlot(cards[c].slot_id);
    BUSL_ScalerManage* pool = chassis.ScalerPool(card);
    uint8_t got[4] = {0, 0, 0, 0};
    if (!pool || pool->ApplyScaler(static_cast<uint8_t>(screenId), vpu_type != 0,
                                   static_cast<uint8_t>(sourceCapacity), 0, layer, a.src_id, 0,
                                   got) < 0) {
      rollback();
      return -1;
    }
    for (int j = 0; j < n; ++j) {
      auto e = std::make_unique<layer_interface_t>();
      memset(e.get(), 0, sizeof *e);
      e->on_used = 1;
      // Entries are added in rising strip order. GetLayerScalerBySlot keeps that order, and its
      // callers use the position in its result as the strip number.
      e->in_part = static_cast<uint8_t>(j);
      e->in_channel = static_cast<uint8_t>(start + j);
      e->in_slot_id = inSlot;
      e->out_channel = got[j];
      e->out_slot_id = cards[c].slot_id;
      layer->AddLayerUsedIntf(std::move(e));
    }
    if (n == 1) LOG_DEBUG("Apply scaler ok scaler [%d]", got[0]);
    else if (n == 2) LOG_DEBUG("Apply scaler ok scaler [%d %d]", got[0], got[1]);
    else LOG_DEBUG("Apply scaler ok scaler [%d %d %d %d]", got[0], got[1], got[2], got[3]);
  }
  return 0;
}

// Collects the entries of one card in list order, so out[k] belongs to strip k. The pointers refer
// to entries owned by the layer's list and end with them. Slots beyond the returned count are not
// written, which is why callers clear the array first.
int GetLayerScalerBySlot(BUSL_LayerManage* layer, uint8_t slot, layer_interface_t* out[4]) {
  int found = 0;
  layer->pintf_head->Foreach(nullptr, nullptr,
                             [&](ZListClass*, ZNodeClass* node, int, void*, void*) {
                               auto* e = ZNodeContent<layer_interface_t>(node);
                               if (!e || e->out_slot_id != slot) return 1;
                               if (found == 4) {
                                 LOG_ERROR("pused_intf number is wrong, more than 4");
                                 return 1;
                               }
                               out[found++] = e;
                               return 1;
                             });
  return found;
}

uint32_t calc_scaler_frame_addr(BUSL_LayerChassis& chassis, uint8_t slot, int scaler) {
  return ScalerFrameBase(chassis.SlotModelId(slot), scaler);
}

void InScalerParamConvert(BUSL_LayerChassis& chassis, const ScalerAllParam_T& p, int strip,
                          InScalerReg_t& reg, int scaler, uint8_t slot, uint16_t& maxFeedWidth) {
  const N_SCALER_T& s = p.HVS_Out_Shrink_Para;
  memset(&reg, 0, sizeof reg);
  reg.InScalerHRatio = static_cast<uint32_t>(s.h_ratio);
  reg.InScalerVRatio = static_cast<uint32_t>(s.v_ratio);
  reg.InScalerHInitPhase = 0;
  reg.InScalerVInitPhase = Low16(s.init_v_phase[0]);
  reg.InScalerInHDisp = Low16(s.vin_h_disp[strip]);
  reg.InScalerInVDisp = Low16(s.vin_v_disp[0]);
  reg.InScalerOutHDisp = Low16(s.vout_h_disp[strip]);
  reg.InScalerOutVDisp = Low16(s.vout_v_disp[0]);
  // The start of a later strip can be slightly negative, and the bias of 64 keeps such values
  // positive in the 16-bit register: -2 is stored as 62.
  reg.InScalerInStartHPos = strip == 0 ? 0 : Low16(static_cast<int64_t>(s.vin_start_h_pos[strip]) + 64);
  reg.InScalerInStartVPos = Low16(s.vin_start_v_pos[0]);
  reg.InScalerWRHPos = 0;
  // Turns the ratio into output size in percent of the input, the scale FilterNibble expects.
  // 98304 gives 6553600 / 98304 = 66. A missing ratio counts as 100, which also avoids dividing by
  // zero.
  const int hPercent = s.h_ratio > 0 ? static_cast<int>(6553600LL / s.h_ratio) : 100;
  const int vPercent = s.v_ratio > 0 ? static_cast<int>(6553600LL / s.v_ratio) : 100;
  reg.InScalerLutSel = ScalerFilterCalc(hPercent, vPercent);
  reg.InScalerHUnvld = static_cast<uint8_t>(s.lft_pix_unvld_num[strip]);
  reg.InScalerVUnvld = static_cast<uint8_t>(s.top_line_unvld_num[0]);
  const uint16_t feed = RoundUp16(reg.InScalerOutHDisp);
  // Keeps a running maximum over strips and cards. The value stored here may still be too small
  // for strips converted earlier, so HVS_InBlenderParamConvert writes the final one afterwards.
  maxFeedWidth = std::max(maxFeedWidth, feed);
  reg.InScalerHFeedwidth = maxFeedWidth;
  const uint32_t base = calc_scaler_frame_addr(chassis, slot, scaler);
  // Memory is addressed in steps of 8 for every 16 pixels, the same scale as the line size in
  // OutScalerParamConvert. The second and third addresses lie at fixed distances behind this one.
  reg.InScalerMemBaseAddr0 =
      base + static_cast<uint32_t>(std::max(s.vout_start_h_pos[strip], 0) / 16) * 8u;
  reg.InScalerMemBaseAddr1 = reg.InScalerMemBaseAddr0 + 0x2A0000u;
  reg.InScalerMemBaseAddr2 = reg.InScalerMemBaseAddr0 + 0x540000u;
  reg.InScalerMemBaseAddr3 = 0;
}

// Fills the input side of every scaler the layer holds. It must run after LayerApplyScaler and
// before the output side, which reads the vertical ratio from these registers and the feed width
// from the work record.
int HVS_InBlenderParamConvert(BUSL_LayerChassis& chassis, BUSL_LayerManage* layer,
                              ScalerAllParam_T& p, const card_interface_used_info_t* cards,
                              int count) {
  const int n = std::max<int>(1, p.ShrinkScalerNum.hscaler_num);
  for (int h = 0; h < n; ++h) {
    for (int c = 0; c < count; ++c) {
      layer_interface_t* e[4] = {};
      const int got = GetLayerScalerBySlot(layer, cards[c].slot_id, e);
      if (h >= got) continue;
      InScalerParamConvert(chassis, p, h, e[h]->scaler_reg.InScalerReg, e[h]->out_channel,
                           cards[c].slot_id, p.maxFeedWidth);
    }
  }
  // A second pass is needed because the widest strip is known only after all have been converted.
  // With different line widths, writing and reading would disagree about where a line begins.
  for (int c = 0; c < count; ++c) {
    layer_interface_t* e[4] = {};
    const int got = GetLayerScalerBySlot(layer, cards[c].slot_id, e);
    for (int k = 0; k < got; ++k) {
      e[k]->scaler_reg.InScalerReg.InScalerHFeedwidth = p.maxFeedWidth;
      // Moves the flip type to bits 2 and 3 of the control byte; flip type 3 sets 12.
      e[k]->scaler_reg.ScalerImgCtrl |= static_cast<uint8_t>(layer->LayerAttr.fliptype * 4);
    }
  }
  return 0;
}

// Fills the registers of the four outputs of one card for one strip. `scaler` names the frame
// memory to read, which for a mirrored layer can belong to another entry than `entry`.
void OutScalerParamConvert(BUSL_LayerChassis& chassis, const ScalerAllParam_T& p, int part,
                           const card_interface_used_info_t& card, layer_interface_t& entry,
                           int scaler, int fliptype, uint8_t blend, uint8_t flag) {
  const N_SCALER_T& zoom = p.HVS_Out_Zoom_Para[part];
  const OutScalerInParam_t& oin = p.OutScalerInParam;
  const LayerSpilitInParam_t& in = p.SplitInParam;
  ScalerReg_t& reg = entry.scaler_reg;
  // Address distance between two lines: a feed width of 976 gives 61 groups of 16 pixels, so 488.
  const uint32_t lineSize = static_cast<uint32_t>(p.maxFeedWidth / 16) * 8u;

  uint8_t frc = 255;
  for (int i = 0; i < 4; ++i)
    if (card.intf_is_used[i]) {
      frc = static_cast<uint8_t>(i);
      break;
    }

  // Crop line in the shrunk picture, 16 bits as the card takes it.
  int64_t y0 = oin.cropY;
  if (fliptype == 2 || fliptype == 3)
    y0 = static_cast<int64_t>(p.RecScalerInParam.sourceH) - oin.cropY - oin.cropH;
  const uint32_t inV = reg.InScalerReg.InScalerVRatio;
  const uint16_t y1 = inV ? Low16(y0 * kOne / inV) : 0;

  const uint32_t base = calc_scaler_frame_addr(chassis, entry.out_slot_id, scaler);
  for (int i = 0; i < 4; ++i) {
    OutScalerReg_t& o = reg.OutScalerReg[i];
    memset(&o, 0, sizeof o);
    o.OutScalerHRatio = static_cast<uint32_t>(zoom.h_ratio);
    o.OutScalerVRatio = static_cast<uint32_t>(zoom.v_ratio);
    o.OutScalerFrcSel = frc;
    o.OutScalerHFeedwidth = p.maxFeedWidth;
    // Unused outputs still receive the common ratios, frame source and feed width set above; their
    // sizes, positions and addresses stay 0.
    if (!card.intf_is_used[i]) continue;
    const int c = card.intf_screen_order[i];
    const _box_info_t& box = in.box[c];
    o.OutScalerHInitPhase = Low16(zoom.init_h_phase[c]);
    o.OutScalerVInitPhase = Low16(zoom.init_v_phase[c]);
    o.OutScalerInHDisp = Low16(zoom.vin_h_disp[c]);
    o.OutScalerInVDisp = Low16(zoom.vin_v_disp[c]);
    o.OutScalerOutHDisp = Low16(zoom.vout_h_disp[c]);
    o.OutScalerOutVDisp = Low16(zoom.vout_v_disp[c]);
    const int64_t rdh = static_cast<int64_t>(zoom.vin_start_h_pos[c]) + p.actualInVirutal[part].h_start;
    o.OutScalerRDHPos = static_cast<uint32_t>(rdh);
    // Takes the distance from the strip edge back out of the phase, modulo one pixel. Reducing
    // both factors to 16 bits first does not change the low 16 bits of the product. Phase 32768
    // with a read position of 1 and a ratio of 0.5 gives 0.
    o.OutScalerInStartHPos =
        Low16(static_cast<int64_t>(o.OutScalerHInitPhase) -
              static_cast<int64_t>(static_cast<uint64_t>(rdh) % 65536u) *
                  static_cast<int64_t>(o.OutScalerHRatio % 65536u));
    o.OutScalerInStartVPos = Low16(zoom.vin_start_v_pos[c]);
    o.OutScalerOutStartHPos = Low16(static_cast<int64_t>(zoom.vout_start_h_pos[c]) + box.crop_x);
    o.OutScalerOutStartVPos = Low16(static_cast<int64_t>(zoom.vout_start_v_pos[c]) + box.crop_y);
    const uint32_t line = static_cast<uint32_t>(
        (static_cast<uint64_t>(o.OutScalerInStartVPos) * static_cast<uint32_t>(zoom.v_ratio)) /
        65536u) + y1;
    o.OutScalerMemBaseAddr0 = base + line * lineSize;
    o.OutScalerMemBaseAddr1 = o.OutScalerMemBaseAddr0 + 0x2A0000u;
    o.OutScalerMemBaseAddr2 = o.OutScalerMemBaseAddr0 + 0x540000u;
    o.OutScalerMemBaseAddr3 = 0;
    // A layer in neither PGM nor PVW leaves the blend fields alone. With flag 0 the output is
    // recorded as used while its blend enable is written as 0.
    if (blend != 0) {
      reg.OutLayerBlendEn[i] = flag != 0 ? blend : 0;
      entry.out_intf_used[i] = blend;
    }
  }
}

// Fills the output side for every strip on every card that strip reaches. The cards are counted
// anew per strip, since one strip may cover fewer cards than the whole layer; entries whose strip
// misses the card are not enabled here.
int HVS_OutBlenderParamConvert(BUSL_SceneScreen* screen, BUSL_LayerManage* layer,
                               ScalerAllParam_T& p, uint8_t flag, uint8_t /*process_flag*/,
                               int layer_status) {
  BUSL_LayerChassis& chassis = screen->Chassis();
  const layer_attribute_t& a = layer->LayerAttr;
  const int n = std::max<int>(1, p.ShrinkScalerNum.hscaler_num);
  const bool hflip = (a.fliptype & 1) != 0;
  const uint8_t blend = BlendValue(layer_status, screen->PlayPGMIndex());
  // First strip in which each card shows up, by card index.
  int firstPart[kSplitMaxCards];
  for (int& f : firstPart) f = -1;

  for (int part = 0; part < n; ++part) {
    card_interface_used_info_t cards[kSplitMaxCards];
    const int count = layer_cross_card_count(chassis, p.SplitInParam, p.SplitOutParam[part], cards);
    for (int c = 0; c < count; ++c) {
      const int ci = CardIndexOfSlot(cards[c].slot_id);
      if (firstPart[ci] < 0) firstPart[ci] = part;
      LOG_DEBUG("slotis: %d, offset:%d, part:%d, firstpart:%d", cards[c].slot_id, ci, part,
                firstPart[ci]);
      layer_interface_t* e[4] = {};
      const int got = GetLayerScalerBySlot(layer, cards[c].slot_id, e);
      if (part >= got) continue;
      ScalerReg_t& reg = e[part]->scaler_reg;
      reg.ScalerEn = 1;
      reg.ScalerImgCtrl = static_cast<uint8_t>(
          ((a.src_type == SOURCE_IDLE || a.img_ctrl == 1) ? 1 : 0) | (a.fliptype * 4));
      // High four bits: the low four bits of the channel of the card's first scaler. Low four
      // bits: n / 2, so 1, 2 and 4 strips become 0, 1 and 2. First channel 4 with four strips
      // gives 0x42.
      reg.ScalerSrcCap = static_cast<uint8_t>(((e[0]->out_channel & 0x0F) << 4) | ((n / 2) & 0x0F));
      reg.ScalerImgType = layer->inputbackup_en == 1 ? 1 : 0;
      reg.ScalerImgColor = kScalerDefaultColor;
      reg.ScalerFreeze = a.is_freeze ? 1 : 0;
      reg.ScalerUnlockColor = kScalerDefaultColor;
      reg.LayerZorder = a.zorder;
      // A mirrored layer reads the strips from the other end, matching the reversed widths in
      // actualLayerCalc: of four strips, part 0 reads the frame of strip 3.
      const int q = hflip ? n - 1 - part : part;
      const int scaler = q < got ? e[q]->out_channel : e[part]->out_channel;
      OutScalerParamConvert(chassis, p, part, cards[c], *e[part], scaler, a.fliptype, blend, flag);
      // Every entry of the card follows the entry of the card's first strip.
      const layer_interface_t* first = firstPart[ci] < got ? e[firstPart[ci]] : e[0];
      for (int k = 0; k < got; ++k) {
        if (e[k] == first) continue;
        e[k]->scaler_reg.ScalerSrcCap = first->scaler_reg.ScalerSrcCap;
        for (int i = 0; i < 4; ++i)
          e[k]->scaler_reg.OutScalerReg[i].OutScalerFrcSel =
              first->scaler_reg.OutScalerReg[i].OutScalerFrcSel;
      }
    }
  }
  return 0;
}

// Sends the register block of each entry to its output card. A failed write is logged and the
// remaining entries are still sent, so the return value does not show it.
int BlenderScalerParam_Send2Subcard(BUSL_LayerManage* layer, uint8_t flag, uint8_t process_flag) {
  if (!layer) {
    LOG_ERROR("pLayer is null");
    return 255;
  }
  if (process_flag != 0) return 0;
  LOG_DEBUG("Layer Process");
  LOG_DEBUG("layer intf count %d \n", layer->pintf_head->count.load());
  BUSL_LayerChassis& chassis = layer->Chassis();
  layer->pintf_head->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* node, int, void*, void*) {
    auto* e = ZNodeContent<layer_interface_t>(node);
    if (!e) {
      LOG_ERROR("scaler parameter send: node is null");
      return 1;
    }
    // Flag 0 sends the block unfrozen, whatever freeze state the layer attributes put into it.
    if (flag == 0) e->scaler_reg.ScalerFreeze = 0;
    pro_subcard_t pro = BUSL_LayerManage::ScalerRequest(
        chassis, *e, OUTPUTCARD_SCALERCFG, reinterpret_cast<uint8_t*>(&e->scaler_reg),
        sizeof(ScalerReg_t));
    const int ret = chassis.WriteOutputCard(&pro);
    if (ret != 0) LOG_ERROR("XXXXXXXXXXXXXXXXXXXXXXXXX scaler para send faild ret[%x]\n", ret);
    return 1;
  });
  return 0;
}

// Connects the source channel of each strip to its scaler. Returns 2 if at least one switch call
// answered 1, and 1 if an empty node was met, which takes precedence over 2.
int CrossPiontSwitch(BUSL_LayerManage* layer) {
  BUSL_LayerChassis& chassis = layer->Chassis();
  int result = 0;
  bool emptyNode = false;
  layer->pintf_head->Foreach(nullptr, nullptr, [&](ZListClass*, ZNodeClass* node, int, void*, void*) {
    auto* e = ZNodeContent<layer_interface_t>(node);
    if (!e) {
      LOG_ERROR("Cross point swtich: node is null");
      emptyNode = true;
      return 0;
    }
    LOG_INFO("cross piont switch in-slot[%d][%d] to out-slot[%d][%d]", e->in_slot_id,
             e->in_channel, e->out_slot_id, e->out_channel);
    if (chassis.SourceChannelSwitch(e->in_slot_id, e->in_channel, e->out_slot_id,
                                    e->out_channel) == 1)
      result = 2;
    return 1;
  });
  return emptyNode ? 1 : result;
}

// Runs the whole placement: gather the geometry and boxes, split the source into strips, take
// scalers, fill both register sides, send them and switch the source channels. Each step reads
// what the earlier ones left in the work record, so their order matters.
int CalcPara(BUSL_SceneScreen* pScreen, BUSL_LayerManage* pLayer, uint8_t flag,
             uint8_t process_flag, int layer_status) {
  if (!pScreen || !pLayer) {
    LOG_ERROR("Calc In param ERROR");
    return kCalcNoInput;
  }
  BUSL_LayerChassis& chassis = pScreen->Chassis();
  // The work record is large; one per thread keeps it off small thread stacks.
  thread_local std::unique_ptr<ScalerAllParam_T> scratch;
  if (!scratch) scratch = std::make_unique<ScalerAllParam_T>();
  ScalerAllParam_T& p = *scratch;
  // The record is reused by later calls on the same thread. Without clearing it, the box count,
  // the feed width maximum and the ratios of the previous layer would leak into this one.
  memset(&p, 0, sizeof p);
  p.pLayer = pLayer;

  const int capacity = GetLayerSrcCapacity(pLayer);
  LOG_INFO(">>>>>>>> Begin CalcPara:screenId[[%d]],layerId[%d],sourceCapacity[%d]",
           pScreen->ScreenId(), pLayer->LayerID, capacity);
  _size_pos_t source{};
  GetLayerSrc(pLayer, &source);
  const _size_pos_t crop = GetLayerCrop(pLayer);
  const _size_pos_t& win = pLayer->LayerAttr.window;
  LayerSpilitInParam_t& in = p.SplitInParam;
  in.resHori = pScreen->Width();
  in.resVert = pScreen->Height();
  in.layerX = win.h_start;
  in.layerY = win.v_start;
  in.layerW = win.h_width;
  in.layerH = win.v_width;
  in.cropX = crop.h_start;
  in.cropY = crop.v_start;
  in.cropW = crop.h_width;
  in.cropH = crop.v_width;
  in.sourceX = source.h_start;
  in.sourceY = source.v_start;
  in.sourceW = source.h_width;
  in.sourceH = source.v_width;
  LOG_INFO("input res w[%d] h[%d]", in.sourceW, in.sourceH);

  pScreen->ForeachInterface(
      [&](const BUSL_SplitIntf& intf) { return GetScreenBoxInfo(chassis, intf, in); });
  LOG_INFO("intface list element num %d", in.box_num);
  if (in.box_err) {
    LOG_ERROR("screen interface valid output is wrong");
    return kCalcTooManyOutputs;
  }

  LOG_INFO("layer x[%d] y[%d] w[%d] h[%d],screen h[%d] v[%d]", in.layerX, in.layerY, in.layerW,
           in.layerH, in.resHori, in.resVert);
  // Element 0 holds the cut of the whole layer until OutScalerSplitCalc replaces it with that of
  // strip 0.
  const bool overlaps = LayerSplitParamCalc(in, p.SplitOutParam[0]);
  // Scalers divide by (size - 1): a layer, crop or source narrower or lower than 2 pixels
  // cannot be served and is treated like a layer outside every output.
  const bool degenerate = in.layerW < 2 || in.layerH < 2 || in.cropW < 2 || in.cropH < 2 ||
                          in.sourceW < 2 || in.sourceH < 2;
  if (degenerate)
    LOG_ERROR("layer not placed: layer %dx%d crop %dx%d source %dx%d", in.layerW, in.layerH,
              in.cropW, in.cropH, in.sourceW, in.sourceH);
  if (!overlaps || degenerate) {
    // Passes 0 instead of process_flag: a layer that shows nothing gives its scalers back even
    // during scene processing.
    ReleaseLayerSrc(pLayer, 0);
    LOG_INFO("End CalcPara");
    return kCalcPlaced;
  }

  // The fields are filled by position, and the crop goes in as width and height before x and y,
  // unlike in SplitInParam.
  p.RecScalerInParam = {in.sourceX, in.sourceY, in.sourceW, in.sourceH, in.layerX, in.layerY,
                        in.layerW,  in.layerH,  in.cropW,   in.cropH,   in.cropX,  in.cropY};
  _size_pos_t virt{};
  if (!VritualLayerCalc(in, pLayer->LayerAttr.fliptype, virt)) {
    ReleaseLayerSrc(pLayer, 0);
    LOG_INFO("End CalcPara");
    return kCalcPlaced;
  }
  const int n = std::max(1, SplitStripCount(capacity));
  _size_pos_t strips[kSplitMaxStrips] = {};
  // The two paths run in opposite order. When a multi-link source is enlarged, the strips are set
  // on the screen first and the input columns follow from them. Otherwise the division comes first
  // and the strips take their widths from its result.
  if (capacity != SINGLE_LINK && in.cropW < in.layerW) {
    LayerConvertMultiLayer(virt, n, strips);
    RecSplitParamCalcLinear(p, strips, capacity, virt);
  } else {
    RecSplitParamCalc(p, capacity, virt);
    LayerConvertMultiLayerShrink(virt, p.HVS_Out_Shrink_Para, n, strips);
  }
  // Catches every refusal of the shrink stage, whose return values are not looked at above: an
  // unknown capacity or a failed division leaves at least one ratio at 0.
  if (p.HVS_Out_Shrink_Para.h_ratio <= 0 || p.HVS_Out_Shrink_Para.v_ratio <= 0) {
    LOG_ERROR("shrink ratio is 0 0x%x 0x%x", p.HVS_Out_Shrink_Para.h_ratio,
              p.HVS_Out_Shrink_Para.v_ratio);
    ReleaseLayerSrc(pLayer, 0);
    return kCalcPlaced;
  }
  _size_pos_t visible[kSplitMaxStrips] = {};
  actualLayerCalc(in, strips, n, pLayer->LayerAttr.fliptype & 1, visible, p.actualInVirutal);

  card_interface_used_info_t cards[kSplitMaxCards];
  // Uses the cut of the whole layer, so scalers are taken once for every card that any strip might
  // reach.
  const int count = layer_cross_card_count(chassis, in, p.SplitOutParam[0], cards);
  // Old scalers go back before new ones are requested, so the layer can get its own again when the
  // pool is otherwise used up.
  ReleaseLayerSrc(pLayer, process_flag);
  if (LayerApplyScaler(chassis, cards, count, 0, capacity, pScreen->ScreenId(), pLayer) != 0) {
    LOG_INFO("Apply scaler failed, nomore scaler");
    return kCalcNoScaler;
  }
  HVS_InBlenderParamConvert(chassis, pLayer, p, cards, count);

  OutScalerInParam_t& oin = p.OutScalerInParam;
  oin.cropX = in.cropX;
  oin.cropY = in.cropY;
  oin.cropW = in.cropW;
  oin.cropH = in.cropH;
  oin.layerX = in.layerX;
  oin.layerY = in.layerY;
  oin.layerW = in.layerW;
  oin.layerH = in.layerH;
  oin.cut = p.SplitOutParam[0];
  // The result needs no check, because zero ratios and layers below 2 pixels have already left
  // this function.
  OutScalerSplitCalc(p, strips, visible, capacity);
  LOG_INFO("rec out scaler para convert");
  HVS_OutBlenderParamConvert(pScreen, pLayer, p, flag, process_flag, layer_status);
  BlenderScalerParam_Send2Subcard(pLayer, flag, process_flag);
  // The channels are switched after the register blocks have been sent. Only the answer 2 is
  // passed on to the caller; an empty node still counts as placed.
  if (CrossPiontSwitch(pLayer) == 2) return kCalcCrossChanged;
  LOG_INFO("End CalcPara");
  return kCalcPlaced;
}
