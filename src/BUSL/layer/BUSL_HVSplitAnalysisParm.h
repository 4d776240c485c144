// Split analysis: the geometry that cuts a layer over a screen's output interfaces and the
// two-stage scaler arithmetic (shrink into the card's DDR, zoom out of it per output).
//
// Everything here is pure computation on the caller's work record; nothing locks, nothing
// talks to a card. Ratios and phases are fixed point with 16 fractional bits (65536 = 1:1).
// Products are taken in 64 bits and reduced as the cards expect (mod 65536, low 16 bits).
#pragma once

#include <cstdint>

#include "BUSL/layer/BUSL_ScalerReg.h"
#include "BUSL/device/BUSL_SlotManage.h"

class BUSL_LayerManage;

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

// Source capacity of a layer (en_source_capacity of the slot records): how many input
// channels, and so strips, its picture arrives on.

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
  BUSL_LayerManage* pLayer;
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

// ---- Placement of one layer on the output cards -------------------------------------------
//
// The steps below read the layer and write its used-interface list, the scaler pools, the
// crosspoint and the cards; they run under the caller's screen write lock.

class BUSL_LayerChassis;
class BUSL_SceneScreen;
struct BUSL_SplitIntf;
struct layer_interface_t;

constexpr int kSplitMaxCards = 20;

// Results of CalcPara.
constexpr int kCalcPlaced = 0;
constexpr int kCalcNoScaler = 1;
constexpr int kCalcNoInput = 3;
constexpr int kCalcTooManyOutputs = -3;
constexpr int kCalcCrossChanged = 4;

// Places one layer: cut over the screen's output interfaces, scalers taken on every crossed
// card, blocks computed and (process_flag 0) written, crosspoint routes set. flag 1: the
// blocks carry their blend enables at once. Results above.
int CalcPara(BUSL_SceneScreen* pScreen, BUSL_LayerManage* pLayer, uint8_t flag,
             uint8_t process_flag, int layer_status);

// 1 when the output id is 0..79 and the output exists; logs "Output is invalid [%d]".
bool IsOutputValid(BUSL_LayerChassis& chassis, uint8_t output_id);
// Appends the interface as a box of `in` when its output is valid. False to stop the walk
// (more than 80 valid outputs: box_err set).
bool GetScreenBoxInfo(BUSL_LayerChassis& chassis, const BUSL_SplitIntf& intf,
                      LayerSpilitInParam_t& in);
// Output cards crossed by a cut, in order of first appearance (at most 20).
int layer_cross_card_count(BUSL_LayerChassis& chassis, const LayerSpilitInParam_t& in,
                           const _split_sub_pos_size_t& cut,
                           card_interface_used_info_t cards[kSplitMaxCards]);
// Takes 1, 2 or 4 scalers on every crossed card and appends one used-interface entry per
// scaler. 0; -1 when a pool ran short (the scalers this call took are given back);
// 2 when an entry could not be allocated.
int LayerApplyScaler(BUSL_LayerChassis& chassis, const card_interface_used_info_t* cards,
                     int count, int vpu_type, int sourceCapacity, int screenId,
                     BUSL_LayerManage* layer);
// process_flag 0: the layer's old scalers get zero blocks and go back free.
void ReleaseLayerSrc(BUSL_LayerManage* layer, uint8_t process_flag);
// The entries of the layer on a card slot, in list order (at most 4); their number.
int GetLayerScalerBySlot(BUSL_LayerManage* layer, uint8_t slot, layer_interface_t* out[4]);
// Shrink-stage block of strip `strip` for `scaler` of the card in `slot`; `maxFeedWidth`
// carries the layer's largest feed width from block to block.
void InScalerParamConvert(BUSL_LayerChassis& chassis, const ScalerAllParam_T& p, int strip,
                          InScalerReg_t& reg, int scaler, uint8_t slot, uint16_t& maxFeedWidth);
int HVS_InBlenderParamConvert(BUSL_LayerChassis& chassis, BUSL_LayerManage* layer,
                              ScalerAllParam_T& p, const card_interface_used_info_t* cards,
                              int count);
// Zoom-stage blocks of one card's entry for strip `part`, reading the DDR of `scaler`.
void OutScalerParamConvert(BUSL_LayerChassis& chassis, const ScalerAllParam_T& p, int part,
                           const card_interface_used_info_t& card, layer_interface_t& entry,
                           int scaler, int fliptype, uint8_t blend, uint8_t flag);
int HVS_OutBlenderParamConvert(BUSL_SceneScreen* screen, BUSL_LayerManage* layer,
                               ScalerAllParam_T& p, uint8_t flag, uint8_t process_flag,
                               int layer_status);
// Sends every entry's block (process_flag 0). 0; 255 without a layer.
int BlenderScalerParam_Send2Subcard(BUSL_LayerManage* layer, uint8_t flag, uint8_t process_flag);
// Routes every entry's input channel to its scaler: 2 when a route changed, 1 for an empty
// entry, else 0.
int CrossPiontSwitch(BUSL_LayerManage* layer);
// DDR frame base of a scaler of the card in a slot.
uint32_t calc_scaler_frame_addr(BUSL_LayerChassis& chassis, uint8_t slot, int scaler);
