// Background split: background scaler blocks, DDR regions and DMA of the picture.
#include "BUSL/background/BUSL_BKGSplit.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "MIO/MIO_Log.h"

namespace {

constexpr uint32_t Stride(uint32_t width) { return (width + 15) / 16 * 8; }

void AbortCreated(const BUSL_BKGScreenView* screen, const BUSL_ImageWindowManage* bkg,
                  const BKGCalcOutParam_t* result, BUSL_BKGDDRManage& ddr) {
  for (int c = 0; c < result->used_card_num; ++c)
    if (result->region_created[c])
      ddr.ApplyBKGDDRAbord(static_cast<uint8_t>(screen->screenId), result->cross_card_slot[c],
                           bkg->bkg_id);
}

}  // namespace

bool SplitScreenBoxes(const BUSL_BKGScreenView* screen, BUSL_LayerChassis& chassis, LayerSpilitInParam_t& in) {
  for (const auto& intf : screen->interfaces)
    if (!GetScreenBoxInfo(chassis, intf, in)) break;
  if (in.box_err == 1) {
    LOG_ERROR("screen interface valid output is wrong");
    return false;
  }
  return true;
}

void FillPicScalerHead(PicScalerHead_t& b, const ScalerAllParam_T& work, int k, double scale, uint32_t feedWidth) {
  const N_SCALER_T& z = work.HVS_Out_Zoom_Para[0];
  b.OutScalerHRatio = static_cast<uint32_t>(z.h_ratio);
  b.OutScalerVRatio = static_cast<uint32_t>(z.v_ratio);
  b.OutScalerHInitPhase = static_cast<uint16_t>(z.init_h_phase[k]);
  b.OutScalerVInitPhase = static_cast<uint16_t>(z.init_v_phase[k]);
  b.OutScalerInHDisp = static_cast<uint16_t>(z.vin_h_disp[k]);
  b.OutScalerInVDisp = static_cast<uint16_t>(z.vin_v_disp[k]);
  b.OutScalerOutHDisp = static_cast<uint16_t>(z.vout_h_disp[k]);
  b.OutScalerOutVDisp = static_cast<uint16_t>(z.vout_v_disp[k]);
  b.OutScalerInStartHPos = static_cast<uint16_t>(static_cast<int64_t>(z.vin_start_h_pos[k] * static_cast<double>(b.OutScalerHRatio) / scale));
  b.OutScalerInStartVPos = static_cast<uint16_t>(static_cast<int64_t>(z.vin_start_v_pos[k] * static_cast<double>(b.OutScalerVRatio) / scale));
  const _box_info_t& box = work.SplitInParam.box[k];
  b.OutScalerOutStartHPos = static_cast<uint16_t>(box.crop_x + static_cast<uint32_t>(z.vout_start_h_pos[k]));
  b.OutScalerOutStartVPos = static_cast<uint16_t>(box.crop_y + static_cast<uint32_t>(z.vout_start_v_pos[k]));
  b.OutScalerHFeedwidth = feedWidth;
}

uint8_t get_screen_bkg_precision_bit(const BUSL_BKGScreenView* screen, BUSL_BKGCardPort& port) {
  if (!screen) return 255;
  for (const auto& intf : screen->interfaces) {
    if (intf.outputId < 80) {
      const int slot = intf.outputId / 4 * 2 + 20;
      if (slot < 20 || slot > 58) continue;
      return port.ModelId(static_cast<uint8_t>(slot)) == kModelSenderInOutputSlot ? 16 : 13;
    }
  }
  return 13;
}

