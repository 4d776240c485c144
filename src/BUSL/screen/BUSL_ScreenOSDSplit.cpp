// Screen OSD split: text and picture blocks, DMA of the bitmaps (see BUSL_ScreenOSDSplit.h).
#include "BUSL/screen/BUSL_ScreenOSDSplit.h"

#include <cstring>
#include <memory>

#include "BUSL/screen/BUSL_ScreenOSD.h"
#include "MIO/MIO_Log.h"

namespace {

// Cuts a screen's text caption or picture over the output interfaces it crosses and sends the
// result to their cards. CalcOSDPara drives both cases: it fills the split input from the OSD's
// window, lets the split functions cut it, then has a convert function turn the cut into one DMA
// entry per card and one register block per crossed interface. The two convert functions write
// into one shared OSDWordCalcOutParam_t, which the two send functions read afterwards. The bitmaps
// go out before the blocks that point at them, and a failed copy stops the blocks.
constexpr uint32_t kTextDataWidth = 1024;

// Packs one colour of the record as alpha, red, green, blue from the top byte down, so a
// little-endian write sends blue first. The stored alpha is a percentage and 128 means full: R
// 255, G 0, B 0, A 100 gives 0x80FF0000, and A 50 gives an alpha byte of 64. With alphaOn false
// the colour bytes stay and only the alpha becomes 0.
uint32_t Color(const DAT_DataClass& d, const char* key, bool alphaOn) {
  const uint32_t b = static_cast<uint8_t>(d.GetObject3Int("words", key, "B", 0));
  const uint32_t g = static_cast<uint8_t>(d.GetObject3Int("words", key, "G", 0));
  const uint32_t r = static_cast<uint8_t>(d.GetObject3Int("words", key, "R", 0));
  const uint32_t a = alphaOn ? static_cast<uint8_t>(d.GetObject3Int("words", key, "A", 0) * 128 / 100) : 0;
  return a << 24 | r << 16 | g << 8 | b;
}

}  // namespace

// Text is cut but not scaled, so a single width and height per box serves as both the source and
// the shown size. The vin values are offsets into the bitmap, the vout values are positions on the
// interface.
bool OSDWordSplitCalc(ScalerAllParam_T* work) {
  const _split_sub_pos_size_t& cut = work->OutScalerInParam.cut;
  N_SCALER_T& z = work->HVS_Out_Zoom_Para[0];
  const int boxes = std::min<int>(work->SplitInParam.box_num, kSplitMaxBoxes);
  for (int i = 0; i < boxes; ++i) {
    // A box with no width or height is not crossed by the text; its entries keep the zeros they
    // were created with.
    if (cut.out_sub_width[i] == 0 || cut.out_sub_height[i] == 0) continue;
    z.vin_start_h_pos[i] = cut.out_sub_x[i];
    z.vout_start_h_pos[i] = cut.out_sub_h_pos[i];
    z.vout_h_disp[i] = cut.out_sub_width[i];
    z.vin_start_v_pos[i] = cut.out_sub_y[i];
    z.vout_start_v_pos[i] = cut.out_sub_v_pos[i];
    z.vout_v_disp[i] = cut.out_sub_height[i];
  }
  return true;
}

