// Screen output side: which screen each output channel belongs to, the vertical-sync reference
// of free-running outputs, which channels follow genlock, the genlock frequency and the pixel
// clock check against it, and the re-initialisation of a screen's outputs.
//
// screengenlock (SCREEN_GENLOCKINFO, 5 bytes, packed): @0 screen_id, @1 genlock_en,
// @2 genlock_type, @3 genlock_freq u16 little-endian (0.01 Hz).
//
// Locks: a slot's intf_screen_id and genlockEn are shared by every screen with channels on
// that card; one mutex per slot (this module's) is held across each read-change-write and the
// card write that carries the result, so two screens never lose each other's bits. It is
// taken inside the screen's write lock and never while another lock is taken.
#pragma once

#include <cstdint>
#include <memory>

#include "MIO/MIO_SubCardRequest.h"

#pragma pack(push, 1)
struct screengenlock {
  uint8_t screen_id;
  uint8_t genlock_en;
  uint8_t genlock_type;
  uint16_t genlock_freq;
};
#pragma pack(pop)
static_assert(sizeof(screengenlock) == 5, "the genlock block is 5 bytes");

// Pixel-rate limits of GenlockPixelCheck.
inline constexpr uint64_t kPixelLimitFast = 210000000;  // cards of model 0x7B48
inline constexpr uint64_t kPixelLimit = 165000000;
inline constexpr uint16_t kModelFastPixel = 0x7B48;
inline constexpr int kAckSlotIdLost = 35;  // card answer: its slot id must be allotted again

// What the output side needs of the chassis. The root hands the daemon's through the screen's
// peers (BUSL_CardAccessScreenOutputPort with its device manager added); unit tests give a
// fake.
class BUSL_ScreenOutputPort {
 public:
  virtual ~BUSL_ScreenOutputPort() = default;
  // Device genlock record.
  virtual uint8_t GenlockEn() = 0;
  virtual uint8_t GenlockType() = 0;
  virtual uint16_t GenlockFreq() = 0;  // 0.01 Hz; 0 = the outputs run free
  // Outputs.
  virtual bool OutputValid(int outputId) = 0;
  virtual bool OutputTiming(int outputId, int* hTotal, int* vActive) = 0;
  // Slot records.
  virtual uint16_t ModelId(uint8_t slot) = 0;
  virtual e_protocol_type_t ProtocolType(uint8_t slot) = 0;
  virtual void SlotResolution(uint8_t slot, int* width, int* height) = 0;  // 3840 x 2160 default
  virtual uint8_t IntfScreenId(uint8_t slot, uint8_t channel) = 0;
  virtual void SetIntfScreenId(uint8_t slot, uint8_t channel, uint8_t id) = 0;
  virtual uint8_t GenlockMask(uint8_t slot) = 0;
  virtual void SetGenlockMask(uint8_t slot, uint8_t mask) = 0;
  // Card traffic.
  virtual int WriteOutputCard(pro_subcard_t* pro) = 0;
  virtual void WriteBackBoardByte(uint32_t reg, uint8_t value) = 0;
  virtual int AllotSubcardSlotID() = 0;
  virtual int FpgaGlobalUpdate() = 0;
};

class BUSL_ScreenManage;

// The port of a screen that has no device manager to ask: card requests, latches and card
// models through the screen's card access, outputs through its output manager; no genlock,
// every slot at 3840 x 2160 without screen ids or genlock enables, no back-board registers.
class BUSL_CardAccessScreenOutputPort : public BUSL_ScreenOutputPort {
 public:
  explicit BUSL_CardAccessScreenOutputPort(BUSL_ScreenManage* screen);
  uint8_t GenlockEn() override { return 0; }
  uint8_t GenlockType() override { return 0; }
  uint16_t GenlockFreq() override;
  bool OutputValid(int outputId) override;
  bool OutputTiming(int outputId, int* hTotal, int* vActive) override;
  uint16_t ModelId(uint8_t slot) override;
  e_protocol_type_t ProtocolType(uint8_t slot) override;
  void SlotResolution(uint8_t slot, int* width, int* height) override;
  uint8_t IntfScreenId(uint8_t, uint8_t) override { return 255; }
  void SetIntfScreenId(uint8_t, uint8_t, uint8_t) override {}
  uint8_t GenlockMask(uint8_t) override { return 0; }
  void SetGenlockMask(uint8_t, uint8_t) override {}
  int WriteOutputCard(pro_subcard_t* pro) override;
  void WriteBackBoardByte(uint32_t, uint8_t) override {}
  int AllotSubcardSlotID() override { return 0; }
  int FpgaGlobalUpdate() override;

 protected:
  BUSL_ScreenManage* screen() const { return s_; }

 private:
  BUSL_ScreenManage* s_;
};
