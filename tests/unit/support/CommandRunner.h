// Runs one protocol command through the dispatcher as a connection would, and sets the board
// root to the test's install folder so files the daemon writes below /tmp land in ./tmp/.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "DAT/DAT_ProtocolHelper.h"
#include "platform/Platform.h"

namespace fake {

struct CommandReply {
  int result = 0;
  int ack = 0;
  std::string text;
};

// The command (kind 1 read, 2 write) with body as its text and arguments 2 and 3; buf holds
// the request and its reply (capacity bytes).
inline CommandReply RunCommand(std::string& buf, uint32_t capacity, uint8_t kind, uint8_t base,
                               uint8_t sub, const std::string& body, uint8_t a2 = 0,
                               uint8_t a3 = 0, int (*handler)(DAT_ProtocolOrvo*) = nullptr) {
  buf.assign(capacity, '\0');
  std::memcpy(buf.data(), body.data(), body.size());
  DAT_ProtocolOrvo record{};
  DAT_PrepareTextCommand(&record, kind, base, sub, buf.data(), static_cast<uint32_t>(body.size()),
                         capacity);
  record.App4th.AproArg2 = a2;
  record.App4th.AproArg3 = a3;
  CommandReply r;
  r.result = handler ? handler(&record) : CommonClassProcess(&record);
  r.ack = record.Ack;
  r.text.assign(record.App4th.apro_data, record.AproDataLen);
  return r;
}

// Board paths below the working folder for the fixture's lifetime.
class BoardInWorkingDir {
 public:
  BoardInWorkingDir() {
    platform::Settings s;
    s.boardRoot = std::filesystem::current_path().string();
    platform::Configure(s);
    std::filesystem::create_directories("./tmp");
  }
  ~BoardInWorkingDir() { platform::Configure(platform::Settings{}); }
  BoardInWorkingDir(const BoardInWorkingDir&) = delete;
  BoardInWorkingDir& operator=(const BoardInWorkingDir&) = delete;
};

}  // namespace fake
