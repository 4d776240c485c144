// Sender flash mirror: a copy of each sending card's parameter table and of the data of every
// code, in files under ./SenderData/Slot<n>/, so that a replacement card of the same model gets
// its parameters back and changed parameters are copied in the background.
//
// Threads: one update thread, woken by SetSenderFlashFlag; the online check runs on the slot
// poll thread. Flags are set by protocol threads. Every operation on a slot's files holds that
// slot's lock, so the online check, the background pass and the protocol's software-area
// reads and writes of one slot never interleave.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BUSL_DeviceManage;

inline constexpr int kSenderFlashSlots = 61;
inline constexpr int kFlashTableSize = 512;
inline constexpr int kFlashTableMaxEntries = (kFlashTableSize - 2) / 12;  // 42
inline constexpr uint16_t kFlashSoftwareCode = 0x0400;
inline constexpr uint32_t kSoftwareAreaSize = 512 * 1024;

struct TwoAndOneDataInfo_t {
  uint16_t code = 0;
  uint32_t addr = 0;
  uint32_t len = 0;
  uint16_t check_sum = 0;
};

enum update_flashdata_state : uint8_t { EN_UPDATE_STATE_START = 0, EN_UPDATE_STATE_READ = 1, EN_UPDATE_STATE_END = 2 };

// The card requests the mirror makes (0 = success).
class BUSL_SenderFlashPort {
 public:
  virtual ~BUSL_SenderFlashPort() = default;
  virtual bool IsSender(uint8_t slot) = 0;
  virtual uint16_t ModelId(uint8_t slot) = 0;
  // which 0: the first table (121), 1: the second (122, 0x7B4A only).
  virtual int ReadTable(uint8_t slot, int which, uint8_t out[kFlashTableSize]) = 0;
  // At most 512 bytes at a 512-aligned flash address (function 120).
  virtual int ReadFlash(uint8_t slot, uint32_t addr, uint8_t* buf, uint32_t len) = 0;
  virtual int WriteFlash(uint8_t slot, uint32_t addr, const uint8_t* buf, uint32_t len) = 0;
  // The closing one-byte write of the online check.
  virtual int EndCheck(uint8_t slot) = 0;
};

// The parameter table: entries past 42, or whose data is longer than maxLen or not at a
// 512-byte page, are refused (dropped).
std::vector<TwoAndOneDataInfo_t> ParseFlashTable(const uint8_t* table, uint32_t maxLen);
void PackFlashTable(const std::vector<TwoAndOneDataInfo_t>& entries, uint8_t out[kFlashTableSize]);

class SenderFlashDataManage {
 public:
  SenderFlashDataManage(std::string root, BUSL_SenderFlashPort* port);
  ~SenderFlashDataManage();

  std::array<std::atomic<uint8_t>, kSenderFlashSlots> update_flag{};
  std::array<std::atomic<uint8_t>, kSenderFlashSlots> update_state{};
  // Longest code data accepted from a card table (the card's flash size).
  uint32_t maxCodeLen = 16u * 1024 * 1024;
  // Pause between the tables of one slot in the background update.
  int tablePauseMs = 3000;

  void Init();  // starts the update thread
  void Stop();
  int SenderFlashDataInit(int slot);
  int SetSenderFlashFlag(int slot);
  int RestoreFacrory(int slot);
  int DeleteData(int slot);
  int ReadSoftwareData(int slot, uint32_t offset, uint32_t length, uint8_t* data);
  int WriteSoftwareData(int slot, uint32_t offset, uint32_t length, const uint8_t* data);
  // One background pass over one slot: each differing entry is saved at most once.
  int UpdateSlot(int slot);

  std::string SlotDir(int slot) const;

 private:
  bool LoadStored(int slot, int which, std::vector<TwoAndOneDataInfo_t>* out, bool* present);
  bool StoreTable(int slot, int which, const std::vector<TwoAndOneDataInfo_t>& entries);
  bool ReadCard(int slot, int which, std::vector<TwoAndOneDataInfo_t>* out);
  int SaveSenderCodeData(int slot, const TwoAndOneDataInfo_t& e);
  int SendSenderFlashData(int slot, const TwoAndOneDataInfo_t& e);
  void ClearSoftwareMarkers(int slot);
  int WriteSoftware(int slot, uint32_t offset, uint32_t length, const uint8_t* data);
  void DeleteTables(int slot);
  int Tables(int slot);
  int UpdateTable(int slot, int which);
  void Run();

  std::string root_;
  BUSL_SenderFlashPort* port_;
  std::array<std::mutex, kSenderFlashSlots> slot_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  int posted_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

std::unique_ptr<SenderFlashDataManage> MIO_SenderFlashDataCreate(BUSL_SenderFlashPort* port,
                                                                 std::string root = "./SenderData/");
