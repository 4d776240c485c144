// Background memory on the output cards: region tables and the card's memory mover.
#include "BUSL/background/BUSL_BKGDDRManage.h"

#include <cstdio>
#include <cstring>

#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"

// Keeps a table of background regions for each output card and tells the card to move pictures
// when a region goes. ApplyBKGDDR appends a region behind the last one, UpdateBKGScalerAddr
// records which scaler ports read it, and removal shifts the later regions down. The regions must
// stay gapless, because the next free address is worked out from the last row alone. Each card has
// its own recursive mutex, so a thread that owns cards through HoldCards can still call the
// methods that lock for themselves. Slots accepted by Sender have no table.
uint64_t BKGDDRNeed(int width, int height) {
  // 0 marks an unusable size; ApplyBKGDDR refuses it.
  if (width <= 0 || height <= 0) return 0;
  // Rounds the width up to a multiple of 16: 1920 stays 1920, 1921 becomes 1936. The cast keeps
  // the later product in 64 bits.
  const uint64_t w16 = (static_cast<uint64_t>(width) + 15) / 16 * 16;
  // Half an address unit per pixel, rounded up: 1920 x 1080 needs 1036800.
  return (static_cast<uint64_t>(height) * w16 * 4 + 7) / 8;
}

namespace {

// Leaves the address, width and height in place; the caller lowers bkg_num, which takes the row
// out of use.
void FreeEntry(CardBKGInfo_t& t, int k) {
  t.bkg_size[k] = 0;
  t.bkg_id[k] = kBKGIdFree;
  t.screen_id[k] = kBKGScreenFree;
  t.interface[k] = 0;
  memset(t.scaler_addr[k], 0, sizeof t.scaler_addr[k]);
}

// Both ids must match, since two screens may each have a region for the same background. The
// caller holds the card's mutex.
int Find(const CardBKGInfo_t& t, uint8_t screen_id, uint16_t bkg_id) {
  for (int r = 0; r < t.bkg_num && r < kBKGRegionsPerCard; ++r)
    if (t.bkg_id[r] == bkg_id && t.screen_id[r] == screen_id) return r;
  return -1;
}

// The request keeps a pointer to data, not a copy, so the buffer must live until the card call
// returns.
pro_subcard_t Request(BUSL_BKGCardPort* port, FuncModel_t fn, uint8_t slot, uint16_t channel,
                      void* data, uint32_t len) {
  pro_subcard_t pro{};
  pro.func_code = fn;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.model_id = port->ModelId(slot);
  pro.subcard_info.channel = channel;
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.pdata = static_cast<uint8_t*>(data);
  pro.subcard_info.data_len = len;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  return pro;
}

}  // namespace

int BUSL_BKGDDRManage::CardOf(uint8_t slot_id) {
  // Only even slots from 20 to 58 have a card: 20 gives 0, 22 gives 1, 58 gives 19, and 21 gives
  // -1.
  if (slot_id < 20 || slot_id > 58 || slot_id % 2 != 0) return -1;
  return (slot_id - 20) / 2;
}

// Takes no lock; the caller must lock the card's mutex before it touches the rows.
CardBKGInfo_t* BUSL_BKGDDRManage::TableOf(uint8_t slot_id) {
  const int c = CardOf(slot_id);
  return c < 0 ? nullptr : &card_bkg_info_[c];
}

// Returns a copy made under the lock, so the caller can read it while the card's table changes.
CardBKGInfo_t BUSL_BKGDDRManage::Table(int card) {
  if (card < 0 || card >= kBKGCards) return CardBKGInfo_t{};
  std::lock_guard<std::recursive_mutex> g(mutex_[card]);
  return card_bkg_info_[card];
}

BUSL_BKGDDRHold BUSL_BKGDDRManage::HoldCards(const uint8_t* slots, int num) {
  bool wanted[kBKGCards] = {};
  // Slots are first gathered as flags, so a slot listed twice locks its card once, and slots
  // without a card are ignored.
  for (int i = 0; slots && i < num; ++i) {
    const int c = CardOf(slots[i]);
    if (c >= 0) wanted[c] = true;
  }
  BUSL_BKGDDRHold hold;
  // Always in card order: two splits sharing cards never wait on each other crosswise.
  for (int c = 0; c < kBKGCards; ++c)
    if (wanted[c]) hold.locks_.emplace_back(mutex_[c]);
  return hold;
}