bool BKGOutScalerSplitCalc(ScalerAllParam_T* work, uint8_t p) {
  if (!work) return false;
  const OutScalerInParam_t& in = work->OutScalerInParam;
  // A rectangle of one pixel has no ratio (the division is by its size - 1).
  if (in.layerW < 2 || in.layerH < 2 || in.cropW < 1 || in.cropH < 1 || p > 16) return false;
  const uint32_t hratio = (static_cast<uint32_t>(in.cropW - 1) << p) / static_cast<uint32_t>(in.layerW - 1);
  const uint32_t vratio = (static_cast<uint32_t>(in.cropH - 1) << p) / static_cast<uint32_t>(in.layerH - 1);
  const double scale = std::ldexp(1.0, p);
  N_SCALER_T& z = work->HVS_Out_Zoom_Para[0];
  z.h_ratio = static_cast<int>(hratio);
  z.v_ratio = static_cast<int>(vratio);
  const _split_sub_pos_size_t& cut = in.cut;
  const int boxes = std::min<int>(work->SplitInParam.box_num, kSplitMaxBoxes);
  for (int i = 0; i < boxes; ++i) {
    if (cut.out_sub_width[i] == 0 || cut.out_sub_height[i] == 0) continue;
    z.vin_start_h_pos[i] = cut.out_sub_x[i];
    z.init_h_phase[i] = static_cast<int>((static_cast<uint64_t>(hratio) * static_cast<uint64_t>(cut.out_sub_x[i])) % 65536);
    z.vin_h_disp[i] = static_cast<int>(std::ceil((cut.out_sub_width[i] - 1) * static_cast<double>(hratio) / scale)) + 1;
    z.vout_start_h_pos[i] = cut.out_sub_h_pos[i];
    z.vout_h_disp[i] = cut.out_sub_width[i];
    z.vin_start_v_pos[i] = cut.out_sub_y[i];
    z.init_v_phase[i] = static_cast<int>((static_cast<uint64_t>(vratio) * static_cast<uint64_t>(cut.out_sub_y[i])) % 65536);
    z.vin_v_disp[i] = static_cast<int>(std::ceil((cut.out_sub_height[i] - 1) * static_cast<double>(vratio) / scale)) + 1;
    z.vout_start_v_pos[i] = cut.out_sub_v_pos[i];
    z.vout_v_disp[i] = cut.out_sub_height[i];
    z.lft_pix_unvld_num[i] = 0;
    z.top_line_unvld_num[i] = 0;
  }
  return true;
}

