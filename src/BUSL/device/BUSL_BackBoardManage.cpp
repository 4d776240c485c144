// Back-board manager: card operations over the FPGA channels and the auxiliary UART.
#include "BUSL/device/BUSL_BackBoardManage.h"

#include <unistd.h>

#include <cstdio>

#include "BUSL/device/BUSL_BackBoardBits.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_Log.h"

namespace {

// Turns card requests into transfers on the two FPGA channels or the auxiliary UART, and answers
// questions about the board's state. The public operations check for null and, where they write,
// for a running update; they then describe the transfer in an FpgaPlan for Fpga, or pass a variant
// and a timeout to Uart. Those two do the framing, so limits and address lookup live in one place
// per transport. Input cards are reached over channel A, output and auxiliary cards over channel
// B. Status getters copy under status_lock, so callers work on a snapshot.
constexpr uint32_t kRegGlobalUpdate = 0xFF0;
constexpr uint32_t kRegAllotSlotId = 0x2FFFE;
// The length field on the wire has 16 bits.
constexpr uint32_t kMaxDataLen = 0xFFFF;
constexpr int kUartTimeoutMs = 500;
constexpr int kUartFormerTimeoutMs = 200;

}  // namespace

// The range includes both ends and relies on the numeric order of the enumerators: a command
// placed between them passes the update block.
int isFirmwareCommand(uint16_t func_code) {
  return func_code >= SUBCARD_UPDATE_INFO && func_code <= SUBCARD_SLOT_GROUP ? 1 : 0;
}

std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate() {
  return std::make_unique<BUSL_BackBoardManage>();
}

// The returned function keeps the bare pointer, so the manager must outlive it. It returns false,
// leaving both outputs untouched, for a null pointer or a device above 3.
std::function<bool(uint8_t, uint8_t*, uint8_t*)> BUSL_PowerRunStatusSource(BUSL_BackBoardManage* bb) {
  return [bb](uint8_t dev, uint8_t* online, uint8_t* voltage) {
    if (!bb || dev > 3 || !online || !voltage) return false;
    const BackBoard_RunStatus_t rs = bb->GetRunStatus();
    // Reads the status as consecutive byte pairs starting at n_power_online_0: device 2 takes
    // bytes 4 and 5. The fields must stay adjacent and in this order.
    const uint8_t* pairs = &rs.n_power_online_0;
    *online = pairs[2 * dev];
    *voltage = pairs[2 * dev + 1];
    return true;
  };
}

