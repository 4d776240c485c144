// Control board settings: eth1's address, mask and gateway, the serial number and MAC kept by the
// system configuration tool, and the clock.
//
// Every tool starts from its configured path with an argument list; the values on its command
// line are formatted from bytes and integers, never copied from a client.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

std::function<platform::CommandResult(const std::vector<std::string>&)> BUSL_DeviceToolRunner;

namespace {

constexpr size_t kToolOutputMax = 100;
constexpr int kToolTimeoutMs = 10000;
constexpr int kToolStartTries = 3;
constexpr int kToolRetryMs = 100;
constexpr uint8_t kDefaultMacSign = 0xA8;

std::string Sysconfig() { return platform::Path("sysconfig", "/usr/orvo/bin/sysconfig"); }
std::string Ifconfig() { return platform::Path("ifconfig", "/sbin/ifconfig"); }
std::string Route() { return platform::Path("route", "/sbin/route"); }
std::string DateTool() { return platform::Path("date", "/bin/date"); }
std::string Hwclock() { return platform::Path("hwclock", "/sbin/hwclock"); }
std::string Timedatectl() { return platform::Path("timedatectl", "/usr/bin/timedatectl"); }
std::string Interface() { return platform::Path("controlInterface", "eth1"); }

platform::CommandResult Run(const std::vector<std::string>& argv) {
  if (BUSL_DeviceToolRunner) return BUSL_DeviceToolRunner(argv);
  return platform::RunCommand(argv, kToolTimeoutMs);
}

// A tool that ran and exited 0.
bool Ok(const std::vector<std::string>& argv) {
  std::string out;
  return orvo_sysconf(argv, &out) == 0;
}

std::string Get(const char* key) {
  std::string out;
  if (orvo_sysconf({Sysconfig(), "get", key}, &out) != 0) return "";
  return out;
}

bool Set(const char* key, const std::string& value) { return Ok({Sysconfig(), "set", key, value}); }

std::string Dotted(const uint8_t b[4]) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Up to four decimal octets separated by dots at the start of text; how many were read.
int ParseOctets(const std::string& text, uint8_t out[4]) {
  std::memset(out, 0, 4);
  unsigned v[4] = {};
  int n = sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v[i]);
  return n;
}

// Field 2 (address) or 4 (netmask) of the "inet" line of the interface listing.
int InterfaceField(int field, uint8_t out[4]) {
  std::memset(out, 0, 4);
  platform::CommandResult r = Run({Ifconfig(), Interface()});
  std::istringstream lines(r.output);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty() || w[0] != "inet" || static_cast<int>(w.size()) < field) continue;
    n = ParseOctets(w[field - 1], out);
    break;
  }
  if (out[0] == 0) LOG_ERROR("ifconfig eth1: %s", r.output.c_str());
  return n;
}

// A unicast address the unit can be reached at: not 0.x, 127.x or multicast and above.
bool RoutableFirstOctet(uint8_t first) { return first != 0 && first != 127 && first < 224; }

bool MacUsable(const uint8_t mac[6]) {
  bool zero = true, ones = true;
  for (int i = 0; i < 6; ++i) {
    zero = zero && mac[i] == 0;
    ones = ones && mac[i] == 0xFF;
  }
  return !zero && !ones && (mac[0] & 1) == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int orvo_sysconf(const std::vector<std::string>& argv, std::string* output) {
  platform::CommandResult r;
  // A tool that cannot be started now (no process slots) may start a moment later, but a
  // command thread must not wait for ever.
  for (int i = 0; i < kToolStartTries; ++i) {
    r = Run(argv);
    if (r.exitStatus != -1 || r.timedOut) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kToolRetryMs));
  }
  if (output) *output = r.output.substr(0, kToolOutputMax);
  if (r.exitStatus != 0) LOG_ERROR("%s %s: status %d", argv.empty() ? "" : argv[0].c_str(),
                                   argv.size() > 1 ? argv[1].c_str() : "", r.exitStatus);
  return r.exitStatus;
}

int BUSL_DeviceInterfaceGetEthMode() {
  int mode = 0;
  if (sscanf(Get("ethmode_eth1").c_str(), "%d", &mode) != 1) return 0;
  return mode;
}

int BUSL_DeviceInterfaceGetIP(uint8_t ip[4]) { return InterfaceField(2, ip); }
int BUSL_DeviceInterfaceGetNetMask(uint8_t mask[4]) { return InterfaceField(4, mask); }
int BUSL_DeviceInterfaceGetGateway(uint8_t gateway[4]) {
  return ParseOctets(Get("gateway_eth1"), gateway);
}