uint8_t HVS_BKGBlenderParamConvert(const BUSL_BKGScreenView* screen,
                                   const BUSL_ImageWindowManage* bkg, ScalerAllParam_T* work,
                                   BKGCalcOutParam_t* result, uint8_t hotplug_flag,
                                   const BUSL_BKGSplitEnv& env, BUSL_BKGDDRHold* hold) {
  const uint8_t p = get_screen_bkg_precision_bit(screen, *env.port);
  const double scale = std::ldexp(1.0, p);
  card_interface_used_info_t cards[kSplitMaxCards];
  const int count = layer_cross_card_count(*env.chassis, work->SplitInParam, work->SplitOutParam[0], cards);
  result->used_card_num = static_cast<uint16_t>(count);
  const N_SCALER_T& z = work->HVS_Out_Zoom_Para[0];
  const uint8_t screenId = static_cast<uint8_t>(screen->screenId);
  const uint8_t enable = hotplug_flag == 1 ? 0 : 1;

  for (int c = 0; c < count; ++c) {
    const uint8_t slot = cards[c].slot_id;
    result->cross_card_slot[c] = slot;
  }
  // Another screen's delete or abort on a shared card would move the regions reserved below.
  *hold = env.ddr->HoldCards(result->cross_card_slot, count);
  for (int c = 0; c < count; ++c) {
    const uint8_t slot = cards[c].slot_id;
    const uint16_t model = env.port->ModelId(slot);
    const bool sender = model == kModelSenderInOutputSlot;
    uint32_t addr = 0;
    bool created = false;
    if (env.ddr->ApplyBKGDDR(screenId, slot, bkg->bkg_id, bkg->image_len, static_cast<int>(bkg->width),
                             static_cast<int>(bkg->height), &addr, &created) != 0) {
      LOG_ERROR("background %d: no room on the card in slot %d", bkg->bkg_id, slot);
      AbortCreated(screen, bkg, result, *env.ddr);
      return 1;
    }
    result->region_created[c] = created ? 1 : 0;
    DMAData& dma = result->card_dma_data[c];
    dma.mem_addr = addr;
    dma.data = bkg->image;
    dma.data_len = bkg->image_len;
    dma.width = bkg->width;
    dma.height = bkg->height;
    dma.slot_id = slot;
    dma.hp_bank_dma_en = sender ? 1 : 0;
    LOG_DEBUG("BKG dma slot[%d] addr[0x%08x] len[%u] %ux%u", slot, addr, bkg->image_len,
              bkg->width, bkg->height);

    for (int j = 0; j < 4; ++j) {
      if (!cards[c].intf_is_used[j]) continue;
      const int k = cards[c].intf_screen_order[j];
      if (result->used_blender_num >= kSplitMaxBoxes) break;
      BKGScalerReg_t& b = result->blender[result->used_blender_num];
      memset(&b, 0, sizeof b);
      FillPicScalerHead(b, *work, k, scale, bkg->width);
      uint32_t base = addr + Stride(bkg->width) * b.OutScalerInStartVPos;
      if (!sender) base += (static_cast<uint32_t>(b.OutScalerInStartHPos) >> 4) * 8;
      b.OutScalerMemBaseAddr = base;
      b.ScalerGlbAlpha = 128;
      if (sender) {
        bkg_scaler_rsv_t rsv{};
        rsv.n_scaler_up_rd_hpos = static_cast<uint32_t>(z.vin_start_h_pos[k]);
        rsv.n_bkg_en = enable;
        memcpy(b.arr_data, &rsv, sizeof rsv);
      } else {
        b.arr_data[0] = enable;
      }
      env.ddr->UpdateBKGScalerAddr(screenId, slot, bkg->bkg_id, addr, b.OutScalerMemBaseAddr,
                                   static_cast<uint8_t>(j));
      result->out_channel[result->used_blender_num] = static_cast<uint8_t>(j);
      result->out_slot_id[result->used_blender_num] = slot;
      ++result->used_blender_num;
    }
  }
  return 0;
}

uint8_t BKGDMAdata_Send2Subcard(const BKGCalcOutParam_t* result, BUSL_BKGCardPort& port) {
  uint8_t failed = 0;
  for (int c = 0; c < result->used_card_num; ++c)
    if (port.SendDMAdata2Subcard(&result->card_dma_data[c], result->card_dma_data[c].width) != 0) {
      LOG_ERROR("BKG data to slot %d failed", result->card_dma_data[c].slot_id);
      failed = 1;
    }
  return failed;
}

uint8_t BKGDMAdata_Send2SubcardGroup(const BKGCalcOutParam_t* result, BUSL_BKGCardPort& port) {
  LOG_INFO("BKG card inf count %d \n", result->used_card_num);
  for (int c = 0; c < result->used_card_num; ++c)
    if (port.SendDMACfg2Subcard(&result->card_dma_data[c], result->card_dma_data[0].width) != 0) {
      LOG_ERROR("BKG dma config to slot %d failed", result->card_dma_data[c].slot_id);
      return 1;
    }
  uint8_t group = 0;
  if (port.ApplySlotsGroupCode(&group) != 0) {
    LOG_ERROR("BKG: no free slot group code");
    return 1;
  }
  if (port.SetSlotsGroup(group, result->cross_card_slot, result->used_card_num) != 0) {
    LOG_ERROR("BKG: slot group %d not set", group);
    port.ClearSlotsGroup(group);
    return 1;
  }
  LOG_INFO("group set ok start send BKG data");
  const uint8_t sent = port.SendDMAData2SubcardGroup(group, &result->card_dma_data[0]);
  port.ClearSlotsGroup(group);
  if (sent != 0) LOG_ERROR("BKG group data failed [%d]", sent);
  return sent != 0 ? 1 : 0;
}

