// Back-board bring-up, auxiliary-board versions, auxiliary power and DMA transfers.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "BUSL/device/BUSL_BackBoardManage.h"
#include "MIO/MIO_Log.h"

// Opens the back board's channels, collects the versions behind them, switches auxiliary power and
// pushes image data to output cards. Init creates the UART and both FPGA channels first, because
// the later steps write registers through them directly. Card requests are filled in here as
// pro_subcard_t and handed to the manager's read and write operations, which frame them and apply
// the update block. The version round may be called repeatedly; version_attempts_ tells whether it
// still has work, and status carries its verdict.
uint8_t gAuxfpgaBVer[11] = {};

namespace {

constexpr uint32_t kRegVersion = 0xF00;
constexpr uint32_t kRegPhyReset = 0xF80;
constexpr uint32_t kRegFeedVoltage = 0xF90;
constexpr uint8_t kAuxSlot = 202;
// Largest data length of one DMA request; both senders cut their data by it.
constexpr size_t kDmaPiece = 1024;

// Bounded text of a fixed-width field (the fields are not NUL-terminated when full).
int Width(const char* field, size_t n) { return static_cast<int>(strnlen(field, n)); }

}  // namespace

// The order matters: the version read and the resets skip a channel that is still null, so
// creating the channels later would silently drop those steps. A feed voltage that is not released
// shows only in the log and does not stop the bring-up.
void BUSL_BackBoardManage::Init() {
  aux_uart = MIO_AuxUartCreate();
  aux_uart->Init();
  auxFPGA_A = MIO_GetAuxFPGAClassInstance("spi");
  auxFPGA_B = MIO_GetAuxFPGAClassInstance("gbit");
  ReadAuxFPGAVersion();
  ResetAuxPHY();
  ResetAuxFeedVol();
  ConfigAuxFpga();
  StartQuery();
  status = 0;
}

void BUSL_BackBoardManage::Dispose() {
  if (aux_uart) aux_uart->Dispose();
}

// During an update, or without channel B, the bytes read earlier stay in gAuxfpgaBVer.
void BUSL_BackBoardManage::ReadAuxFPGAVersion() {
  if (Updating() || !auxFPGA_B) return;
  uint8_t v[sizeof gAuxfpgaBVer] = {};
  // A failed read may have filled part of the buffer; clearing it publishes all zeros instead of a
  // mixed version.
  if (auxFPGA_B->ReadFromBackBoard(kRegVersion, v, sizeof v) != 0) memset(v, 0, sizeof v);
  memcpy(gAuxfpgaBVer, v, sizeof v);
  LOG_DEBUG("auxFpga Version:0x%x,0x%x,0x%x,0x%x,0x%x,0x%x,0x%x", v[0], v[1], v[2], v[3], v[4],
            v[5], v[6]);
}

// Writes the reset register twice, 10 ms apart, on channel A and then on channel B. A missing
// channel is skipped, but the gap between the two is still waited.
void BUSL_BackBoardManage::ResetAuxPHY() {
  if (auxFPGA_A) {
    auxFPGA_A->WriteToBackBoardByte(kRegPhyReset, 0);
    usleep(10 * 1000);
    auxFPGA_A->WriteToBackBoardByte(kRegPhyReset, 0);
  }
  std::this_thread::sleep_for(timing.phyResetGap);
  if (auxFPGA_B) {
    auxFPGA_B->WriteToBackBoardByte(kRegPhyReset, 0);
    usleep(10 * 1000);
    auxFPGA_B->WriteToBackBoardByte(kRegPhyReset, 0);
  }
  LOG_DEBUG("ResetAuxPHY");
}

