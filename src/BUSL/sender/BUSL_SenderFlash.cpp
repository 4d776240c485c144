#include "BUSL/sender/BUSL_SenderFlash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kPiece = 512;
constexpr uint32_t kFreshMarker = 0x5AA5F639;
constexpr uint16_t kModel7B4A = 0x7B4A;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t n, bool append = false) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  return static_cast<bool>(f);
}

// In pieces of at most 512 bytes, the flash address advancing with them.
template <typename Op>
int Pieces(uint32_t addr, uint32_t len, Op op) {
  for (uint32_t done = 0; done < len; done += kPiece) {
    const uint32_t n = std::min(kPiece, len - done);
    if (int r = op(addr + done, done, n); r != 0) return r;
  }
  return 0;
}

}  // namespace

std::vector<TwoAndOneDataInfo_t> ParseFlashTable(const uint8_t* t, uint32_t maxLen) {
  std::vector<TwoAndOneDataInfo_t> out;
  int count = Le16(t);
  if (count > kFlashTableMaxEntries) {
    LOG_ERROR("sender flash table count %d above %d, the rest refused", count, kFlashTableMaxEntries);
    count = kFlashTableMaxEntries;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = t + 2 + 12 * i;
    TwoAndOneDataInfo_t d{Le16(e), Le32(e + 2), Le32(e + 6), Le16(e + 10)};
    if (d.len > maxLen || d.addr % kPiece != 0) {
      LOG_ERROR("sender flash code 0x%04x refused: addr 0x%x len %u", d.code, d.addr, d.len);
      continue;
    }
    out.push_back(d);
  }
  return out;
}

void PackFlashTable(const std::vector<TwoAndOneDataInfo_t>& entries, uint8_t out[kFlashTableSize]) {
  std::fill(out, out + kFlashTableSize, 0);
  const size_t n = std::min<size_t>(entries.size(), kFlashTableMaxEntries);
  out[0] = static_cast<uint8_t>(n);
  out[1] = static_cast<uint8_t>(n >> 8);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = out + 2 + 12 * i;
    const auto& d = entries[i];
    const uint8_t b[12] = {static_cast<uint8_t>(d.code), static_cast<uint8_t>(d.code >> 8),
                           static_cast<uint8_t>(d.addr), static_cast<uint8_t>(d.addr >> 8),
                           static_cast<uint8_t>(d.addr >> 16), static_cast<uint8_t>(d.addr >> 24),
                           static_cast<uint8_t>(d.len), static_cast<uint8_t>(d.len >> 8),
                           static_cast<uint8_t>(d.len >> 16), static_cast<uint8_t>(d.len >> 24),
                           static_cast<uint8_t>(d.check_sum), static_cast<uint8_t>(d.check_sum >> 8)};
    std::copy(b, b + 12, e);
  }
}

SenderFlashDataManage::SenderFlashDataManage(std::string root, BUSL_SenderFlashPort* port)
    : root_(std::move(root)), port_(port) {}

SenderFlashDataManage::~SenderFlashDataManage() { Stop(); }

std::unique_ptr<SenderFlashDataManage> MIO_SenderFlashDataCreate(BUSL_SenderFlashPort* port, std::string root) {
  return std::make_unique<SenderFlashDataManage>(std::move(root), port);
}

std::string SenderFlashDataManage::SlotDir(int slot) const { return root_ + "/Slot" + std::to_string(slot) + "/"; }

