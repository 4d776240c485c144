#include "DAT/DAT_ProtocolRegister.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/sender/BUSL_SenderFlash.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "DAT/DAT_OrvoFrame.h"
#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_Endian.h"
#include "MIO/MIO_Log.h"

namespace {

using Handler = void (*)(DAT_ProtocolOrvo*);

struct Protocol3rdProcessor_t {
  uint32_t protocol_cmd;
  uint32_t protocol_mask;
  Handler func;
  uint8_t protocol_protype;  // 0 handler then forward, 1 handler only, 2 forward then handler
  uint8_t protocol_devtype;
};

constexpr uint32_t kRegColorDepth = 0x03100109;
constexpr int kMaxReadData = 1024 - kSenderFrameOverhead;

// The information block the tool reads at 0x00-0xFF.
constexpr int kInfoBlockSize = 256;
constexpr int kInfoSnAt = 22;
constexpr int kInfoMacSignAt = 0x3D;
constexpr int kInfoMacAt = 0x3E;
constexpr uint32_t kRegOffsetMask = 0x00FFFFFF;
constexpr uint32_t kGammaAreaEnd = 0x0E204000;

struct _basic_info_hw_t {
  uint16_t vendor_id;
  uint16_t model_id;
  uint16_t protocol_ver;
  uint16_t huge_packet_support;
  uint16_t packet_max_len;
  uint16_t lang_hw_support;
  uint8_t sn_controller[8];
  uint8_t boot_app_mode;
  uint8_t refresh_mode;
  uint8_t ethernet_mac_sign;
  uint8_t ethernet_mac[6];
};
constexpr _basic_info_hw_t _sys_basic_info_hw = {0x3609, 0x751E, 0, 0x00A8, 0x0200, 0, {}, 0x66, 0x55, 0, {}};

std::atomic<SenderFlashDataManage*> gFlashStore{nullptr};

BUSL_SenderManage* Senders() { return gpVexlarBox ? gpVexlarBox->SenderManage.get() : nullptr; }
BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }

// The common head of both blocks: the fields the tool checks before it talks to a controller.
void PutBlockHead(uint8_t* b, uint16_t vendor, uint16_t model, uint16_t proto) {
  MIO_PutLe16(b + 0, vendor);
  MIO_PutLe16(b + 2, model);
  MIO_PutLe16(b + 4, proto);
  b[6] = static_cast<uint8_t>(_sys_basic_info_hw.huge_packet_support);
  MIO_PutLe16(b + 7, _sys_basic_info_hw.packet_max_len);
  b[9] = static_cast<uint8_t>(_sys_basic_info_hw.lang_hw_support);
  b[31] = _sys_basic_info_hw.refresh_mode;
}

bool BlockRange(const uint8_t* dest, int offset, int len) {
  if (dest && offset >= 0 && len >= 0 && offset + len <= kInfoBlockSize) return true;
  LOG_ERROR("cfg_info == NULL\n");
  return false;
}

uint8_t* Data(DAT_ProtocolOrvo* p) { return p->Buf + orvo::kFrameHeadSize; }

// A refused input: ACK 4, no data, no reply of its own.
void RefuseLength(DAT_ProtocolOrvo* p) {
  LOG_ERROR("3rd protocol length invalid");
  p->Head3th.ACK = ERR_F_NOTVALIDCMD;
  p->Head3th.DataLength = 0;
}

bool DataLengthOk(DAT_ProtocolOrvo* p) {
  const uint16_t n = p->Head3th.DataLength;
  if (n >= 1 && n <= 256) return true;
  RefuseLength(p);
  return false;
}

void Reply(DAT_ProtocolOrvo* p, uint8_t ack, bool keepLength = false) {
  p->Head3th.ACK = ack;
  if (!keepLength) p->Head3th.DataLength = 0;
  parserReturnResponsePacket(p);
}

// The ACK byte of a failed exchange: its low byte, which for a group write whose first member
// failed (512 + 0) would read as success.
uint8_t AckOf(int r) {
  const uint8_t low = static_cast<uint8_t>(r & 0xFF);
  return r != 0 && low == 0 ? 0xFF : low;
}

int GetSenderWriteRet(BUSL_SenderManage* m, int ret) {
  if (!m) {
    LOG_ERROR("sender == NULL!");
    return -1;
  }
  std::lock_guard<std::mutex> lk(m->mutex);
  for (const Sender_t& s : m->psender)
    LOG_ERROR("sender group write error, slotId:%d, subret:%x", s.slot_id, BUSL_AuxGetSubCardAck(ret, s.slot_id));
  return 0;
}

