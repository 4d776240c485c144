// SPI I/O device "spi": the auxiliary packets of auxiliary FPGA A as full-duplex transfers on
// /dev/spidev1.0, and the FPGA's side turned back into auxiliary packets.
//
// SPI cannot speak first, so two paths bring data back, both into one receive queue that
// read() empties: a register read returns its data in the same transfer (answer = the 8-byte
// head and the L bytes received from offset len + 1; addresses 0x10000 ... 0x1FFFF get bit 28
// so that the channel never takes them for card responses or the error bitmap), and card
// responses are collected by the receive thread, which polls the FPGA's interrupt line (a GPIO
// value file, '0' = nothing pending, kept open and re-read in place) every 1 ms and then reads
// the slot mailboxes:
//
//   FPGA address         size          content
//   0x410                8             pending bitmap, bit i = slot i (i = 0 ... 63)
//   0x600 + 2 x i        2             length of slot i's response (uint16 LE)
//   0x40000 + 0x800 x i  length        slot i's response frame (MIO_SubCardFrame.h)
//
// A mailbox becomes the packet FD | 0x20000 | 1 | F | frame, F = the frame up to the end of
// its last block plus the checksum.
//
// Threads: write() from the channel (under its mutex), read() from the channel's receive
// thread, the mailbox thread of its own; the queue is locked, transfers are not (each is one
// spidev message).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxResponsePkgQueue.h"
#include "MIO/MIO_IODevice.h"
#include "MIO/MIO_SpiDev.h"

namespace spi_mailbox {
inline constexpr uint32_t kPendingAddr = 0x410;
inline constexpr uint16_t kPendingBytes = 8;
inline constexpr uint32_t kLengthAddr = 0x600;
inline constexpr uint32_t kDataAddr = 0x40000;
inline constexpr uint32_t kDataStep = 0x800;
inline constexpr uint16_t kMaxResponse = 2048;
inline constexpr int kSlots = 64;
inline constexpr size_t kFrameBlockCountOffset = 12;
inline constexpr size_t kFrameBlocksOffset = 13;
}  // namespace spi_mailbox

class MIO_IODevice_spi : public MIO_IODevice {
 public:
  static constexpr int kMaxPkgLen = 1024;

  struct Options {
    std::string gpioPath;  // interrupt line of FPGA A
    std::chrono::milliseconds gpioPoll{1};
    std::chrono::milliseconds readWait{3000};
    // Called when the GPIO value file cannot be opened, at start or again after a failed read;
    // the receive thread then ends. The daemon's default prints the export hint and ends the
    // process with status -1.
    std::function<void()> onGpioMissing;
  };

  // The device over /dev/spidev1.0 (mode 0, 8 bits, 20 MHz) with its receive thread; nullptr
  // when the SPI device cannot be opened.
  static std::unique_ptr<MIO_IODevice_spi> createInstance(int maxPkgLen);
  // The device over any transport (not owned, must outlive the device).
  MIO_IODevice_spi(MIO_SpiTransport* transport, int maxPkgLen, Options options);
  // Stops and joins the receive thread (tests).
  ~MIO_IODevice_spi() override;

  int read(uint8_t* buffer, int len) override;
  int write(const uint8_t* packet, int len) override;

  // One transfer of len + 9 bytes reading len bytes of FPGA address addr; -1 without buffer.
  int aux_spi_read(uint32_t addr, uint8_t* buffer, uint16_t len);

  // The auxiliary packet carrying the response frame of a mailbox of len bytes; false when
  // its blocks run past the mailbox's end less the checksum.
  static bool MailboxToPacket(const uint8_t* mbox, size_t len, std::vector<uint8_t>* packet);

 private:
  void ReceiveLoop();
  void Push(std::vector<uint8_t> packet);

  MIO_SpiTransport* mSpiDev;
  Options mOptions;
  AuxResponsePkgQueue recv_queue{"spi-recv", AuxResponsePkgQueue::kUnbounded};
  std::atomic<bool> mStop{false};
  std::thread mThread;  // last: starts after everything above exists
};
