// Split analysis: the geometry that cuts a layer over a screen's output interfaces and the
// two-stage scaler arithmetic (shrink into the card's DDR, zoom out of it per output).
//
// Everything here is pure computation on the caller's work record; nothing locks, nothing
// talks to a card. Ratios and phases are fixed point with 16 fractional bits (65536 = 1:1).
// Products are taken in 64 bits and reduced as the cards expect (mod 65536, low 16 bits).
#pragma once

#include <cstdint>

#include "BUSL_ScalerReg.h"

constexpr int kSplitMaxBoxes = 80;   // output interfaces a screen may use
constexpr int kSplitArray = 82;      // per-box / per-sub-scaler array size of the work records
constexpr int kSplitMaxStrips = 4;   // 4K sources arrive on four input channels

// Every rectangle of the split: source, crop, window, strip.
struct _size_pos_t {
  int h_width;
  int v_width;
  int h_start;
  int v_start;
};

// One output interface of the screen: where it sits on the canvas, the offset of its picture
// on the output, its size and the output it drives.
struct _box_info_t {
  uint32_t x;
  uint32_t y;
  uint32_t crop_x;
  uint32_t crop_y;
  uint32_t h_width;
  uint32_t v_height;
  uint8_t output_id;
};

struct LayerSpilitInParam_t {
  uint8_t box_num;
  uint8_t box_err;
  _box_info_t box[kSplitMaxBoxes];
  int resHori, resVert;
  int sourceH, sourceW, sourceX, sourceY;
  int cropX, cropY, cropH, cropW;
  int layerX, layerY, layerW, layerH;
};

// The layer (or one strip of it) cut over the boxes, per box.
struct _split_sub_pos_size_t {
  int out_sub_width[kSplitArray];   // size of the part of the layer inside the box
  int out_sub_height[kSplitArray];
  int out_sub_h_pos[kSplitArray];   // its offset inside the box
  int out_sub_v_pos[kSplitArray];
  int out_sub_x[kSplitArray];       // its offset inside the layer
  int out_sub_y[kSplitArray];
};

// Input of a polyphase division.
struct N_SCALER_PARM_T {
  int coeff_lut_sel;
  int init_v_phase;
  int init_h_phase;
  int scaler_h_num;
  int scaler_v_num;
  int in_width, in_height;
  int out_width, out_height;
  int out_sub_width[kSplitArray];
  int out_sub_height[kSplitArray];
};

// Result of a division: per sub-scaler (shrink stage) or per box (zoom stage).
struct N_SCALER_T {
  int h_ratio;
  int v_ratio;
  int coeff_lut_sel;
  int init_h_phase[kSplitArray];
  int vin_h_disp[kSplitArray];
  int vout_h_disp[kSplitArray];
  int vin_start_h_pos[kSplitArray];
  int lft_pix_unvld_num[kSplitArray];
  int vout_start_h_pos[kSplitArray];
  int init_v_phase[kSplitArray];
  int vin_v_disp[kSplitArray];
  int vout_v_disp[kSplitArray];
  int vin_start_v_pos[kSplitArray];
  int top_line_unvld_num[kSplitArray];
  int vout_start_v_pos[kSplitArray];
};

enum TT_NSCALER_RET {
  TT_NSCALER_SUCESS = 0,
  TT_ERROR_NSCALER_HSPLIT = 1,
  TT_ERROR_NSCALER_VSPLIT = 2,
  TT_ERROR_NSCALER_PARAMETER = 3,
};

// Source capacity of a layer: how many input channels (strips) its picture arrives on.
enum en_source_capacity { SINGLE_LINK = 0, DUAL_LINK = 1, LINK_4K = 2 };

struct RecScalerInParam_t {
  int sourceX, sourceY, sourceW, sourceH;
  int layerX, layerY, layerW, layerH;
  int cropW, cropH, cropX, cropY;
};

// Strip widths and positions of the shrink stage.
struct RecScalerOutParam_t {
  int strip_width[kSplitMaxStrips];
  int strip_pos[kSplitMaxStrips];
};

struct OutScalerInParam_t {
  int cropX, cropY, cropW, cropH;
  int layerX, layerY, layerW, layerH;
  _split_sub_pos_size_t cut;
};

