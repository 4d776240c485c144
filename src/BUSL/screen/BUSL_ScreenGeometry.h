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

// What the output side needs of the chassis. BUSL_CreateChassisScreenOutputPort(screen) is the
// daemon's: card requests through the screen's card access, genlock, slot records and
// back-board registers from the root's device manager; unit tests give a fake.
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
std::unique_ptr<BUSL_ScreenOutputPort> BUSL_CreateChassisScreenOutputPort(BUSL_ScreenManage* screen);
