// Background memory on the output cards: per card a table of up to four picture regions in
// the card's DDR window [0x6000000, 0x8000000) (8-byte units), kept packed in address order,
// and the card's memory mover that closes a gap when a region is freed.
//
// Sending cards of model 0x7B4A in output slots keep no table: their background always sits at
// 0x6000000 and every operation succeeds at once.
//
// DDR_move_t (OUTPUTCARD_DDRMOVE, 18 bytes, little-endian): @0 src_addr u32, @4 dst_addr u32,
// @8 mov_h u32 (width), @12 mov_v u32 (height), @16 done u8, @17 move_en u8 (1/1 start, all
// zero stop). OUTPUTCARD_DDRSCALERMOVE carries one u32 (the scaler's new read address) on the
// scaler's channel; OUTPUTCARD_DDRMOVEDONE reads one byte, non-zero when the move finished.
//
// Locks: one recursive mutex per card table, held for each whole operation, moves included,
// so screens sharing a card never reserve a region twice or tear the packing. A background
// split also holds the tables of all its cards (HoldCards) from its first reservation until its
// picture and blocks are on the cards, so another screen's delete or abort cannot move its
// region in between. Card mutexes are taken in card order, inside the screen's lock and the
// background list's lock, and before the slot-group lock and the channel mutexes.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "BUSL/background/BUSL_BKGCardPort.h"

inline constexpr int kBKGCards = 20;
inline constexpr int kBKGRegionsPerCard = 4;
inline constexpr uint32_t kBKGDDRBase = 0x6000000;
inline constexpr uint32_t kBKGDDREnd = 0x8000000;
// Background ids run to 1024, so a freed region is marked with a value no background has.
inline constexpr uint16_t kBKGIdFree = 0xFFFF;
inline constexpr uint8_t kBKGScreenFree = 255;

#pragma pack(push, 1)
struct DDR_move_t {
  uint32_t src_addr;
  uint32_t dst_addr;
  uint32_t mov_h;
  uint32_t mov_v;
  uint8_t done;
  uint8_t move_en;
};
#pragma pack(pop)
static_assert(sizeof(DDR_move_t) == 18, "the move request is 18 bytes");

struct CardBKGInfo_t {
  uint8_t bkg_num = 0;
  uint16_t bkg_id[kBKGRegionsPerCard] = {};
  uint8_t screen_id[kBKGRegionsPerCard] = {};
  uint8_t interface[kBKGRegionsPerCard] = {};  // bit j: card channel j's scaler reads it
  uint32_t scaler_addr[kBKGRegionsPerCard][4] = {};
  uint32_t bkg_addr[kBKGRegionsPerCard] = {};
  uint32_t bkg_size[kBKGRegionsPerCard] = {};  // bytes; 0 after it was freed
  int bkg_width[kBKGRegionsPerCard] = {};
  int bkg_height[kBKGRegionsPerCard] = {};
};

// Units a w x h picture of 32-bit pixels takes: h x (w rounded up to 16) x 4 / 8.
uint64_t BKGDDRNeed(int width, int height);

// Card tables kept locked by one thread until this is destroyed or reset.
class BUSL_BKGDDRHold {
 public:
  BUSL_BKGDDRHold() = default;
  BUSL_BKGDDRHold(BUSL_BKGDDRHold&&) = default;
  BUSL_BKGDDRHold& operator=(BUSL_BKGDDRHold&&) = default;
  void reset() {
    while (!locks_.empty()) locks_.pop_back();
  }

 private:
  friend class BUSL_BKGDDRManage;
  std::vector<std::unique_lock<std::recursive_mutex>> locks_;
};

class BUSL_BKGDDRManage {
 public:
  explicit BUSL_BKGDDRManage(BUSL_BKGCardPort* port) : port_(port) {}

  // 0 and the region's address in *memaddr (an existing region of the same background, screen
  // and byte length, or a new one after the last); 1 when the card has no room. *created says
  // whether this call made the region.
  int ApplyBKGDDR(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id, uint32_t size, int width,
                  int height, uint32_t* memaddr, bool* created = nullptr);
  // Records the read address of the scaler on channel index. 0, or 1 (no such region, index).
  int UpdateBKGScalerAddr(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id, uint32_t bkg_addr,
                          uint32_t scaler_addr, uint8_t index);
  // Gives back a reservation after a failed calculation; a region that is not the last is
  // removed as DeleteBKGDDR does, so the packing stays intact. 0, or 1 (no such region).
  int ApplyBKGDDRAbord(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id);
  // Frees the region and moves the later ones down on the card. 0, or 1 (no such region).
  int DeleteBKGDDR(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id);

  // Card requests of the mover.
  int BKGDDRMove(uint8_t slot_id, uint32_t src_addr, uint32_t dst_addr, int width, int height,
                 uint8_t runOrstop);
  int BKGDDRMoveDoneGet(uint8_t slot_id, uint8_t* result);
  // 0 the move finished, 1 it did not within moveTimeoutMs.
  int BKGDDRDataMoveSeq(uint8_t slot_id, uint32_t src_addr, uint32_t dst_addr, int width,
                        int height);
  int BKGDDRScalerMove(uint8_t slot_id, uint8_t interface, uint32_t last_addr, uint32_t dst_addr,
                       const uint32_t* scaler_addr, uint32_t* pre_scaler_addr);

  // Locks the tables of the given slots (slots without a table are skipped) in card order until
  // the hold ends; the holding thread may go on calling the operations above.
  BUSL_BKGDDRHold HoldCards(const uint8_t* slots, int num);

  // A copy of card c's table (tests, logs).
  CardBKGInfo_t Table(int card);

  int moveTimeoutMs = 2000;

 private:
  // Card table of an output slot (even 20..58), else nullptr.
  CardBKGInfo_t* TableOf(uint8_t slot_id);
  // Card number of an output slot, else -1.
  static int CardOf(uint8_t slot_id);
  bool Sender(uint8_t slot_id) { return port_->ModelId(slot_id) == kModelSenderInOutputSlot; }
  void PrintTable(const CardBKGInfo_t& t);
  // Removes region r of slot's table, moving the later regions down. Caller holds its mutex.
  void RemoveRegion(uint8_t slot_id, CardBKGInfo_t& t, int r);

  BUSL_BKGCardPort* port_;
  std::recursive_mutex mutex_[kBKGCards];
  CardBKGInfo_t card_bkg_info_[kBKGCards];
};