// Writes 1 and reads it back, up to ten times, until the register answers 1. Returns 0 once
// confirmed, 1 after the tenth miss or at once when channel B is missing.
int BUSL_BackBoardManage::ResetAuxFeedVol() {
  bool released = false;
  for (int i = 0; i < 10 && auxFPGA_B && !released; ++i) {
    auxFPGA_B->WriteToBackBoardByte(kRegFeedVoltage, 1);
    // Ten microseconds, not milliseconds, between the write and its read-back.
    usleep(10);
    uint8_t v = 0;
    released = auxFPGA_B->ReadFromBackBoard(kRegFeedVoltage, &v, 1) == 0 && v == 1;
  }
  if (released) {
    LOG_INFO("Aux feed voltage release ok");
    return 0;
  }
  LOG_INFO("Aux feed voltage release failed");
  return 1;
}

// Runs one complete round of version reads. Returns 0 when the round succeeds or nothing is left
// to try, -2 when a read failed, -3 when the MCU reports "boot" and -5 when FPGA B is golden.
int BUSL_BackBoardManage::BackCardVersionDeal() {
  // The slot poll thread and the start-up wait both call this; one reader at a time.
  std::lock_guard<std::mutex> g(version_lock);
  // Zero means either finished or out of attempts. After a -3 or -5 the next call therefore
  // returns 0, while status keeps the 1 set by that verdict.
  if (version_attempts_ == 0) return 0;
  uint8_t buf[256];
  auto read = [&](FuncModel_t code, uint16_t channel, uint16_t len) {
    // The buffer is shared by all reads of the round; without clearing, a short answer would be
    // followed by the tail of the one before.
    memset(buf, 0, sizeof buf);
    pro_subcard_t pro{};
    pro.func_code = code;
    pro.subcard_info.slot_id = kAuxSlot;
    pro.subcard_info.model_id = GetBaseInfo().model_id;
    pro.subcard_info.Flag = Mode_MCU;
    pro.subcard_info.channel = channel;
    pro.subcard_info.data_len = len;
    pro.subcard_info.pdata = buf;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    return ReadAuxCard(&pro) == 0;
  };
  // Costs one attempt for the whole round, whichever step failed; the next call starts again at
  // the first read.
  auto fail = [&]() {
    LOG_ERROR("aux version error");
    --version_attempts_;
    status = 1;
    return -2;
  };

  if (!read(SUB_REMARK, 0, 256)) {
    LOG_ERROR("Back SUB_REMARK error!");
    return fail();
  }
  BUSL_StoreVersionAnswer(BackCardVersion[0], buf);
  // Channels 0, 1 and 2 fill entries 1, 2 and 3; entry 0 belongs to the board as a whole.
  for (uint16_t ch = 0; ch < 3; ++ch) {
    if (!read(SUB_FILE_REMARKS, ch, 256)) {
      LOG_ERROR("Back SUB_FILE_REMARKS error!");
      return fail();
    }
    BUSL_StoreVersionAnswer(BackCardVersion[ch + 1], buf);
  }
  // Entry 0 shows the version and brief of entry 1, so this has to follow the loop that fills
  // entry 1.
  memcpy(BackCardVersion[0].version, BackCardVersion[1].version, sizeof BackCardVersion[0].version);
  memcpy(BackCardVersion[0].brief, BackCardVersion[1].brief, sizeof BackCardVersion[0].brief);

  if (!read(SUB_Internal_VERSOPN, 0, 240)) {
    LOG_ERROR("Back SUB_Internal_VERSOPN error!");
    return fail();
  }
  memcpy(BackCardVersion[1].internalver, buf, sizeof BackCardVersion[1].internalver);
  LOG_DEBUG("aux boot Version is %.*s", Width(reinterpret_cast<char*>(buf + 32), 240 - 32), buf + 32);

  uint8_t a[10] = {};
  if (!auxFPGA_A || auxFPGA_A->ReadFromBackBoard(kRegVersion, a, sizeof a) != 0) {
    LOG_ERROR("Back auxFPGA_A error!");
    return fail();
  }
  // The bytes are printed as hex digits: 12 34 56 78 9A (hex) in a[4] to a[8] gives
  // "app20123456789a".
  snprintf(BackCardVersion[2].internalver, sizeof BackCardVersion[2].internalver,
           "app20%02x%02x%02x%02x%02x", a[4], a[5], a[6], a[7], a[8]);

  // Twelve bytes, two more than for channel A, because the golden marker sits in bytes 10 and 11.
  uint8_t b[12] = {};
  if (!auxFPGA_B || auxFPGA_B->ReadFromBackBoard(kRegVersion, b, sizeof b) != 0) {
    LOG_ERROR("Back auxFPGA_B error!");
    return fail();
  }
  // An acknowledged read whose version bytes are all zero counts as a failure, so the round is
  // repeated instead of storing "app200000000000".
  if (!(b[4] | b[5] | b[6] | b[7] | b[8])) {
    LOG_ERROR("Back auxFPGA_B error! data is 0");
    return fail();
  }
  // Both marker bytes must match. The prefix chosen here is what the golden test further down
  // compares.
  const bool golden = b[10] == 0x9A && b[11] == 0x9A;
  snprintf(BackCardVersion[3].internalver, sizeof BackCardVersion[3].internalver,
           golden ? "golden20%02x%02x%02x%02x%02x" : "app20%02x%02x%02x%02x%02x", b[4], b[5], b[6],
           b[7], b[8]);

  // Set only after every read has succeeded. The boot and golden verdicts below are final and are
  // not read again.
  version_attempts_ = 0;
  LOG_DEBUG("Back Versinon Get All");
  for (int e = 1; e <= 3; ++e) {
    static const char* const kFmt[] = {"", "version aux mcu %.*s", "version aux fpga a %.*s",
                                       "version aux fpga b %.*s"};
    LOG_DEBUG(kFmt[e], Width(BackCardVersion[e].internalver, sizeof BackCardVersion[e].internalver),
              BackCardVersion[e].internalver);
  }
  LOG_DEBUG("Back Versinon Get All+");
  // Tested before FPGA B, so a board with both conditions reports -3.
  if (strncmp(BackCardVersion[1].internalver, "boot", 4) == 0) {
    LOG_ERROR("mcu is boot");
    status = 1;
    return -3;
  }
  if (strncmp(BackCardVersion[3].internalver, "golden", 6) == 0) {
    LOG_ERROR("fpga B is golden");
    status = 1;
    return -5;
  }
  LOG_ERROR("aux version ok");
  status = 0;
  return 0;
}

