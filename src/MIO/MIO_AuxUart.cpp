// Auxiliary UART channel: multiplexer selection, labelled request/reply, receive thread.
#include "MIO/MIO_AuxUart.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "MIO/MIO_AuxUartFrame.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"
#include "platform/Platform.h"

namespace {

constexpr char kMuxFile[] = "/sys/devices/platform/uart_com.0/uart_com/uart_chl_sel";
constexpr char kPort[] = "/dev/ttyS3";
constexpr int kComBufSize = 2000;
constexpr int kReadChunk = 1000;
// The largest write data that fits the 1,500-byte request buffer in either variant.
constexpr size_t kMaxWriteData = auxuart::kRequestBufSize - auxuart::kReqV0Head - 2;

size_t ReplySize(int variant, uint16_t len) {
  return variant == 0 ? auxuart::kReplyV0Head + len + 2 : auxuart::kReplyV1Head + len + 2;
}

}  // namespace

bool SetUartChannel(int channel) {
  if (channel < 1 || channel > 24) return false;
  const std::string path = platform::Path(kMuxFile);
  // O_TRUNC keeps only the latest selection when the file is a plain one (test roots).
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char text[8];
  const int n = snprintf(text, sizeof text, "%d\n", channel);
  const bool ok = write(fd, text, static_cast<size_t>(n)) == n;
  close(fd);
  return ok;
}

std::unique_ptr<MIO_AuxUart> MIO_AuxUartCreate() { return std::make_unique<MIO_AuxUart>(); }

MIO_AuxUart::~MIO_AuxUart() {
  stop_ = true;
  recive_sem.release();
  if (thread_recive.joinable()) thread_recive.join();
}

void MIO_AuxUart::Init() {
  com0 = MIO_ComClassCreate();
  const std::string port = platform::Path(kPort);
  com0->Init(port.c_str());
  com0->SetSpeed(115200);
  com0->SetParity(0);
  com0->SetStopbits(1);
  com0->SetDatabits(8);
  com0->SetTimeout(5);
  com0->Open();
  recTimeout = kAuxUartInitTimeoutMs;
  if (com0->GetIsOpen()) {
    LOG_DEBUG("com0 isopen=%d", com0->GetIsOpen());
    LOG_DEBUG("com0 name=%s", com0->name.c_str());
    packet = BytesClassCreate();
    packet->Init(static_cast<int>(auxuart::kReplyBufSize));
    combuf = ByteBufferClassCreate();
    combuf->Init(kComBufSize);
  }
  s_Lable = 0;
  if (!thread_recive.joinable()) thread_recive = std::thread([this] { ReceiveLoop(); });
}

void MIO_AuxUart::Dispose() {
  std::lock_guard<std::mutex> g(lock);
  if (com0) com0->Dispose();
}

int MIO_AuxUart::AuxUartWriteToCard(int uartChannel, int uartProtocolType, uint16_t modelId,
                                    uint8_t groupId, uint8_t slotId, uint8_t flag, uint32_t addr,
                                    const uint8_t* data, uint16_t len, int timeoutMs) {
  return Transfer(true, uartChannel, uartProtocolType, modelId, groupId, slotId, flag, addr,
                  const_cast<uint8_t*>(data), len, timeoutMs);
}

int MIO_AuxUart::AuxUartReadToCard(int uartChannel, int uartProtocolType, uint16_t modelId,
                                   uint8_t groupId, uint8_t slotId, uint8_t flag, uint32_t addr,
                                   uint8_t* data, uint16_t len, int timeoutMs) {
  return Transfer(false, uartChannel, uartProtocolType, modelId, groupId, slotId, flag, addr, data,
                  len, timeoutMs);
}