void FuncOtherCommandsWrite(DAT_ProtocolOrvo* p) {
  OrvoProtocol3thHead& h = p->Head3th;
  if (h.DataLength == 0) {
    LOG_ERROR("not valid cmd");
    Reply(p, ERR_F_NOTVALIDCMD);
    return;
  }
  BUSL_SenderManage* m = Senders();
  const int r = func_sender_read_write(m, h.DestAdd, OUTPUTCARD_SENDERWRITE, 1, p->Buf,
                                       h.DataLength + static_cast<uint32_t>(orvo::kMinFrameSize));
  if (r == 0) {
    Reply(p, 0);
    return;
  }
  LOG_ERROR("no write ack, aux ack:%x", r);
  const uint8_t ack = AckOf(r);
  if (r != -1 && r != -2) GetSenderWriteRet(m, r);
  Reply(p, ack);
}

void FuncOtherCommandsRead(DAT_ProtocolOrvo* p) {
  OrvoProtocol3thHead& h = p->Head3th;
  if (h.DataLength == 0 || h.DataLength > kMaxReadData) {
    Reply(p, ERR_F_NOTVALIDCMD);
    return;
  }
  BUSL_SenderManage* m = Senders();
  int r = func_sender_read_write(m, h.DestAdd, OUTPUTCARD_SENDERREAD, 1, p->Buf,
                                 static_cast<uint32_t>(orvo::kMinFrameSize));
  if (r != 0) {
    LOG_ERROR("subcard has no write respond!, aux ack:%x", r);
    Reply(p, AckOf(r));
    return;
  }
  uint8_t local[1024] = {};
  const uint32_t want = h.DataLength + static_cast<uint32_t>(orvo::kMinFrameSize);
  r = func_sender_read_write(m, h.DestAdd, OUTPUTCARD_SENDERREAD, 0, local, want);
  if (r != 0) {
    LOG_ERROR("sender has no read respond!, aux ack:%x", r);
    Reply(p, AckOf(r), true);
    return;
  }
  if (local[2] != 0) {
    LOG_ERROR("sender has read ack error!, subcard ack: %x", local[2]);
    Reply(p, local[2], true);
    return;
  }
  std::memcpy(Data(p), local + orvo::kFrameHeadSize, h.DataLength);
  parserReturnResponsePacket(p);
}

void FuncSortCommandWrite(DAT_ProtocolOrvo* p) {
  if (p->Head3th.DataLength == 0) return;
  if (BUSL_SenderManage* m = Senders()) m->UpdateSenderList();
  p->Head3th.ACK = 0;
}

void FuncGlobalBriWrite(DAT_ProtocolOrvo* p) {
  if (!DataLengthOk(p)) return;
  const uint8_t v = Data(p)[0];
  LOG_NOTICE("sender brightness adj from kdt, brightness(%d)", v);
  if (BUSL_SenderManage* m = Senders()) m->UpdateGlobalBrightness(p->Head3th.DestAdd, v);
}

template <int (BUSL_SenderManage::*Op)(uint8_t, uint8_t)>
void FuncHDRByte(DAT_ProtocolOrvo* p) {
  if (!DataLengthOk(p)) return;
  if (BUSL_SenderManage* m = Senders()) (m->*Op)(p->Head3th.DestAdd, Data(p)[0]);
}

void FuncSetHDRMode(DAT_ProtocolOrvo* p) {
  if (!DataLengthOk(p)) return;
  const uint8_t b = Data(p)[0];
  const uint8_t mode = b == 'X' ? 1 : b == 'x' ? 2 : 0;
  if (BUSL_SenderManage* m = Senders()) m->UpdateHDRMode(p->Head3th.DestAdd, mode);
}

void FuncSetScreenPeakLight(DAT_ProtocolOrvo* p) {
  if (!DataLengthOk(p)) return;
  // A one-byte write carries only the low byte.
  const uint16_t v = static_cast<uint16_t>(Data(p)[0] | (p->Head3th.DataLength > 1 ? Data(p)[1] << 8 : 0));
  if (BUSL_SenderManage* m = Senders()) m->UpdateHDRPeakLight(p->Head3th.DestAdd, v);
}

// A sending-card id that names no card is refused like a bad length.
bool SenderSlot(DAT_ProtocolOrvo* p, uint8_t* slot) {
  BUSL_SenderManage* m = Senders();
  if (m && m->SearchSlotIdFromSenderId(p->Head3th.DestAdd, slot) == 0) return true;
  LOG_ERROR("dont found slotId, sender_id = %d", p->Head3th.DestAdd);
  p->Head3th.ACK = ERR_F_NOTVALIDCMD;
  p->Head3th.DataLength = 0;
  return false;
}

