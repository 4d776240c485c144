// libFuzzer target: arbitrary bytes through stream reassembly, the binary frame layer and the
// dispatcher: into the command tables of the fuzz root (its real managers behind them) and,
// under a class code no table uses, into stand-ins that answer raw data, echo their request
// and print replies of every size.
//
// Input: byte 0 picks the gates and the read sizes; the rest is the TCP stream, cut into
// reads of 1 .. 256 bytes by a generator seeded from byte 0.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DAT/DAT_OrvoFrame.h"
#include "DAT/DAT_ProtocolHelper.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "FuzzRoot.h"
#include "MIO/MIO_TcpFrameAssembler.h"
#include "MIO/MIO_TcpServer.h"

namespace {

using fuzz::kSpareBase;

int ReadJson(DAT_ProtocolOrvo* r) {
  MIO_JSONPtr arr(cJSON_CreateArray());
  cJSON* obj = cJSON_CreateObject();
  cJSON_AddItemToArray(arr.get(), obj);
  cJSON_AddNumberToObject(obj, "deviceId", r->App4th.AproArg1);
  cJSON_AddNumberToObject(obj, "id", r->App4th.AproArg2);
  return DAT_PrintReply(r, arr.get());
}

int WriteJson(DAT_ProtocolOrvo* r) {
  MIO_JSONPtr body = DAT_ParseRequestArray(r);
  if (!body) return 0;
  int n = 0;
  cJSON* item;
  cJSON_ArrayForEach(item, body.get()) {
    if (!cJSON_IsObject(item)) {
      r->Ack = ERR_F_VERIFYREQERROR;
      return 0;
    }
    ++n;
  }
  return DAT_AckIdJsonData(r, n);
}

int WriteEcho(DAT_ProtocolOrvo* r) {
  // Echoes the request text as its reply: the text must stay inside the declared length.
  MIO_JSONPtr body = DAT_ParseRequestJson(r);
  if (!body) return 0;
  if (!DAT_PrintReply(r, body.get())) return 0;
  r->WriteAckISJson = 1;
  return 1;
}

int ReadRaw(DAT_ProtocolOrvo* r) {
  // Answers its own request bytes, which already stand at apro_data.
  r->AproDataLen = r->ReqDataLen < r->ReplyCapacity ? r->ReqDataLen : r->ReplyCapacity;
  return 1;
}

int EmptyRead(DAT_ProtocolOrvo* r) {
  DAT_ReplyEmpty(r);
  return 1;
}

void RegisterRegisterReply(DAT_ProtocolOrvo* r) {
  // A register read that answers DataLength bytes, as the register tables do (65535 at most,
  // well inside the buffer).
  std::memset(r->Buf + orvo::kFrameHeadSize, 0, r->Head3th.DataLength);
  r->Head3th.ACK = 0;
  parserReturnResponsePacket(r);
}

struct Harness {
  Harness() {
    static const DAT_ProcessorStru rows[] = {
        {0x18, ReadJson, WriteJson, ReadRaw, nullptr},
        {0x01, ReadJson, WriteEcho, nullptr, nullptr},
        {0x02, EmptyRead, WriteJson, nullptr, nullptr},
    };
    DAT_RegisterProcessor(kSpareBase, rows);
    DAT_SetRegisterCommandAnalysis(RegisterRegisterReply, nullptr);
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);  // a full peer makes the send fail, never block
    server = MIO_TCPServerCreate(orvo::kTcpFrameRule);
    server->SetObject(server.get());
  }
  void Drain() {
    uint8_t tmp[65536];
    while (recv(fds[1], tmp, sizeof tmp, MSG_DONTWAIT) > 0) {
    }
  }
  fuzz::Root root;
  int fds[2];
  std::unique_ptr<MIO_TCPServer> server;
  // One connection's buffer, as the receive thread keeps it.
  MIO_TcpFrameAssembler assembler{orvo::kTcpFrameRule};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  fuzz::Root::rate = (control & 1) ? 100 : 30;
  fuzz::Root::upgrading = (control & 2) != 0;
  uint32_t seed = control * 2654435761u + 1;
  ++data;
  --size;

  MIO_TcpFrameAssembler& assembler = h.assembler;
  const MIO_TcpFrameAssembler::FrameFn onFrame = [&](uint8_t* buf, size_t len) {
    int ret = DAT_ProtocolOrvoProcess(h.server.get(), h.fds[0], buf, static_cast<int>(len));
    h.Drain();
    return ret < 1 ? 1 : ret;  // keep going: the point is to reach every frame
  };
  h.root.Run([&] {
    size_t off = 0;
    while (off < size) {
      seed = seed * 1103515245u + 12345u;
      size_t n = 1 + ((seed >> 16) & 0xFF);
      if (n > size - off) n = size - off;
      if (n > assembler.WriteRoom()) n = assembler.WriteRoom();
      std::memcpy(assembler.WritePtr(), data + off, n);
      off += n;
      assembler.Commit(n, onFrame);
    }
    assembler.Reset();  // the next input is a connection of its own
  });
  return 0;
}
