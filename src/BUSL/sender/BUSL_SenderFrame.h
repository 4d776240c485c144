// Register frames of the control protocol's binary layer as the sending cards take them:
// 0x55 0xAA, ACK, labels, source 0xFE, destination (sender id), device type, port 0xFF, board
// address, code (0 read, 1 write), packet type 0, register u32 LE, length u16 LE, the data,
// checksum u16 LE = 0x5555 + the bytes from offset 2 to the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kSenderFrameHead = 18;
inline constexpr int kSenderFrameOverhead = 20;
inline constexpr int kSenderFrameMaxData = 255 - kSenderFrameHead;
inline constexpr uint16_t kSenderBoardAll = 0xFFFF;
inline constexpr uint16_t kSenderBoardRaw = 0x00FF;

// Appends the checksum over buf[2 .. len) at buf[len]; 0.
int calc_checksum(uint8_t* buf, int len);
// The frame into buf (room for length + 20 bytes): its length, 0 without buffer or for data
// longer than a frame carries.
int combination_3th(uint8_t dev_type, uint8_t dest, uint8_t code, uint32_t reg, const uint8_t* data,
                    uint16_t length, uint8_t* buf, uint16_t board = kSenderBoardAll);
// Logs "<text> ack = <answer>" when the answer is not the expected one; the answer.
int check_print_ack(const char* text, int expected, int answer);