BUSL_BackBoardManage::~BUSL_BackBoardManage() {
  {
    // The flag is set under the mutex so that a thread between testing stop_ and going to sleep
    // cannot miss the notification. The thread must be joined before the members are destroyed.
    std::lock_guard<std::mutex> g(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (thread_write.joinable()) thread_write.join();
}

uint32_t BUSL_BackBoardManage::GetFuncProtocolAddr(uint16_t model_id, int func_code, uint16_t ch_num,
                                                   uint16_t pack_size, uint16_t pack_num,
                                                   int e_protocol_type) const {
  return ::GetFuncProtocolAddr(model_id, func_code, ch_num, pack_size, pack_num, e_protocol_type);
}

int BUSL_BackBoardManage::get_protocol_tlv_info(int func_code, uint16_t n_ch_num, st_rw_subcard_t* rw,
                                                st_tlv_data_head_t* head) const {
  return ::get_protocol_tlv_info(func_code, n_ch_num, rw, head);
}

// True while an update runs, except for firmware commands when the operation lets them through;
// the update itself needs those.
bool BUSL_BackBoardManage::Blocked(const pro_subcard_t* pro, bool firmwarePasses) const {
  if (!Updating()) return false;
  return !(firmwarePasses && isFirmwareCommand(static_cast<uint16_t>(pro->func_code)));
}

// The hot-plug bit alone decides. A missing output link is logged, but the card still counts as
// present.
bool BUSL_BackBoardManage::Absent(uint8_t slot, uint32_t addr) const {
  if (GetSubcardLinkSta(1, slot) == 0)
    LOG_ERROR("subCard is offline slotId:%d,FpgaAddr:0x%x", slot, addr);
  const uint64_t hpd = GetHPDStatus();
  // The range test comes first because shifting a 64-bit value by 64 or more is undefined; such
  // slots count as absent.
  if (slot >= 64 || !(hpd & (1ull << slot))) {
    LOG_ERROR("subCard is offline hpd_status:0x%llx, slotId:%d,FpgaAddr:0x%x",
              static_cast<unsigned long long>(hpd), slot, addr);
    return true;
  }
  return false;
}

// Common path of the FPGA operations. Returns -1 when the request cannot be framed, 0 without
// sending when the presence check finds no card, otherwise the channel's result.
int BUSL_BackBoardManage::Fpga(pro_subcard_t* pro, const FpgaPlan& plan) {
  const _write_subcard_info_t& info = pro->subcard_info;
  // A request that cannot be framed is refused before anything is sent: an address of
  // 0xFFFFFFFF, or a length silently cut to 16 bits, would write the wrong registers. The slot's
  // version matters only where it is used: the explicit-address operations always speak
  // version 1, also to a card whose version is not known yet.
  const e_protocol_type_t proto = plan.forceV1 ? PROTOCOL_TYPE_VER1 : info.e_protocol_type;
  if (!plan.channel || info.data_len > kMaxDataLen || proto > PROTOCOL_TYPE_VER2 ||
      (!plan.fixedAddr && !HasFuncProtocolRow(pro->func_code)))
    return -1;
  // The substituted model goes into the frame only; the address lookup below uses the card's own
  // model.
  const uint16_t wireModel =
      plan.substituteModel ? GetSubcardCommunicateModelId(info.model_id) : info.model_id;
  const uint32_t addr = plan.fixedAddr
                            ? plan.addr
                            : GetFuncProtocolAddr(info.model_id, pro->func_code, info.channel,
                                                  pro->pack_size, pro->pack_num, proto);
  const bool read = plan.send == Send::Read;
  st_rw_subcard_t rw{};
  rw.e_protocol_type = proto;
  rw.n_modelid = wireModel;
  rw.n_group_id = plan.group;
  rw.n_slot_id = info.slot_id;
  rw.n_flag = plan.forceMcu ? static_cast<uint8_t>(Mode_MCU) : static_cast<uint8_t>(info.Flag);
  rw.n_addr = addr;
  rw.n_len = static_cast<uint16_t>(info.data_len);
  rw.parr_buff = info.pdata;
  // A write carries 0 here, whatever the caller left in n_read_cmd_len.
  rw.n_read_cmd_datalen = read ? info.n_read_cmd_len : 0;
  st_tlv_data_head_t head{};
  if (get_protocol_tlv_info(pro->func_code, info.channel, &rw, &head) != 0) return -1;

  // Checked after framing, so a malformed request gives -1 even for an empty slot. An absent card
  // gives 0, which callers see as success.
  if (plan.presence && Absent(info.slot_id, addr)) return 0;

  // The first two cases return the card's acknowledgement; the other two return only what the
  // channel says about sending.
  switch (plan.send) {
    case Send::Write:
      return plan.channel->WriteToSubCard(&rw, &head).n_ack;
    case Send::Read:
      return plan.channel->ReadFromSubCard(&rw, &head).n_ack;
    case Send::NoAck:
      return plan.channel->WriteToSubCardWithoutResponse(&rw, &head);
    case Send::NoAckWait:
      return plan.channel->WriteToSubCardWithoutResponseWait(&rw, &head, plan.wait_us);
  }
  return -1;
}

int BUSL_BackBoardManage::WriteInputCard(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  const auto& i = pro->subcard_info;
  LOG_DEBUG("write inputCard modelId:0x%x, FpgaAddr:0x%x, slotId:%d, flag:%d, len:%d", i.model_id,
            GetFuncProtocolAddr(i.model_id, pro->func_code, i.channel, pro->pack_size, pro->pack_num,
                                i.e_protocol_type),
            i.slot_id, i.Flag, static_cast<int>(i.data_len));
  return Fpga(pro, {auxFPGA_A, 0});
}

// The group comes from the argument; the group_id in the request is ignored.
int BUSL_BackBoardManage::WriteInputCardGroup(uint8_t group, pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Fpga(pro, {auxFPGA_A, group});
}

// Not held back by an update. The mask turns a refusal of -1 into 255, the value also returned for
// a null request.
int BUSL_BackBoardManage::ReadInputCard(pro_subcard_t* pro) {
  if (!pro) return 0xFF;
  FpgaPlan p{auxFPGA_A, 0};
  p.send = Send::Read;
  return Fpga(pro, p) & 0xFF;
}

int BUSL_BackBoardManage::WriteOutputCard(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  FpgaPlan p{auxFPGA_B, pro->subcard_info.group_id};
  // With any other group the slot does not select the receiver, so an empty slot must not suppress
  // the write.
  p.presence = p.group == 0 || p.group == 255;
  return Fpga(pro, p);
}

// Here times counts all attempts, not the repeats: 3 means at most two retries. Even 0 or a
// negative value sends once. No presence check is made, and firmware commands are blocked during
// an update as well.
int BUSL_BackBoardManage::WriteOutputCardRetry(pro_subcard_t* pro, int times) {
  if (!pro) return -1;
  if (Blocked(pro, false)) return 0;
  const FpgaPlan p{auxFPGA_B, pro->subcard_info.group_id};
  int attempts = 0;
  int ack;
  do {
    ack = Fpga(pro, p);
    ++attempts;
  } while (attempts < times && ack != 0);
  if (attempts > 1) LOG_INFO("output send retry times %d", attempts - 1);
  return ack;
}

// A 0 does not show that the card accepted the data, since no response is awaited.
int BUSL_BackBoardManage::WriteOutputCardWithoutAck(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, false)) return 0;
  FpgaPlan p{auxFPGA_B, pro->subcard_info.group_id};
  p.send = Send::NoAck;
  return Fpga(pro, p);
}

