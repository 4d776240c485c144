// In-process stand-ins for the card links of the back-board manager: an auxiliary-FPGA
// channel and an auxiliary UART that record every request and answer from a script.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "MIO/MIO_AuxFPGAClass.h"
#include "MIO/MIO_AuxUart.h"

using Bytes = std::vector<uint8_t>;

class FakeChannel : public MIO_AuxFPGAClass {
 public:
  enum Kind { kRead, kWrite, kNoAck, kNoAckWait, kRegWrite, kRegRead };
  struct Call {
    Kind kind = kRead;
    st_rw_subcard_t rw{};
    st_tlv_data_head_t head{};
    Bytes data;        // bytes written (card or register)
    uint32_t reg = 0;  // register address of a register operation
    uint32_t wait_us = 0;
  };

  // Result of a card operation; may fill `out` (n_len bytes) for a read. Default: 0.
  std::function<int(const Call&, uint8_t* out)> card;
  // Register memory for ReadFromBackBoard; a register without bytes answers `regMissing`.
  std::map<uint32_t, Bytes> regs;
  int regMissing = -2;

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  std::vector<Call> CardCalls() {
    std::vector<Call> out;
    for (auto& c : Calls())
      if (c.kind <= kNoAckWait) out.push_back(c);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_);
    calls_.clear();
  }

  st_ack_t ReadFromSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override {
    return {Card(kRead, rw, head, 0), PROTOCOL_TYPE_VER1};
  }
  int WriteToSubCardWithoutResponse(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override {
    return Card(kNoAck, rw, head, 1000);
  }
  int WriteToSubCardWithoutResponseWait(st_rw_subcard_t* rw, st_tlv_data_head_t* head,
                                        uint32_t wait_us) override {
    return Card(kNoAckWait, rw, head, wait_us);
  }
  st_ack_t WriteToSubCard(st_rw_subcard_t* rw, st_tlv_data_head_t* head) override {
    return {Card(kWrite, rw, head, 0), PROTOCOL_TYPE_VER1};
  }
  int WriteToBackBoard(uint32_t addr, const uint8_t* data, uint16_t len) override {
    Call c;
    c.kind = kRegWrite;
    c.reg = addr;
    c.data.assign(data, data + len);
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(c);
    regs[addr] = c.data;
    return 0;
  }
  int ReadFromBackBoard(uint32_t addr, uint8_t* data, uint16_t len) override {
    Call c;
    c.kind = kRegRead;
    c.reg = addr;
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(c);
    auto it = regs.find(addr);
    if (it == regs.end()) return regMissing;
    memset(data, 0, len);
    memcpy(data, it->second.data(), std::min<size_t>(len, it->second.size()));
    return 0;
  }
  int WriteToBackBoardByte(uint32_t addr, uint8_t value) override {
    return WriteToBackBoard(addr, &value, 1);
  }

 private:
  int Card(Kind k, st_rw_subcard_t* rw, st_tlv_data_head_t* head, uint32_t wait) {
    Call c;
    c.kind = k;
    c.rw = *rw;
    if (head) c.head = *head;
    c.wait_us = wait;
    if (k != kRead && rw->parr_buff) c.data.assign(rw->parr_buff, rw->parr_buff + rw->n_len);
    {
      std::lock_guard<std::mutex> g(m_);
      calls_.push_back(c);
    }
    return card ? card(c, rw->parr_buff) : 0;
  }
  std::mutex m_;
  std::vector<Call> calls_;
};

class FakeUart : public MIO_AuxUart {
 public:
  struct Transfer {
    bool write;
    int uartChannel, variant;
    uint16_t model;
    uint8_t group, slot, flag;
    uint32_t addr;
    Bytes data;  // written bytes
    uint16_t len;
    int timeoutMs;
  };
  // Result of a transfer; may fill `out` (len bytes) for a read. Default: 0.
  std::function<int(const Transfer&, uint8_t* out)> answer;

  std::vector<Transfer> Transfers() {
    std::lock_guard<std::mutex> g(m_);
    return t_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_);
    t_.clear();
  }

  int AuxUartWriteToCard(int ch, int variant, uint16_t model, uint8_t group, uint8_t slot,
                         uint8_t flag, uint32_t addr, const uint8_t* data, uint16_t len,
                         int timeoutMs) override {
    Transfer t{true, ch, variant, model, group, slot, flag, addr, Bytes(data, data + len), len, timeoutMs};
    Record(t);
    return answer ? answer(t, nullptr) : 0;
  }
  int AuxUartReadToCard(int ch, int variant, uint16_t model, uint8_t group, uint8_t slot,
                        uint8_t flag, uint32_t addr, uint8_t* data, uint16_t len,
                        int timeoutMs) override {
    Transfer t{false, ch, variant, model, group, slot, flag, addr, {}, len, timeoutMs};
    Record(t);
    return answer ? answer(t, data) : 0;
  }

 private:
  void Record(const Transfer& t) {
    std::lock_guard<std::mutex> g(m_);
    t_.push_back(t);
  }
  std::mutex m_;
  std::vector<Transfer> t_;
};
