#include "DAT/DAT_ProtocolRegister.h"

#include <cstring>
#include <mutex>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/device/BUSL_BackBoardManage.h"
#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/sender/BUSL_SenderFrame.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "DAT/DAT_OrvoFrame.h"
#include "MIO/MIO_AuxFPGAClass.h"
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

BUSL_SenderManage* Senders() { return gpVexlarBox ? gpVexlarBox->SenderManage.get() : nullptr; }
BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }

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
  const uint8_t ack = r == -2 ? 0xFE : static_cast<uint8_t>(r & 0xFF);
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
    Reply(p, r == -2 ? 0xFE : static_cast<uint8_t>(r & 0xFF));
    return;
  }
  uint8_t local[1024] = {};
  const uint32_t want = h.DataLength + static_cast<uint32_t>(orvo::kMinFrameSize);
  r = func_sender_read_write(m, h.DestAdd, OUTPUTCARD_SENDERREAD, 0, local, want);
  if (r != 0) {
    LOG_ERROR("sender has no read respond!, aux ack:%x", r);
    Reply(p, static_cast<uint8_t>(r & 0xFF), true);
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

const Protocol3rdProcessor_t protocol3rdprocessor_write[] = {
    {0x01000000, 0xFFFFFFFF, FuncSortCommandWrite, 1, 0},
    {0x02000001, 0xFFFFFFFF, FuncGlobalBriWrite, 0, 1},
    {0x02200117, 0xFFFFFFFF, FuncSetHDRMode, 0, 0},
    {0x02200118, 0xFFFFFFFF, FuncSetScreenPeakLight, 0, 0},
    {0x0220011A, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRAmbientLight>, 0, 0},
    {0x02200129, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRmodeFlag>, 0, 0},
    {0x0220012E, 0xFFFFFFFF, FuncHDRByte<&BUSL_SenderManage::UpdateHDRLowGray>, 0, 0},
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
      r = group2 > 0 ? group2 : group1;  // the last lookup when neither group exists
      if (group1 > 0) {
        pro.subcard_info.group_id = static_cast<uint8_t>(group1);
        pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
        r = dm->BackBoardData->WriteOutputCard(&pro);
      }
      if (group2 > 0) {
        pro.subcard_info.group_id = static_cast<uint8_t>(group2);
        pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER2;
        r = dm->BackBoardData->WriteOutputCard(&pro);
      }
      if (group1 <= 0 && group2 <= 0) r = group2;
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
  static const Protocol3rdProcessor_t none[1] = {{0xFFFFFFFF, 0, nullptr, 1, 0xFF}};
  Dispatch(p, none, FuncOtherCommandsRead);
}

void DAT_Protocol_Register_Init() { DAT_SetRegisterCommandAnalysis(ReadReqCommandAnalysis3rd, WriteReqCommandAnalysis3rd); }