void SenderFlashDataManage::Init() {
  for (auto& f : update_flag) f = 0;
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void SenderFlashDataManage::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int SenderFlashDataManage::Tables(int slot) { return port_->ModelId(static_cast<uint8_t>(slot)) == kModel7B4A ? 2 : 1; }

bool SenderFlashDataManage::LoadStored(int slot, int which, std::vector<TwoAndOneDataInfo_t>* out, bool* present) {
  std::vector<uint8_t> b;
  *present = ReadFile(SlotDir(slot) + (which ? "info1" : "info"), &b) && b.size() == kFlashTableSize;
  if (*present) *out = ParseFlashTable(b.data(), maxCodeLen);
  return *present;
}

bool SenderFlashDataManage::StoreTable(int slot, int which, const std::vector<TwoAndOneDataInfo_t>& entries) {
  uint8_t t[kFlashTableSize];
  PackFlashTable(entries, t);
  return WriteFile(SlotDir(slot) + (which ? "info1" : "info"), t, sizeof t);
}

bool SenderFlashDataManage::ReadCard(int slot, int which, std::vector<TwoAndOneDataInfo_t>* out) {
  uint8_t t[kFlashTableSize] = {};
  if (port_->ReadTable(static_cast<uint8_t>(slot), which, t) != 0) {
    LOG_ERROR("sender slot %d: flash table %d not read", slot, which);
    return false;
  }
  *out = ParseFlashTable(t, maxCodeLen);
  return true;
}

int SenderFlashDataManage::SaveSenderCodeData(int slot, const TwoAndOneDataInfo_t& e) {
  if (e.code == kFlashSoftwareCode && fs::exists(SlotDir(slot) + "software")) return 0;
  char name[8];
  snprintf(name, sizeof name, "%.4x", e.code);
  const std::string file = SlotDir(slot) + name;
  std::vector<uint8_t> block;
  for (uint32_t done = 0; done < e.len || (e.len == 0 && done == 0); done += kBlock) {
    const uint32_t n = std::min(kBlock, e.len - done);
    block.assign(n, 0);
    const int r = Pieces(e.addr + done, n, [&](uint32_t a, uint32_t off, uint32_t k) {
      return port_->ReadFlash(static_cast<uint8_t>(slot), a, block.data() + off, k);
    });
    if (r != 0 || !WriteFile(file, block.data(), n, done != 0)) {
      LOG_ERROR("sender slot %d: code 0x%04x not saved", slot, e.code);
      std::error_code ec;
      fs::remove(file, ec);
      return -1;
    }
    if (e.len == 0) break;
  }
  return 0;
}

int SenderFlashDataManage::SendSenderFlashData(int slot, const TwoAndOneDataInfo_t& e) {
  if (e.code == kFlashSoftwareCode) return 0;
  char name[8];
  snprintf(name, sizeof name, "%.4x", e.code);
  const std::string file = SlotDir(slot) + name;
  std::vector<uint8_t> data;
  if (!ReadFile(file, &data) || data.size() != e.len) {
    LOG_ERROR("sender slot %d: stored code 0x%04x missing or of the wrong size", slot, e.code);
    std::error_code ec;
    fs::remove(file, ec);
    return -1;
  }
  for (uint32_t done = 0; done < e.len; done += kBlock) {
    const uint32_t n = std::min(kBlock, e.len - done);
    const int r = Pieces(e.addr + done, n, [&](uint32_t a, uint32_t off, uint32_t k) {
      return port_->WriteFlash(static_cast<uint8_t>(slot), a, data.data() + done + off, k);
    });
    if (r != 0) {
      LOG_ERROR("sender slot %d: code 0x%04x not written back", slot, e.code);
      return -1;
    }
  }
  return 0;
}

void SenderFlashDataManage::ClearSoftwareMarkers(int slot) {
  const uint8_t zero[4] = {};
  for (uint32_t off : {0u, 0x65000u, 0x66000u}) WriteSoftware(slot, off, 4, zero);
}

void SenderFlashDataManage::DeleteTables(int slot) {
  std::error_code ec;
  fs::remove(SlotDir(slot) + "info", ec);
  fs::remove(SlotDir(slot) + "info1", ec);
}

int SenderFlashDataManage::SenderFlashDataInit(int slot) {
  if (slot < 0 || slot >= kSenderFlashSlots) {
    LOG_ERROR("sender flash check: slot %d out of range", slot);
    return -1;
  }
  std::lock_guard<std::mutex> g(slot_mu_[slot]);
  const uint16_t model = port_->ModelId(static_cast<uint8_t>(slot));
  const std::string modelFile = SlotDir(slot) + "modelId";
  std::vector<uint8_t> stored;
  const uint8_t m[2] = {static_cast<uint8_t>(model), static_cast<uint8_t>(model >> 8)};
  if (ReadFile(modelFile, &stored) && stored.size() == 2) {
    if (Le16(stored.data()) != model) {
      LOG_INFO("SendData model is different");
      DeleteTables(slot);
      ClearSoftwareMarkers(slot);
      WriteFile(modelFile, m, 2);
    }
  } else {
    WriteFile(modelFile, m, 2);
  }
  for (int which = 0; which < Tables(slot); ++which) {
    std::vector<TwoAndOneDataInfo_t> mine, card;
    bool present = false;
    LoadStored(slot, which, &mine, &present);
    if (present) {
      if (!ReadCard(slot, which, &card)) continue;
      if (!mine.empty()) {
        for (const auto& e : mine) {
          const bool same = std::any_of(card.begin(), card.end(), [&](const TwoAndOneDataInfo_t& c) {
            return c.code == e.code && c.check_sum == e.check_sum;
          });
          if (!same) SendSenderFlashData(slot, e);
        }
        if (card.empty()) {
          const uint8_t marker[4] = {static_cast<uint8_t>(kFreshMarker), static_cast<uint8_t>(kFreshMarker >> 8),
                                     static_cast<uint8_t>(kFreshMarker >> 16),
                                     static_cast<uint8_t>(kFreshMarker >> 24)};
          port_->WriteFlash(static_cast<uint8_t>(slot), 0, marker, 4);
        }
      } else if (!card.empty()) {
        bool ok = true;
        for (const auto& e : card) ok = ok && SaveSenderCodeData(slot, e) == 0;
        if (!ok) break;
        StoreTable(slot, which, card);
      }
    } else if (ReadCard(slot, which, &card) && !card.empty()) {
      bool ok = true;
      for (const auto& e : card) ok = ok && SaveSenderCodeData(slot, e) == 0;
      if (ok) StoreTable(slot, which, card);
    }
  }
  port_->EndCheck(static_cast<uint8_t>(slot));
  return 0;
}

int SenderFlashDataManage::UpdateTable(int slot, int which) {
  std::lock_guard<std::mutex> g(slot_mu_[slot]);
  std::vector<TwoAndOneDataInfo_t> card, mine;
  bool present = false;
  if (!ReadCard(slot, which, &card)) return -1;
  LoadStored(slot, which, &mine, &present);
  // Every differing entry once: a code that cannot be saved is logged and left as stored, so
  // that a failing card is not asked again and again in the same pass.
  for (const auto& c : card) {
    auto it = std::find_if(mine.begin(), mine.end(), [&](const TwoAndOneDataInfo_t& e) { return e.code == c.code; });
    const bool differs = it == mine.end() || (c.code != kFlashSoftwareCode && it->check_sum != c.check_sum);
    if (!differs) continue;
    if (SaveSenderCodeData(slot, c) != 0) continue;
    if (it != mine.end()) *it = c;
    else if (mine.size() < kFlashTableMaxEntries) mine.push_back(c);
  }
  return StoreTable(slot, which, mine) ? 0 : -1;
}

int SenderFlashDataManage::UpdateSlot(int slot) {
  if (slot < 0 || slot >= kSenderFlashSlots) return -1;
  for (int which = 0; which < Tables(slot); ++which) {
    UpdateTable(slot, which);
    if (update_flag[slot]) return 1;  // set again meanwhile: start over
    if (which + 1 < Tables(slot) && tablePauseMs > 0) {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, std::chrono::milliseconds(tablePauseMs), [this] { return stop_; });
      if (stop_) return 0;
    }
  }
  return 0;
}