int MIO_AuxUart::Transfer(bool write, int uartChannel, int variant, uint16_t modelId,
                          uint8_t groupId, uint8_t slotId, uint8_t flag, uint32_t addr,
                          uint8_t* data, uint16_t len, int timeoutMs) {
  variant = variant != 0 ? 1 : 0;
  if (!com0 || !combuf || !packet || !com0->GetIsOpen()) return -1;
  if ((len > 0 && !data) || (write && len > kMaxWriteData) ||
      (!write && ReplySize(variant, len) > auxuart::kMaxReply)) {
    // Such a reply could never pass the reassembly; refuse now instead of after the time-out.
    return -1;
  }
  std::lock_guard<std::mutex> g(lock);
  if (!SetUartChannel(uartChannel)) {
    LOG_ERROR("uart channel set error");
    return -4;
  }
  recTimeout = timeoutMs;
  curProtolType = variant;
  // Bytes left from an earlier transfer (a late or torn reply) must not hold a stale packet
  // start in front of this transfer's reply.
  combuf = ByteBufferClassCreate();
  combuf->Init(kComBufSize);
  combuf->protocol = variant;
  combuf->rw = write ? 1 : 0;

  uint8_t req[auxuart::kRequestBufSize];
  const uint8_t label = s_Lable;
  const auxuart::Request r{variant, label, write ? auxuart::kCodeWrite : auxuart::kCodeRead,
                           modelId, groupId, slotId, flag, addr, len, write ? data : nullptr};
  const size_t n = auxuart::BuildRequest(r, req, sizeof req);
  s_Lable = static_cast<uint8_t>(label + 1);
  if (n == 0 || com0->Write(req, static_cast<int>(n)) != static_cast<int>(n)) return -1;

  flag_receive = false;
  recive_sem.release();
  send_sem.acquire();
  if (!flag_receive) return -2;
  flag_receive = false;

  auxuart::Reply rep;
  if (!auxuart::ParseReply(variant, packet->GetData(), static_cast<size_t>(packet->GetDataLength()),
                           &rep))
    return -3;
  const uint8_t want = write ? auxuart::kCodeWrite : auxuart::kCodeRead;
  const bool labelOk = static_cast<uint8_t>(rep.label + 1) == s_Lable;
  if (variant == 1) {
    if (rep.code != want || !labelOk || rep.addr != addr) {
      LOG_ERROR("code is %d, lable is %x %x, addr is %x %x", rep.code, rep.label, s_Lable.load(),
                rep.addr, addr);
      return -3;
    }
  } else if (rep.code != want || !labelOk) {
    LOG_ERROR("code is %d, lable is %x %x", rep.code, rep.label, s_Lable.load());
    return -3;
  }
  if (!write && len > 0) {
    // A reply shorter than asked for (or one without a data block) would leave stale bytes
    // in the caller's buffer.
    if (rep.len < len || !rep.data) return -3;
    memcpy(data, rep.data, len);
  }
  return rep.ack;
}

void MIO_AuxUart::ReceiveLoop() {
  uint8_t chunk[kReadChunk];
  while (!stop_) {
    recive_sem.acquire();
    if (stop_) break;
    const int32_t start = GetTickMs();
    bool matched = false;
    while (!stop_ && !matched && GetTimeGap(start, GetTickMs()) < recTimeout) {
      const int got = com0 ? com0->Read(chunk, kReadChunk) : -1;
      if (got < 0) {
        // The port went away; do not spin until the time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (got == 0) continue;
      combuf->Write(chunk, got);  // a chunk that does not fit the free space is dropped
      // Take every complete packet that is there: a late reply to an earlier request must not
      // hold back the one this transfer waits for.
      for (;;) {
        const int before = combuf->datalength;
        const int len = combuf->GetPacket(packet.get());
        if (len > 0) {
          const uint8_t label = auxuart::ReplyLabel(curProtolType, packet->GetData());
          if (static_cast<uint8_t>(label + 1) == s_Lable) {
            matched = true;
            break;
          }
          continue;  // another request's reply: discarded
        }
        if (combuf->datalength == before) break;  // no progress: wait for more bytes
      }
    }
    if (matched) flag_receive = true;
    send_sem.release();
  }
}
