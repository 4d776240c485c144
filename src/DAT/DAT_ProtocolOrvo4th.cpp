// Application layer of the binary frames: header reading, kind check, reply frame.
#include "DAT/DAT_ProtocolOrvo4th.h"

#include "DAT/DAT_ProtocolParserFun.h"
#include "MIO/MIO_Log.h"

namespace {

// Room for the reply text at apro_data, NUL included: the buffer less both headers, the
// extension data and the reply checksum.
uint32_t ReplyRoom(uint8_t explen) {
  return static_cast<uint32_t>(orvo::kRecvBufSize - orvo::kFrameHeadSize - orvo::kAppHeadSize -
                               orvo::kChecksumSize - explen);
}

// Shared by reads and writes: the request must hold its application header, its extension
// data and exactly the bytes it declares.
bool Prepare(DAT_ProtocolOrvo* record, uint32_t frameLen) {
  record->Ack = ERR_F_ACKOK;
  uint8_t* payload = record->Buf + orvo::kFrameHeadSize;
  const uint32_t P = record->Head3th.DataLength |
                     (static_cast<uint32_t>(MIO_GetLe16(payload + orvo::kAppDataExplen)) << 16);
  if (static_cast<uint64_t>(P) + orvo::kMinFrameSize != frameLen) {
    LOG_ERROR("frame declares %u payload bytes but %u bytes arrived", P, frameLen);
    return false;
  }
  if (!ExtractSarvikData2Buffer(payload, record, P)) {
    LOG_ERROR("application header does not fit its payload of %u bytes", P);
    return false;
  }
  return true;
}

void Run(DAT_ProtocolOrvo* record, uint32_t frameLen, bool write) {
  if (!Prepare(record, frameLen)) return;
  cAppFuction& app = record->App4th;
  const uint8_t jsonKind = write ? orvo::kKindWriteJson : orvo::kKindReadJson;
  const uint8_t rawKind = write ? orvo::kKindWriteRaw : orvo::kKindReadRaw;
  if (app.AproCode4th == jsonKind) {
    app.IsJsonWanted = 1;
  } else if (app.AproCode4th == rawKind) {
    app.IsJsonWanted = 0;
  } else {
    record->Ack = ERR_F_NOTVALIDCMD;
    if (write) {
      LOG_ERROR("command [W] analysis error  App4th.AproCode4th[%d]", app.AproCode4th);
    } else {
      LOG_ERROR("command [R] analysis error  App4th.AproCode4th[%d]", app.AproCode4th);
    }
    return;
  }
  BaseFunctionsParser(record);
  if (write) {
    parserReturnResponseFromWriteCommand(record);
    LOG_INFO("response command [W] base_code:0x%02X,sub_code:0x%02X ack[%d],date len[%d]",
             app.AproFucntionBase4th, app.AproFucntionSel4th, record->Ack,
             static_cast<int>(record->AckLen));
  } else {
    parserReturnResponseFromReadCommand(record);
  }
}

}  // namespace

int ExtractSarvikData2Buffer(uint8_t* buf, DAT_ProtocolOrvo* record, uint32_t payloadLen) {
  cAppFuction& app = record->App4th;
  if (payloadLen < orvo::kAppHeadSize) return 0;
  app.data_explen = MIO_GetLe16(buf + orvo::kAppDataExplen);
  app.AproCode4th = buf[orvo::kAppCode];
  app.AproPacketSum4th = MIO_GetLe32(buf + orvo::kAppPacketSum);
  app.AproPacketSequece4th = MIO_GetLe32(buf + orvo::kAppPacketSequence);
  app.AproFucntionSel4th = buf[orvo::kAppFunctionSel];
  app.AproFucntionBase4th = buf[orvo::kAppFunctionBase];
  app.AproArg4 = buf[orvo::kAppArg4];
  app.AproArg3 = buf[orvo::kAppArg3];
  app.AproArg2 = buf[orvo::kAppArg2];
  app.AproArg1 = buf[orvo::kAppArg1];
  app.AproExplen = buf[orvo::kAppExplen];
  if (payloadLen < orvo::kAppHeadSize + app.AproExplen) return 0;
  app.apro_expdata = buf + orvo::kAppHeadSize;
  app.apro_data = reinterpret_cast<char*>(app.apro_expdata + app.AproExplen);
  const uint32_t dataLen = payloadLen - orvo::kAppHeadSize - app.AproExplen;
  app.OpValidLength4th = static_cast<uint16_t>(dataLen);
  record->ReqDataLen = dataLen;
  record->ReplyCapacity = ReplyRoom(app.AproExplen);
  // The request text ends where the checksum begins; the checksum is not checked, so its
  // first byte becomes the text's terminator and no parse can run into stale bytes.
  app.apro_data[dataLen] = '\0';
  return 1;
}

void WriteReqCommandAnalysisFouth(DAT_ProtocolOrvo* record, uint32_t frameLen) {
  Run(record, frameLen, true);
}

void ReadReqCommandAnalysisFouth(DAT_ProtocolOrvo* record, uint32_t frameLen) {
  Run(record, frameLen, false);
}

int parserReturnResponseFromReadCommand(DAT_ProtocolOrvo* record) {
  OrvoProtocol3thHead& h = record->Head3th;
  h.Head0 = orvo::kReplyHead0;
  h.Head1 = orvo::kReplyHead1;
  if (record->AproDataLen > record->ReplyCapacity) {
    LOG_ERROR("reply data of %u bytes exceeds the room of %u", record->AproDataLen,
              record->ReplyCapacity);
    record->Ack = ERR_F_INNERERROR;
    record->AproDataLen = 0;
  }
  h.ACK = record->Ack;
  const uint32_t L = record->App4th.AproExplen + record->AproDataLen;
  const uint32_t total = L + static_cast<uint32_t>(orvo::kAppHeadSize);
  h.DataLength = static_cast<uint16_t>(total & 0xFFFF);
  uint8_t* buf = record->Buf;
  MIO_PutLe16(buf + orvo::kFrameHeadSize + orvo::kAppDataExplen,
                static_cast<uint16_t>(total >> 16));
  DAT_PutHead3th(buf, h);
  record->AckLen = L + 38;
  const uint16_t sum = CounterChecksum(buf + 2, static_cast<int>(L + 34));
  MIO_PutLe16(buf + L + 36, sum);
  return 1;
}

int parserReturnResponseFromWriteCommand(DAT_ProtocolOrvo* record) {
  return parserReturnResponseFromReadCommand(record);
}
