// Protocol manager: control listeners and the serial control-centre port.
#include "BUSL/protocol/BUSL_ProtocolManage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "DAT/DAT_CtlCenterFramer.h"
#include "DAT/DAT_ProtocolCtlCenter.h"
#include "DAT/DAT_ProtocolDiscovery.h"
#include "DAT/DAT_OrvoFrame.h"
#include "DAT/DAT_ProtocolOrvo.h"
#include "MIO/MIO_ComClass.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_TcpServer.h"
#include "MIO/MIO_UdpSingleReceiver.h"
#include "platform/Platform.h"

namespace {

// Upper limit of one read in the serial loop, and the size of the chunk allocated there.
constexpr int kSerialReadMax = 1000;

// Creates, configures and opens one port, logging its settings under its record name.
std::unique_ptr<MIO_ComClass> OpenPort(BUSL_DeviceManage* settings, const char* record,
                                       const char* device) {
  // The settings are copied out first, so the device manager's lock is no longer held while the
  // port is configured and opened.
  BUSL_ComSettings s = BUSL_ReadComSettings(settings, record);
  LOG_DEBUG("%s baudRate is %d", record, s.baudRate);
  LOG_DEBUG("%s dataBits is %d", record, s.dataBits);
  LOG_DEBUG("%s stopBits is %d", record, s.stopBits);
  LOG_DEBUG("%s parity is %d", record, s.parity);
  LOG_DEBUG("%s waitTime is %d", record, s.waitTime);
  auto port = MIO_ComClassCreate();
  port->Init(platform::Path(device).c_str());
  port->SetSpeed(s.baudRate);
  port->SetParity(s.parity);
  port->SetStopbits(s.stopBits);
  port->SetDatabits(s.dataBits);
  port->SetTimeout(s.waitTime);
  port->Open();
  // A port that failed to open is still returned, so a non-null com0 or com1 does not mean an open
  // one.
  if (port->GetIsOpen()) {
    // Both ports are logged as "com0"; the name on the next line shows which one it is.
    LOG_DEBUG("com0 isopen=%d", port->GetIsOpen());
    LOG_DEBUG("com0 name=%s", port->name.c_str());
  }
  return port;
}

std::unique_ptr<MIO_TCPServer> StartTcp(BUSL_ProtocolManage* manager, int port) {
  auto server = MIO_TCPServerCreate(orvo::kTcpFrameRule);
  server->Init(port);
  // The manager and the callback are set before StartListen, because from then on data can arrive
  // on another thread and needs both.
  server->SetObject(manager);
  server->CallbackReceiveData = DAT_ProtocolOrvoProcess;
  server->StartListen();
  return server;
}

// Same order as for TCP: object and callback first, listening last. The callback decides whether
// the port serves the control centre or discovery.
std::unique_ptr<MIO_UDPSingleReceiver> StartUdp(BUSL_ProtocolManage* manager, int port,
                                                MIO_UDPReceiveFn callback) {
  auto receiver = MIO_UDPSingleReceiverCreate();
  receiver->Init(port);
  receiver->SetObject(manager);
  receiver->CallbackReceiveData = callback;
  receiver->StartListen();
  return receiver;
}

}  // namespace

// Each field passes its present value as the fallback, so missing keys keep the struct's defaults.
// A record with just "baudRate" 115200 gives 115200, 8, 1, 0, 200.
BUSL_ComSettings BUSL_ReadComSettings(BUSL_DeviceManage* dm, const char* port) {
  BUSL_ComSettings s;
  if (dm == nullptr) return s;
  const DAT_DataClass* record = dm->ComData.get();
  if (record == nullptr) return s;
  // Held across all five reads, so a writer that takes the write lock cannot leave old and new
  // settings mixed in one result.
  MIO_ReadGuard guard(dm->rwlock);
  s.baudRate = record->GetObjectInt(port, "baudRate", s.baudRate);
  s.dataBits = record->GetObjectInt(port, "dataBits", s.dataBits);
  s.stopBits = record->GetObjectInt(port, "stopBits", s.stopBits);
  s.parity = record->GetObjectInt(port, "parity", s.parity);
  s.waitTime = record->GetObjectInt(port, "waitTime", s.waitTime);
  return s;
}

// The framer calls this lambda for a command. The answer is written over the command in the same
// buffer, so its length is measured afterwards, bounded by capacity; an empty text means nothing
// is written back. The lambda keeps this, so the object must stay where it was built.
BUSL_ComManage::BUSL_ComManage()
    : framer(std::make_unique<DAT_CtlCenterFramer>(
          [this](char* text, size_t len, size_t capacity) {
            DAT_Protocol_CtlCenter(text, static_cast<int>(len), capacity);
            size_t n = strnlen(text, capacity);
            if (n != 0) Answer(text, n);
          })) {}

BUSL_ComManage::~BUSL_ComManage() {
  {
    // Setting the flag under the mutex closes the gap between the thread's check of its wait
    // condition and its going to sleep; otherwise the notification could be missed and the full
    // idle pause would pass.
    std::lock_guard<std::mutex> lock(wakeMutex);
    stop = true;
  }
  wake.notify_all();
  // The thread uses the framer and the ports, so it must have ended before the members are
  // destroyed. A read in progress has to return first.
  if (thread_com.joinable()) thread_com.join();
}