uint8_t BlenderBKGParam_Send2Subcard(BKGCalcOutParam_t* result, BUSL_BKGCardPort& port) {
  for (int n = 0; n < result->used_blender_num; ++n) {
    pro_subcard_t pro{};
    pro.func_code = OUTPUTCARD_BKG_SCALER;
    pro.subcard_info.slot_id = result->out_slot_id[n];
    pro.subcard_info.model_id = port.ModelId(result->out_slot_id[n]);
    pro.subcard_info.channel = result->out_channel[n];
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&result->blender[n]);
    pro.subcard_info.data_len = sizeof(BKGScalerReg_t);
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    if (port.WriteOutputCard(&pro) != 0)
      LOG_ERROR("BKG blender param send failed total[%d]-->[%d]", result->used_blender_num, n);
  }
  return 0;
}

int CalcBKGPara(const BUSL_BKGScreenView* screen, const BUSL_ImageWindowManage* bkg,
                uint8_t hotplug_flag, const BUSL_BKGSplitEnv& env) {
  LOG_INFO("Begin CalcBKGPara");
  if (!screen || !bkg || !env.chassis || !env.port || !env.ddr) {
    LOG_DEBUG("CalcBKGPara Calc In param ERROR");
    return kBKGSplitNoScreen;
  }
  auto work = std::make_unique<ScalerAllParam_T>();
  auto result = std::make_unique<BKGCalcOutParam_t>();
  LayerSpilitInParam_t& in = work->SplitInParam;
  in.layerX = static_cast<int>(screen->x);
  in.layerY = static_cast<int>(screen->y);
  in.layerW = screen->width;
  in.layerH = screen->height;
  in.resHori = screen->width;
  in.resVert = screen->height;
  if (!SplitScreenBoxes(screen, *env.chassis, in)) return kBKGSplitBadInterfaces;
  if (LayerSplitParamCalc(in, work->SplitOutParam[0])) {
    LOG_INFO("Start CalcBKGPara out parameter");
    OutScalerInParam_t& o = work->OutScalerInParam;
    o.cropX = static_cast<int>(screen->x);
    o.cropY = static_cast<int>(screen->y);
    o.cropW = static_cast<int>(bkg->width);
    o.cropH = static_cast<int>(bkg->height);
    o.layerX = static_cast<int>(screen->x);
    o.layerY = static_cast<int>(screen->y);
    o.layerW = screen->width;
    o.layerH = screen->height;
    o.cut = work->SplitOutParam[0];
    if (!BKGOutScalerSplitCalc(work.get(), get_screen_bkg_precision_bit(screen, *env.port))) {
      LOG_ERROR("BKGOutScalerSplitCalc error");
      return kBKGSplitFailed;
    }
    LOG_INFO("CalcBKGPara out scaler para convert");
    BUSL_BKGDDRHold hold;
    if (HVS_BKGBlenderParamConvert(screen, bkg, work.get(), result.get(), hotplug_flag, env,
                                   &hold) != 0) {
      LOG_ERROR("HVS_BKGBlenderParamConvert error");
      return kBKGSplitFailed;
    }
    const uint8_t sent = result->used_card_num < 2
                             ? BKGDMAdata_Send2Subcard(result.get(), *env.port)
                             : BKGDMAdata_Send2SubcardGroup(result.get(), *env.port);
    if (sent != 0) {
      // Scalers pointed at a picture that never arrived would show garbage: send no block.
      LOG_ERROR("CalcBKGPara picture not copied to the cards");
      AbortCreated(screen, bkg, result.get(), *env.ddr);
      return kBKGSplitFailed;
    }
    LOG_INFO("CalcBKGPara Send para to sub card");
    BlenderBKGParam_Send2Subcard(result.get(), *env.port);
  }
  LOG_DEBUG("CalcBKGPara End CalcPara");
  return kBKGSplitDone;
}
