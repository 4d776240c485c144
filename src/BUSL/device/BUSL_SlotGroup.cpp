// Slot communication groups: code pool, group list, telling the cards their codes.
#include "BUSL/device/BUSL_SlotGroup.h"

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_RwLock.h"

namespace {

constexpr int kCodes = 254;

struct SlotGroupState {
  MIO_RwLock rwlock;  // slots_group_rwlock
  uint8_t pool[kCodes] = {};
  std::list<std::unique_ptr<SlotsGroup_t>> groups;  // slots_group_head
  uint8_t slot_group[kSlotGroupSlots][kSlotGroupsPerCard] = {};
  uint8_t cur_slot_group_num[kSlotGroupSlots] = {};
  BUSL_SlotGroupEnv env;
};

SlotGroupState& S() {
  static SlotGroupState s;
  return s;
}

void RemoveGroup(std::list<std::unique_ptr<SlotsGroup_t>>::iterator it) {
  LOG_DEBUG("Dispose slotsGroup [%d]", (*it)->group_id);
  S().groups.erase(it);
}

// One message to a member card: its five codes, a free entry as 0xFF. Write lock held.
int TellCard(uint8_t slot, int cardType, const BUSL_SlotCardInfo& info, uint8_t msg[5]) {
  SlotGroupState& s = S();
  for (int i = 0; i < kSlotGroupsPerCard; ++i) msg[i] = s.slot_group[slot][i] ? s.slot_group[slot][i] : 0xFF;
  BUSL_BackBoardManage* bb = s.env.backBoard ? s.env.backBoard() : nullptr;
  if (!bb) return -1;
  pro_subcard_t pro{};
  pro.func_code = SUBCARD_SLOT_GROUP;
  pro.subcard_info.model_id = info.modelId;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = kSlotGroupsPerCard;
  pro.subcard_info.pdata = msg;
  pro.subcard_info.e_protocol_type = static_cast<e_protocol_type_t>(info.e_protocol_type);
  return cardType == 1 ? bb->WriteInputCard(&pro) : bb->WriteOutputCard(&pro);
}

BUSL_SlotCardInfo CardOf(uint8_t slot) {
  return S().env.cardInfo ? S().env.cardInfo(slot) : BUSL_SlotCardInfo{};
}

// Takes the code out of every member of the first group with it, tells them, removes the
// group. clear selects the texts of a clear; write lock held.
void ResetGroup(uint8_t group, bool clear) {
  SlotGroupState& s = S();
  auto it = s.groups.begin();
  while (it != s.groups.end() && (*it)->group_id != group) ++it;
  if (it == s.groups.end()) return;
  const SlotsGroup_t& g = **it;
  for (int m = 0; m < g.cur_slot_num; ++m) {
    const uint8_t slot = g.slots[m];
    uint8_t* codes = s.slot_group[slot];
    for (int i = 0; i < kSlotGroupsPerCard; ++i) {
      if (codes[i] == group) {
        codes[i] = 0;
        if (s.cur_slot_group_num[slot] > 0) --s.cur_slot_group_num[slot];
        break;
      }
    }
    LOG_INFO("SlotsGroup clear config to ctrl[%d] ok group[%d %d %d %d %d] num[%d]", slot, codes[0],
             codes[1], codes[2], codes[3], codes[4], s.cur_slot_group_num[slot]);
    const BUSL_SlotCardInfo info = CardOf(slot);
    if (info.cardType != 1 && info.cardType != 2) {
      LOG_ERROR(clear ? "SlotsGroup clear config to subcard[%d] failed card type error[%d]"
                      : "SlotsGroup reset config to subcard[%d] failed card type error[%d]",
                slot, info.cardType);
      continue;
    }
    uint8_t msg[5];
    if (TellCard(slot, info.cardType, info, msg) != 0) {
      LOG_ERROR(clear ? "SlotsGroup clear config to subcard[%d] failed"
                      : "SlotsGroup reset config to subcard[%d] failed",
                slot);
    } else {
      LOG_INFO(clear ? "SlotsGroup clear config to subcard[%d] ok group[%d %d %d %d %d]"
                     : "SlotsGroup reset config to subcard[%d] ok group[%d %d %d %d %d]",
               slot, msg[0], msg[1], msg[2], msg[3], msg[4]);
    }
  }
  RemoveGroup(it);
}

}  // namespace