int BUSL_BackBoardManage::WriteOutputCardWithoutAckWait(pro_subcard_t* pro, uint32_t wait_us) {
  if (!pro) return -1;
  if (Blocked(pro, false)) return 0;
  FpgaPlan p{auxFPGA_B, pro->subcard_info.group_id};
  p.send = Send::NoAckWait;
  p.wait_us = wait_us;
  return Fpga(pro, p);
}

int BUSL_BackBoardManage::WriteOutputCardGroup(uint8_t group, pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Fpga(pro, {auxFPGA_B, group});
}

// Sends with group 0 whatever the request says, without waiting for an answer; failures come back
// as 1 to 255 because of the mask.
int BUSL_BackBoardManage::WriteOutputCardForTake(pro_subcard_t* pro) {
  if (!pro) return 0xFF;
  if (Blocked(pro, false)) return 0;
  FpgaPlan p{auxFPGA_B, 0};
  p.send = Send::NoAck;
  return Fpga(pro, p) & 0xFF;
}

// An absent card returns 0 with pdata untouched, so callers should preset the buffer if they must
// tell the two apart.
int BUSL_BackBoardManage::ReadOutputCard(pro_subcard_t* pro) {
  if (!pro) return 0xFF;
  FpgaPlan p{auxFPGA_B, 0};
  p.send = Send::Read;
  p.presence = true;
  return Fpga(pro, p) & 0xFF;
}

// Uses the caller's address, so the command needs no row in the address table; the TLV lookup must
// still accept it.
int BUSL_BackBoardManage::ReadOutputCard_FPGA(pro_subcard_t* pro, uint32_t FpgaAddr) {
  if (!pro) return 0xFF;
  FpgaPlan p{auxFPGA_B, 0};
  p.send = Send::Read;
  p.fixedAddr = true;
  p.addr = FpgaAddr;
  p.forceV1 = true;
  return Fpga(pro, p) & 0xFF;
}

