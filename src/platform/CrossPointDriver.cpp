// Crosspoint driver ioctls and the in-memory model of the two chips.
#include "platform/CrossPointDriver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform::cpspi {
namespace {

// Sends each register access either to the kernel or to a process-wide model, chosen per call from
// the descriptor's file type. The model functions check their indexes first and then hold one
// lock, so an access and the mirror rewrite it causes form one step. Route writes fill both the
// register array and the routed flags, and Routes and the mirror file are derived from the two
// together. The setters change what later ioctls see and are not counted as accesses.
constexpr int kChips = 2;
constexpr int kPages = 64;
constexpr int kRegs = 256;
constexpr uint8_t kDefaultChipCode = 0x01;
constexpr int kRoutePage = 1;
constexpr int kTempPage = 33;

struct Model {
  std::mutex lock;
  std::array<std::array<std::array<uint8_t, kRegs>, kPages>, kChips> regs{};
  // Tells an output routed to input 0 from one never written, since both hold 0 in regs.
  std::array<std::array<bool, kRegs>, kChips> routed{};
  std::array<std::array<bool, kRegs>, kChips> stuck{};  // route registers that ignore writes
  std::array<uint8_t, kChips> chipCode{kDefaultChipCode, kDefaultChipCode};
  // Three entries let register numbers 1 and 2 index directly; entry 0 is not used for readings.
  std::array<std::array<uint8_t, 3>, kChips> sensors{};
  int accesses = 0;
};

Model& M() {
  static Model m;
  return m;
}

// Rewrites the route mirror beside the plain file behind fd; called with the model locked, so
// mirrors follow the writes in order. A file that cannot be named or written is left alone.
void MirrorRoutes(int fd, const Model& m) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return;
  const std::string file(target, static_cast<size_t>(n));
  // Pipes and sockets give names without a leading slash, and Linux appends " (deleted)" once the
  // file is unlinked; neither has a place for a mirror.
  if (file.front() != '/' || file.ends_with(" (deleted)")) return;
  std::string text;
  for (int c = 0; c < kChips; ++c)
    for (int r = 0; r < kRegs; ++r)
      if (m.routed[c][r])
        text += "chip " + std::to_string(c) + " out " + std::to_string(r) + " in " +
                std::to_string(m.regs[c][kRoutePage][r]) + "\n";
  const std::string mirror = file + ".routes";
  const std::string tmp = mirror + ".tmp";
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The rename comes only after a complete write and close, so a reader finds the old mirror or
  // the new one, not half of one.
  if (close(out) != 0 || !written || rename(tmp.c_str(), mirror.c_str()) != 0) unlink(tmp.c_str());
}

int ModelIoctl(int fd, bool plainFile, unsigned long request, cp_rw_t* rw) {
  // The record's fields are unsigned, so upper bounds are enough. A record refused here is not
  // counted in accesses.
  if (!rw || rw->channel >= kChips || rw->page >= kPages || rw->reg >= kRegs) return -1;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  ++m.accesses;
  const int c = rw->channel, p = rw->page, r = rw->reg;
  if (request == CMD_CP_REG_WR) {
    // A stuck route takes the access like any other and keeps its old value.
    if (p == kRoutePage && m.stuck[c][r]) return 0;
    // Keeps the low byte: val 0x1FF is stored as 0xFF.
    m.regs[c][p][r] = static_cast<uint8_t>(rw->val);
    if (p == kRoutePage) {
      m.routed[c][r] = true;
      if (plainFile) MirrorRoutes(fd, m);
    }
    return 0;
  }
  if (request == CMD_CP_REG_RD) {
    // These reads bypass regs. A value written to page 0 register 1 shows up in Register, but the
    // ioctl still returns the chip code.
    if (p == 0 && r == 1)
      rw->val = m.chipCode[c];
    else if (p == kTempPage && (r == 1 || r == 2))
      rw->val = m.sensors[c][r];
    else
      rw->val = m.regs[c][p][r];
    return 0;
  }
  return -1;
}

}  // namespace

int Ioctl(int fd, unsigned long request, cp_rw_t* rw) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  if (S_ISCHR(st.st_mode)) return ioctl(fd, request, rw);
  return ModelIoctl(fd, S_ISREG(st.st_mode), request, rw);
}

// Leaves mirror files alone: an old one keeps its lines until the next route write that is
// mirrored.
void Reset() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto& chip : m.regs)
    for (auto& page : chip) page.fill(0);
  for (auto& r : m.routed) r.fill(false);
  for (auto& r : m.stuck) r.fill(false);
  m.chipCode.fill(kDefaultChipCode);
  for (auto& s : m.sensors) s.fill(0);
  m.accesses = 0;
}

void SetChipCode(int chip, uint8_t code) {
  if (chip < 0 || chip >= kChips) return;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.chipCode[chip] = code;
}

// The register keeps its present value, and a dropped write does not set routed, so an output
// stuck before its first write stays out of Routes.
void SetRouteStuck(int chip, int out, bool stuck) {
  if (chip < 0 || chip >= kChips || out < 0 || out >= kRegs) return;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.stuck[chip][out] = stuck;
}

void SetSensorReading(int chip, int reg, uint8_t value) {
  if (chip < 0 || chip >= kChips || (reg != 1 && reg != 2)) return;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.sensors[chip][reg] = value;
}

uint8_t Register(int chip, int page, int reg) {
  if (chip < 0 || chip >= kChips || page < 0 || page >= kPages || reg < 0 || reg >= kRegs) return 0;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.regs[chip][page][reg];
}

std::map<int, int> Routes(int chip) {
  std::map<int, int> out;
  if (chip < 0 || chip >= kChips) return out;
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  for (int r = 0; r < kRegs; ++r)
    if (m.routed[chip][r]) out[r] = m.regs[chip][kRoutePage][r];
  return out;
}

int Accesses() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.accesses;
}

}  // namespace platform::cpspi