std::vector<uint8_t> SenderCardSlots() {
  std::vector<uint8_t> slots;
  if (BUSL_DeviceManage* dm = Device())
    for (int s = 0; s < kSlotCount; ++s)
      if (IsSenderCard(dm->SlotData[s].ModelId())) slots.push_back(static_cast<uint8_t>(s));
  return slots;
}

bool AnySenderCard() { return !SenderCardSlots().empty(); }

void FuncBasicInfoRead(DAT_ProtocolOrvo* p) {
  OrvoProtocol3thHead& h = p->Head3th;
  const int offset = static_cast<int>(h.RegAddress & 0xFF);
  int ok = 0;
  if (AnySenderCard()) {
    uint8_t slot = 0;
    if (!SenderSlot(p, &slot)) return;
    ok = h.DataLength > 0 ? ReadHWBasicCfgInfo(Data(p), offset, h.DataLength, slot) : 0;
  } else {
    if (h.DestAdd != 0) return;  // the controller answers only as card 0
    ok = h.DataLength > 0 ? ReadCtrlHWBasicCfgInfo(Data(p), offset, h.DataLength) : 0;
  }
  // A range outside the block is refused like a pass-through read it cannot carry.
  if (!ok) {
    Reply(p, ERR_F_NOTVALIDCMD);
    return;
  }
  Reply(p, 0, true);
}

void FuncBasicInfoWrite(DAT_ProtocolOrvo* p) {
  if (!DataLengthOk(p)) return;
  const uint16_t n = p->Head3th.DataLength;
  uint8_t block[kInfoBlockSize] = {};
  std::memcpy(block, Data(p), n);
  uint8_t ack = 0;
  // A write that stops short of the serial number must not store zeros as one.
  if (n >= kInfoSnAt + 8) {
    BUSL_DeviceManage* dm = Device();
    if (!dm || dm->ControlerSnWrite(block + kInfoSnAt) != 0) ack = ERR_F_INNERERROR;
  }
  Reply(p, ack);
}

void FuncBasicMacWrite(DAT_ProtocolOrvo* p) {
  const uint16_t n = p->Head3th.DataLength;
  // The sign and the address are stored together; a part of them would leave a zero address.
  if (n < 1 + 6 || kInfoMacSignAt + n > kInfoBlockSize) {
    RefuseLength(p);
    return;
  }
  uint8_t block[kInfoBlockSize] = {};
  std::memcpy(block + kInfoMacSignAt, Data(p), n);
  BUSL_DeviceManage* dm = Device();
  const int r = dm ? dm->ControlerMacWrite(block[kInfoMacSignAt], block + kInfoMacAt) : -1;
  Reply(p, r == 0 ? 0 : r == -2 ? ERR_F_IDERROR : ERR_F_INNERERROR);
}

using FlashOp = int (SenderFlashDataManage::*)(int);

// Applies op to the addressed card's slot, or to every sending card's slot for 255.
void ForSenderFlash(const DAT_ProtocolOrvo* p, FlashOp op) {
  LOG_DEBUG("WPM sender_id is %d", p->Head3th.DestAdd);
  SenderFlashDataManage* store = gFlashStore;
  if (!store) {
    LOG_ERROR("sender flash store missing");
    return;
  }
  if (p->Head3th.DestAdd == kSenderAll) {
    for (uint8_t s : SenderCardSlots()) (store->*op)(s);
    return;
  }
  uint8_t slot = 0;
  BUSL_SenderManage* m = Senders();
  if (!m || m->SearchSlotIdFromSenderId(p->Head3th.DestAdd, &slot) != 0) {
    LOG_ERROR("WPM Don't Found Sender's Corresponding Slot Id!");
    return;
  }
  (store->*op)(slot);
}

void FuncUpdateFlashData(DAT_ProtocolOrvo* p) {
  LOG_DEBUG("WPM recive 01000001");
  ForSenderFlash(p, &SenderFlashDataManage::SetSenderFlashFlag);
}

void FuncRestoreFlashData(DAT_ProtocolOrvo* p) {
  LOG_DEBUG("WPM recive 01000002");
  ForSenderFlash(p, &SenderFlashDataManage::RestoreFacrory);
}

void FuncGammaDataWrite(DAT_ProtocolOrvo* p) {
  const OrvoProtocol3thHead& h = p->Head3th;
  LOG_DEBUG("WPM recive %08x", h.RegAddress);
  // The tool writes the gamma area front to back; its last piece completes the table.
  if ((h.RegAddress & 0x0FFFFFFF) + h.DataLength == kGammaAreaEnd)
    ForSenderFlash(p, &SenderFlashDataManage::SetSenderFlashFlag);
}