// The frame is flagged Mode_MCU regardless of the Flag in the request.
int BUSL_BackBoardManage::WriteCard_FPGA(pro_subcard_t* pro, uint32_t FpgaAddr) {
  if (!pro) return 0xFF;
  if (Blocked(pro, false)) return 0;
  FpgaPlan p{auxFPGA_B, 0};
  p.fixedAddr = true;
  p.addr = FpgaAddr;
  p.forceV1 = true;
  p.forceMcu = true;
  return Fpga(pro, p) & 0xFF;
}

int BUSL_BackBoardManage::WriteAuxCard(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Fpga(pro, {auxFPGA_B, 0});
}

// Sends the model id exactly as given, without the substitution the other card operations may
// apply. Errors stay negative, as the result is not masked.
int BUSL_BackBoardManage::ReadAuxCard(pro_subcard_t* pro) {
  if (!pro) return -1;
  FpgaPlan p{auxFPGA_B, 0};
  p.send = Send::Read;
  p.substituteModel = false;
  return Fpga(pro, p);
}

// UART counterpart of Fpga, with the same limits on length, protocol version and command row. It
// makes no presence check; variant and timeout are handed on to the driver.
int BUSL_BackBoardManage::Uart(pro_subcard_t* pro, bool write, int variant, int timeoutMs) {
  const _write_subcard_info_t& info = pro->subcard_info;
  if (!aux_uart || info.data_len > kMaxDataLen || info.e_protocol_type > PROTOCOL_TYPE_VER2 ||
      !HasFuncProtocolRow(pro->func_code))
    return -1;
  const uint32_t addr = GetFuncProtocolAddr(info.model_id, pro->func_code, info.channel,
                                            pro->pack_size, pro->pack_num, info.e_protocol_type);
  const uint16_t len = static_cast<uint16_t>(info.data_len);
  if (write)
    return aux_uart->AuxUartWriteToCard(pro->uartChannel, variant, info.model_id, 0, info.slot_id,
                                        info.Flag, addr, info.pdata, len, timeoutMs);
  return aux_uart->AuxUartReadToCard(pro->uartChannel, variant, info.model_id, 0, info.slot_id,
                                     info.Flag, addr, info.pdata, len, timeoutMs);
}

int BUSL_BackBoardManage::WriteDataToUart(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Uart(pro, true, 0, kUartTimeoutMs);
}

int BUSL_BackBoardManage::ReadDataFromUart(pro_subcard_t* pro) {
  if (!pro) return -1;
  // A blocked read has its own code, because 0 would tell the caller that pdata holds an answer.
  if (Blocked(pro, true)) return kUartReadBlocked;
  const int r = Uart(pro, false, 0, kUartTimeoutMs);
  const auto& i = pro->subcard_info;
  // Every transfer of the query thread: to the log, which rotates.
  LOG_DEBUG("uartChannel:%d  model_id:%.4x  slot_id:%d  addr:%.8x", pro->uartChannel, i.model_id,
            i.slot_id,
            GetFuncProtocolAddr(i.model_id, pro->func_code, i.channel, pro->pack_size,
                                pro->pack_num, i.e_protocol_type));
  return r;
}

int BUSL_BackBoardManage::WriteDataToUartWithTimeout(pro_subcard_t* pro, int wait_ms) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Uart(pro, true, 0, wait_ms);
}

int BUSL_BackBoardManage::ReadDataFromUartWithTimeout(pro_subcard_t* pro, int wait_ms) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return kUartReadBlocked;
  return Uart(pro, false, 0, wait_ms);
}

// Uses UART variant 1 and the shorter 200 ms limit; otherwise the same path as WriteDataToUart.
int BUSL_BackBoardManage::WriteDataToUartFormer(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return 0;
  return Uart(pro, true, 1, kUartFormerTimeoutMs);
}

