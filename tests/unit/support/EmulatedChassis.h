// The emulated chassis (tests/chassis/chassis.py) as a child process of a unit test: UDP test
// devices on free loopback ports, the auxiliary UART on a pseudo-terminal under the test root,
// its control socket and its event log.
#pragma once

#include <cjson/cJSON.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EmulatedChassis(const std::string& root, const std::string& chassisJson) : root_(root) {
    namespace fs = std::filesystem;
    std::ofstream(root + "/chassis.json") << chassisJson;
    fs::create_directories(root + "/dev");
    fs::create_directories(fs::path(root + kMuxRel).parent_path());
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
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
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    gbit_ = PortAfter(line, "gbit");
    spi_ = PortAfter(line, "spi");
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

  std::string Events() {
    std::ifstream in(root_ + "/events.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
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

 private:
  static uint16_t PortAfter(const std::string& line, const std::string& key) {
    const size_t k = line.find("\"" + key + "\": [");
    if (k == std::string::npos) return 0;
    return static_cast<uint16_t>(atoi(line.c_str() + line.find(',', k) + 1));
  }

  std::string root_;
  pid_t pid_ = -1;
  uint16_t gbit_ = 0, spi_ = 0;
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
