// Starts external tools with argument lists (never a shell) and collects their output.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct CommandResult {
  int exitStatus = -1;   // exit code, or -1 when the tool could not be started or was killed
  bool timedOut = false;
  std::string output;    // standard output (and standard error when asked for)
};

// Runs argv[0] (searched on PATH when it holds no slash) with the given arguments. Waits at
// most timeoutMs on the monotonic clock (0 = no limit); a tool still running then is killed.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutMs = 0,
                         bool captureStderr = false);

}  // namespace platform
