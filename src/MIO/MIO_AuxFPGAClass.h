// Auxiliary-FPGA channel: register reads and writes of one auxiliary FPGA, and the card
// requests it relays to the slots behind it.
//
// Two channels exist in the process: "spi" (auxiliary FPGA A, input cards, over the SPI
// device) and "gbit" (auxiliary FPGA B, output, sending and multiviewer cards, over raw
// Ethernet). With the UDP link selected in the installation settings they use "dummy-spi"
// and "dummy-gbit" instead. Packets: MIO_AuxPacket.h; card frames: MIO_SubCardFrame.h.
//
// Results of the card operations (n_ack, or the int of the writes without response):
//   0            success (the card acknowledged 0; a write to all cards was sent; a read of
//                the empty-slot model 0x7501, nothing sent)
//   -1           argument missing, data too long for a frame, no device, or the device did
//                not take the whole packet
//   -2           no valid response within 3 s
//   -4           write addressed to model 0x7501, nothing sent
//   -5           response checksum wrong, or its data block malformed
//   0x101-0x1FF  the card answered with the non-zero acknowledge byte in the low 8 bits
//   512-767      group write with at least one member not acknowledging 0: a handle for
//                BUSL_AuxGetSubCardAck
// Register read: 0, -1 (too long, no device, not sent), -2 (no answer in 3 s), -3 (answer of
// another length or shorter than it says), or an FPGA write acknowledgement (code 1) byte
// with bit 0 set. Register write: 0 or -1.
//
// Threads: any caller thread. Each channel's mutex serialises its operations, held for a whole
// operation including the waits and pauses, so one request is outstanding per channel; the
// two channels run in parallel. The receive thread never takes the mutex: it only pushes to
// the channel's two queues and reports card error bitmaps. Lock order: the slot-group lock is
// taken before a channel mutex, never while one is held (group members are fetched first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_AuxResponsePkgQueue.h"
#include "MIO/MIO_IODevice.h"
#include "MIO/MIO_SubCardRequest.h"

class MIO_AuxFPGAClass {
 public:
  virtual ~MIO_AuxFPGAClass() = default;

  // Reads rw->n_len bytes of the card into rw->parr_buff.
  virtual st_ack_t ReadFromSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) = 0;
  // Writes and pauses 1,000 us instead of awaiting an acknowledgement.
  virtual int WriteToSubCardWithoutResponse(st_rw_subcard_t* rw, st_tlv_data_head_t* head) = 0;
  // Writes and pauses wait_us (channel mutex held) instead of awaiting an acknowledgement.
  virtual int WriteToSubCardWithoutResponseWait(st_rw_subcard_t* rw, st_tlv_data_head_t* head,
                                                uint32_t wait_us) = 0;
  // Writes rw->n_len bytes and gathers the acknowledgement of the card, of every member of
  // the slot group, or none for all cards. A slot or group of 255 is set to 255 for both in
  // the caller's record.
  virtual st_ack_t WriteToSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) = 0;
  // Writes len bytes to FPGA register addr; no answer is awaited.
  virtual int WriteToBackBoard(uint32_t addr, const uint8_t* data, uint16_t len) = 0;
  // Reads len bytes from FPGA register addr into data.
  virtual int ReadFromBackBoard(uint32_t addr, uint8_t* data, uint16_t len) = 0;
  virtual int WriteToBackBoardByte(uint32_t addr, uint8_t value) = 0;
};

// The channel of that name ("spi" or "gbit"), created with its receive thread on first use;
// it lives for the process. A channel whose device cannot be had fails every operation with
// -1. Called at start-up by the back-board manager.
MIO_AuxFPGAClass* MIO_GetAuxFPGAClassInstance(const std::string& name);

// The acknowledge code a group write stored for slot under handle; -101 when the handle has
// no entry holding that slot. Any thread.
int BUSL_AuxGetSubCardAck(int handle, int slot);

// Member slots of a slot group, in order; empty for a group that does not exist. Provided by
// the slot-group owner; until one is set every group is empty. Called by group writes before
// they take a channel mutex.
using MIO_GroupSlotsFn = std::function<std::vector<uint8_t>(uint8_t group)>;
void MIO_SetGroupSlotsProvider(MIO_GroupSlotsFn fn);