uint8_t HVS_OSDWordBlenderParamConvert(BUSL_ScreenOSDManage* pOSD, ScalerAllParam_T* work,
                                       OSDWordCalcOutParam_t* result, uint8_t hotplug_flag, BUSL_LayerChassis& chassis) {
  card_interface_used_info_t cards[kSplitMaxCards];
  const int count = layer_cross_card_count(chassis, work->SplitInParam, work->SplitOutParam[0], cards);
  result->used_card_num = static_cast<uint16_t>(count);
  const N_SCALER_T& z = work->HVS_Out_Zoom_Para[0];
  const DAT_DataClass& d = *pOSD->OSDData;
  // The background is visible only when it is enabled and of type 0; otherwise its colour is sent
  // with alpha 0.
  const bool bgAlpha = d.GetObjectInt("words", "backgroundEnable", 0) == 1 && d.GetObjectInt("words", "backgroundType", 0) == 0;
  for (int c = 0; c < count; ++c) {
    for (int j = 0; j < 4; ++j) {
      // The block arrays hold kSplitMaxBoxes entries, so crossed interfaces beyond that number get
      // no block.
      if (!cards[c].intf_is_used[j] || result->used_blender_num >= kSplitMaxBoxes) continue;
      DMAData& dma = result->card_dma_data[c];
      // Address 0 marks an entry not filled yet, which works because OSDTextAddr is at least 16 <<
      // 21. The card's first used channel therefore sets the address, and the card's other
      // channels read the same copy: with channels 1 and 3 in use both point at 17 << 21, or
      // 0x2200000.
      if (dma.mem_addr == 0) {
        dma.mem_addr = OSDTextAddr(j);
        // The bitmap has one bit per pixel, so the width is counted in 32-bit words: 2048 pixels
        // give 64.
        dma.width = static_cast<uint32_t>(pOSD->font_total_width) >> 5;
        dma.height = static_cast<uint32_t>(pOSD->word.v_width);
        dma.data = pOSD->word_image.data();
        dma.data_len = pOSD->word_image_len;
        dma.slot_id = cards[c].slot_id;
      }
      // Translates the card's channel j into the index of the interface's box, which is how the
      // zoom arrays are ordered.
      const int k = cards[c].intf_screen_order[j];
      OSDWordReg_t& b = result->word_blender[result->used_blender_num];
      // Also sets pic_v_len, which nothing below assigns, to 0.
      std::memset(&b, 0, sizeof b);
      b.pic_h_len = static_cast<uint32_t>(pOSD->font_total_width);
      b.windows_h = static_cast<uint16_t>(z.vout_h_disp[k]);
      b.windows_v = static_cast<uint16_t>(z.vout_v_disp[k]);
      // One bitmap row takes 512 address units, so a box that starts at row 20 reads from 10240
      // above the card's text address. The horizontal start goes separately into init_pos.
      b.mem_addr = dma.mem_addr + static_cast<uint32_t>(z.vin_start_v_pos[k]) * 512;
      b.init_pos = static_cast<uint16_t>(z.vin_start_h_pos[k]);
      b.incr = static_cast<uint16_t>(d.GetObjectInt("words", "speed", 0) * 2);
      b.layer_globle_alpha = 128;
      b.layer_hor_pos = static_cast<uint16_t>(z.vout_start_h_pos[k]);
      b.layer_ver_pos = static_cast<uint16_t>(z.vout_start_v_pos[k]);
      // The end positions lie one past the last pixel: start 100 and width 400 give 500.
      b.layer_hor_end = static_cast<uint16_t>(b.layer_hor_pos + b.windows_h);
      b.layer_ver_end = static_cast<uint16_t>(b.layer_ver_pos + b.windows_v);
      b.caption_forecolor = Color(d, "fontColor", true);
      b.caption_bkcolor = Color(d, "backgroundColor", bgAlpha);
      b.enable = hotplug_flag ? 0 : pOSD->word_enable;
      b.caption_direction = static_cast<uint8_t>(d.GetObjectInt("words", "direction", 0));
      result->out_slot_id[result->used_blender_num] = cards[c].slot_id;
      result->out_channel[result->used_blender_num] = static_cast<uint8_t>(j);
      ++result->used_blender_num;
      // The kept entry has two enables. The outer one holds the real word_enable, while the block
      // inside may carry 0 from a hot plug, so the wanted state is not lost.
      pOSD->AddOsdUsedBlenderNode({pOSD->word_enable, cards[c].slot_id, static_cast<uint8_t>(j), b});
      LOG_DEBUG("user_blender_head->count:%zu", pOSD->word_blender_head.size());
    }
  }
  return 0;
}

