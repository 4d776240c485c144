// Cards that answer the firmware upgrade's requests, for the upgrade manager's tests: every
// slot keeps the chunks it received and can be told to keep erasing, never complete, refuse a
// chunk or not answer. Time is a clock of the test's own: each request costs `answerMs`, a
// missing answer `noAnswerMs`, and sleeps only move the clock.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "platform/Platform.h"
#include "support/FirmwareImage.h"

namespace test_support {

struct FakeUpgradeCard {
  int eraseBusy = 0;          // answers 38 this many times to the erase (-1: for ever)
  bool neverCompletes = false;  // progress stays at 40
  bool failsStatus = false;     // progress read answers status 255
  int refuseChunk = -1;         // this chunk (0-based) is answered with error 5
  int busyChunk = -1;           // this chunk is answered "still erasing" (38) and not kept
  bool silent = false;          // nothing is answered (-2)
  std::vector<uint8_t> image;   // the chunks received, in order (when the cards keep them)
  size_t received = 0;          // bytes of the chunks received
  std::vector<uint8_t> remark;
  int infos = 0, erases = 0, chunks = 0, statusReads = 0;
  int progress = 0;
};

class FakeUpgradeCards {
 public:
  std::mutex m;
  std::map<int, FakeUpgradeCard> cards;  // by slot (202 aux board, 203 back-board MCU)
  std::atomic<int64_t> now{0};
  int64_t answerMs = 1;
  int64_t noAnswerMs = 1000;
  std::map<int, std::vector<int>> groups;  // group code -> member slots
  std::map<int, std::map<int, int>> acks;  // sequence -> slot -> answer
  int nextSeq = 512;
  bool noFreeGroup = false;
  bool keepImages = true;  // off: the cards only count the bytes (benchmarks)
  int groupErrorAt = -1;  // the group write of this number (from 0) fails on the link (error 3)
  int groupWrites = 0;
  std::vector<int> sentFuncs;  // every function code sent, in order
  int uartWrites = 0, auxWrites = 0;

  FakeUpgradeCard& card(int slot) { return cards[slot]; }

  int Answer(int slot, pro_subcard_t* r) {
    FakeUpgradeCard& c = cards[slot];
    const auto& i = r->subcard_info;
    if (c.silent) {
      now += noAnswerMs;
      return -2;
    }
    now += answerMs;
    switch (r->func_code) {
      case SUBCARD_UPDATE_INFO:
        ++c.infos;
        c.image.clear();
        c.progress = 0;
        return 0;
      case SUBCARD_UPDATE_REMARK:
        c.remark.assign(i.pdata, i.pdata + i.data_len);
        return 0;
      case SUBCARD_UPDATE_ERASE:
        ++c.erases;
        if (c.eraseBusy != 0) {
          if (c.eraseBusy > 0) --c.eraseBusy;
          return 38;
        }
        return 0;
      case SUBCARD_UPDATE_FILE:
        if (c.chunks == c.busyChunk) {
          ++c.chunks;
          return 38;
        }
        if (c.chunks++ == c.refuseChunk) return 5;
        c.received += i.data_len;
        if (keepImages) c.image.insert(c.image.end(), i.pdata, i.pdata + i.data_len);
        return 0;
      case SUBCARD_UPDATE_STATUS: {
        ++c.statusReads;
        if (!c.neverCompletes) c.progress = c.progress + 50 > 100 ? 100 : c.progress + 50;
        else c.progress = 40;
        int status = c.failsStatus ? 255 : 1;
        i.pdata[0] = 0;
        i.pdata[1] = static_cast<uint8_t>(status);
        i.pdata[2] = 0;
        i.pdata[3] = static_cast<uint8_t>(c.progress);
        return 0;
      }
      default:
        return 0;
    }
  }

  int Single(pro_subcard_t* r) {
    std::lock_guard<std::mutex> lock(m);
    sentFuncs.push_back(r->func_code);
    return Answer(r->subcard_info.slot_id, r);
  }

  int Group(uint8_t group, pro_subcard_t* r) {
    std::lock_guard<std::mutex> lock(m);
    sentFuncs.push_back(r->func_code);
    if (groupWrites++ == groupErrorAt) return 3;
    int seq = nextSeq++;
    acks.clear();  // only the latest sequence is asked about
    for (int slot : groups[group]) acks[seq][slot] = Answer(slot, r);
    return seq;
  }