void CommGroupManageInit(BUSL_SlotGroupEnv env) {
  SlotGroupState& s = S();
  {
    MIO_WriteGuard g(s.rwlock);
    s.groups.clear();
    memset(s.pool, 0, sizeof s.pool);
    memset(s.slot_group, 0, sizeof s.slot_group);
    memset(s.cur_slot_group_num, 0, sizeof s.cur_slot_group_num);
    s.env = std::move(env);
  }
  MIO_SetGroupSlotsProvider([](uint8_t group) {
    uint8_t member[kSlotGroupSlots];
    int num = 0;
    BUSL_GetGroupSlots(group, member, &num);
    return std::vector<uint8_t>(member, member + num);
  });
}

void BUSL_SlotGroupSetEnv(BUSL_SlotGroupEnv env) {
  SlotGroupState& s = S();
  MIO_WriteGuard g(s.rwlock);
  s.env = std::move(env);
}

int BUSL_ApplySlotsGroupCode(uint8_t* group) {
  if (!group) return 1;
  SlotGroupState& s = S();
  MIO_WriteGuard g(s.rwlock);
  for (int c = 0; c < kCodes; ++c) {
    if (!s.pool[c]) {
      s.pool[c] = 1;
      *group = static_cast<uint8_t>(c + 1);
      LOG_INFO("Apply slotsGroup ok id[%d]", *group);
      return 0;
    }
  }
  LOG_ERROR("Apply slotsGroup failed id");
  return 1;
}

int BUSL_SetSlotsGroup(uint8_t group, const uint8_t* slots, int num) {
  LOG_INFO("set slotsGroup id[%d]", group);
  // A member list that does not fit the group record, or a slot beyond the chassis, would
  // write past the tables.
  if (group == 0 || group == 255 || num < 0 || num > kSlotGroupSlots || (num > 0 && !slots)) {
    LOG_ERROR("set slotsGroup refused id[%d] num[%d]", group, num);
    return 1;
  }
  for (int i = 0; i < num; ++i) {
    if (slots[i] >= kSlotGroupSlots) {
      LOG_ERROR("set slotsGroup refused id[%d] slot[%d]", group, slots[i]);
      return 1;
    }
  }
  SlotGroupState& s = S();
  MIO_WriteGuard lock(s.rwlock);
  for (;;) {
    auto it = s.groups.begin();
    while (it != s.groups.end() && (*it)->group_id != group) ++it;
    if (it == s.groups.end()) break;
    LOG_INFO("slotsGroup is already exist -reset id[%d]", group);
    ResetGroup(group, false);
    LOG_INFO("SlotsGroup reset config end");
  }
  for (int i = 0; i < num; ++i) {
    if (s.cur_slot_group_num[slots[i]] > 4) {
      LOG_ERROR("slot[%d] group set exceed max num [%d]", slots[i], s.cur_slot_group_num[slots[i]]);
      return 1;
    }
  }
  auto g = std::make_unique<SlotsGroup_t>();
  g->group_id = group;
  g->cur_slot_num = static_cast<uint8_t>(num);
  for (int i = 0; i < num; ++i) {
    g->slots[i] = slots[i];
    g->slots_en[i] = 1;
  }
  s.groups.push_back(std::move(g));
  LOG_DEBUG("slotsGroup add group [%d]", group);

  for (int i = 0; i < num; ++i) {
    uint8_t* codes = s.slot_group[slots[i]];
    for (int e = 0; e < kSlotGroupsPerCard; ++e) {
      if (codes[e] == group) {
        LOG_ERROR("SlotsGroup set same group to subcard[%d] group[%d]", slots[i], group);
        break;
      }
      if (codes[e] == 0) {
        codes[e] = group;
        ++s.cur_slot_group_num[slots[i]];
        break;
      }
    }
  }

  int failures = 0;
  int lastType = 0;
  for (int i = 0; i < num; ++i) {
    const uint8_t slot = slots[i];
    const BUSL_SlotCardInfo info = CardOf(slot);
    lastType = info.cardType;
    if (info.cardType != 1 && info.cardType != 2) {
      ++failures;
      LOG_ERROR("SlotsGroup set config to subcard[%d] failed card type error[%d]", slot, info.cardType);
      continue;
    }
    uint8_t msg[5];
    const auto start = std::chrono::steady_clock::now();
    int r;
    std::chrono::steady_clock::duration spent;
    do {
      LOG_DEBUG(info.cardType == 1 ? "SlotGrp set input" : "SlotGrp set output");
      r = TellCard(slot, info.cardType, info, msg);
      spent = std::chrono::steady_clock::now() - start;
    } while (r != 0 && spent < s.env.memberBudget);
    if (r != 0 || spent >= s.env.memberBudget) {
      ++failures;
      LOG_ERROR("SlotsGroup slotType[%d] set config to subcard[%d] failed,error num[%d]", info.cardType,
                slot, failures);
    } else {
      LOG_INFO("SlotsGroup slotType[%d] set config to subcard[%d] ok group[%d %d %d %d %d]",
               info.cardType, slot, msg[0], msg[1], msg[2], msg[3], msg[4]);
    }
  }
  LOG_INFO("SlotsGroup slotType[%d] set config success", lastType);
  if (num > 0 && failures == num) {
    LOG_ERROR("SlotsGroup all slot set group failed");
    return 1;
  }
  return 0;
}

