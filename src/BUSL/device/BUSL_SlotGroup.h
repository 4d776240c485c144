// Slot communication groups: codes 1-254 that let one frame reach several cards. Every member
// card is told (function SUBCARD_SLOT_GROUP) the up-to-five codes it belongs to; a frame with
// that code in its group field is then relayed to all members, and the auxiliary channel
// collects one acknowledgement per member.
//
// Results: 0 success, 1 failure (BUSL_ApplySlotsGroupCode, BUSL_SetSlotsGroup).
//
// Threads: any caller thread. One writer-preferring lock guards the code pool, the group list
// and every slot's group codes. Define and clear write to the cards while holding the write
// lock (so they take channel mutexes inside it); the channels fetch member lists before they
// take their own mutex, never while holding it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class BUSL_BackBoardManage;

inline constexpr int kSlotGroupSlots = 61;
inline constexpr int kSlotGroupsPerCard = 5;

struct SlotsGroup_t {
  uint8_t group_id = 0;
  uint8_t slots[kSlotGroupSlots] = {};
  uint8_t slots_en[kSlotGroupSlots] = {};
  uint8_t cur_slot_num = 0;
};

// What the groups need to know of a slot's card (from its slot record).
struct BUSL_SlotCardInfo {
  uint16_t modelId = 0;
  int cardType = 0;  // 1 input, 2 output
  int e_protocol_type = 0;
};

struct BUSL_SlotGroupEnv {
  std::function<BUSL_BackBoardManage*()> backBoard;
  std::function<BUSL_SlotCardInfo(uint8_t slot)> cardInfo;
  // How long one member is retried before it counts as failed.
  std::chrono::milliseconds memberBudget{25000};
};

// Initialises the lock and the empty list, and gives the auxiliary channels their member lists.
void CommGroupManageInit(BUSL_SlotGroupEnv env = {});
// Replaces only the environment (the groups and codes stay), for an owner that gets its back
// board or slot records after the groups were initialised.
void BUSL_SlotGroupSetEnv(BUSL_SlotGroupEnv env);
int BUSL_ApplySlotsGroupCode(uint8_t* group);
int BUSL_SetSlotsGroup(uint8_t group, const uint8_t* slots, int num);
void BUSL_ClearSlotsGroup(uint8_t group);
void BUSL_DisableSlotsGroupMember(uint8_t group, uint8_t member);
// Enabled member slots of the group (room for 61) and their count; 0 for a group that does
// not exist.
void BUSL_GetGroupSlots(uint8_t group, uint8_t* member, int* num);
// The group codes a slot's card was told (0 = free entry) and how many are in use.
void BUSL_GetSlotGroupCodes(uint8_t slot, uint8_t codes[kSlotGroupsPerCard], int* count);
