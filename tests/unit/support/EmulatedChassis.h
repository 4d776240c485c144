// The emulated chassis (tests/chassis/chassis.py) as a child process of a unit test: UDP test
// devices on free loopback ports, the auxiliary UART on a pseudo-terminal under the test root,
// its control socket and its event log.
#pragma once

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace chassis_test {

inline constexpr char kMuxRel[] = "/sys/devices/platform/uart_com.0/uart_com/uart_chl_sel";

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

class EmulatedChassis {
 public:
  // root: the test's own folder; chassisJson: the chassis file's text (cards, MCU, ...).
  // The chassis's standard error goes to <root>/chassis.stderr.
  EmulatedChassis(const std::string& root, const std::string& chassisJson) : root_(root) {
    namespace fs = std::filesystem;
    std::ofstream(root + "/chassis.json") << chassisJson;
    fs::create_directories(root + "/dev");
    fs::create_directories(fs::path(root + kMuxRel).parent_path());
    int out[2];
    if (pipe(out) != 0) {
      startError_ = std::string("pipe: ") + strerror(errno);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string errPath = root + "/chassis.stderr";
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string src = MW_SOURCE_DIR;
    std::vector<std::string> args = {"python3", src + "/tests/chassis/chassis.py",
                                     "--chassis", root + "/chassis.json",
                                     "--events", root + "/events.log",
                                     "--control", root + "/control.sock",
                                     "--gbit", "127.0.0.1:0", "--spi", "127.0.0.1:0",
                                     "--uart", root + "/dev/ttyS3", "--mux-file", root + kMuxRel};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
    if (rc != 0) {
      pid_ = -1;
      startError_ = std::string("cannot start python3: ") + strerror(rc);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    gbit_ = PortAfter(line, "gbit");
    spi_ = PortAfter(line, "spi");
    started_ = Ready();
    if (startError_.empty() && !started_) startError_ = "no ready line (got \"" + line + "\")";
  }
  ~EmulatedChassis() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  EmulatedChassis(const EmulatedChassis&) = delete;
  EmulatedChassis& operator=(const EmulatedChassis&) = delete;

  bool Ready() const { return gbit_ && spi_ && std::filesystem::exists(root_ + "/dev/ttyS3"); }
  // Why the chassis did not come up, with its standard error; for the failure message.
  std::string StartFailure() {
    std::string why = "emulated chassis did not start: " + startError_;
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why += WIFEXITED(status) ? ", exit status " + std::to_string(WEXITSTATUS(status))
                                 : ", killed by signal " + std::to_string(WTERMSIG(status));
      }
    }
    return why + "\nstderr:\n" + Stderr();
  }
  std::string Stderr() const { return ReadFile(root_ + "/chassis.stderr"); }
  pid_t pid() const { return pid_; }  // of the chassis process; -1 once it has ended
  uint16_t gbit() const { return gbit_; }
  uint16_t spi() const { return spi_; }

  // One control command; the reply text (empty when the chassis did not answer).
  std::string Control(const std::string& json) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    bind(s, reinterpret_cast<sockaddr*>(&me), sizeof(sa_family_t));  // autobind
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    const std::string path = root_ + "/control.sock";
    strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    sendto(s, json.data(), json.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[65536];
    pollfd p{s, POLLIN, 0};
    std::string reply;
    if (poll(&p, 1, 5000) == 1) {
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    }
    close(s);
    return reply;
  }
  // True when the chassis took the command.
  bool Ok(const std::string& json) { return Control(json).find("\"ok\": true") != std::string::npos; }

  std::string Events() { return ReadFile(root_ + "/events.log"); }
  // Every complete event line of one kind (all kinds when empty), parsed.
  std::vector<Json> EventsOf(const std::string& kind = "") {
    std::vector<Json> out;
    std::istringstream in(Events());
    std::string line;
    while (std::getline(in, line)) {
      Json e(cJSON_Parse(line.c_str()), cJSON_Delete);
      if (!e) continue;
      const cJSON* k = cJSON_GetObjectItemCaseSensitive(e.get(), "kind");
      if (kind.empty() || (cJSON_IsString(k) && kind == k->valuestring)) out.push_back(std::move(e));
    }
    return out;
  }

  // What the chassis holds against the run since the last call, empty when nothing: every
  // violation (a field the daemon sent wrong) and chassis_error (a fault of the chassis itself)
  // it logged, one line each, or that it is no longer running or answering. Waits until the
  // chassis has taken what was sent before.
  std::string Problems() {
    if (!started_) return "";  // the start failure is reported by the test's set-up
    std::string out;
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        out += "the emulated chassis stopped during the test; stderr:\n" + Stderr() + "\n";
      }
    }
    // Two round trips: a control command answered in the same loop turn as a link datagram
    // may be answered before it; the second comes after.
    if (pid_ > 0 && !(Ok(R"({"cmd": "ping"})") && Ok(R"({"cmd": "ping"})")))
      out += "the emulated chassis does not answer its control socket\n";
    std::istringstream in(Events());
    std::string line;
    size_t seen = 0;
    while (std::getline(in, line)) {
      Json e(cJSON_Parse(line.c_str()), cJSON_Delete);
      const cJSON* k = e ? cJSON_GetObjectItemCaseSensitive(e.get(), "kind") : nullptr;
      if (cJSON_IsString(k) && (std::string(k->valuestring) == "violation" ||
                                std::string(k->valuestring) == "chassis_error") &&
          ++seen > reported_)
        out += line + "\n";
    }
    reported_ = std::max(reported_, seen);
    return out;
  }

 private:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static uint16_t PortAfter(const std::string& line, const std::string& key) {
    const size_t k = line.find("\"" + key + "\": [");
    if (k == std::string::npos) return 0;
    return static_cast<uint16_t>(atoi(line.c_str() + line.find(',', k) + 1));
  }

  std::string root_;
  pid_t pid_ = -1;
  uint16_t gbit_ = 0, spi_ = 0;
  std::string startError_;
  bool started_ = false;  // came up; Ready() ends with the process (its serial line goes)
  size_t reported_ = 0;  // problem lines already returned by Problems()
};

// Field accessors of a parsed event.
inline double Num(const cJSON* e, const char* key, double def = -1) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(e, key);
  return cJSON_IsNumber(v) ? v->valuedouble : def;
}
inline std::string Str(const cJSON* e, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(e, key);
  return cJSON_IsString(v) ? v->valuestring : std::string();
}
inline std::vector<int> Ints(const cJSON* e, const char* key) {
  std::vector<int> out;
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(e, key);
  for (const cJSON* i = cJSON_IsArray(v) ? v->child : nullptr; i; i = i->next)
    out.push_back(static_cast<int>(i->valuedouble));
  return out;
}

}  // namespace chassis_test