void BUSL_BKGDDRManage::PrintTable(const CardBKGInfo_t& t) {
  for (int r = 0; r < t.bkg_num; ++r)
    printf("ddr source:[%d] id[%d] size[%d] addr[%04x] h[%d] v[%d] screen[%d]\n", r, t.bkg_id[r],
           static_cast<int>(t.bkg_size[r]), t.bkg_addr[r], t.bkg_width[r], t.bkg_height[r],
           t.screen_id[r]);
}

int BUSL_BKGDDRManage::ApplyBKGDDR(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id,
                                   uint32_t size, int width, int height, uint32_t* memaddr,
                                   bool* created) {
  // Cleared before anything can fail, so it is true only when this call added a row. Reusing a
  // region leaves it false.
  if (created) *created = false;
  if (!memaddr) return 1;
  if (Sender(slot_id)) {
    *memaddr = kBKGDDRBase;
    return 0;
  }
  CardBKGInfo_t* t = TableOf(slot_id);
  if (!t) return 1;
  std::lock_guard<std::recursive_mutex> g(mutex_[CardOf(slot_id)]);
  if (t->bkg_num >= kBKGRegionsPerCard) {
    LOG_DEBUG("slot offset[%d] bkg num max", t->bkg_num);
    return 1;
  }
  for (int r = 0; r < t->bkg_num; ++r) {
    if (t->bkg_id[r] == bkg_id && t->bkg_size[r] == size && t->screen_id[r] == screen_id) {
      *memaddr = t->bkg_addr[r];
      LOG_DEBUG("Same bkg Apply ddr");
      return 0;
    }
  }
  const int n = t->bkg_num;
  // The first region starts at the base, and each later one right behind its predecessor. After a
  // 1920 x 1080 picture at the base, the next address is the base plus 0xFD200.
  const uint64_t next =
      n == 0 ? kBKGDDRBase : t->bkg_addr[n - 1] + BKGDDRNeed(t->bkg_width[n - 1], t->bkg_height[n - 1]);
  const uint64_t need = BKGDDRNeed(width, height);
  LOG_DEBUG("valid addr [%x] need addr num [%x]", static_cast<unsigned>(next),
            static_cast<unsigned>(need));
  // The sum is 64-bit, so it cannot wrap before the comparison. A region that would end exactly on
  // kBKGDDREnd is refused too.
  if (need == 0 || next + need >= kBKGDDREnd) {
    LOG_DEBUG("exceed one card max bkg size");
    return 1;
  }
  t->bkg_addr[n] = static_cast<uint32_t>(next);
  t->bkg_id[n] = bkg_id;
  t->bkg_size[n] = size;
  t->screen_id[n] = screen_id;
  t->bkg_width[n] = width;
  t->bkg_height[n] = height;
  t->interface[n] = 0;
  memset(t->scaler_addr[n], 0, sizeof t->scaler_addr[n]);
  t->bkg_num = static_cast<uint8_t>(n + 1);
  *memaddr = t->bkg_addr[n];
  if (created) *created = true;
  LOG_DEBUG("apply bkg ddr  addr[0x%08x] bkg_id[%d] size[%d] screen[%d]", t->bkg_addr[n], bkg_id,
            static_cast<int>(size), screen_id);
  PrintTable(*t);
  return 0;
}

int BUSL_BKGDDRManage::UpdateBKGScalerAddr(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id,
                                           uint32_t bkg_addr, uint32_t scaler_addr,
                                           uint8_t index) {
  if (Sender(slot_id)) return 0;
  if (index >= 4) {
    LOG_DEBUG("RUpdateBKGScalerAddr index[%d >=4 ] error", index);
    return 1;
  }
  printf("UpdateBKGScalerAddr bkg_id %d  %04x %04x %d\n", bkg_id, bkg_addr, scaler_addr, index);
  CardBKGInfo_t* t = TableOf(slot_id);
  if (!t) return 1;
  std::lock_guard<std::recursive_mutex> g(mutex_[CardOf(slot_id)]);
  for (int r = 0; r < t->bkg_num; ++r) {
    // The address must match as well: once a region has been moved down, a caller still using its
    // old address gets 1.
    if (t->bkg_id[r] == bkg_id && t->screen_id[r] == screen_id && t->bkg_addr[r] == bkg_addr) {
      printf("UpdateBKGScalerAddr index %d\n", r);
      t->scaler_addr[r][index] = scaler_addr;
      // One bit per port: index 2 sets 0x04. Recording the same port again replaces its address
      // and leaves the bit set.
      t->interface[r] |= static_cast<uint8_t>(1u << index);
      return 0;
    }
  }
  return 1;
}

