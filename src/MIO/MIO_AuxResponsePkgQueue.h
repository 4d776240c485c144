// Received auxiliary packets and the bounded queues that carry them from a channel's receive
// thread to the operation waiting for them.
//
// Threads: push() from the receive thread; pop() and clear() from the operation holding the
// channel mutex. The queue's own mutex guards its contents.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MIO/MIO_AuxPacket.h"
#include "MIO/MIO_SubCardFrame.h"

// A byte-for-byte copy of one received packet (or of its data part).
class AuxPkg {
 public:
  AuxPkg(const uint8_t* data, size_t len) : mBytes(data, data + len) {}
  virtual ~AuxPkg() = default;
  const uint8_t* data() const { return mBytes.data(); }
  size_t length() const { return mBytes.size(); }

 protected:
  std::vector<uint8_t> mBytes;
};

// An answer of the auxiliary FPGA itself: the whole packet, at least its 8-byte head and all
// the data its length field announces (the receive thread drops anything shorter).
class AuxFPGAResponsePkg : public AuxPkg {
 public:
  using AuxPkg::AuxPkg;
  uint32_t getAddr() const { return aux_packet::GetAddr(data()); }
  uint8_t getCode() const { return aux_packet::GetCode(data()); }
  uint16_t getDataLen() const { return aux_packet::GetLength(data()); }
  const uint8_t* getData() const { return data() + aux_packet::kDataOffset; }
  // First data byte; 0 when the answer carries none.
  uint8_t getAck() const { return length() > aux_packet::kDataOffset ? getData()[0] : 0; }
};

// A relayed card response: the data part of the packet, i.e. one response frame.
class AuxSubCardResponsePkg : public AuxPkg {
 public:
  using AuxPkg::AuxPkg;
  SubCardResponseView frame() const { return SubCardResponseView(data(), length()); }
};

class AuxResponsePkgQueue {
 public:
  static constexpr size_t max_size = 100;
  static constexpr size_t kUnbounded = static_cast<size_t>(-1);

  explicit AuxResponsePkgQueue(std::string name, size_t bound = max_size)
      : mName(std::move(name)), mBound(bound) {}

  // Appends pkg; while more than the bound are held the oldest are freed first, so at most
  // bound + 1 packets wait.
  void push(std::unique_ptr<AuxPkg> pkg) {
    {
      std::lock_guard<std::mutex> guard(mLock);
      while (mQueue.size() > mBound) mQueue.pop_front();
      mQueue.push_back(std::move(pkg));
    }
    mReady.notify_one();
  }

  // The oldest packet, waiting until deadline (monotonic); nullptr when it passes.
  std::unique_ptr<AuxPkg> pop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mLock);
    if (!mReady.wait_until(guard, deadline, [this] { return !mQueue.empty(); })) return nullptr;
    std::unique_ptr<AuxPkg> pkg = std::move(mQueue.front());
    mQueue.pop_front();
    return pkg;
  }

  // Frees every queued packet without waiting.
  void clear() {
    std::lock_guard<std::mutex> guard(mLock);
    mQueue.clear();
  }

  size_t size() {
    std::lock_guard<std::mutex> guard(mLock);
    return mQueue.size();
  }
  const std::string& name() const { return mName; }

 private:
  std::string mName;
  const size_t mBound;
  std::mutex mLock;
  std::condition_variable mReady;
  std::deque<std::unique_ptr<AuxPkg>> mQueue;
};
