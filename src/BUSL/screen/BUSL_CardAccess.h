// What the outputs, screens and their interfaces ask of the chassis: the back-board card
// operations they send requests through, and the slot records they read.
//
// The managers never reach the back-board manager or the device manager directly: each holds a
// BUSL_CardAccess (two non-owning pointers) it is handed. The root hands the daemon's, backed by
// its managers; unit tests give a fake that records every request.
//
// Threads: both interfaces are called from any manager thread; implementations serialise what
// they need themselves (the back-board channels serialise their requests).
#pragma once

#include <cstdint>

#include "DAT/DAT_ProtocolOrvo.h"  // acknowledge codes
#include "MIO/MIO_SubCardRequest.h"


// The back-board manager's card operations (results are the card's acknowledge codes; a
// request to an absent card is answered 0 without being sent).
class BUSL_CardBus {
 public:
  virtual ~BUSL_CardBus() = default;
  virtual int WriteOutputCard(pro_subcard_t* pro) = 0;
  virtual int WriteOutputCardRetry(pro_subcard_t* pro, int times) = 0;
  virtual int ReadOutputCard(pro_subcard_t* pro) = 0;
  // A take step: sent without waiting for the acknowledge.
  virtual int WriteOutputCardForTake(pro_subcard_t* pro) { return WriteOutputCard(pro); }
  // Latches every output card's pending writes.
  virtual int FpgaGlobalUpdate() = 0;
  // Has the back board tell every card its slot id again (after a card reported a wrong one).
  virtual int AllotSubcardSlotID() { return 0; }
};

// Card types of a slot record ("cardType").
enum BUSL_CardType : int { CARD_NONE = 0, CARD_INPUT = 1, CARD_OUTPUT = 2 };

// The slot records of the device manager and the few device operations the outputs call.
class BUSL_SlotView {
 public:
  virtual ~BUSL_SlotView() = default;
  // False while no device manager exists (outputs are then not created).
  virtual bool Present() const = 0;
  // The card's base-information model id (0x7501 for an empty slot).
  virtual uint16_t ModelId(uint8_t slot) const = 0;
  // The slot data record's "modelId" (0 when missing).
  virtual int DataModelId(uint8_t slot) const = 0;
  // The slot's card protocol version (PROTOCOL_TYPE_VER1 / VER2).
  virtual e_protocol_type_t ProtocolType(uint8_t slot) const = 0;
  virtual int CardType(uint8_t slot) const = 0;
  virtual int InterfaceType(uint8_t slot, uint8_t channel) const = 0;
  virtual int InterfaceTypeOld(uint8_t slot, uint8_t channel) const = 0;
  // "functions"."id<index>"."functionType" of the slot record (0 when missing).
  virtual int FunctionType(uint8_t slot, int index) const = 0;
  // The slot interface record's "resolution" {"width", "height", "refresh"} (not saved).
  virtual void SetInterfaceResolution(uint8_t slot, uint8_t channel, int width, int height,
                                      int refresh) = 0;
  virtual void SetSlotDLOrSL(uint8_t slot, int index, int functionType) = 0;
  // Switch the outputs of a card off / on again; mask = one bit per channel.
  virtual void CloseOutputEn(uint8_t slot, uint8_t mask) = 0;
  virtual void OpenOutputEn(uint8_t slot, uint8_t mask) = 0;
  // The device genlock frequency in 0.01 Hz (0 = no genlock).
  virtual int GenlockFreq() const = 0;
};

class BUSL_BackBoardManage;

// The card operations of a back-board manager (not owned; must outlive the adapter).
class BUSL_BackBoardCardBus final : public BUSL_CardBus {
 public:
  explicit BUSL_BackBoardCardBus(BUSL_BackBoardManage* backBoard) : bb_(backBoard) {}
  int WriteOutputCard(pro_subcard_t* pro) override;
  int WriteOutputCardRetry(pro_subcard_t* pro, int times) override;
  int ReadOutputCard(pro_subcard_t* pro) override;
  int WriteOutputCardForTake(pro_subcard_t* pro) override;
  int FpgaGlobalUpdate() override;
  int AllotSubcardSlotID() override;

 private:
  BUSL_BackBoardManage* bb_;
};

struct BUSL_CardAccess {
  BUSL_CardBus* bus = nullptr;
  BUSL_SlotView* slots = nullptr;
};

// Output addressing: output o lives on slot o / 4 x 2 + 20, card channel o mod 4.
inline constexpr int kOutputCount = 80;
inline constexpr uint8_t kOutputNone = 255;
inline constexpr uint8_t OutputSlot(int outputId) { return static_cast<uint8_t>(outputId / 4 * 2 + 20); }
inline constexpr uint8_t OutputChannel(int outputId) { return static_cast<uint8_t>(outputId % 4); }