int BUSL_BKGDDRManage::ApplyBKGDDRAbord(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id) {
  if (Sender(slot_id)) return 0;
  CardBKGInfo_t* t = TableOf(slot_id);
  if (!t) return 1;
  std::lock_guard<std::recursive_mutex> g(mutex_[CardOf(slot_id)]);
  int r = Find(*t, screen_id, bkg_id);
  if (r < 0) return 1;
  // Dropping the last region leaves no gap, so no picture moves and the card gets no request.
  if (r == t->bkg_num - 1) {
    FreeEntry(*t, r);
    t->bkg_num = static_cast<uint8_t>(t->bkg_num - 1);
    return 0;
  }
  // Not the last region: later regions hold live pictures, so they move down as on delete.
  RemoveRegion(slot_id, *t, r);
  return 0;
}

int BUSL_BKGDDRManage::DeleteBKGDDR(uint8_t screen_id, uint8_t slot_id, uint16_t bkg_id) {
  if (Sender(slot_id)) return 0;
  CardBKGInfo_t* t = TableOf(slot_id);
  if (!t) return 1;
  std::lock_guard<std::recursive_mutex> g(mutex_[CardOf(slot_id)]);
  LOG_DEBUG("Release bkg ddr slot[%d] offset[%d]", slot_id, (slot_id - 20) / 2);
  for (int r = 0; r < t->bkg_num; ++r) {
    LOG_DEBUG("ddr source:[%d] id[%d] size[0x%x] h[%d] v[%d] screen[%d]", r, t->bkg_id[r],
              t->bkg_size[r], t->bkg_width[r], t->bkg_height[r], t->screen_id[r]);
    LOG_DEBUG("ddr addr [%04x] scaler addr [%04x] [%04x] [%04x] [%04x]", t->bkg_addr[r],
              t->scaler_addr[r][0], t->scaler_addr[r][1], t->scaler_addr[r][2],
              t->scaler_addr[r][3]);
  }
  int r = Find(*t, screen_id, bkg_id);
  if (r < 0) return 1;
  LOG_DEBUG("find source index [%d]", r);
  // Later regions get new addresses here, so addresses that ApplyBKGDDR returned for them earlier
  // no longer hold.
  RemoveRegion(slot_id, *t, r);
  LOG_DEBUG("Release bkg ddr info");
  for (int k = 0; k < t->bkg_num; ++k)
    LOG_DEBUG("ddr source:[%d] id[%d] size[0x%x] h[%d] v[%d] screen[%d]", k, t->bkg_id[k],
              t->bkg_size[k], t->bkg_width[k], t->bkg_height[k], t->screen_id[k]);
  return 0;
}

// The caller holds the card's mutex and passes a row in use. With regions of size 100, 40 and 60
// at offsets 0, 100 and 140, removing the first moves the second to 0 and the third to 40, leaving
// two rows.
void BUSL_BKGDDRManage::RemoveRegion(uint8_t slot_id, CardBKGInfo_t& t, int r) {
  uint32_t dst = t.bkg_addr[r];
  int k = r;
  for (; k + 1 < t.bkg_num; ++k) {
    // The picture is copied before its scalers are redirected, otherwise they would read the new
    // place before the data arrives. Working from the front means each target lies in space
    // already given up.
    BKGDDRDataMoveSeq(slot_id, t.bkg_addr[k + 1], dst, t.bkg_width[k + 1], t.bkg_height[k + 1]);
    BKGDDRScalerMove(slot_id, t.interface[k + 1], t.bkg_addr[k + 1], dst, t.scaler_addr[k + 1],
                     t.scaler_addr[k]);
    t.bkg_id[k] = t.bkg_id[k + 1];
    t.screen_id[k] = t.screen_id[k + 1];
    t.interface[k] = t.interface[k + 1];
    t.bkg_size[k] = t.bkg_size[k + 1];
    t.bkg_width[k] = t.bkg_width[k + 1];
    t.bkg_height[k] = t.bkg_height[k + 1];
    t.bkg_addr[k] = dst;
    // Uses the row just filled, so the next region lands directly behind the one that moved.
    dst += static_cast<uint32_t>(BKGDDRNeed(t.bkg_width[k], t.bkg_height[k]));
    LOG_DEBUG("next DDR addr is [%x] last size is[%0x]", dst, t.bkg_size[k]);
  }
  LOG_DEBUG("BKG ddr exchange finish %d scaler", k);
  // After the loop k is the old last row, also when r was the last and nothing moved.
  FreeEntry(t, k);
  t.bkg_num = static_cast<uint8_t>(t.bkg_num - 1);
}

