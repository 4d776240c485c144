// Serial framer of the control-centre protocol.
#include "DAT/DAT_CtlCenterFramer.h"

#include <utility>

#include "MIO/MIO_Log.h"

DAT_CtlCenterFramer::DAT_CtlCenterFramer(FrameHandler onFrame)
    : onFrame_(std::move(onFrame)), buf_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}

void DAT_CtlCenterFramer::Drop() {
  count_ = 0;
  state_ = kIdle;
  depth_ = 0;
  inString_ = false;
  escaped_ = false;
  afterClose_ = false;
}

bool DAT_CtlCenterFramer::Store(uint8_t byte) {
  // One byte is always kept free for the terminating NUL.
  if (count_ >= kCapacity - 1) {
    LOG_DEBUG("control-centre frame over %zu bytes dropped", kCapacity - 1);
    Drop();
    return false;
  }
  buf_[count_++] = static_cast<char>(byte);
  return true;
}

bool DAT_CtlCenterFramer::Track(uint8_t byte, bool* complete) {
  if (inString_) {
    if (escaped_) {
      escaped_ = false;
    } else if (byte == '\\') {
      escaped_ = true;
    } else if (byte == '"') {
      inString_ = false;
    } else if (byte < 0x20) {
      return false;  // raw control bytes never stand inside a JSON string
    }
    return true;
  }
  if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') return true;
  // After a closed container inside the frame only a separator or another closer may follow.
  if (afterClose_ && byte != ',' && byte != '}' && byte != ']') return false;
  switch (byte) {
    case '"':
      inString_ = true;
      afterClose_ = false;
      break;
    case '{':
    case '[':
      if (depth_ >= kMaxDepth) return false;
      openers_[depth_++] = static_cast<char>(byte);
      afterClose_ = false;
      break;
    case '}':
    case ']': {
      char opener = byte == '}' ? '{' : '[';
      if (depth_ == 0 || openers_[depth_ - 1] != opener) return false;
      --depth_;
      afterClose_ = true;
      if (depth_ == 0) *complete = true;
      break;
    }
    default:
      afterClose_ = false;
      break;
  }
  return true;
}

bool DAT_CtlCenterFramer::ComDataAnalysis(uint8_t byte) {
  switch (state_) {
    case kIdle:
      if (byte == '[') {
        Drop();
        Store(byte);
        openers_[0] = '[';
        depth_ = 1;
        state_ = kOpened;
      }
      return false;
    case kOpened:
      if (byte != '{') {
        Drop();  // no blank or other byte may stand between '[' and '{'; b is not looked at again
        return false;
      }
      Store(byte);
      openers_[1] = '{';
      depth_ = 2;
      state_ = kInside;
      return false;
    default:
      break;
  }

  bool complete = false;
  if (!Track(byte, &complete)) {
    LOG_DEBUG("control-centre frame of %zu bytes is not JSON, dropped", count_);
    Drop();
    return ComDataAnalysis(byte);  // the byte may start the next frame
  }
  if (!Store(byte)) return false;
  if (!complete) return false;

  size_t len = count_;
  buf_[len] = '\0';
  Drop();
  if (onFrame_) onFrame_(buf_.get(), len, kCapacity);
  return true;
}
