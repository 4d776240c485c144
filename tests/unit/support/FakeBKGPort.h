// In-process fake of the background card port: records every card request, DMA transfer and
// slot-group call; answers reads from a table; models per-slot card models. onRequest, when
// set, sees each card write and DMA transfer as it happens, on the caller's thread, with the
// fake's own lock released (so it may look at other state, or take its time as a real
// transfer does).
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/background/BUSL_BKGCardPort.h"

namespace fake {

struct BKGRequest {
  std::string op;  // "write", "read", "latch", "dmacfg", "dmadata", "dmagroup", "group", "ungroup"
  int func = 0, slot = 0, channel = 0, model = 0, flag = 0, protocol = 0, group = 0;
  std::vector<uint8_t> bytes;
  DMAData dma{};
  std::vector<int> slots;  // group members
};

class BKGPort : public BUSL_BKGCardPort {
 public:
  int WriteOutputCard(pro_subcard_t* pro) override {
    BKGRequest r;
    int ack = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      r = From("write", pro);
      log.push_back(r);
      auto it = acks.find({r.slot, r.func});
      ack = it == acks.end() ? 0 : it->second;
    }
    if (onRequest) onRequest(r);
    return ack;
  }
  int ReadOutputCard(pro_subcard_t* pro) override {
    std::lock_guard<std::mutex> g(mu);
    BKGRequest r = From("read", pro);
    r.bytes.clear();
    log.push_back(r);
    if (pro->func_code == OUTPUTCARD_DDRMOVEDONE && pro->subcard_info.pdata)
      pro->subcard_info.pdata[0] = moveDone ? 1 : 0;
    return 0;
  }
  int FpgaGlobalUpdate() override {
    std::lock_guard<std::mutex> g(mu);
    log.push_back(Op("latch"));
    return 0;
  }
  uint16_t ModelId(uint8_t slot) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = models.find(slot);
    return it == models.end() ? 0x7B21 : it->second;
  }
  e_protocol_type_t ProtocolType(uint8_t) override { return PROTOCOL_TYPE_VER2; }
  uint8_t SendDMACfg2Subcard(const DMAData* dma, uint32_t w) override {
    return Dma("dmacfg", dma, w, 0);
  }
  uint8_t SendDMAdata2Subcard(const DMAData* dma, uint32_t w) override {
    return Dma("dmadata", dma, w, 0);
  }
  uint8_t SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma) override {
    return Dma("dmagroup", dma, dma ? dma->width : 0, group);
  }
  int ApplySlotsGroupCode(uint8_t* group) override {
    std::lock_guard<std::mutex> g(mu);
    if (noGroupCode) return 1;
    *group = 7;
    return 0;
  }
  int SetSlotsGroup(uint8_t group, const uint8_t* slots, int num) override {
    std::lock_guard<std::mutex> g(mu);
    BKGRequest r = Op("group");
    r.group = group;
    for (int i = 0; i < num; ++i) r.slots.push_back(slots[i]);
    log.push_back(r);
    return groupFails ? 1 : 0;
  }
  void ClearSlotsGroup(uint8_t group) override {
    std::lock_guard<std::mutex> g(mu);
    BKGRequest r = Op("ungroup");
    r.group = group;
    log.push_back(r);
  }

  std::vector<BKGRequest> Of(const std::string& op, int func = -1) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<BKGRequest> out;
    for (const auto& r : log)
      if (r.op == op && (func < 0 || r.func == func)) out.push_back(r);
    return out;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    log.clear();
  }

  std::mutex mu;
  std::vector<BKGRequest> log;
  std::function<void(const BKGRequest&)> onRequest;  // set before the port is used
  std::map<std::pair<int, int>, int> acks;  // (slot, func) -> acknowledge
  std::map<int, uint16_t> models;           // slot -> model id (default an output card)
  bool moveDone = true;
  bool noGroupCode = false;
  bool groupFails = false;
  int dmaCfgFail = 0;
  int dmaDataFail = 0;  // answer of single-card data transfers

 private:
  static BKGRequest Op(const char* op) {
    BKGRequest r;
    r.op = op;
    return r;
  }
  BKGRequest From(const char* op, const pro_subcard_t* pro) {
    BKGRequest r = Op(op);
    const auto& i = pro->subcard_info;
    r.func = pro->func_code;
    r.slot = i.slot_id;
    r.channel = i.channel;
    r.model = i.model_id;
    r.flag = i.Flag;
    r.protocol = i.e_protocol_type;
    if (i.pdata) r.bytes.assign(i.pdata, i.pdata + i.data_len);
    return r;
  }
  uint8_t Dma(const char* op, const DMAData* dma, uint32_t w, int group) {
    BKGRequest r = Op(op);
    uint8_t result = 0;
    {
      std::lock_guard<std::mutex> g(mu);
      r.dma = *dma;
      r.group = group;
      r.channel = static_cast<int>(w);
      log.push_back(r);
      result = std::string(op) == "dmacfg" && dmaCfgFail ? static_cast<uint8_t>(dmaCfgFail) : 0;
      if (std::string(op) == "dmadata" && dmaDataFail) result = static_cast<uint8_t>(dmaDataFail);
    }
    if (onRequest) onRequest(r);
    return result;
  }
};

inline uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t off) {
  uint16_t v;
  memcpy(&v, b.data() + off, 2);
  return v;
}

}  // namespace fake
