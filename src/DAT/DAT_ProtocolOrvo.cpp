// Binary frame layer: header check, application or register command, reply on the connection.
#include "DAT/DAT_ProtocolOrvo.h"

#include <atomic>

#include "DAT/DAT_ProtocolOrvo4th.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_PacketFrame.h"
#include "MIO/MIO_TcpServer.h"

namespace {

std::atomic<DAT_RegisterCommandFn> gRegisterRead{nullptr};
std::atomic<DAT_RegisterCommandFn> gRegisterWrite{nullptr};

void ReadHead(const uint8_t* p, OrvoProtocol3thHead* h) {
  h->Head0 = p[orvo::kHead0];
  h->Head1 = p[orvo::kHead1];
  h->ACK = p[orvo::kAck];
  h->Labels = p[orvo::kLabels];
  h->SourceAdd = p[orvo::kSourceAdd];
  h->DestAdd = p[orvo::kDestAdd];
  h->DevType = p[orvo::kDevType];
  h->PortAdd = p[orvo::kPortAdd];
  h->BoardAdd = MIO_GetLe16(p + orvo::kBoardAdd);
  h->Code = p[orvo::kCode];
  h->PacketType = p[orvo::kPacketType];
  h->RegAddress = MIO_GetLe32(p + orvo::kRegAddress);
  h->DataLength = MIO_GetLe16(p + orvo::kDataLength);
}

}  // namespace

void DAT_PutHead3th(uint8_t* p, const OrvoProtocol3thHead& h) {
  p[orvo::kHead0] = h.Head0;
  p[orvo::kHead1] = h.Head1;
  p[orvo::kAck] = h.ACK;
  p[orvo::kLabels] = h.Labels;
  p[orvo::kSourceAdd] = h.SourceAdd;
  p[orvo::kDestAdd] = h.DestAdd;
  p[orvo::kDevType] = h.DevType;
  p[orvo::kPortAdd] = h.PortAdd;
  MIO_PutLe16(p + orvo::kBoardAdd, h.BoardAdd);
  p[orvo::kCode] = h.Code;
  p[orvo::kPacketType] = h.PacketType;
  MIO_PutLe32(p + orvo::kRegAddress, h.RegAddress);
  MIO_PutLe16(p + orvo::kDataLength, h.DataLength);
}

void DAT_SetRegisterCommandAnalysis(DAT_RegisterCommandFn read, DAT_RegisterCommandFn write) {
  gRegisterRead.store(read, std::memory_order_release);
  gRegisterWrite.store(write, std::memory_order_release);
}

uint16_t CounterChecksum(const uint8_t* buf, int len) {
  if (!buf) {
    LOG_ERROR("ptr is NULL");
    return 0;
  }
  return MIO_Checksum5555(buf, len > 0 ? static_cast<size_t>(len) : 0);
}

int Handle3thHead(const uint8_t* buf, int len, OrvoProtocol3thHead* head) {
  if (!buf || !head || len < static_cast<int>(orvo::kMinFrameSize)) {
    LOG_ERROR("length is small:%d", len);
    return 0;
  }
  ReadHead(buf, head);
  if (head->Head0 != orvo::kRequestHead0 || head->Head1 != orvo::kRequestHead1) {
    LOG_ERROR("cmd data head error.");
    return 0;
  }
  return 1;
}

int parserReturnResponsePacket(DAT_ProtocolOrvo* record) {
  OrvoProtocol3thHead& h = record->Head3th;
  h.Head0 = orvo::kReplyHead0;
  h.Head1 = orvo::kReplyHead1;
  const uint8_t src = h.SourceAdd;
  h.SourceAdd = h.DestAdd;
  h.DestAdd = src;
  DAT_PutHead3th(record->Buf, h);
  record->AckLen = h.DataLength + static_cast<uint32_t>(orvo::kMinFrameSize);
  const uint16_t sum = CounterChecksum(record->Buf + 2, static_cast<int>(record->AckLen - 4));
  MIO_PutLe16(record->Buf + record->AckLen - 2, sum);
  return 1;
}

int DAT_ProtocolOrvoProcess(MIO_TCPServer* server, int connfd, uint8_t* buf, int len) {
  if (!server || !server->GetObject()) return 1;
  DAT_ProtocolOrvo record{};
  if (!Handle3thHead(buf, len, &record.Head3th)) return 1;
  record.Buf = buf;
  const uint32_t frameLen = static_cast<uint32_t>(len);
  const OrvoProtocol3thHead& h = record.Head3th;
  if (h.PacketType == orvo::kPacketTypeApp) {
    if (h.Code == orvo::kCodeWrite) {
      WriteReqCommandAnalysisFouth(&record, frameLen);
    } else if (h.Code == orvo::kCodeRead) {
      ReadReqCommandAnalysisFouth(&record, frameLen);
    }
    if (record.AckLen == 0) {
      LOG_ERROR("protocol.AckLen = 0,no ack");
      return 1;
    }
  } else {
    // A register frame is 20 bytes for a read and DataLength + 20 for a write; the handlers
    // build their reply in Buf within the receive buffer.
    if (h.Code == orvo::kCodeWrite) {
      if (auto fn = gRegisterWrite.load(std::memory_order_acquire)) fn(&record);
    } else if (h.Code == orvo::kCodeRead) {
      if (auto fn = gRegisterRead.load(std::memory_order_acquire)) fn(&record);
    }
    if (record.AckLen == 0) return 1;
  }
  if (record.AckLen > orvo::kRecvBufSize) {
    LOG_ERROR("reply of %u bytes exceeds the buffer, not sent", record.AckLen);
    return 1;
  }
  return server->SendData(connfd, record.Buf, static_cast<int>(record.AckLen));
}