bool BUSL_DeviceInterfaceIPValid(const uint8_t ip[4], const uint8_t gateway[4]) {
  if (ip[3] == 0 || ip[3] == 1 || ip[3] == 255) return false;
  if (gateway[3] == 0 || gateway[3] == 255) return false;
  return RoutableFirstOctet(ip[0]) && RoutableFirstOctet(gateway[0]);
}

bool BUSL_DeviceInterfaceNetMaskValid(const uint8_t mask[4]) {
  const uint32_t bits = static_cast<uint32_t>(mask[0]) << 24 | mask[1] << 16 | mask[2] << 8 | mask[3];
  // Ones then at least one zero: the inverted mask is 2^k - 1 with k >= 1.
  const uint32_t host = ~bits;
  return host != 0 && (host & (host + 1)) == 0;
}

int BUSL_DeviceInterfaceSetIP(const uint8_t ip[4], const uint8_t gateway[4]) {
  if (!BUSL_DeviceInterfaceIPValid(ip, gateway)) {
    LOG_ERROR("address %s gateway %s refused", Dotted(ip).c_str(), Dotted(gateway).c_str());
    return -1;
  }
  const std::string a = Dotted(ip), g = Dotted(gateway);
  bool ok = Ok({Ifconfig(), Interface(), a});
  ok = Set("ipaddr_eth1", a) && ok;
  // No default route yet is no failure.
  Ok({Route(), "del", "default"});
  ok = Ok({Route(), "add", "default", "gw", g}) && ok;
  ok = Set("gateway_eth1", g) && ok;
  return ok ? 0 : -2;
}

int BUSL_DeviceInterfaceSetNetMask(const uint8_t mask[4]) {
  if (!BUSL_DeviceInterfaceNetMaskValid(mask)) {
    LOG_ERROR("netmask %s refused", Dotted(mask).c_str());
    return -1;
  }
  const std::string m = Dotted(mask);
  bool ok = Ok({Ifconfig(), Interface(), "netmask", m});
  ok = Set("netmask_eth1", m) && ok;
  return ok ? 0 : -2;
}

int BUSL_DeviceInterfaceSetStatic() { return Set("ethmode_eth1", "0") ? 0 : -2; }

int BUSL_DeviceInterfaceSetDhcp() {
  // The function lives in the installation's environment script, which only a shell can
  // source; the command text is fixed and the script's name is passed as an argument.
  const std::string script = platform::Path("envScript", "/usr/Vexlar/bin/Vexlar_env.sh");
  return Ok({platform::Path("shell", "/bin/sh"), "-c", ". \"$0\" && set_dhcp eth1", script}) ? 0
                                                                                           : -2;
}

int BUSL_DeviceInterfaceAddReportRoute() {
  return Ok({Route(), "add", "-net", "235.235.235.236", "netmask", "255.255.255.255", "dev",
             Interface()})
             ? 0
             : -2;
}

int BUSL_DeviceManage::GetMacAddr() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("socket\n");
    return 2;
  }
  struct ifreq req {};
  const std::string name = Interface();
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name.c_str());
  const int r = ioctl(fd, SIOCGIFHWADDR, &req);
  close(fd);
  if (r < 0) {
    printf("ioctl\n");
    return 3;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data);
  std::memcpy(ETH_Mac, b, 6);
  snprintf(macbuffer, sizeof macbuffer, "%02x-%02x-%02x-%02x-%02x-%02x", b[0], b[1], b[2], b[3],
           b[4], b[5]);
  return 0;
}

int BUSL_DeviceManage::ControlerSnWrite(const uint8_t sn[8]) {
  if (sn == nullptr) return -1;
  char text[40];
  snprintf(text, sizeof text, "%hhu-%hhu-%hhu-%hhu-%hhu-%hhu-%hhu-%hhu", sn[0], sn[1], sn[2],
           sn[3], sn[4], sn[5], sn[6], sn[7]);
  const bool ok = Set("ctrlcard_sn", text);
  LOG_INFO("Controler SN Write: %s set ctrlcard_sn %s", Sysconfig().c_str(), text);
  sync();
  return ok ? 0 : -3;
}

int BUSL_DeviceManage::ControlerSnRead(uint8_t sn[8]) {
  if (sn == nullptr) return -1;
  unsigned v[8];
  if (sscanf(Get("ctrlcard_sn").c_str(), "%u-%u-%u-%u-%u-%u-%u-%u", &v[0], &v[1], &v[2], &v[3],
             &v[4], &v[5], &v[6], &v[7]) != 8) {
    std::memset(sn, 0xFF, 8);
    return 0;
  }
  for (int i = 0; i < 8; ++i) sn[i] = static_cast<uint8_t>(v[i]);
  return 0;
}

