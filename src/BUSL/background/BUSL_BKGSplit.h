// Background split: the screen's background picture stretched over all its output interfaces
// by one background scaler per interface, reading the picture from a region of each crossed
// card's DDR (BUSL_BKGDDRManage), copied there by DMA.
//
// BKGScalerReg_t (OUTPUTCARD_BKG_SCALER, 64 bytes, packed, little-endian; p = the precision
// in fractional bits, 16 on screens whose first output is on a 0x7B4A card, else 13):
//   @0 OutScalerHRatio u32, @4 OutScalerVRatio u32, @8 OutScalerHInitPhase u16,
//   @10 OutScalerVInitPhase u16, @12 OutScalerInHDisp u16, @14 OutScalerInVDisp u16,
//   @16 OutScalerOutHDisp u16, @18 OutScalerOutVDisp u16, @20 OutScalerInStartHPos u16,
//   @22 OutScalerInStartVPos u16, @24 OutScalerOutStartHPos u16, @26 OutScalerOutStartVPos u16,
//   @28 OutScalerHFeedwidth u32, @32 OutScalerMemBaseAddr u32, @36 reverse1 u32,
//   @40 reverse2 u32, @44 reverse3 u16, @46 reverse4 u8, @47 ScalerGlbAlpha u8 (128),
//   @48 arr_data[16]: on a 0x7B4A card bkg_scaler_rsv_t {@48 n_scaler_up_rd_hpos u32,
//   @52 arr_reserve[11], @63 n_bkg_en}; elsewhere arr_data[0] = the enable.
// An all-zero block switches the interface's background scaler off.
//
// Runs in the caller's thread under the screen's write lock and the background list's read
// lock; the work records live on the heap for the call only. The crossed cards' region tables
// stay held from the first reservation until the blocks are written: a region of a card
// shared with another screen cannot move between its reservation and the copy.
#pragma once

#include <cstdint>
#include <vector>

#include "BUSL/background/BUSL_BKGCardPort.h"
#include "BUSL/background/BUSL_BKGDDRManage.h"
#include "BUSL/layer/BUSL_HVSplitAnalysisParm.h"
#include "BUSL/background/BUSL_ImageWindowManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"

#pragma pack(push, 1)
struct bkg_scaler_rsv_t {
  uint32_t n_scaler_up_rd_hpos;
  uint8_t arr_reserve[11];
  uint8_t n_bkg_en;
};
// The down-stream scaler block's head, which the screen OSD's picture block shares.
struct PicScalerHead_t {
  uint32_t OutScalerHRatio;
  uint32_t OutScalerVRatio;
  uint16_t OutScalerHInitPhase;
  uint16_t OutScalerVInitPhase;
  uint16_t OutScalerInHDisp;
  uint16_t OutScalerInVDisp;
  uint16_t OutScalerOutHDisp;
  uint16_t OutScalerOutVDisp;
  uint16_t OutScalerInStartHPos;
  uint16_t OutScalerInStartVPos;
  uint16_t OutScalerOutStartHPos;
  uint16_t OutScalerOutStartVPos;
  uint32_t OutScalerHFeedwidth;
  uint32_t OutScalerMemBaseAddr;
  uint32_t reverse1;
  uint32_t reverse2;
  uint16_t reverse3;
  uint8_t reverse4;
  uint8_t ScalerGlbAlpha;
};
struct BKGScalerReg_t : PicScalerHead_t {
  uint8_t arr_data[16];
};
#pragma pack(pop)
static_assert(sizeof(bkg_scaler_rsv_t) == 16, "the sending-card tail is 16 bytes");
static_assert(sizeof(PicScalerHead_t) == 48, "the scaler block head is 48 bytes");
static_assert(sizeof(BKGScalerReg_t) == 64, "the background scaler block is 64 bytes");