bool SoftwareRange(DAT_ProtocolOrvo* p) {
  const uint32_t offset = p->Head3th.RegAddress & kRegOffsetMask;
  const uint32_t n = p->Head3th.DataLength;
  if (n >= 1 && offset <= kSoftwareAreaSize && n <= kSoftwareAreaSize - offset) return true;
  RefuseLength(p);
  return false;
}

void FuncSoftwareRead(DAT_ProtocolOrvo* p) {
  uint8_t slot = 0;
  if (!SenderSlot(p, &slot) || !SoftwareRange(p)) return;
  const OrvoProtocol3thHead& h = p->Head3th;
  SenderFlashDataManage* store = gFlashStore;
  if (!store || store->ReadSoftwareData(slot, h.RegAddress & kRegOffsetMask, h.DataLength, Data(p)) != 0) {
    Reply(p, ERR_F_INNERERROR);
    return;
  }
  Reply(p, 0, true);
}

void FuncSoftwareWrite(DAT_ProtocolOrvo* p) {
  std::vector<uint8_t> slots;
  if (p->Head3th.DestAdd == kSenderAll) {
    slots = SenderCardSlots();
  } else {
    uint8_t slot = 0;
    if (!SenderSlot(p, &slot)) return;
    slots.push_back(slot);
  }
  if (!SoftwareRange(p)) return;
  const OrvoProtocol3thHead& h = p->Head3th;
  SenderFlashDataManage* store = gFlashStore;
  int r = store ? 0 : -1;
  for (uint8_t s : slots)
    if (r == 0) r = store->WriteSoftwareData(s, h.RegAddress & kRegOffsetMask, h.DataLength, Data(p));
  Reply(p, r == 0 ? 0 : ERR_F_INNERERROR);
}

const Protocol3rdProcessor_t protocol3rdprocessor_write[] = {
    {0x00000000, 0xFFFFFFFF, FuncBasicInfoWrite, 1, 0},
    {0x0000003D, 0xFFFFFFFF, FuncBasicMacWrite, 1, 0},
    {0x01000000, 0xFFFFFFFF, FuncSortCommandWrite, 1, 0},
    {0x02000001, 0xFFFFFFFF, FuncGlobalBriWrite, 0, 1},
    {0x02200117, 0xFFFFFFFF, FuncSetHDRMode, 0, 0},
    {0x02200118, 0xFFFFFFFF, FuncSetScreenPeakLight, 0, 0},
    {0x0220011A, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRAmbientLight>, 0, 0},
    {0x02200129, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRmodeFlag>, 0, 0},
    {0x0220012E, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRLowGray>, 0, 0},
    {0x01000001, 0xFFFFFFFF, FuncUpdateFlashData, 2, 0},
    {0x01000002, 0xFFFFFFFF, FuncRestoreFlashData, 2, 0},
    {0x02000074, 0xFFFFFFFF, FuncUpdateFlashData, 2, 0},
    {0x05000000, 0xFF000000, FuncSoftwareWrite, 1, 0},
    {0x0E000000, 0xFF000000, FuncGammaDataWrite, 2, 0},
};

const Protocol3rdProcessor_t protocol3rdprocessor_read[] = {
    {0x00000000, 0xFFFFFF00, FuncBasicInfoRead, 1, 0},
    {0x05000000, 0xFF000000, FuncSoftwareRead, 1, 0},
};

template <size_t N>
void Dispatch(DAT_ProtocolOrvo* p, const Protocol3rdProcessor_t (&table)[N], Handler passThrough) {
  if (IsExeFirmwareUpdating()) return;
  const OrvoProtocol3thHead& h = p->Head3th;
  for (const Protocol3rdProcessor_t& row : table) {
    if ((h.RegAddress & row.protocol_mask) != row.protocol_cmd || h.DevType != row.protocol_devtype) continue;
    if (row.protocol_protype == 1) {
      row.func(p);
    } else if (row.protocol_protype == 2) {
      DAT_ProtocolOrvo copy = *p;
      passThrough(p);
      row.func(&copy);
    } else {
      row.func(p);
      passThrough(p);
    }
    return;
  }
  passThrough(p);
}

}  // namespace

