// Reassembly of the TCP byte stream into whole binary control frames.
//
// One assembler per connection, used by that connection's receive thread only. The buffer is
// on the heap (half a megabyte; it must not live on a thread stack). A complete frame is
// handed over at the start of the buffer, so that the frame layer can build its reply in
// place; bytes received behind it are kept aside meanwhile and become the start of the next
// frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MIO/MIO_FrameRule.h"

class MIO_TcpFrameAssembler {
 public:
  // Called with a frame at the start of a buffer of Capacity() bytes; the callee may
  // overwrite the whole buffer (its reply). Its result is passed on; below 1 stops the drain.
  using FrameFn = std::function<int(uint8_t* buf, size_t len)>;

  // The rule's classify must be set; the buffer holds rule.capacity bytes.
  explicit MIO_TcpFrameAssembler(const MIO_FrameRule& rule);

  size_t Capacity() const { return capacity_; }
  size_t Held() const { return held_; }
  // Where and how much the next receive may write.
  uint8_t* WritePtr() { return buf_.get() + held_; }
  size_t WriteRoom() const { return capacity_ - held_; }

  // Accounts n freshly received bytes at WritePtr() and hands every complete frame to fn, in
  // order. Returns the first result below 1 (the caller then closes the connection), else 1.
  int Commit(size_t n, const FrameFn& fn);

  // Forgets the held bytes and an oversized frame still being thrown away, as when the
  // assembler was made: the buffer then serves a new stream.
  void Reset();

  // Number of frames discarded as garbage or as oversized since construction (tests, logs).
  uint64_t Dropped() const { return dropped_; }

 private:
  void Consume(size_t n);
  // The rule's classification with the logging and bookkeeping of garbage and oversized frames.
  int Classify(const uint8_t* p, size_t n, uint64_t* frameLen);

  MIO_FrameRule rule_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t held_ = 0;
  uint64_t skip_ = 0;  // bytes of an oversized frame still to be thrown away
  uint64_t dropped_ = 0;
  std::vector<uint8_t> tail_;  // bytes behind the frame being handled
};