// Result of one calculation.
struct BKGCalcOutParam_t {
  BKGScalerReg_t blender[kSplitMaxBoxes];
  uint8_t out_channel[kSplitMaxBoxes];
  uint8_t out_slot_id[kSplitMaxBoxes];
  uint16_t used_blender_num;
  DMAData card_dma_data[kSplitMaxCards];
  uint8_t cross_card_slot[kSplitMaxCards];
  uint8_t region_created[kSplitMaxCards];  // this call made the card's region
  uint16_t used_card_num;
};

// What the split reads of its screen.
struct BUSL_BKGScreenView {
  int screenId = 0;
  uint32_t x = 0, y = 0;
  int width = 0, height = 0;
  std::vector<BUSL_SplitIntf> interfaces;  // in list order
};

// Everything the split talks to.
struct BUSL_BKGSplitEnv {
  BUSL_LayerChassis* chassis;  // output validity and sizes
  BUSL_BKGCardPort* port;      // card writes, DMA, slot groups, models
  BUSL_BKGDDRManage* ddr;      // regions on the cards
};

// Results of CalcBKGPara.
inline constexpr int kBKGSplitDone = 0;
inline constexpr int kBKGSplitFailed = 1;
inline constexpr int kBKGSplitNoScreen = 3;
inline constexpr int kBKGSplitBadInterfaces = -3;

// The split of the picture in bkg onto the screen: 0 done (also when the screen touches no
// interface), 1 the ratio could not be computed, a card had no room or the picture could not
// be copied to the cards (this call's reservations are then given back and no block is sent),
// 3 no screen or picture, -3 the interface list is invalid. The caller latches the cards.
int CalcBKGPara(const BUSL_BKGScreenView* screen, const BUSL_ImageWindowManage* bkg,
                uint8_t hotplug_flag, const BUSL_BKGSplitEnv& env);

// Appends one box per valid interface of the screen to in. False when the interfaces are
// invalid (logged).
bool SplitScreenBoxes(const BUSL_BKGScreenView* screen, BUSL_LayerChassis& chassis, LayerSpilitInParam_t& in);
// The head of the block of box k from the scaler split z (scale = 2^precision): ratios, phases,
// sizes, starts (with the box's crop offset), feed width; the rest stays zero.
void FillPicScalerHead(PicScalerHead_t& b, const ScalerAllParam_T& work, int k, double scale, uint32_t feedWidth);
// 16 or 13; 255 without a screen.
uint8_t get_screen_bkg_precision_bit(const BUSL_BKGScreenView* screen, BUSL_BKGCardPort& port);
// The down-stream scaler split of a src_h x src_v picture (OutScalerInParam.cropW/cropH) onto
// the layer rectangle, over the boxes cut in OutScalerInParam.cut. False for a rectangle
// narrower or lower than 2 pixels (no ratio).
bool BKGOutScalerSplitCalc(ScalerAllParam_T* work, uint8_t n_precision_bit);
// Reserves every crossed card's region and fills the blocks and DMA entries; *hold keeps the
// crossed cards' tables locked from before the first reservation (the caller ends it once the
// picture and blocks are on the cards). 0, or 1 when a card had no room (the regions this call
// made are given back).
uint8_t HVS_BKGBlenderParamConvert(const BUSL_BKGScreenView* screen,
                                   const BUSL_ImageWindowManage* pbkg, ScalerAllParam_T* work,
                                   BKGCalcOutParam_t* result, uint8_t hotplug_flag,
                                   const BUSL_BKGSplitEnv& env, BUSL_BKGDDRHold* hold);
// The picture to each crossed card. 0, or 1 when a transfer failed.
uint8_t BKGDMAdata_Send2Subcard(const BKGCalcOutParam_t* result, BUSL_BKGCardPort& port);
// One configuration per card, the data once to a slot group. 0, or 1 when a configuration,
// the slot group or the transfer failed.
uint8_t BKGDMAdata_Send2SubcardGroup(const BKGCalcOutParam_t* result, BUSL_BKGCardPort& port);
// The blocks to their cards; failed writes are logged and skipped. 0.
uint8_t BlenderBKGParam_Send2Subcard(BKGCalcOutParam_t* result, BUSL_BKGCardPort& port);