  BUSL_UpgradeCardPort Port() {
    BUSL_UpgradeCardPort p;
    auto single = [this](pro_subcard_t* r) { return Single(r); };
    p.writeInput = p.writeOutput = p.readInput = p.readOutput = single;
    p.writeAux = [this](pro_subcard_t* r) {
      ++auxWrites;
      return Single(r);
    };
    p.writeUart = [this](pro_subcard_t* r) {
      ++uartWrites;
      return Single(r);
    };
    p.writeInputGroup = p.writeOutputGroup = [this](uint8_t g, pro_subcard_t* r) {
      return Group(g, r);
    };
    p.groupAck = [this](int seq, int slot) {
      std::lock_guard<std::mutex> lock(m);
      auto it = acks[seq].find(slot);
      return it == acks[seq].end() ? -101 : it->second;
    };
    p.applyGroup = [this](uint8_t* g) {
      if (noFreeGroup) return 1;
      *g = 7;
      return 0;
    };
    p.setGroup = [this](uint8_t g, const uint8_t* slots, int n) {
      std::lock_guard<std::mutex> lock(m);
      groups[g].assign(slots, slots + n);
      return 0;
    };
    p.clearGroup = [this](uint8_t g) {
      std::lock_guard<std::mutex> lock(m);
      groups.erase(g);
    };
    p.disableMember = [this](uint8_t g, uint8_t slot) {
      std::lock_guard<std::mutex> lock(m);
      auto& v = groups[g];
      v.erase(std::remove(v.begin(), v.end(), slot), v.end());
    };
    p.auxModelId = [] { return static_cast<uint16_t>(0x7B87); };
    p.backMcuModelId = [] { return static_cast<uint16_t>(0x7B88); };
    p.resetAuxFeedVol = [] { return 0; };
    p.nowMs = [this] { return now.load(); };
    p.sleepMs = [this](int64_t ms) { now += ms; };
    return p;
  }
};

// An upload folder with a key file, images and XML files, made the settings' for its life.
class UpgradeFolder {
 public:
  UpgradeFolder() {
    dir = std::filesystem::temp_directory_path() /
          ("upgrade_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir / "up");
    keyFile = (dir / "fw.key").string();
    WriteKey(TestFirmwareKey());
    Configure(true);
  }
  ~UpgradeFolder() {
    platform::Configure(platform::Settings{});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Configure(bool withKey) {
    std::string o = "{\"uploadArea\":\"" + (dir / "up").string() + "\"";
    if (withKey) o += ",\"firmwareKeyFile\":\"" + keyFile + "\"";
    o += "}";
    platform::Configure(platform::Settings{}, o);
  }
  void WriteKey(const BUSL_FirmwareKey& k) {
    static const char* hex = "0123456789abcdef";
    std::string a, b;
    for (uint8_t x : k.key) a += {hex[x >> 4], hex[x & 15]};
    for (uint8_t x : k.iv) b += {hex[x >> 4], hex[x & 15]};
    std::ofstream(keyFile, std::ios::trunc) << a << "\n" << b << "\n";
  }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto p = dir / "up" / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string PutText(const std::string& name, const std::string& text) {
    return Put(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string Xml(const std::string& data = "1-2-3-250") {
    return PutText("pkg.xml",
                   "<?xml version=\"1.0\"?><Root><CommandConfig><CmdName>OverallVersionAndRemark"
                   "</CmdName><Data>" + data + "</Data></CommandConfig></Root>");
  }
  std::filesystem::path dir;
  std::string keyFile;

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
};

inline BUSL_UpgradeCfgInfo Entry(uint16_t model, uint8_t slot, int32_t chip,
                                 const std::string& file, const std::string& xml) {
  BUSL_UpgradeCfgInfo e;
  e.model_id = model;
  e.chip_type = chip;
  e.slot_list[0] = slot;
  snprintf(e.filepath, sizeof e.filepath, "%s", file.c_str());
  snprintf(e.xmlpath, sizeof e.xmlpath, "%s", xml.c_str());
  snprintf(e.name, sizeof e.name, "chip %d", chip);
  return e;
}

}  // namespace test_support
