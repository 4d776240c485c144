// Serial framer of the control-centre protocol: cuts whole "[{...}]" commands out of a byte stream.
//
// A frame starts with '[' immediately followed by '{' (anything else after the '[' drops it) and
// ends at the ']' that closes that first '[', counting the depth of brackets and braces outside
// JSON strings, so that commands carrying nested objects or arrays arrive whole. A frame that can
// no longer be JSON (a closer that does not match its opener, a value glued to a closed
// container, a control byte inside a string) is dropped at once and the byte is looked at again
// from the idle state, so a corrupted command costs only itself and not the commands behind it.
// A frame that would not leave room for its terminating NUL in the 524322-byte buffer is dropped.
//
// Owned and fed by one thread (the serial control thread); not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class DAT_CtlCenterFramer {
 public:
  // Buffer capacity, terminating NUL included: a command may be at most kCapacity - 1 bytes.
  static constexpr size_t kCapacity = 524322;
  // Deepest nesting accepted; the JSON library refuses deeper documents anyway.
  static constexpr int kMaxDepth = 1000;

  // Called with each complete frame: `text` is NUL-terminated, `len` bytes long, inside a buffer
  // of kCapacity bytes that the callee may overwrite with its answer (also NUL-terminated).
  using FrameHandler = std::function<void(char* text, size_t len, size_t capacity)>;

  explicit DAT_CtlCenterFramer(FrameHandler onFrame);

  // Takes one byte of the stream. Returns true when the byte completed a frame (which has then
  // been handed to the frame handler).
  bool ComDataAnalysis(uint8_t byte);

  // Forgets a partial frame: the next byte is looked at from the idle state.
  void Reset() { Drop(); }

  // 0 idle, 1 after the opening '[', 2 inside the frame.
  int State() const { return state_; }
  size_t Stored() const { return count_; }

 private:
  enum { kIdle = 0, kOpened = 1, kInside = 2 };

  bool Store(uint8_t byte);
  void Drop();
  // Returns false when `byte` makes the stored text impossible JSON.
  bool Track(uint8_t byte, bool* complete);

  FrameHandler onFrame_;
  std::unique_ptr<char[]> buf_;
  size_t count_ = 0;
  int state_ = kIdle;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool afterClose_ = false;       // last significant byte closed a container
  char openers_[kMaxDepth] = {};  // opener at each depth
};