void SenderFlashDataManage::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [this] { return stop_ || posted_ > 0; });
      if (stop_) return;
      --posted_;
    }
    for (int s = 0; s < kSenderFlashSlots; ++s) {
      if (!update_flag[s] || !port_->IsSender(static_cast<uint8_t>(s))) continue;
      do {
        update_flag[s] = 0;
        update_state[s] = EN_UPDATE_STATE_START;
      } while (UpdateSlot(s) == 1);
      update_state[s] = EN_UPDATE_STATE_END;
    }
  }
}

int SenderFlashDataManage::SetSenderFlashFlag(int slot) {
  if (slot < 0 || slot >= kSenderFlashSlots || !port_->IsSender(static_cast<uint8_t>(slot))) return -1;
  update_flag[slot] = 1;
  LOG_DEBUG("SendData set flag %d", slot);
  {
    std::lock_guard<std::mutex> g(mu_);
    ++posted_;
  }
  cv_.notify_all();
  return 0;
}

int SenderFlashDataManage::RestoreFacrory(int slot) {
  if (slot < 0 || slot >= kSenderFlashSlots) return -1;
  {
    std::lock_guard<std::mutex> g(slot_mu_[slot]);
    ClearSoftwareMarkers(slot);
    DeleteTables(slot);
  }
  return SetSenderFlashFlag(slot);
}

int SenderFlashDataManage::DeleteData(int slot) {
  if (slot < 0 || slot >= kSenderFlashSlots) return -1;
  std::lock_guard<std::mutex> g(slot_mu_[slot]);
  std::error_code ec;
  fs::remove_all(SlotDir(slot), ec);
  return ec ? -1 : 0;
}

int SenderFlashDataManage::ReadSoftwareData(int slot, uint32_t offset, uint32_t length, uint8_t* data) {
  if (slot < 0 || slot >= kSenderFlashSlots || !data || offset > kSoftwareAreaSize ||
      length > kSoftwareAreaSize - offset)
    return -1;
  std::fill(data, data + length, 0);
  std::lock_guard<std::mutex> g(slot_mu_[slot]);
  std::ifstream f(SlotDir(slot) + "software", std::ios::binary);
  if (!f) return 0;  // a missing area reads as zeros
  f.seekg(offset);
  f.read(reinterpret_cast<char*>(data), length);
  return 0;
}

int SenderFlashDataManage::WriteSoftwareData(int slot, uint32_t offset, uint32_t length, const uint8_t* data) {
  if (slot < 0 || slot >= kSenderFlashSlots) return -1;
  std::lock_guard<std::mutex> g(slot_mu_[slot]);
  return WriteSoftware(slot, offset, length, data);
}

int SenderFlashDataManage::WriteSoftware(int slot, uint32_t offset, uint32_t length, const uint8_t* data) {
  if ((!data && length) || offset > kSoftwareAreaSize || length > kSoftwareAreaSize - offset) return -1;
  const std::string file = SlotDir(slot) + "software";
  if (!fs::exists(file)) {
    const std::vector<uint8_t> zeros(kSoftwareAreaSize, 0);
    if (!WriteFile(file, zeros.data(), zeros.size())) return -1;
  }
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) return -1;
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(data), length);
  return f ? 0 : -1;
}
