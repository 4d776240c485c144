// How a TCP byte stream splits into frames. The TCP server knows no protocol: whoever creates
// it hands it the rule of the frames it carries.
#pragma once

#include <cstddef>
#include <cstdint>

struct MIO_FrameRule {
  // Classifies the `held` bytes at buf: 4 = not a frame start, 2 = frame incomplete, 3 = a
  // complete frame is held, 5 = the frame declares more than `capacity` bytes (it can never
  // complete). frameLen, when given, receives the frame's length for 3 and 5.
  int (*classify)(const uint8_t* buf, size_t held, size_t capacity, uint64_t* frameLen) = nullptr;
  // Receive buffer of a connection; the frame handler may write its reply anywhere in it.
  size_t capacity = 0;
};
