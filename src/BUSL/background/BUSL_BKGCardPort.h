// What the background memory and the background split ask of the chassis: output-card writes
// and reads, the global latch, DMA transfers, slot groups and the slot records' model id and
// protocol version.
//
// The root hands the daemon's, backed by its device manager (its back-board manager and slot
// records) and the slot-group module; unit tests give a fake.
// Threads: any caller thread; the implementations serialise what they need themselves.
#pragma once

#include <cstdint>

#include "BUSL/device/BUSL_BackBoardStatus.h"  // DMAData
#include "MIO/MIO_SubCardRequest.h"

// Sending-card model that sits in an output slot and keeps its background at a fixed address.
inline constexpr uint16_t kModelSenderInOutputSlot = 0x7B4A;

class BUSL_BKGCardPort {
 public:
  virtual ~BUSL_BKGCardPort() = default;
  virtual int WriteOutputCard(pro_subcard_t* pro) = 0;
  virtual int ReadOutputCard(pro_subcard_t* pro) = 0;
  virtual int FpgaGlobalUpdate() = 0;
  // The card's model id (0x7501 for an empty slot) and frame version.
  virtual uint16_t ModelId(uint8_t slot) = 0;
  virtual e_protocol_type_t ProtocolType(uint8_t slot) = 0;
  // DMA transfers into a card's memory: 0 success, non-zero failure.
  virtual uint8_t SendDMACfg2Subcard(const DMAData* dma, uint32_t data_width) = 0;
  virtual uint8_t SendDMAdata2Subcard(const DMAData* dma, uint32_t data_width) = 0;
  virtual uint8_t SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma) = 0;
  // Slot communication groups: 0 success, 1 failure.
  virtual int ApplySlotsGroupCode(uint8_t* group) = 0;
  virtual int SetSlotsGroup(uint8_t group, const uint8_t* slots, int num) = 0;
  virtual void ClearSlotsGroup(uint8_t group) = 0;
};