uint8_t HVS_OSDImageBlenderParamConvert(BUSL_ScreenOSDManage* pOSD, ScalerAllParam_T* work,
                                        OSDWordCalcOutParam_t* result, BUSL_LayerChassis& chassis) {
  // The register counts opacity in 64ths: the default 50 becomes 32, and 100 becomes 64.
  const uint8_t alpha = static_cast<uint8_t>(pOSD->OSDImageData->GetObjectInt("image", "opacity", 50) * 64 / 100);
  card_interface_used_info_t cards[kSplitMaxCards];
  const int count = layer_cross_card_count(chassis, work->SplitInParam, work->SplitOutParam[0], cards);
  result->used_card_num = static_cast<uint16_t>(count);
  // Each started group of 16 pixels takes 8 address units, so rows are rounded up: width 1920
  // gives 960, and width 100 gives 56.
  const uint32_t stride = (static_cast<uint32_t>(pOSD->pic_act_width) + 15) / 16 * 8;
  for (int c = 0; c < count; ++c) {
    DMAData& dma = result->card_dma_data[c];
    // Stops at the card's first used channel, whose picture address then serves all blocks of that
    // card. The address has to be known before the loop below computes block addresses from it.
    for (int j = 0; j < 4 && dma.mem_addr == 0; ++j) {
      if (!cards[c].intf_is_used[j]) continue;
      dma.mem_addr = OSDPictureAddr(j);
      dma.data = pOSD->pic_image.data();
      dma.data_len = pOSD->pic_image_len;
      dma.width = static_cast<uint32_t>(pOSD->pic_act_width);
      dma.height = static_cast<uint32_t>(pOSD->pic_act_height);
      dma.slot_id = cards[c].slot_id;
    }
    for (int j = 0; j < 4; ++j) {
      if (!cards[c].intf_is_used[j] || result->used_blender_num >= kSplitMaxBoxes) continue;
      const int k = cards[c].intf_screen_order[j];
      OSDImageScalerReg_t& b = result->image_blender[result->used_blender_num];
      std::memset(&b, 0, sizeof b);
      // 8192 is 2 to the power 13 and must match the 13 fractional bits that CalcOSDPara passes to
      // BKGOutScalerSplitCalc.
      FillPicScalerHead(b, *work, k, 8192.0, static_cast<uint32_t>(pOSD->pic_act_width));
      // Moves the base to the first row and 16-pixel group this interface shows. With stride 960,
      // row 10 and column 40 the offset is 9600 + 16 = 9616; the remaining 8 columns are not part
      // of the address.
      b.OutScalerMemBaseAddr = dma.mem_addr + stride * b.OutScalerInStartVPos + (static_cast<uint32_t>(b.OutScalerInStartHPos) >> 4) * 8;
      b.ScalerGlbAlpha = alpha;
      b.osd_en = 1;
      result->out_channel[result->used_blender_num] = static_cast<uint8_t>(j);
      result->out_slot_id[result->used_blender_num] = cards[c].slot_id;
      ++result->used_blender_num;
    }
  }
  return 0;
}

// Copies the bitmap to the crossed cards, directly for one card and through a slot group for
// several. With no crossed card it sends nothing and returns 0.
uint8_t OSDWordDMAdata_Send2Subcard(OSDWordCalcOutParam_t* result, uint8_t type, BUSL_BKGCardPort& port) {
  LOG_DEBUG("OSDWordDMAdata_Send2Subcard start");
  const uint32_t width = type == 0 ? kTextDataWidth : result->card_dma_data[0].width;
  if (result->used_card_num < 2) {
    for (int c = 0; c < result->used_card_num; ++c)
      if (port.SendDMAdata2Subcard(&result->card_dma_data[c], width) != 0) {
        LOG_ERROR("OSD data to slot %d failed", result->card_dma_data[c].slot_id);
        return 1;
      }
    return 0;
  }
  // Each card needs its own configuration before the shared data, since the target address depends
  // on the card's first used channel and can differ between cards.
  for (int c = 0; c < result->used_card_num; ++c)
    if (port.SendDMACfg2Subcard(&result->card_dma_data[c], width) != 0) {
      LOG_ERROR("OSD dma config to slot %d failed", result->card_dma_data[c].slot_id);
      return 1;
    }
  uint8_t group = 0;
  if (port.ApplySlotsGroupCode(&group) != 0) {
    LOG_ERROR("OSD: no free slot group code");
    return 1;
  }
  uint8_t slots[kSplitMaxCards];
  for (int c = 0; c < result->used_card_num; ++c) slots[c] = result->card_dma_data[c].slot_id;
  // From here on a group code is held, so each way out has to give it back with ClearSlotsGroup.
  if (port.SetSlotsGroup(group, slots, result->used_card_num) != 0) {
    LOG_ERROR("OSD: slot group %d not set", group);
    port.ClearSlotsGroup(group);
    return 1;
  }
  // One transfer serves the whole group. The first entry can stand for the others because the
  // convert functions point each filled entry at the same bitmap and length.
  const uint8_t sent = port.SendDMAData2SubcardGroup(group, &result->card_dma_data[0]);
  port.ClearSlotsGroup(group);
  if (sent != 0) LOG_ERROR("OSD group data failed [%d]", sent);
  return sent;
}

