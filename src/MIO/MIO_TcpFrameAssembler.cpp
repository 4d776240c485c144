// Reassembly of the TCP byte stream into whole binary control frames.
#include "MIO/MIO_TcpFrameAssembler.h"

#include <cstring>

#include "MIO/MIO_Log.h"

MIO_TcpFrameAssembler::MIO_TcpFrameAssembler(const MIO_FrameRule& rule)
    : rule_(rule), capacity_(rule.capacity), buf_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)) {}

void MIO_TcpFrameAssembler::Reset() {
  held_ = 0;
  skip_ = 0;
  dropped_ = 0;
  tail_.clear();
}

void MIO_TcpFrameAssembler::Consume(size_t n) {
  if (n >= held_) {
    held_ = 0;
    return;
  }
  std::memmove(buf_.get(), buf_.get() + n, held_ - n);
  held_ -= n;
}

int MIO_TcpFrameAssembler::Classify(const uint8_t* p, size_t n, uint64_t* frameLen) {
  const int kind = rule_.classify(p, n, capacity_, frameLen);
  if (kind == 4) {
    LOG_DEBUG("recv data error,total len = %d", static_cast<int>(n));
    ++dropped_;
  } else if (kind == 5) {
    // Throw the whole declared frame away so that the stream stays in step with a client
    // that sent one frame too large for the buffer.
    LOG_ERROR("frame of %llu bytes exceeds the %zu-byte buffer, dropped",
              static_cast<unsigned long long>(*frameLen), capacity_);
    skip_ = *frameLen - n;
    ++dropped_;
  }
  return kind;
}

int MIO_TcpFrameAssembler::Commit(size_t n, const FrameFn& fn) {
  held_ += n;
  if (skip_ > 0) {
    const size_t drop = skip_ < held_ ? static_cast<size_t>(skip_) : held_;
    Consume(drop);
    skip_ -= drop;
  }
  if (held_ == 0) return 1;
  uint64_t frameLen = 0;
  const int kind = Classify(buf_.get(), held_, &frameLen);
  if (kind == 2) return 1;
  if (kind != 3) {
    held_ = 0;
    return 1;
  }
  // A complete frame at the start of the buffer. The handler builds its reply in place, so
  // whatever follows the frame is set aside first, once, and its frames are then brought to
  // the start one by one.
  size_t len = static_cast<size_t>(frameLen);
  const size_t rest = held_ - len;
  if (rest > 0) tail_.assign(buf_.get() + len, buf_.get() + held_);
  held_ = 0;
  int ret = fn ? fn(buf_.get(), len) : 1;
  size_t off = 0;
  while (ret >= 1 && off < tail_.size()) {
    const size_t left = tail_.size() - off;
    const int k = Classify(tail_.data() + off, left, &frameLen);
    if (k == 2) {
      std::memcpy(buf_.get(), tail_.data() + off, left);
      held_ = left;
      break;
    }
    if (k != 3) break;
    len = static_cast<size_t>(frameLen);
    std::memcpy(buf_.get(), tail_.data() + off, len);
    off += len;
    ret = fn ? fn(buf_.get(), len) : 1;
  }
  tail_.clear();
  if (tail_.capacity() > 65536) tail_.shrink_to_fit();
  return ret < 1 ? ret : 1;
}
