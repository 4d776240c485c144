// Request/reply channel over the auxiliary UART (/dev/ttyS3) to the microcontrollers behind the
// UART multiplexer: the back-board MCU, the fan boards, the auxiliary power.
//
// A transfer selects the multiplexer channel, sends one framed request (MIO_AuxUartFrame.h)
// with the next 8-bit label and waits for the reply echoing it, which the receive thread
// reassembles from the byte stream.
//
// Results of a transfer: the reply's ack byte (0-255); -1 no channel record / port not open /
// transfer too long for the framing / the port refused the request; -2 no matching reply
// within the time-out; -3 a reply that does not match the request (code, label, address, or a
// read reply shorter than asked for); -4 the multiplexer channel could not be selected
// (nothing sent).
//
// Threads: any caller thread; `lock` serialises whole transfers, so one request is
// outstanding. The receive thread touches `combuf`, `packet` and `flag_receive` only between
// a transfer's post of `recive_sem` and its wake-up on `send_sem`. Every time-out runs on the
// monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "MIO/MIO_ByteBuffer.h"
#include "MIO/MIO_ComClass.h"

enum : int { kAuxUartInitTimeoutMs = 6000 };

class MIO_AuxUart {
 public:
  MIO_AuxUart() = default;
  // Stops and joins the receive thread (tests; the daemon keeps the channel for ever).
  virtual ~MIO_AuxUart();
  MIO_AuxUart(const MIO_AuxUart&) = delete;
  MIO_AuxUart& operator=(const MIO_AuxUart&) = delete;

  std::unique_ptr<MIO_ComClass> com0;
  std::unique_ptr<ByteBufferClass> combuf;  // reassembly, 2,000 bytes
  std::unique_ptr<BytesClass> packet;       // the last reply, 1,000 bytes
  std::atomic<uint8_t> s_Lable{0};          // label of the next request
  std::atomic<bool> flag_receive{false};
  std::atomic<int> curProtolType{0};
  std::atomic<int> recTimeout{0};
  std::binary_semaphore send_sem{0};
  std::binary_semaphore recive_sem{0};

  // Opens the port (115,200 8N1, half-second reads), creates the buffers, starts the thread.
  void Init();
  void Dispose();
  // Virtual so that the back-board manager can be tested against a fake channel.
  virtual int AuxUartWriteToCard(int uartChannel, int uartProtocolType, uint16_t modelId, uint8_t groupId,
                         uint8_t slotId, uint8_t flag, uint32_t addr, const uint8_t* data,
                         uint16_t len, int timeoutMs);
  virtual int AuxUartReadToCard(int uartChannel, int uartProtocolType, uint16_t modelId, uint8_t groupId,
                        uint8_t slotId, uint8_t flag, uint32_t addr, uint8_t* data, uint16_t len,
                        int timeoutMs);

  std::mutex lock;  // one transfer at a time
  std::thread thread_recive;

 private:
  int Transfer(bool write, int uartChannel, int variant, uint16_t modelId, uint8_t groupId,
               uint8_t slotId, uint8_t flag, uint32_t addr, uint8_t* data, uint16_t len,
               int timeoutMs);
  void ReceiveLoop();
  std::atomic<bool> stop_{false};
};

std::unique_ptr<MIO_AuxUart> MIO_AuxUartCreate();

// Writes the multiplexer channel (1-24) to the selection file. False for another channel or
// when the file cannot be written.
bool SetUartChannel(int channel);