void BUSL_ClearSlotsGroup(uint8_t group) {
  SlotGroupState& s = S();
  MIO_WriteGuard lock(s.rwlock);
  if (group == 0 || group == 255) {
    LOG_ERROR("ClearSlotsGroup group illegal %d", group);
    return;
  }
  s.pool[group - 1] = 0;
  ResetGroup(group, true);
  LOG_INFO("SlotsGroup clear config end");
}

void BUSL_DisableSlotsGroupMember(uint8_t group, uint8_t member) {
  SlotGroupState& s = S();
  {
    MIO_WriteGuard lock(s.rwlock);
    for (auto& g : s.groups) {
      if (g->group_id != group) continue;
      for (int m = 0; m < g->cur_slot_num; ++m) {
        if (g->slots[m] == member && g->slots_en[m]) {
          g->slots_en[m] = 0;
          LOG_INFO("slotsGroup member[%d] disable", member);
          return;
        }
      }
    }
  }
  LOG_ERROR("slotsGroup member[%d] already disable", member);
}

void BUSL_GetGroupSlots(uint8_t group, uint8_t* member, int* num) {
  if (num) *num = 0;
  if (!member || !num) return;
  SlotGroupState& s = S();
  MIO_ReadGuard lock(s.rwlock);
  for (const auto& g : s.groups) {
    if (g->group_id != group) continue;
    for (int m = 0; m < g->cur_slot_num; ++m)
      if (g->slots_en[m]) member[(*num)++] = g->slots[m];
    return;
  }
}

void BUSL_GetSlotGroupCodes(uint8_t slot, uint8_t codes[kSlotGroupsPerCard], int* count) {
  if (count) *count = 0;
  if (slot >= kSlotGroupSlots || !codes) return;
  SlotGroupState& s = S();
  MIO_ReadGuard lock(s.rwlock);
  memcpy(codes, s.slot_group[slot], kSlotGroupsPerCard);
  if (count) *count = s.cur_slot_group_num[slot];
}