int BUSL_BackBoardManage::ReadDataFromUartFormer(pro_subcard_t* pro) {
  if (!pro) return -1;
  if (Blocked(pro, true)) return kUartReadBlocked;
  return Uart(pro, false, 1, kUartFormerTimeoutMs);
}

// Writes 0x00 and then 0xFF to the update register. Returns 0 also when an update or a missing
// channel kept it from writing.
int BUSL_BackBoardManage::FpgaGlobalUpdate() {
  if (Updating() || !auxFPGA_B) return 0;
  auxFPGA_B->WriteToBackBoardByte(kRegGlobalUpdate, 0x00);
  auxFPGA_B->WriteToBackBoardByte(kRegGlobalUpdate, 0xFF);
  LOG_DEBUG("------------------------------");
  LOG_DEBUG("---- FpgaGlobalUpdate --------");
  return 0;
}

int BUSL_BackBoardManage::AllotSubcardSlotID() {
  if (Updating() || !auxFPGA_B) return 0;
  auxFPGA_B->WriteToBackBoardByte(kRegAllotSlotId, 0xFE);
  // Holds the caller for 10 ms so that nothing it sends next follows the allotment directly.
  usleep(10 * 1000);
  return 0;
}

// Returns 1 for a link that is up; in_out 0 asks for the input side, 1 for the output side. Slot
// 60 has no bit in either map and is reported as linked. A slot out of range, or without a bit in
// the asked direction, gives 0.
int BUSL_BackBoardManage::GetSubcardLinkSta(int in_out, int slot_id) const {
  if (slot_id == 60) return 1;
  if (slot_id < 0 || slot_id >= kBackBoardSlots) return 0;
  const BackBoard_spec_t& bits = gBackBord_spec[slot_id];
  const PHY_LinkStatus_t phy = GetPHYLinkSta();
  if (in_out == 0) {
    // One 64-bit input map: InputPHY the low word, InputPHY_Ex the high word (slots 45-59
    // have bits 32-39).
    if (bits.input_phy_bit == kBackBoardBitNone) return 0;
    // Slot 45 has bit 32, which is bit 0 of InputPHY_Ex. The cast before the shift is needed:
    // shifting a 32-bit value by 32 is undefined.
    const uint64_t map = (static_cast<uint64_t>(phy.InputPHY_Ex) << 32) | phy.InputPHY;
    return (map >> bits.input_phy_bit) & 1 ? 1 : 0;
  }
  if (in_out == 1) {
    if (bits.output_phy_bit == kBackBoardBitNone) return 0;
    return (phy.OutputPHY >> bits.output_phy_bit) & 1 ? 1 : 0;
  }
  return 0;
}

// Returns a copy, so the fields belong together even if the status is replaced right after.
BackBoard_baseInfo_t BUSL_BackBoardManage::GetBaseInfo() const {
  std::lock_guard<std::mutex> g(status_lock);
  return BackBoard_baseInfo;
}
BackBoard_Condition_t BUSL_BackBoardManage::GetCondition() const {
  std::lock_guard<std::mutex> g(status_lock);
  return BackBoard_Condition;
}
BackBoard_RunStatus_t BUSL_BackBoardManage::GetRunStatus() const {
  std::lock_guard<std::mutex> g(status_lock);
  return BackBoard_RunStatus;
}
PHY_LinkStatus_t BUSL_BackBoardManage::GetPHYLinkSta() const {
  std::lock_guard<std::mutex> g(status_lock);
  return PHYLinkSta;
}
uint8_t BUSL_BackBoardManage::GetFanFault(int fan) const {
  // An index outside 0-9 reads as 0, the same as a fan whose stored status is 0.
  if (fan < 0 || fan >= 10) return 0;
  std::lock_guard<std::mutex> g(status_lock);
  return Fan_Status[fan];
}