int BUSL_DeviceManage::ControlerMacWrite(uint8_t sign, const uint8_t mac[6]) {
  if (mac == nullptr) return -1;
  // Such an address would take the unit off the network.
  if (!MacUsable(mac)) {
    LOG_ERROR("mac %02x:%02x:%02x:%02x:%02x:%02x refused", mac[0], mac[1], mac[2], mac[3],
              mac[4], mac[5]);
    return -2;
  }
  char signText[8], text[20];
  snprintf(signText, sizeof signText, "%x", sign);
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  bool ok = Set("ctrlcard_mac_sign", signText);
  ok = Set("ctrlcard_mac", text) && ok;
  const std::string itf = Interface();
  ok = Ok({Ifconfig(), itf, "down"}) && ok;
  ok = Ok({Ifconfig(), itf, "hw", "ether", text}) && ok;
  ok = Ok({Ifconfig(), itf, "up"}) && ok;
  LOG_INFO("Controler mac Write: %s %s up", Ifconfig().c_str(), itf.c_str());
  sync();
  GetMacAddr();
  return ok ? 0 : -3;
}

int BUSL_DeviceManage::ControlerMacRead(uint8_t* sign, uint8_t mac[6]) {
  if (sign == nullptr || mac == nullptr) return -1;
  unsigned v = 0;
  *sign = sscanf(Get("ctrlcard_mac_sign").c_str(), "%x", &v) == 1 ? static_cast<uint8_t>(v)
                                                                  : kDefaultMacSign;
  std::memcpy(mac, ETH_Mac, 6);
  return 0;
}

bool BUSL_LocalTimeValid(const LocalTime_t& t) {
  if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

int BUSL_DeviceManage::SetLocalTime(const LocalTime_t& time) {
  // A manual time the clock cannot take would still power the cards off and restart the unit.
  if (time.automatic != 0 && !BUSL_LocalTimeValid(time)) {
    LOG_ERROR("local time %u-%u-%u %u:%u:%u refused", time.year, time.month, time.day, time.hour,
              time.minute, time.second);
    return kTimeRefused;
  }
  bool idle = false;
  if (!time_setting.compare_exchange_strong(idle, true)) return kTimeBusy;
  if (thread_LocalTime.joinable()) thread_LocalTime.join();
  // The thread gets its own copy: a second request cannot change what the first applies.
  thread_LocalTime = std::thread([this, t = time] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{time_setting};
    if (SleepOrStop(timing.timeApplyDelayMs)) return;
    if (t.automatic != 0) {
      Set("localTimeGetMode", std::to_string(t.automatic));
      Ok({Timedatectl(), "set-ntp", "false"});
      char when[40];
      snprintf(when, sizeof when, "%u-%u-%u %u:%u:%u", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
      LOG_INFO("%s --set --date %s", Hwclock().c_str(), when);
      Ok({Hwclock(), "--set", "--date", when});
      Ok({Hwclock(), "--hctosys"});
    } else {
      Set("localTimeGetMode", "0");
      Ok({DateTool(), "-s", "2000-01-01 00:00:00"});
      Ok({Timedatectl(), "set-ntp", "true"});
    }
    LOG_INFO("set local time, device reboot");
    SetAllSubCardPower(this, 0);
    if (SleepOrStop(timing.timePowerOffMs)) return;
    BUSL_DevicePwrOn(timing.shutdownDelayMs);
  });
  return 0;
}

int BUSL_DeviceManage::GetLocalTime(LocalTime_t* time) {
  if (time == nullptr) {
    LOG_ERROR("time is null");
    return -1;
  }
  int mode = 0;
  if (sscanf(Get("localTimeGetMode").c_str(), "%d", &mode) != 1) mode = 0;
  time->automatic = static_cast<uint8_t>(mode);
  std::string out;
  orvo_sysconf({DateTool(), "+%Y-%m-%d-%H-%M-%S"}, &out);
  LOG_DEBUG("%s, ", out.c_str());
  unsigned v[6];
  if (sscanf(out.c_str(), "%u-%u-%u-%u-%u-%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    LOG_ERROR("date failed");
    return -1;
  }
  time->year = static_cast<uint16_t>(v[0]);
  time->month = static_cast<uint8_t>(v[1]);
  time->day = static_cast<uint8_t>(v[2]);
  time->hour = static_cast<uint8_t>(v[3]);
  time->minute = static_cast<uint8_t>(v[4]);
  time->second = static_cast<uint8_t>(v[5]);
  return 0;
}
