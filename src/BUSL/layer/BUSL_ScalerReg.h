// Wire layout of the scaler block an output card receives for one scaler (function 30).
//
// Packed, little-endian, sent byte for byte as it lies in memory; the static_asserts pin the
// offsets the card firmware expects.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Shrink stage: the input scaler writing the down-scaled picture into the card's DDR.
struct InScalerReg_t {
  uint32_t InScalerHRatio;        // 0
  uint32_t InScalerVRatio;        // 4
  uint16_t InScalerHInitPhase;    // 8
  uint16_t InScalerVInitPhase;    // 10
  uint16_t InScalerInHDisp;       // 12
  uint16_t InScalerInVDisp;       // 14
  uint16_t InScalerOutHDisp;      // 16
  uint16_t InScalerOutVDisp;      // 18
  uint16_t InScalerInStartHPos;   // 20
  uint16_t InScalerInStartVPos;   // 22
  uint16_t InScalerWRHPos;        // 24
  uint8_t InScalerLutSel;         // 26
  uint8_t InScalerResv0;          // 27
  uint8_t InScalerHUnvld;         // 28
  uint8_t InScalerVUnvld;         // 29
  uint16_t InScalerHFeedwidth;    // 30
  uint32_t InScalerMemBaseAddr0;  // 32
  uint32_t InScalerMemBaseAddr1;  // 36
  uint32_t InScalerMemBaseAddr2;  // 40
  uint32_t InScalerMemBaseAddr3;  // 44
};

// Zoom stage: the output scaler reading the DDR for one output interface of the card.
struct OutScalerReg_t {
  uint32_t OutScalerHRatio;         // 0
  uint32_t OutScalerVRatio;         // 4
  uint16_t OutScalerHInitPhase;     // 8
  uint16_t OutScalerVInitPhase;     // 10
  uint16_t OutScalerInHDisp;        // 12
  uint16_t OutScalerInVDisp;        // 14
  uint16_t OutScalerOutHDisp;       // 16
  uint16_t OutScalerOutVDisp;       // 18
  uint16_t OutScalerInStartHPos;    // 20
  uint16_t OutScalerInStartVPos;    // 22
  uint16_t OutScalerOutStartHPos;   // 24
  uint16_t OutScalerOutStartVPos;   // 26
  uint8_t OutScalerHUnvld;          // 28
  uint8_t OutScalerVUnvld;          // 29
  uint16_t OutScalerHFeedwidth;     // 30
  uint32_t OutScalerMemBaseAddr0;   // 32
  uint32_t OutScalerMemBaseAddr1;   // 36
  uint32_t OutScalerMemBaseAddr2;   // 40
  uint32_t OutScalerMemBaseAddr3;   // 44
  uint32_t OutScalerRDHPos;         // 48
  uint8_t OutScalerLutSel;          // 52
  uint8_t OutScalerFrcSel;          // 53
  uint32_t OutScalerRsvd0;          // 54
  uint32_t OutScalerRsvd1;          // 58
  uint16_t OutScalerRsvd2;          // 62
};

struct ScalerReg_t {
  InScalerReg_t InScalerReg;          // 0
  OutScalerReg_t OutScalerReg[4];     // 48
  uint8_t ScalerEn;                   // 304
  uint8_t ScalerImgCtrl;              // 305: bit 0 image control, bits 2-3 flip type
  uint8_t ScalerSrcCap;               // 306: high nibble first scaler, low nibble strips/2
  uint8_t ScalerImgType;              // 307
  uint32_t ScalerImgColor;            // 308
  uint8_t ScalerFreeze;               // 312
  uint32_t ScalerUnlockColor;         // 313
  uint16_t ScalerRsvd1;               // 317
  uint8_t ScalerRsvd2;                // 319
  uint8_t LayerZorder;                // 320
  uint8_t OutLayerBlendEn[4];         // 321
};

#pragma pack(pop)

static_assert(sizeof(InScalerReg_t) == 48);
static_assert(sizeof(OutScalerReg_t) == 64);
static_assert(sizeof(ScalerReg_t) == 325);
static_assert(offsetof(ScalerReg_t, ScalerEn) == 304);
static_assert(offsetof(ScalerReg_t, ScalerImgColor) == 308);
static_assert(offsetof(ScalerReg_t, ScalerUnlockColor) == 313);
static_assert(offsetof(ScalerReg_t, LayerZorder) == 320);
static_assert(offsetof(OutScalerReg_t, OutScalerRDHPos) == 48);
static_assert(offsetof(OutScalerReg_t, OutScalerRsvd2) == 62);

// Colour words of a layer block: bytes 0x1E 0x1E 0x1E 0x00 in memory order (little-endian).
constexpr uint32_t kScalerDefaultColor = 0x001E1E1Eu;

// Each scaler owns three DDR frame buffers this far apart.
constexpr uint32_t kScalerFrameStride = 0x2A0000u;
// Model whose upper scalers (12..15) sit in a second DDR bank.
constexpr uint16_t kModelSecondDdrBank = 0x7B4A;
constexpr uint32_t kSecondDdrBankOffset = 0x4080000u;