int BUSL_BKGDDRManage::BKGDDRMove(uint8_t slot_id, uint32_t src_addr, uint32_t dst_addr,
                                  int width, int height, uint8_t runOrstop) {
  // A stop request sends this record as it is, all zero; only a start fills it in.
  DDR_move_t mv{};
  if (runOrstop) {
    mv.src_addr = src_addr;
    mv.dst_addr = dst_addr;
    mv.mov_h = static_cast<uint32_t>(width);
    mv.mov_v = static_cast<uint32_t>(height);
    mv.done = 1;
    mv.move_en = 1;
  }
  LOG_DEBUG("move src addr [%04X] dst addr [%04X] width [%d] height[%d]", src_addr, dst_addr,
            width, height);
  pro_subcard_t pro = Request(port_, OUTPUTCARD_DDRMOVE, slot_id, 0, &mv, sizeof mv);
  int ret = port_->WriteOutputCard(&pro);
  // The latch follows the write; the value returned is that of the write alone.
  port_->FpgaGlobalUpdate();
  return ret;
}

int BUSL_BKGDDRManage::BKGDDRMoveDoneGet(uint8_t slot_id, uint8_t* result) {
  pro_subcard_t pro = Request(port_, OUTPUTCARD_DDRMOVEDONE, slot_id, 0, result, 1);
  // Unlike the other requests here, this one goes out in MCU mode and with the slot's own protocol
  // version.
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.e_protocol_type = port_->ProtocolType(slot_id);
  return port_->ReadOutputCard(&pro);
}

int BUSL_BKGDDRManage::BKGDDRDataMoveSeq(uint8_t slot_id, uint32_t src_addr, uint32_t dst_addr,
                                         int width, int height) {
  if (BKGDDRMove(slot_id, src_addr, dst_addr, width, height, 1) != 0)
    LOG_DEBUG("BKG ddr exchange communicate error\n");
  const int32_t start = GetTickMs();
  bool done = false;
  for (;;) {
    uint8_t r = 0;
    // A failed read counts as not finished yet, so a brief communication error only costs another
    // poll.
    if (BKGDDRMoveDoneGet(slot_id, &r) == 0 && r != 0) {
      done = true;
      break;
    }
    // Tested after the poll, so the state is read at least once even with a very short limit.
    if (GetTimeGap(start, GetTickMs()) > moveTimeoutMs) break;
  }
  // Sent after completion and after a timeout alike, so the move request does not stay enabled.
  if (BKGDDRMove(slot_id, 0, 0, 0, 0, 0) != 0) LOG_DEBUG("BKG ddr exchange  communicate error");
  return done ? 0 : 1;
}

int BUSL_BKGDDRManage::BKGDDRScalerMove(uint8_t slot_id, uint8_t interface, uint32_t last_addr,
                                        uint32_t dst_addr, const uint32_t* scaler_addr,
                                        uint32_t* pre_scaler_addr) {
  int ret = 0;
  // Ports whose bit is not set keep 0 here, which clears their address in the target row.
  uint32_t moved[4] = {};
  for (int j = 0; j < 4; ++j) {
    LOG_DEBUG("ScalerMove interface [0x%02x]\n", interface);
    if (interface & (1u << j)) {
      // Keeps the scaler's offset within the region: with the region moving from 0x2000 to 0x1000,
      // a scaler at 0x2400 goes to 0x1400.
      moved[j] = scaler_addr[j] + dst_addr - last_addr;
      LOG_DEBUG("ScalerMove interface index [%d] last addr[0x%04x] ==> addr[0x%04x]  scaler addr[0x%04x]\n",
                j, last_addr, dst_addr, moved[j]);
      uint32_t addr = moved[j];
      pro_subcard_t pro = Request(port_, OUTPUTCARD_DDRSCALERMOVE, slot_id,
                                  static_cast<uint16_t>(j), &addr, sizeof addr);
      ret = port_->WriteOutputCard(&pro);
    }
  }
  // scaler_addr and pre_scaler_addr may be neighbouring rows; write after all reads.
  for (int j = 0; j < 4; ++j) pre_scaler_addr[j] = moved[j];
  // One latch after all port writes, not one per port.
  port_->FpgaGlobalUpdate();
  return ret;
}