// Called on the receive thread once per slot whose card reported an error, in ascending order.
using MIO_CardErrorFn = std::function<void(int slot)>;

// The channel object.
class MIO_AuxFPGAClassPrivate final : public MIO_AuxFPGAClass {
 public:
  struct Timing {
    std::chrono::microseconds response{3'000'000};  // register answer; card response budget
    std::chrono::microseconds registerWritePause{900};
    std::chrono::microseconds allCardsPause{900};
    std::chrono::milliseconds idleRead{10};  // receive thread, after an empty read
  };

  // A channel named name over device (may be null: every operation then fails with -1; the
  // device must outlive the channel). onCardError receives error-bitmap slots.
  MIO_AuxFPGAClassPrivate(std::string name, MIO_IODevice* device, MIO_CardErrorFn onCardError,
                          Timing timing);
  MIO_AuxFPGAClassPrivate(std::string name, MIO_IODevice* device, MIO_CardErrorFn onCardError)
      : MIO_AuxFPGAClassPrivate(std::move(name), device, std::move(onCardError), Timing{}) {}
  // Stops and joins the receive thread (tests; the daemon never destroys a channel).
  ~MIO_AuxFPGAClassPrivate() override;

  st_ack_t ReadFromSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override;
  int WriteToSubCardWithoutResponse(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override;
  int WriteToSubCardWithoutResponseWait(st_rw_subcard_t* rw, st_tlv_data_head_t* head,
                                        uint32_t wait_us) override;
  st_ack_t WriteToSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override;
  int WriteToBackBoard(uint32_t addr, const uint8_t* data, uint16_t len) override;
  int ReadFromBackBoard(uint32_t addr, uint8_t* data, uint16_t len) override;
  int WriteToBackBoardByte(uint32_t addr, uint8_t value) override;

  // Size limits derived from the device's largest packet (MAX).
  int getAuxRequestMaxDataLen() const { return mMax - 8; }
  int getAuxResponseMaxDataLen() const { return mMax - 8; }
  int getAuxSubRequestMaxDataLen() const { return mMax - 22; }
  int getAuxSubResponseDataLen() const { return mMax - 23; }
  int subCardWriteMaxDataLen() const { return mMax - 28; }
  int subCardReadMaxDataLen() const { return mMax - 29; }

  const std::string& name() const { return mDevName; }

 private:
  using Clock = std::chrono::steady_clock;

  void ReceiveLoop();
  void Route(const uint8_t* pkt, size_t n);
  // Sends one packet; 0 when the device took all of it, else -1. mMutex held.
  int SendPacket(uint32_t addr, uint8_t code, uint16_t len, const uint8_t* data);
  // Builds and sends one request frame with the next sequence; -1 when it does not fit a
  // packet (nothing sent, sequence unchanged) or the device did not take it. mMutex held.
  int SendSubCardFrame(const st_rw_subcard_t& rw, const st_tlv_data_head_t* head, uint8_t code);
  // Awaits the response to the last frame until deadline; copies read data to dest (up to
  // want bytes) when dest is given. mMutex held.
  int WaitSubCardResponse(Clock::time_point deadline, uint8_t* dest, size_t want,
                          e_protocol_type_t* version);
  uint32_t ShownAddr(const st_rw_subcard_t& rw, const st_tlv_data_head_t* head) const;

  MIO_IODevice* mDevice;  // not owned
  const int mMax;
  const Timing mTiming;
  MIO_CardErrorFn mOnCardError;
  std::mutex mMutex;  // guards every operation, mPkgSeq, mLastId, mTxBuf
  uint8_t mPkgSeq = 255;  // sequence of the last frame; the first frame carries 0
  AuxResponsePkgQueue mSubCardResponsePkgQueue{"SubCard"};
  AuxResponsePkgQueue mFPGAResponsePkgQueue{"FPGA"};
  std::string mDevName;
  int mLastId = -1;  // slot of the latest card response examined
  std::vector<uint8_t> mTxBuf;
  std::atomic<bool> mStop{false};
  std::thread mThread;  // last: starts after everything above exists
};
