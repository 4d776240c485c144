// Screen OSD split: the text bitmap or the picture of a screen OSD cut over the output
// interfaces it crosses, copied by DMA into each crossed card's memory, and one blender block
// per crossed interface.
//
// OSDWordReg_t (OUTPUTCARD_OSDWORD, 37 bytes, packed, little-endian):
//   @0 pic_h_len u32 (font_total_width), @4 windows_h u16, @6 windows_v u16, @8 mem_addr u32
//   (card text address + v start x 512), @12 init_pos u16, @14 incr u16 (speed x 2),
//   @16 layer_globle_alpha u8 (128), @17 layer_hor_pos u16, @19 layer_ver_pos u16,
//   @21 layer_hor_end u16, @23 layer_ver_end u16, @25 caption_forecolor u32 (B,G,R,A x128/100),
//   @29 caption_bkcolor u32, @33 enable u8, @34 caption_direction u8, @35 pic_v_len u16 (0).
// OSDImageScalerReg_t (OUTPUTCARD_OSDIMAGE, 49 bytes): the background scaler layout up to @47
//   ScalerGlbAlpha (opacity x 64 / 100), then @48 osd_en u8 (1); 13 fractional bits.
// Card memory: text at (j + 16) << 21, picture at (j + 12) << 22, j = the card's first used
// channel.
//
// Runs in the caller's thread under the screen's write lock; the caller latches the cards.
#pragma once

#include <cstdint>

#include "BUSL/background/BUSL_BKGSplit.h"

#pragma pack(push, 1)
struct OSDWordReg_t {
  uint32_t pic_h_len;
  uint16_t windows_h;
  uint16_t windows_v;
  uint32_t mem_addr;
  uint16_t init_pos;
  uint16_t incr;
  uint8_t layer_globle_alpha;
  uint16_t layer_hor_pos;
  uint16_t layer_ver_pos;
  uint16_t layer_hor_end;
  uint16_t layer_ver_end;
  uint32_t caption_forecolor;
  uint32_t caption_bkcolor;
  uint8_t enable;
  uint8_t caption_direction;
  uint16_t pic_v_len;
};
struct OSDImageScalerReg_t : PicScalerHead_t {
  uint8_t osd_en;
};
// A text block kept for the re-send after a hot plug.
struct osd_blender_t {
  uint8_t enable;
  uint8_t out_slot_id;
  uint8_t out_channel;
  OSDWordReg_t blender;
};
#pragma pack(pop)
static_assert(sizeof(OSDWordReg_t) == 37, "the OSD text block is 37 bytes");
static_assert(sizeof(OSDImageScalerReg_t) == 49, "the OSD picture block is 49 bytes");
static_assert(sizeof(osd_blender_t) == 40, "a kept text block is 40 bytes");
using OsdUsedBlender_t = osd_blender_t;

struct OSDWordCalcOutParam_t {
  OSDWordReg_t word_blender[kSplitMaxBoxes];
  OSDImageScalerReg_t image_blender[kSplitMaxBoxes];
  uint8_t out_channel[kSplitMaxBoxes];
  uint8_t out_slot_id[kSplitMaxBoxes];
  uint16_t used_blender_num;
  DMAData card_dma_data[kSplitMaxCards];
  uint16_t used_card_num;
};

class BUSL_ScreenOSDManage;

// Results of CalcOSDPara.
inline constexpr int kOSDSplitDone = 0;
inline constexpr int kOSDSplitNoRatio = 1;
inline constexpr int kOSDSplitNoOSD = 3;
inline constexpr int kOSDSplitNoScreen = 4;
inline constexpr int kOSDSplitBadInterfaces = -3;
// Not a result of the split itself: the bitmap did not reach the cards (no block sent).
inline constexpr int kOSDSplitNotSent = 5;

inline constexpr uint32_t OSDTextAddr(int channel) { return static_cast<uint32_t>(channel + 16) << 21; }
inline constexpr uint32_t OSDPictureAddr(int channel) { return static_cast<uint32_t>(channel + 12) << 22; }

// Splits the OSD's text (type 0) or picture (other) over the screen `view` and sends DMA and
// blocks through env (env.ddr is not used). hotplug_flag: text blocks go out disabled.
int CalcOSDPara(BUSL_ScreenOSDManage* pOSD, const BUSL_BKGScreenView* view, uint8_t hotplug_flag, uint8_t type,
                const BUSL_BKGSplitEnv& env);

bool OSDWordSplitCalc(ScalerAllParam_T* work);
uint8_t HVS_OSDWordBlenderParamConvert(BUSL_ScreenOSDManage* pOSD, ScalerAllParam_T* work,
                                       OSDWordCalcOutParam_t* result, uint8_t hotplug_flag, BUSL_LayerChassis& chassis);
uint8_t HVS_OSDImageBlenderParamConvert(BUSL_ScreenOSDManage* pOSD, ScalerAllParam_T* work,
                                        OSDWordCalcOutParam_t* result, BUSL_LayerChassis& chassis);
// 0 sent, 1 a DMA configuration, a single-card transfer or the slot group failed, else the
// acknowledge of the group transfer.
uint8_t OSDWordDMAdata_Send2Subcard(OSDWordCalcOutParam_t* result, uint8_t type, BUSL_BKGCardPort& port);
uint8_t BlenderOSDWordParam_Send2Subcard(OSDWordCalcOutParam_t* result, uint8_t type, BUSL_BKGCardPort& port);