// Tries up to three times and returns 0 on the first accepted write, 1 when all three fail. A
// write skipped by the update block also returns 0 and ends the loop.
int BUSL_BackBoardManage::AuxPowerSet(int type) {
  LOG_INFO("AuxPowerSet %d", type);
  if (type > 2) LOG_ERROR("command type is error %d", type);
  uint8_t byte = static_cast<uint8_t>(type);
  for (int i = 0; i < 3; ++i) {
    pro_subcard_t pro{};
    pro.func_code = AUX_POWER;
    pro.uartChannel = static_cast<UartChannel_t>(7);
    pro.subcard_info.slot_id = 0;
    pro.subcard_info.model_id = 0;
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.data_len = 1;
    pro.subcard_info.pdata = &byte;
    if (WriteDataToUartFormer(&pro) == 0) return 0;
    LOG_ERROR("aux set power error %d", i);
  }
  return 1;
}

// Announces picture size, data width and target memory address to the card. Returns 1 for a
// missing descriptor, 2 for missing data, otherwise the acknowledgement, 0 being success.
uint8_t BUSL_BackBoardManage::SendDMACfg2Subcard(const DMAData* dma, uint32_t data_width) {
  if (!dma) return 1;
  if (!dma->data) return 2;
  _image_dma_info_t cfg{dma->width, dma->height, data_width, dma->mem_addr, 1,
                        static_cast<uint8_t>(dma->hp_bank_dma_en == 1 ? 1 : 0)};
  LOG_DEBUG("OUTPUTCARD_DMACFG hp_bank_dma_en:%d", cfg.hp_bank_dma_en);
  pro_subcard_t pro{};
  pro.func_code = OUTPUTCARD_DMACFG;
  pro.subcard_info.slot_id = dma->slot_id;
  pro.subcard_info.model_id = hooks.subcardModelId ? hooks.subcardModelId(dma->slot_id) : 0;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = sizeof cfg;
  pro.subcard_info.pdata = reinterpret_cast<uint8_t*>(&cfg);
  pro.subcard_info.Flag = Mode_FPGA;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  // The cut to 8 bits turns a refused request's -1 into 255, so it still counts as a failure.
  const uint8_t ack = static_cast<uint8_t>(WriteOutputCard(&pro));
  if (ack != 0) {
    LOG_ERROR("ack = %d", ack);
    return ack;
  }
  return 0;
}