// The type picks the function code, the block array and the block length, and these three must
// agree. A failed write is logged and the remaining blocks are still sent; the return value is 0
// either way.
uint8_t BlenderOSDWordParam_Send2Subcard(OSDWordCalcOutParam_t* result, uint8_t type, BUSL_BKGCardPort& port) {
  for (int n = 0; n < result->used_blender_num; ++n) {
    pro_subcard_t pro{};
    pro.func_code = type == 0 ? OUTPUTCARD_OSDWORD : OUTPUTCARD_OSDIMAGE;
    pro.subcard_info.slot_id = result->out_slot_id[n];
    pro.subcard_info.model_id = port.ModelId(result->out_slot_id[n]);
    pro.subcard_info.channel = result->out_channel[n];
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.pdata = type == 0 ? reinterpret_cast<uint8_t*>(&result->word_blender[n])
                                       : reinterpret_cast<uint8_t*>(&result->image_blender[n]);
    pro.subcard_info.data_len = type == 0 ? sizeof(OSDWordReg_t) : sizeof(OSDImageScalerReg_t);
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    if (port.WriteOutputCard(&pro) != 0) LOG_ERROR("OSD blender send failed total[%d]-->[%d]", result->used_blender_num, n);
  }
  return 0;
}

int CalcOSDPara(BUSL_ScreenOSDManage* pOSD, const BUSL_BKGScreenView* view, uint8_t hotplug_flag, uint8_t type,
                const BUSL_BKGSplitEnv& env) {
  if (!pOSD || !pOSD->OSDData || !pOSD->OSDImageData || !env.chassis || !env.port) {
    LOG_DEBUG("CalcOSDPara Calc In param ERROR");
    return kOSDSplitNoOSD;
  }
  if (!view) return kOSDSplitNoScreen;
  LOG_DEBUG("Begin CalcOSDPara CalcPara sreen id [%d]", view->screenId);
  auto work = std::make_unique<ScalerAllParam_T>();
  // The zeroed result matters: the block counter has to start at 0, and a DMA address of 0 means
  // the entry is still free.
  auto result = std::make_unique<OSDWordCalcOutParam_t>();
  const _osd_size_pos_t& r = type == 0 ? pOSD->word : pOSD->pic;
  LayerSpilitInParam_t& in = work->SplitInParam;
  in.layerX = r.h_start;
  in.layerY = r.v_start;
  in.layerW = r.h_width;
  in.layerH = r.v_width;
  in.resHori = view->width;
  in.resVert = view->height;
  if (!SplitScreenBoxes(view, *env.chassis, in)) return kOSDSplitBadInterfaces;
  // When the split yields nothing to show, nothing is sent and the call still ends with
  // kOSDSplitDone.
  if (LayerSplitParamCalc(in, work->SplitOutParam[0])) {
    OutScalerInParam_t& o = work->OutScalerInParam;
    o.cut = work->SplitOutParam[0];
    if (type == 0) {
      OSDWordSplitCalc(work.get());
      HVS_OSDWordBlenderParamConvert(pOSD, work.get(), result.get(), hotplug_flag, *env.chassis);
    } else {
      o.cropX = r.h_start;
      o.cropY = r.v_start;
      // The source size is that of the stored picture and the layer size below is that of its
      // window, so the scaler stretches or shrinks the picture to fill the window.
      o.cropW = pOSD->pic_act_width;
      o.cropH = pOSD->pic_act_height;
      o.layerX = r.h_start;
      o.layerY = r.v_start;
      o.layerW = r.h_width;
      o.layerH = r.v_width;
      // Leaves before any transfer, so the cards keep what they had.
      if (!BKGOutScalerSplitCalc(work.get(), 13)) return kOSDSplitNoRatio;
      HVS_OSDImageBlenderParamConvert(pOSD, work.get(), result.get(), *env.chassis);
    }
    // Blocks pointing at a bitmap that never arrived would show stale memory: send none.
    if (OSDWordDMAdata_Send2Subcard(result.get(), type, *env.port) != 0) {
      LOG_ERROR("CalcOSDPara bitmap not copied to the cards");
      return kOSDSplitNotSent;
    }
    BlenderOSDWordParam_Send2Subcard(result.get(), type, *env.port);
  }
  LOG_DEBUG("CalcOSDPara End CalcPara");
  return kOSDSplitDone;
}
