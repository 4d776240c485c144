// In-process fakes for the IP sources: decoding cards answering their card functions, screens
// and reports that record the walks and reports asked of them, and a catalogue with its card
// manager in a temporary install folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/ipsource/BUSL_IPCManage.h"
#include "BUSL/ipsource/BUSL_IPCSeams.h"
#include "MIO/MIO_JSON.h"
#include "support/FakeChassis.h"

namespace fake {

struct IPCRequest {
  bool write = false;
  int func = 0, slot = 0, channel = 0, flag = 0;
  std::vector<uint8_t> bytes;
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Decoding cards by slot. Answers reads from per-slot state; records every request.
class IPCCards : public BUSL_IPCCardLink {
 public:
  struct Card {
    int scanState = 0;  // 0 idle, 1 searching, 2 ended
    std::vector<std::string> cameras;  // JSON objects
    uint8_t netMode[2] = {1, 1};
    uint8_t intf[2][18] = {};
    std::deque<std::vector<uint8_t>> events;  // 16-byte event records
    std::string status = R"({"width":1920,"height":1080,"framerate":60,"decoding":0})";
    std::string pageOverride;  // replaces the camera page text when set (raw bytes)
    uint8_t hpd[4] = {1, 0, 1, 0};
  };

  int ReadInputCard(pro_subcard_t* pro) override { return Handle(pro, false); }
  int WriteInputCard(pro_subcard_t* pro) override { return Handle(pro, true); }
  uint16_t ModelId(uint8_t slot) const override {
    std::lock_guard<std::mutex> g(mu);
    return cards.count(slot) ? kIPCModelId : 0x7501;
  }
  e_protocol_type_t ProtocolType(uint8_t) const override { return PROTOCOL_TYPE_VER1; }
  void SetInterfaceSignal(uint8_t slot, uint8_t intf, int signal) override {
    std::lock_guard<std::mutex> g(mu);
    signals[{slot, intf}] = signal;
  }

  std::vector<IPCRequest> Of(int func) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<IPCRequest> out;
    for (const auto& r : requests)
      if (r.func == func) out.push_back(r);
    return out;
  }
  // Play or delete messages (function 117) of the given command.
  std::vector<MIO_JSONPtr> Messages(const std::string& cmd) {
    std::vector<MIO_JSONPtr> out;
    for (const auto& r : Of(IPC_VIDEOCONFIGURE)) {
      MIO_JSONPtr j(cJSON_ParseWithLength(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
      const char* c = j ? MIO_JSON_GetObjectItemStr(j.get(), "cmd") : nullptr;
      if (c && cmd == c) out.push_back(std::move(j));
    }
    return out;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    requests.clear();
  }

  mutable std::mutex mu;
  std::map<int, Card> cards;
  std::vector<IPCRequest> requests;
  std::map<std::pair<int, int>, int> acks;  // (slot, func) -> acknowledge
  std::map<std::pair<int, int>, int> signals;

 private:
  int Handle(pro_subcard_t* pro, bool write) {
    std::lock_guard<std::mutex> g(mu);
    const auto& i = pro->subcard_info;
    IPCRequest r;
    r.write = write;
    r.func = pro->func_code;
    r.slot = i.slot_id;
    r.channel = i.channel;
    r.flag = i.Flag;
    if (write && i.pdata) r.bytes.assign(i.pdata, i.pdata + i.data_len);
    requests.push_back(r);
    auto a = acks.find({i.slot_id, pro->func_code});
    if (a != acks.end() && a->second != 0) return a->second;
    auto it = cards.find(i.slot_id);
    if (it == cards.end()) return 1;
    Card& c = it->second;
    uint8_t* out = i.pdata;
    const size_t n = i.data_len;
    auto put16 = [&](int v) {
      if (n >= 2) {
        out[0] = static_cast<uint8_t>(v & 0xFF);
        out[1] = static_cast<uint8_t>(v >> 8);
      }
    };
    switch (pro->func_code) {
      case IPC_ONVIFSCANSTATUS: put16(c.scanState); break;
      case IPC_SETONVIFSCAN:
        if (n >= 2) c.scanState = out[0] == 1 ? 1 : 0;
        break;
      case IPC_CAMERATOTAL_NUM: put16(static_cast<int>(c.cameras.size())); break;
      case IPC_SETCAMERA_INDEX:
        if (n >= 4) {
          pageFirst = out[0] | (out[1] << 8);
          pageCount = out[2] | (out[3] << 8);
        }
        break;
      case IPC_CAMERALIST_DATA: {
        std::string text = "[";
        for (int k = pageFirst; k < pageFirst + pageCount && k < static_cast<int>(c.cameras.size()); ++k)
          text += (k > pageFirst ? "," : "") + c.cameras[static_cast<size_t>(k)];
        text += "]";
        if (!c.pageOverride.empty()) text = c.pageOverride;
        memset(out, 0, n);
        memcpy(out, text.data(), std::min(n, text.size()));
        break;
      }
      case IPC_INTFNETMODE:
        if (write) memcpy(c.netMode, out, std::min<size_t>(n, 2));
        else memcpy(out, c.netMode, std::min<size_t>(n, 2));
        break;
      case IPC_INTFIP:
        if (write) memcpy(c.intf[i.channel & 1], out, std::min<size_t>(n, 12));
        else memcpy(out, c.intf[i.channel & 1], std::min<size_t>(n, 18));
        break;
      case IPC_EVENTTYPE:
        if (c.events.empty()) return 1;
        memcpy(out, c.events.front().data(), std::min<size_t>(n, c.events.front().size()));
        c.events.pop_front();
        break;
      case IPC_STREAMDECODESTATUS_R:
        memset(out, 0, n);
        memcpy(out, c.status.data(), std::min(n, c.status.size()));
        break;
      case INPUTCARD_HPD_STATUS: memcpy(out, c.hpd, std::min<size_t>(n, 4)); break;
      default: break;
    }
    return 0;
  }
  int pageFirst = 0, pageCount = 0;
};

class IPCScreens : public BUSL_IPCScreens {
 public:
  void SetAllScreenLayerSrcTypeToIDLE(int t, int id, int crop) override { Add("idle", t, id, crop); }
  void AdationAllScreenLayers(int t, int id, int crop) override { Add("adapt", t, id, crop); }
  void SetAllScreenLayersTemplateId(int o, int n) override { Add("template", o, n, 0); }
  void set_allscreens_ipclayer_decodeparam(int id) override { Add("refresh", id, 0, 0); }
  std::vector<std::string> calls;

 private:
  void Add(const char* what, int a, int b, int c) {
    calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                    std::to_string(c));
  }
};

class IPCReports : public BUSL_IPCReports {
 public:
  void SendReportIPC(int s, int c) override { calls.push_back("ipc " + std::to_string(s) + " " + std::to_string(c)); }
  void SendReportIPCMontage(uint8_t slot, int m) override {
    calls.push_back("montage " + std::to_string(slot) + " " + std::to_string(m));
  }
  void SendReportSlot(uint8_t slot, uint8_t st) override {
    calls.push_back("slot " + std::to_string(slot) + " " + std::to_string(st));
  }
  std::vector<std::string> calls;
};

// A catalogue and card manager over the fakes in a temporary install folder.
class IPCFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    list.reset();
    cardsMgr.reset();
  }