// Configuration goes first; if it fails, its code is returned and no data is sent. A failed piece
// does not stop the transfer: the remaining pieces follow and the first failure code is returned.
uint8_t BUSL_BackBoardManage::SendDMAdata2Subcard(const DMAData* dma, uint32_t data_width) {
  const uint8_t cfg = SendDMACfg2Subcard(dma, data_width);
  if (cfg != 0) return cfg;
  usleep(5 * 1000);
  uint8_t firstFailure = 0;
  // 2500 bytes go out as 1024, 1024 and 452; zero bytes send nothing and return 0.
  for (size_t off = 0; off < dma->data_len; off += kDmaPiece) {
    const size_t n = std::min(kDmaPiece, dma->data_len - off);
    pro_subcard_t pro{};
    pro.func_code = OUTPUTCARD_DMADATA;
    pro.subcard_info.slot_id = dma->slot_id;
    pro.subcard_info.model_id = hooks.subcardModelId ? hooks.subcardModelId(dma->slot_id) : 0;
    pro.subcard_info.data_len = static_cast<uint32_t>(n);
    pro.subcard_info.pdata = const_cast<uint8_t*>(dma->data + off);
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    // Pieces go without acknowledgement; only a piece the channel could not send is noted.
    const uint8_t r = static_cast<uint8_t>(WriteOutputCardWithoutAckWait(&pro, 100));
    if (r != 0 && firstFailure == 0) firstFailure = r;
  }
  return firstFailure;
}

// Sends the data to a card group without configuring it first. The result is that of the last
// piece sent, so an earlier failure shows only if the transfer was broken off.
uint8_t BUSL_BackBoardManage::SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma) {
  if (!dma || !dma->data) return 1;
  printf("DMA---data len is %d\n", static_cast<int>(dma->data_len));
  const auto start = std::chrono::steady_clock::now();
  int failures = 0;
  uint8_t last = 0;
  for (size_t off = 0; off < dma->data_len; off += kDmaPiece) {
    const size_t n = std::min(kDmaPiece, dma->data_len - off);
    pro_subcard_t pro{};
    pro.func_code = OUTPUTCARD_DMADATA;
    pro.subcard_info.slot_id = dma->slot_id;
    pro.subcard_info.model_id = hooks.subcardModelId ? hooks.subcardModelId(dma->slot_id) : 0;
    pro.subcard_info.group_id = group;
    pro.subcard_info.data_len = static_cast<uint32_t>(n);
    pro.subcard_info.pdata = const_cast<uint8_t*>(dma->data + off);
    pro.subcard_info.Flag = Mode_FPGA;
    pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
    last = static_cast<uint8_t>(WriteOutputCardWithoutAckWait(&pro, 100));
    // Failures are counted over the whole transfer, not in a row; the third one ends it.
    if (last != 0 && ++failures >= 3) {
      LOG_ERROR("SendDMAData2SubcardGroup timeout [times > 3] ack = %d ", last);
      return last;
    }
  }
  const double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("A:used time:%fs\n", used);
  usleep(1000);
  return last;
}
