// Sending-card manager: numbers the LED sending cards (sender id 0, 1, 2 ... in slot order),
// tells each card its number, binds them into the two broadcast slot groups (protocol-1 cards,
// and the protocol-2 card 0x7B4A), maps sender ids to slots and back, and mirrors brightness and
// HDR settings addressed to a sender id into the screen the card feeds.
//
// Locks: `mutex` guards the list; `group_mutex` guards the group codes and is taken before
// `mutex` when a lost group is re-applied. Screen access: the screen list's permit, then the
// screen's lock. Threads: protocol threads, the root's start-up and the slot poll.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/screen/BUSL_CardAccess.h"

class BUSL_ScreenListManage;
class BUSL_ScreenManage;

struct Sender_t {
  uint8_t sender_id;
  uint8_t slot_id;
};

inline constexpr uint8_t kSenderAll = 255;
inline constexpr int kSenderGroupMax = 20;  // the number of output slots

// What the manager is handed of the chassis. Empty members read as a chassis without them.
struct BUSL_SenderEnv {
  BUSL_CardAccess chassis;
  // Slot-group allocation and binding (0 = success).
  std::function<int(uint8_t* group)> applyGroup;
  std::function<int(uint8_t group, const uint8_t* slots, int num)> setGroup;
  std::function<BUSL_ScreenListManage*()> screens;
  std::function<void(uint8_t screenId)> reportBrightness;
  std::function<void(uint8_t screenId)> reportHDR;
  // The slot's stored colour depth and card mode, re-sent to its card (device settings).
  std::function<int(uint8_t slot)> restoreColorDepth;
  std::function<int(uint8_t slot)> restoreCardMode;
};

// The chassis the daemon runs on: the back-board groups and the slot records.
BUSL_SenderEnv BUSL_DefaultSenderEnv(BUSL_CardAccess chassis);

class BUSL_SenderManage {
 public:
  std::string path;
  BUSL_SenderEnv env;
  std::vector<Sender_t> psender;
  std::mutex mutex;
  std::mutex group_mutex;
  uint8_t senderGroupId = 0;
  uint8_t n_protocol2_group_id = 0;

  void Init();
  void Load(int) {}
  // Rebuilds the sender list from the slots that hold sending cards and binds the groups.
  int UpdateSenderList();
  int GetSenderNum();
  int SearchSlotIdFromSenderId(uint8_t sender_id, uint8_t* slot_id);
  int SearchSenderIdFromSlotId(uint8_t slot_id, uint8_t* sender_id);
  // A brightness the sending card side set: stored into the screen the card feeds.
  int UpdateGlobalBrightness(uint8_t sender_id, uint8_t brightness);
  // HDR values addressed to a sender id (255 = all) mirrored into the screens' "screenHDR".
  int UpdateHDRMode(uint8_t sender_id, uint8_t mode);
  int UpdateHDRmodeFlag(uint8_t sender_id, uint8_t value);
  int UpdateHDRPeakLight(uint8_t sender_id, uint16_t value);
  int UpdateHDRAmbientLight(uint8_t sender_id, uint8_t value);
  int UpdateHDRLowGray(uint8_t sender_id, uint8_t value);
  // Group code of the protocol-1 (type 0) or protocol-2 (type 1) sending cards; -1 without a
  // sender, -2 on failure or another type.
  int GetSenderGroupCode(int protocol_type);
  // Re-sends the stored colour depth and card mode to every sending card.
  int UpdateSenderColorDepth();
  int update_sender_card_mode();

 private:
  std::vector<uint8_t> SenderSlots();
  int UpdateSenderListLocked();
  int MirrorHDR(uint8_t sender_id, const std::function<void(BUSL_ScreenManage*)>& set);
};

std::unique_ptr<BUSL_SenderManage> BUSL_CreateSenderManageStruct();

// Tells a sending card its number (function 48); the card's answer.
int SetSenderCardNo(BUSL_CardBus* bus, uint16_t model_id, uint8_t slot, uint8_t number,
                    e_protocol_type_t proto);