// The flag does not count: several requests made before the thread looks lead to one reopening.
void BUSL_ComManage::RequestReapply() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    reapply = true;
  }
  wake.notify_all();
}

// Repeats the write until everything is out, since a serial write may accept only part of the
// data.
void BUSL_ComManage::Answer(const char* text, size_t len) {
  if (!com0) return;
  size_t done = 0;
  while (done < len) {
    // The cap keeps the count within int. An answer of 150000 bytes is offered as 65536, 65536 and
    // 18928 if each write takes its whole chunk.
    int chunk = static_cast<int>(std::min<size_t>(len - done, 1 << 16));
    int n = com0->Write(reinterpret_cast<const uint8_t*>(text) + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or a port that accepts nothing would keep this loop spinning.
    if (n <= 0) {
      LOG_ERROR("control port answer cut after %zu of %zu bytes", done, len);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Replaces both port objects. Call it before the serial thread starts or on that thread, since a
// read elsewhere could lose its port.
void BUSL_ComManageInit(BUSL_ComManage* com) {
  if (com == nullptr) return;
  com->com0 = OpenPort(com->device, "comIn", com->com0Name);
  com->com1 = OpenPort(com->device, "comOut", com->com1Name);
}

void ComDataAnalysis(BUSL_ComManage* com, uint8_t byte) {
  if (com != nullptr && com->framer) com->framer->ComDataAnalysis(byte);
}

void Protocol4COM_CtlCenter_Pthread(BUSL_ComManage* com) {
  // Off the thread stack: the framer holds its own 512 KiB buffer, this is the read chunk.
  auto chunk = std::make_unique<uint8_t[]>(kSerialReadMax);
  while (!com->stop) {
    // The flag is cleared before the ports are reopened, so a request that arrives during the
    // reopening is kept for the next round.
    if (com->reapply.exchange(false)) BUSL_ComManageInit(com);
    int n = -1;
    const bool running = com->running != nullptr && com->running->load() != 0;
    if (running && com->com0) n = com->com0->Read(chunk.get(), kSerialReadMax);
    if (n > 0) {
      for (int i = 0; i < n; ++i) ComDataAnalysis(com, chunk[i]);
      // While data keeps coming the loop does not pause, but it still checks stop and reapply
      // between reads.
      continue;
    }
    std::unique_lock<std::mutex> lock(com->wakeMutex);
    // The predicate ends the pause early for a stop or a reapply request. A change of the running
    // flag does not wake the thread and is noticed after at most idleMs.
    com->wake.wait_for(lock, std::chrono::milliseconds(com->idleMs),
                       [com] { return com->stop || com->reapply; });
  }
}

BUSL_ProtocolManage::BUSL_ProtocolManage() = default;

BUSL_ProtocolManage::~BUSL_ProtocolManage() { Dispose(); }

void BUSL_ProtocolManage::Init() {
  Init2(BUSL_PROTOCOL_WEB);
  Init2(BUSL_PROTOCOL_KDT);
  Init2(BUSL_PROTOCOL_MIDCTRL);
  Init2(BUSL_PROTOCOL_BOARDCAST);
  Init2(BUSL_PROTOCOL_MIDCTRL_BOARDCAST);
}

// Each case starts its listener only if it does not exist yet, so a repeated call leaves a running
// one alone.
void BUSL_ProtocolManage::Init2(int type) {
  switch (type) {
    case BUSL_PROTOCOL_WEB:
      if (!TCPServerWeb) TCPServerWeb = StartTcp(this, ports.web);
      break;
    case BUSL_PROTOCOL_KDT:
      if (!TCPServerKDT) TCPServerKDT = StartTcp(this, ports.kdt);
      break;
    case BUSL_PROTOCOL_MIDCTRL:
      if (!UDPServerCtlCenter) {
        UDPServerCtlCenter = StartUdp(this, ports.ctlCenter, DAT_Protocol4UDP_CtlCenter);
      }
      break;
    case BUSL_PROTOCOL_BOARDCAST:
      if (!UDPReceiverBroadcast) {
        UDPReceiverBroadcast = StartUdp(this, ports.discovery, DAT_Protocol4UDPBroadcast);
      }
      break;
    case BUSL_PROTOCOL_MIDCTRL_BOARDCAST:
      if (Com.thread_com.joinable()) break;
      // The ports are opened before the thread exists; once it runs, it alone reopens them.
      BUSL_ComManageInit(&Com);
      Com.thread_com = std::thread(Protocol4COM_CtlCenter_Pthread, &Com);
      break;
    default:
      break;
  }
}

// Clearing the pointers lets Init2 start the listeners again later and makes a second Dispose do
// nothing. The serial thread is ended by the destructor of Com.
void BUSL_ProtocolManage::Dispose() {
  if (TCPServerWeb) TCPServerWeb->Dispose();
  if (TCPServerKDT) TCPServerKDT->Dispose();
  if (UDPServerCtlCenter) UDPServerCtlCenter->Dispose();
  if (UDPReceiverBroadcast) UDPReceiverBroadcast->Dispose();
  TCPServerWeb.reset();
  TCPServerKDT.reset();
  UDPServerCtlCenter.reset();
  UDPReceiverBroadcast.reset();
}

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct() {
  return std::make_unique<BUSL_ProtocolManage>();
}