int func_sender_read_write(BUSL_SenderManage* m, uint8_t sender_id, int func_code, int cmd, uint8_t* buf,
                           uint32_t len) {
  if (!m) return -1;
  BUSL_DeviceManage* dm = Device();
  if (!dm || !dm->BackBoardData) return -1;
  pro_subcard_t pro{};
  pro.func_code = static_cast<FuncModel_t>(func_code);
  pro.subcard_info.model_id = kModelSender7B46;
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.pdata = buf;
  pro.subcard_info.data_len = len;
  int group1 = 0, group2 = 0;
  uint8_t slot = 0;
  if (sender_id == kSenderAll) {
    group1 = m->GetSenderGroupCode(0);
    group2 = m->GetSenderGroupCode(1);
  } else if (m->SearchSlotIdFromSenderId(sender_id, &slot) != 0) {
    return -2;
  }
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.e_protocol_type =
      dm->SlotData[slot].e_protocol_type.load() == PROTOCOL_TYPE_VER2 ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
  std::lock_guard<std::mutex> lk(m->mutex);
  int r = 0;
  if (cmd == 1) {
    if (sender_id == kSenderAll) {
      // A failure of the first group stays the answer when the second one succeeds.
      if (group1 > 0) {
        pro.subcard_info.group_id = static_cast<uint8_t>(group1);
        pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
        r = dm->BackBoardData->WriteOutputCard(&pro);
      }
      if (group2 > 0) {
        pro.subcard_info.group_id = static_cast<uint8_t>(group2);
        pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER2;
        const int r2 = dm->BackBoardData->WriteOutputCard(&pro);
        if (r == 0) r = r2;
      }
      if (group1 <= 0 && group2 <= 0) r = group2;  // the last lookup when neither group exists
    } else {
      r = dm->BackBoardData->WriteOutputCard(&pro);
    }
    // A colour depth the tool wrote is remembered for the card's return.
    if (func_code == OUTPUTCARD_SENDERWRITE && len > 18 && buf &&
        (static_cast<uint32_t>(buf[12]) | buf[13] << 8 | buf[14] << 16 | static_cast<uint32_t>(buf[15]) << 24) ==
            kRegColorDepth) {
      if (sender_id == kSenderAll) {
        for (int s = 0; s < kSlotCount; ++s)
          if (IsSenderCard(dm->SlotData[s].ModelId())) sync_kdt_set_sender_colordepth(dm, s, buf[18]);
      } else {
        sync_kdt_set_sender_colordepth(dm, slot, buf[18]);
      }
    }
    return r;
  }
  return dm->BackBoardData->ReadOutputCard(&pro);
}

void WriteReqCommandAnalysis3rd(DAT_ProtocolOrvo* p) {
  Dispatch(p, protocol3rdprocessor_write, FuncOtherCommandsWrite);
}

void ReadReqCommandAnalysis3rd(DAT_ProtocolOrvo* p) {
  Dispatch(p, protocol3rdprocessor_read, FuncOtherCommandsRead);
}

void DAT_SetRegisterFlashStore(SenderFlashDataManage* store) { gFlashStore = store; }

int ReadHWBasicCfgInfo(uint8_t* dest, int offset, int len, int slot) {
  if (slot < 0 || slot >= kSlotCount) {
    LOG_ERROR("slotId > SLOT_NUM\n");
    return 0;
  }
  if (!BlockRange(dest, offset, len)) return 0;
  BUSL_DeviceManage* dm = Device();
  const SubCard_BaseInfo_t info = dm ? dm->SlotData[slot].BaseInfo() : SubCard_BaseInfo_t{};
  uint8_t b[kInfoBlockSize] = {};
  PutBlockHead(b, info.CompanyID, info.model_id, info.Communication_Protocol);
  std::memcpy(b + kInfoSnAt, info.Controllor_SN, sizeof info.Controllor_SN);
  b[30] = info.McuRunMode == 0 ? 0x55 : 0;
  std::memcpy(dest, b + offset, static_cast<size_t>(len));
  return 1;
}

int ReadCtrlHWBasicCfgInfo(uint8_t* dest, int offset, int len) {
  if (!BlockRange(dest, offset, len)) return 0;
  uint8_t b[kInfoBlockSize] = {};
  PutBlockHead(b, _sys_basic_info_hw.vendor_id, _sys_basic_info_hw.model_id, _sys_basic_info_hw.protocol_ver);
  if (BUSL_DeviceManage* dm = Device()) {
    dm->ControlerSnRead(b + kInfoSnAt);
    dm->ControlerMacRead(b + kInfoMacSignAt, b + kInfoMacAt);
  }
  std::memcpy(dest, b + offset, static_cast<size_t>(len));
  return 1;
}

void DAT_Protocol_Register_Init() { DAT_SetRegisterCommandAnalysis(ReadReqCommandAnalysis3rd, WriteReqCommandAnalysis3rd); }