struct ScalerNum_t {
  uint16_t hscaler_num;
  uint16_t vscaler_num;
};

// One output card crossed by a layer.
struct card_interface_used_info_t {
  uint8_t slot_id;
  uint8_t intf_is_used[4];       // 1 where the layer touches that output of the card
  uint8_t intf_screen_order[4];  // box index shown on that output
};

// Work record of one placement; built afresh, zeroed, for every calculation.
struct ScalerAllParam_T {
  N_SCALER_PARM_T HVS_In_Shrink_Para;
  N_SCALER_PARM_T HVS_In_Zoom_Para;
  N_SCALER_T HVS_Out_Shrink_Para;
  N_SCALER_T HVS_Out_Zoom_Para[kSplitMaxStrips];
  _split_sub_pos_size_t SplitOutParam[kSplitMaxStrips];
  _split_sub_pos_size_t actualLayerSplitOut[kSplitMaxStrips];
  _size_pos_t actualInVirutal[kSplitMaxStrips];
  LayerSpilitInParam_t SplitInParam;
  RecScalerInParam_t RecScalerInParam;
  OutScalerInParam_t OutScalerInParam;
  RecScalerOutParam_t RecScalerOutParam;
  ScalerNum_t ShrinkScalerNum;
  uint16_t maxFeedWidth;
};

// Strips a source of the given capacity is handled as: 1, 2 or 4 (0 for an unknown capacity).
int SplitStripCount(int capacity);

// Polyphase division of one scaling into sub-scalers.
TT_NSCALER_RET HVSplitAnalysisParm(const N_SCALER_PARM_T& in, N_SCALER_T& out);

// Cuts the layer rectangle of `in` over its boxes. True when some box overlaps the layer
// horizontally and some box vertically.
bool LayerSplitParamCalc(const LayerSpilitInParam_t& in, _split_sub_pos_size_t& out);

// The whole source scaled as the crop is scaled onto the layer, placed so that the crop lands
// on the layer (flip-aware). False, with `out` untouched, for a layer or crop narrower or
// lower than 2 pixels, which the scalers cannot serve.
bool VritualLayerCalc(const LayerSpilitInParam_t& in, int fliptype, _size_pos_t& out);

// Strips of a horizontally enlarged high-bandwidth source: the virtual layer cut evenly.
void LayerConvertMultiLayer(const _size_pos_t& virt, int n, _size_pos_t strips[kSplitMaxStrips]);
// Strips after the shrink stage: the widths the shrink division produced.
void LayerConvertMultiLayerShrink(const _size_pos_t& virt, const N_SCALER_T& shrink, int n,
                                  _size_pos_t strips[kSplitMaxStrips]);
// Visible part of every strip inside the layer's horizontal span and its offset inside the
// strip; `flip` lays the strip widths out in reverse order.
void actualLayerCalc(const LayerSpilitInParam_t& in, const _size_pos_t strips[kSplitMaxStrips],
                     int n, int flip, _size_pos_t visible[kSplitMaxStrips],
                     _size_pos_t actualInVirutal[kSplitMaxStrips]);

// Shrink stage, normal form. False (nothing computed) for an unknown capacity.
bool RecSplitParamCalc(ScalerAllParam_T& p, int capacity, const _size_pos_t& virt);
// Shrink stage, pass-through form for a dual-link or 4K source enlarged horizontally.
// False for a capacity without strips or a layer narrower than 2 pixels.
bool RecSplitParamCalcLinear(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                             int capacity, const _size_pos_t& virt);
// Zoom stage per visible strip and box. Reads the shrink result, the crop and layer of
// OutScalerInParam and the boxes of SplitInParam; fills SplitOutParam and HVS_Out_Zoom_Para.
bool OutScalerSplitCalc(ScalerAllParam_T& p, const _size_pos_t strips[kSplitMaxStrips],
                        const _size_pos_t visible[kSplitMaxStrips], int capacity);

// Filter table byte from the kept size in per cent: low nibble horizontal, high vertical.
uint8_t ScalerFilterCalc(int hPercent, int vPercent);
// DDR frame base of a scaler on a card of the given model.
uint32_t ScalerFrameBase(uint16_t modelId, int scaler);
