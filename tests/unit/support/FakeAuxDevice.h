// In-process I/O device for channel tests: records what is written and delivers injected
// packets to the reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "MIO/MIO_IODevice.h"

class FakeAuxDevice : public MIO_IODevice {
 public:
  using Bytes = std::vector<uint8_t>;
  explicit FakeAuxDevice(int maxPkgLen) : MIO_IODevice("fake", maxPkgLen) {}

  // Called on the writer's thread for every packet written; may Inject answers.
  std::function<void(const Bytes&)> onWrite;
  int writeResultOverride = 0;  // non-zero: write returns it

  int write(const uint8_t* buffer, int len) override {
    Bytes pkt(buffer, buffer + len);
    {
      std::lock_guard<std::mutex> g(mLock);
      mWritten.push_back(pkt);
    }
    if (onWrite) onWrite(pkt);
    return writeResultOverride != 0 ? writeResultOverride : len;
  }

  int read(uint8_t* buffer, int len) override {
    std::unique_lock<std::mutex> g(mLock);
    ++mReadsStarted;
    mChanged.notify_all();
    if (!mChanged.wait_for(g, std::chrono::milliseconds(20), [&] { return !mInbound.empty(); }))
      return 0;
    Bytes pkt = std::move(mInbound.front());
    mInbound.pop_front();
    mDeliveredAt = mReadsStarted;
    int n = static_cast<int>(std::min<size_t>(pkt.size(), static_cast<size_t>(len)));
    memcpy(buffer, pkt.data(), static_cast<size_t>(n));
    return n;
  }

  void Inject(Bytes pkt) {
    std::lock_guard<std::mutex> g(mLock);
    mInbound.push_back(std::move(pkt));
    mChanged.notify_all();
  }

  // Waits until every injected packet has been read and the reader has come back for more,
  // i.e. has finished handling them.
  void WaitDrained() {
    std::unique_lock<std::mutex> g(mLock);
    mChanged.wait_for(g, std::chrono::seconds(5),
                      [&] { return mInbound.empty() && mReadsStarted > mDeliveredAt; });
  }

  std::vector<Bytes> Written() {
    std::lock_guard<std::mutex> g(mLock);
    return mWritten;
  }
  void ClearWritten() {
    std::lock_guard<std::mutex> g(mLock);
    mWritten.clear();
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::deque<Bytes> mInbound;
  std::vector<Bytes> mWritten;
  long mReadsStarted = 0;
  long mDeliveredAt = 0;
};