  // (Re)creates both managers and loads what ./data/IPC/ holds, as after a restart.
  void Start() {
    list.reset();
    cardsMgr.reset();
    list = BUSL_CreateIPCListManageStruct();
    cardsMgr = BUSL_CreateIPCManageStruct();
    list->peers = {&bus, &screens, &reports};
    cardsMgr->peers = list->peers;
    list->cards = cardsMgr.get();
    cardsMgr->catalogue = list.get();
    list->Init("./data/IPC/");
    list->Load();
  }

  // A decoding card in slot, brought up as the device manager does.
  void PlugCard(int slot, int chip, int sameAsBefore = 1) {
    bus.cards[slot];
    cardsMgr->Init("./data/IPC/", slot, chip);
    cardsMgr->GetSubcardIPCData(slot)->old_modelId = sameAsBefore ? kIPCModelId : 0;
    cardsMgr->Load(slot);
  }

  // Creates a source from JSON text; returns the result and keeps the reply.
  int Create(const std::string& text) {
    MIO_JSONPtr j = Json(text);
    reply.reset(MIO_JSON_CreateArray());
    list->PermitWrite();
    const int rc = list->CreateIPCSource(j.get(), reply.get());
    list->PermitRelease();
    return rc;
  }
  // One source with one channel and one RTSP stream with a login; returns the stream id.
  int StreamSource(int capacity = 2, const std::string& name = "Gate cam é 1") {
    const std::string text =
        R"({"sourceName":")" + name + R"(","ip":"10.0.0.5","decodeCapacity":)" + std::to_string(capacity) +
        R"(,"channelList":[{"channelName":"main","streamList":[{"streamIndex":0,"protocol":{"type":1,)"
        R"("rtsp":{"rtspUrl":"rtsp://admin:s3cr%t@10.0.0.5:554/live/1","rtspIp":"10.0.0.5","rtspPort":554,)"
        R"("userName":"admin","password":"s3cr%t"}}}]}]})";
    EXPECT_EQ(Create(text), 0);
    const MIO_JSON* ch = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(reply.get(), 0), "channelList"), 0);
    return MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(ch, "streamList"), 0), "streamId");
  }

  InstallDir dir;
  IPCCards bus;
  IPCScreens screens;
  IPCReports reports;
  std::unique_ptr<BUSL_IPCListManage_t> list;
  std::unique_ptr<BUSL_IPCManage_t> cardsMgr;
  MIO_JSONPtr reply;
};

}  // namespace fake
