// Card firmware transfer: one firmware entry read, decrypted, checked and sent to its cards as
// information, remark, erase and file requests, with waits, retries and per-slot results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BUSL/upgrade/BUSL_FirmwareDecrypt.h"
#include "BUSL/upgrade/BUSL_UpgradeManage.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Xml.h"
#include "platform/UploadArea.h"

namespace {

constexpr uint16_t kPacket = 768;
constexpr int kNoAnswer1 = -2, kNoAnswer2 = -9;
constexpr int kErasing = 38;
constexpr int kGroupSeqBase = 512;

bool NoAnswer(int r) { return r == kNoAnswer1 || r == kNoAnswer2; }

uint16_t ChipCode(int32_t chip) {
  switch (chip) {
    case 2: return 0x0001;
    case 7: case 8: return 0x0100;
    case 9: return 0x0101;
    case 12: case 21: return 0x0103;
    case 13: return 0x0104;
    default: return 0x0000;
  }
}

void SetAll(BUSL_UpgradeCfgInfo& e, uint8_t result) {
  for (int i = 0; i < e.slot_num; ++i) UpgradeStore(e.result[i], result);
}

// Slots still updating when an entry stops early get the reason it stopped.
void FailUpdating(BUSL_UpgradeCfgInfo& e, uint8_t result) {
  for (int i = 0; i < e.slot_num; ++i)
    if (UpgradeLoad(e.result[i]) == UPD_UPDATING) UpgradeStore(e.result[i], result);
}

int CountUpdating(const BUSL_UpgradeCfgInfo& e) {
  int n = 0;
  for (int i = 0; i < e.slot_num; ++i) n += UpgradeLoad(e.result[i]) == UPD_UPDATING;
  return n;
}

// Reads a whole upload-area file of at most max bytes (plus one spare byte at the end).
int ReadUploadFile(const char* name, size_t max, std::vector<uint8_t>* out, std::string* why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string canonical;
    int fd = platform::OpenUploadFile(name, &canonical, why);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
      close(fd);
      *why = "file GetFileSize error";
      return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > max) {
      close(fd);
      *why = "file too large";
      return -1;
    }
    out->assign(static_cast<size_t>(st.st_size) + 1, 0);
    size_t got = 0;
    while (got < static_cast<size_t>(st.st_size)) {
      ssize_t n = read(fd, out->data() + got, static_cast<size_t>(st.st_size) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got == static_cast<size_t>(st.st_size)) {
      out->resize(got);
      return 0;
    }
    *why = attempt ? "file second try read failed" : "file read failed";
  }
  return -1;
}

}  // namespace

// The single-card operation for a model: the card's write or read, the auxiliary board's
// write and the back-board UART's write for both.
const std::function<int(pro_subcard_t*)>& BUSL_UpgradeManage::SingleOp(uint16_t model,
                                                                       bool read) const {
  static const std::function<int(pro_subcard_t*)> none;
  UpgradeCardType_e cls = CardClass(model);
  if (cls == UPD_INPUT) return read ? port.readInput : port.writeInput;
  if (cls == UPD_OUTPUT) return read ? port.readOutput : port.writeOutput;
  if (model == AuxModel()) return port.writeAux;
  if (model == BackMcuModel()) return port.writeUart;
  return none;
}

int BUSL_UpgradeManage::SendSubcardData(BUSL_UpgradeCfgInfo& e, pro_subcard_t* req,
                                        uint8_t wait_time) {
  const int64_t waitMs = wait_time * 1000LL;
  // An erasing card restarts the wait, but never beyond this many waits in all.
  const int64_t capMs = waitMs * timing.erasingCapWaits;
  const int64_t first = Now();
  int64_t start = first;
  const bool model_aux = e.model_id == AuxModel();
  const bool model_mcu = e.model_id == BackMcuModel();
  UpgradeCardType_e cls = CardClass(e.model_id);

  if (e.slot_num < 2) {
    const std::function<int(pro_subcard_t*)>& op = SingleOp(e.model_id, false);
    if (!op) {
      LOG_ERROR("comm func is null");
      return 0;
    }
    do {
      int ret = op(req);
      if (ret == 0) return 1;
      if (NoAnswer(ret)) {
        if (wait_time == 0) {
          UpgradeStore(e.result[0], UPD_TIMEOUT);
          LOG_ERROR("update faild-timeout");
          return 0;
        }
        if (Now() - start > waitMs) {
          UpgradeStore(e.result[0], UPD_TIMEOUT);
          LOG_ERROR("update faild-timeout max s[%lld] e[%lld]", static_cast<long long>(start),
                    static_cast<long long>(Now()));
          return 0;
        }
        continue;
      }
      if ((ret & 0xFF) == kErasing) {
        start = Now();
        LOG_INFO("update is ereasing");
        if (start - first >= capMs) {
          UpgradeStore(e.result[0], UPD_TIMEOUT);
          LOG_ERROR("update faild-timeout: still erasing after %lld ms",
                    static_cast<long long>(start - first));
          return 0;
        }
        continue;
      }
      UpgradeStore(e.result[0], UPD_SUB_ERROR);
      LOG_ERROR("update faild -UPD_SUB_ERROR ret[%x]", ret);
      return 0;
    } while (Now() - start < waitMs);
    LOG_ERROR("update faild-other fault tick s[%lld] e[%lld]", static_cast<long long>(start),
              static_cast<long long>(Now()));
    return 0;
  }

  std::function<int(uint8_t, pro_subcard_t*)> gop;
  if (cls == UPD_INPUT) gop = port.writeInputGroup;
  else if (cls == UPD_OUTPUT) gop = port.writeOutputGroup;
  else if (model_aux) gop = [this](uint8_t, pro_subcard_t* r) { return port.writeAux ? port.writeAux(r) : -1; };
  else if (model_mcu) gop = [this](uint8_t, pro_subcard_t* r) { return port.writeUart ? port.writeUart(r) : -1; };
  if (!gop) {
    LOG_ERROR("GroupComm func is null");
    return 0;
  }
  std::vector<int64_t> tick(e.slot_num, first);
  std::vector<uint8_t> confirmed(e.slot_num, 0);  // answered 0 in the last round
  do {
    std::fill(confirmed.begin(), confirmed.end(), 0);
    int ret = gop(e.slot_group, req);
    if (ret >= kGroupSeqBase) {
      int good = 0;
      for (int i = 0; i < e.slot_num; ++i) {
        if (UpgradeLoad(e.result[i]) != UPD_UPDATING) continue;
        uint8_t slot = e.slot_list[i];
        int a = port.groupAck ? port.groupAck(ret, slot) : -101;
        if (NoAnswer(a)) {
          LOG_ERROR("update timeout slot[%d] subret[%d]", slot, a);
          if (wait_time == 0 || Now() - tick[i] >= waitMs) {
            UpgradeStore(e.result[i], UPD_TIMEOUT);
            if (port.disableMember) port.disableMember(e.slot_group, slot);
          }
        } else if ((a & 0xFF) == kErasing) {
          tick[i] = start = Now();
          LOG_INFO("update[%d] slot[%d] is ereasing", e.chip_type, slot);
          if (tick[i] - first >= capMs) {
            UpgradeStore(e.result[i], UPD_TIMEOUT);
            LOG_ERROR("update failed slot[%d]: still erasing after %lld ms", slot,
                      static_cast<long long>(tick[i] - first));
            if (port.disableMember) port.disableMember(e.slot_group, slot);
          } else {
            Sleep(timing.groupErasingPauseMs);
          }
        } else if (a != 0) {
          UpgradeStore(e.result[i], UPD_SUB_ERROR);
          LOG_ERROR("update failed slot[%d] ack[%d]-UPD_SUB_ERROR", slot, a);
          if (port.disableMember) port.disableMember(e.slot_group, slot);
        } else {
          ++good;
          confirmed[i] = 1;
        }
      }
      int failed = e.slot_num - CountUpdating(e);
      if (failed == e.slot_num) {
        LOG_ERROR("update failed all subcard is error");
        return 0;
      }
      if (good + failed == e.slot_num && good > 0) {
        if (failed) LOG_ERROR("update normal[%d] error[%d]", good, failed);
        return 1;
      }
    } else {
      if (ret == 0) return 1;
      LOG_ERROR("update unknown error [%x]", ret);
    }
  } while (Now() - start < waitMs);
  // A card that never confirmed this request has not got it (a missed chunk would leave a
  // gap in its image), so it cannot go on as if it had.
  for (int i = 0; i < e.slot_num; ++i) {
    if (UpgradeLoad(e.result[i]) != UPD_UPDATING || confirmed[i]) continue;
    LOG_ERROR("update failed slot[%d]: request not confirmed", e.slot_list[i]);
    UpgradeStore(e.result[i], UPD_TIMEOUT);
    if (port.disableMember) port.disableMember(e.slot_group, e.slot_list[i]);
  }
  if (CountUpdating(e) > 0) {
    LOG_ERROR("update failed at least one ok [%lld] [%lld]", static_cast<long long>(start),
              static_cast<long long>(Now()));
    return 1;
  }
  LOG_ERROR("update failed otherfault [%lld] [%lld]", static_cast<long long>(start),
            static_cast<long long>(Now()));
  return 0;
}

namespace {

void Request(pro_subcard_t* r, const BUSL_UpgradeCfgInfo& e, FuncModel_t code, uint8_t* data,
             uint32_t len) {
  std::memset(r, 0, sizeof *r);
  r->func_code = code;
  r->uartChannel = UART_CH_BACKBOARD;
  r->subcard_info.model_id = e.model_id;
  r->subcard_info.slot_id = e.slot_list[0];
  r->subcard_info.group_id = e.slot_num > 1 ? e.slot_group : 0;
  r->subcard_info.Flag = Mode_MCU;
  r->subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  r->subcard_info.pdata = data;
  r->subcard_info.data_len = len;
}

void InfoBlock(const BUSL_UpgradeCfgInfo& e, uint8_t* b) {
  uint16_t chip = ChipCode(e.chip_type);
  b[0] = chip & 0xFF;
  b[1] = chip >> 8;
  b[2] = e.model_id & 0xFF;
  b[3] = e.model_id >> 8;
  b[4] = e.slot_list[0];
}

}  // namespace

int BUSL_UpgradeManage::SendSubcardFirmwareInfo(BUSL_UpgradeCfgInfo& e) {
  return SendInfoBlock(e, SUBCARD_UPDATE_INFO, timing.infoWaitS);
}

// The information and the erase request carry the same block.
int BUSL_UpgradeManage::SendInfoBlock(BUSL_UpgradeCfgInfo& e, FuncModel_t code, uint8_t wait) {
  uint8_t b[5];
  InfoBlock(e, b);
  pro_subcard_t r;
  Request(&r, e, code, b, sizeof b);
  return SendSubcardData(e, &r, wait);
}

int BUSL_UpgradeManage::SendSubcardFirmwareRemark(BUSL_UpgradeCfgInfo& e, uint8_t* data,
                                                  uint16_t len) {
  pro_subcard_t r;
  Request(&r, e, SUBCARD_UPDATE_REMARK, data, len);
  return SendSubcardData(e, &r, 0);
}

int BUSL_UpgradeManage::SendSubcardFirmwareErase(BUSL_UpgradeCfgInfo& e) {
  return SendInfoBlock(e, SUBCARD_UPDATE_ERASE, timing.eraseWaitS);
}

int BUSL_UpgradeManage::SendSubcardFirmware(BUSL_UpgradeCfgInfo& e, uint8_t* data, uint16_t len) {
  pro_subcard_t r;
  Request(&r, e, SUBCARD_UPDATE_FILE, data, len);
  return SendSubcardData(e, &r, 0);
}

int BUSL_UpgradeManage::ReceiveSignleSubcardData(BUSL_UpgradeCfgInfo& e, pro_subcard_t* req) {
  const std::function<int(pro_subcard_t*)>& op = SingleOp(e.model_id, true);
  if (!op) {
    LOG_ERROR("comm func is null");
    return 0;
  }
  return op(req) == 0 ? 1 : 0;
}

int BUSL_UpgradeManage::ReadCardUpdatePrecent(BUSL_UpgradeCfgInfo& e) {
  int best = -1;
  for (int i = 0; i < e.slot_num; ++i) {
    if (UpgradeLoad(e.result[i]) != UPD_UPDATING) continue;
    uint8_t answer[4] = {};
    pro_subcard_t r;
    Request(&r, e, SUBCARD_UPDATE_STATUS, answer, sizeof answer);
    r.subcard_info.slot_id = e.slot_list[i];
    r.subcard_info.group_id = 0;
    if (!ReceiveSignleSubcardData(e, &r)) {
      LOG_ERROR("read precent slot_id:%d is error", e.slot_list[i]);
      UpgradeStore(e.result[i], UPD_TIMEOUT);
      continue;
    }
    int status = answer[0] << 8 | answer[1];
    int pct = answer[2] << 8 | answer[3];
    if (status == 255) {
      LOG_ERROR("card in slot %d reports a failed update", e.slot_list[i]);
      UpgradeStore(e.result[i], UPD_TIMEOUT);
      continue;
    }
    if (pct > best) best = pct;
  }
  if (CountUpdating(e) == 0) return 255;
  if (best > 100) best = 100;
  UpgradeStore(e.percent, static_cast<uint8_t>(50 + (best < 0 ? 0 : best) / 2));
  return 2;
}

int BUSL_UpgradeManage::GetSubCardUpdatePresent(BUSL_UpgradeCfgInfo& e) {
  const int64_t first = Now();
  for (;;) {
    if (ReadCardUpdatePrecent(e) == 255) return 255;
    if (UpgradeLoad(e.percent) >= 100) return 3;
    if (Now() - first >= timing.pollMaxMs) return 0;
    Sleep(timing.pollStepMs);
  }
}

void BUSL_UpgradeManage::ConfigAuxPhyReset() {
  LOG_INFO("update aux mcu need reset feed vol start delay");
  Sleep(timing.auxPhyResetDelayMs);
  if (port.resetAuxFeedVol) port.resetAuxFeedVol();
  LOG_INFO("update aux mcu need reset feed vol over");
}

namespace fs = std::filesystem;

// Copies the folder of the main control card's image for the installer; links are copied as
// links, but only those that stay inside the folder.
int BUSL_UpgradeManage::CopyCtrlFiles(const BUSL_UpgradeCfgInfo& e) {
  std::string canonical, why;
  int fd = platform::OpenUploadFile(e.filepath, &canonical, &why);
  if (fd < 0) {
    LOG_ERROR("main control file refused (%s): %s", why.c_str(), e.filepath);
    return UPD_FILE_ERROR;
  }
  close(fd);
  size_t slash = canonical.rfind('/');
  if (slash == std::string::npos || slash == 0) return UPD_FILE_ERROR;
  fs::path src = canonical.substr(0, slash);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    auto rel = resolved.lexically_relative(src);
    if (ec || rel.empty() || *rel.begin() == "..") {
      LOG_ERROR("main control folder holds a link leading outside it: %s",
                it->path().c_str());
      return UPD_FILE_ERROR;
    }
  }
  if (ec) return UPD_FILE_ERROR;
  fs::path dst = ctrlCopyDir;
  fs::create_directories(dst, ec);
  if (ec) return UPD_FILE_ERROR;
  fs::copy(src, dst,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing |
               fs::copy_options::copy_symlinks,
           ec);
  if (ec) {
    LOG_ERROR("main control files copy failed: %s", ec.message().c_str());
    return UPD_FILE_ERROR;
  }
  return UPD_SUCCESS;
}

int BUSL_UpgradeManage::Upgrade_Handle(BUSL_UpgradeCfgInfo& e) {
  const int64_t t0 = Now();
  SetAll(e, UPD_UPDATING);
  if (e.slot_num == 0 || e.filepath[0] == '\0') {
    LOG_ERROR("update cfg info error slot num[%d] filepath[%s]", e.slot_num, e.filepath);
    SetAll(e, UPD_FILE_ERROR);
    return 1;
  }
  if (e.model_id == kModelIdMainCtrl) {
    uint8_t result;
    {
      std::lock_guard<std::mutex> lock(ctrl_mutex);
      if (!ctrlfile_trans_flag) {
        ctrlfile_result = static_cast<uint8_t>(CopyCtrlFiles(e));
        ctrlfile_trans_flag = 1;
      }
      result = ctrlfile_result;
    }
    if (result == UPD_SUCCESS) UpgradeStore(e.percent, 100);
    SetAll(e, result);
    return result == UPD_SUCCESS ? 0 : 1;
  }

  BUSL_FirmwareKey key;
  std::string why;
  if (BUSL_LoadFirmwareKey(&key, &why) != 0) {
    LOG_ERROR("firmware upgrade impossible: %s", why.c_str());
    SetAll(e, UPD_FILE_ERROR);
    return 1;
  }
  std::vector<uint8_t> image;
  if (ReadUploadFile(e.filepath, kFirmwareMaxBytes, &image, &why) != 0) {
    LOG_ERROR("file open error(%s): %s", e.filepath, why.c_str());
    SetAll(e, UPD_FILE_ERROR);
    return 1;
  }
  size_t len = image.size();
  if (!General_RC2_CBC_DecryptEx(key, image.data(), &len)) {
    LOG_ERROR("firmware image is malformed (padding): %s", e.filepath);
    SetAll(e, UPD_FILE_ERROR);
    return 1;
  }
  uint16_t fileModel = len > 137 ? static_cast<uint16_t>(image[136] | image[137] << 8) : 0;
  if (fileModel != e.model_id) {
    LOG_ERROR("file model id is not match card model id [%04x != %04x]", fileModel, e.model_id);
    SetAll(e, UPD_MODELID_ERROR);
    return 1;
  }

  // The version remark from the package's XML file.
  uint8_t remark[256] = {};
  {
    std::string canonical;
    int fd = platform::OpenUploadFile(e.xmlpath, &canonical, &why);
    char attr[MIO_XML_ATTR_LEN] = {};
    int found = 1;
    if (fd >= 0) {
      found = ParseXmlGetCmdAttrFrom(
          [fd](char* dst, size_t max) {
            ssize_t n = read(fd, dst, max);
            return n > 0 ? static_cast<size_t>(n) : 0;
          },
          "OverallVersionAndRemark", "Data", attr);
      close(fd);
    }
    if (found != 0) {
      LOG_ERROR("Upgrade failed xml file get failed\n");
      SetAll(e, UPD_XML_ERROR);
      return 1;
    }
    int n = 0;
    for (const char* p = attr; *p && n < 256;) {
      remark[n++] = static_cast<uint8_t>(strtol(p, nullptr, 10));
      const char* dash = strchr(p, '-');
      if (!dash) break;
      p = dash + 1;
    }
  }

  // Addressing: the auxiliary board and the back board by their fixed slots, several cards
  // through a slot group.
  bool phyReset = false;
  e.slot_group = 0;
  if (e.slot_num == 1) {
    if (e.model_id == AuxModel()) {
      e.slot_list[0] = kSlotAuxBoard;
      if (e.chip_type == 1) {
        phyReset = true;
        LOG_INFO("update aux mcu need reset phy");
      }
    } else if (e.model_id == BackMcuModel()) {
      e.slot_list[0] = kSlotBackMcu;
    }
  } else {
    uint8_t group = 0;
    if (!port.applyGroup || port.applyGroup(&group) != 0 || group == 0) {
      LOG_ERROR(" subcard firmware no free slot group code");
      SetAll(e, UPD_GROUP_ERROR);
      return 1;
    }
    if (!port.setGroup || port.setGroup(group, e.slot_list, e.slot_num) != 0) {
      if (port.clearGroup) port.clearGroup(group);
      LOG_ERROR(" subcard firmware config slot group failed");
      SetAll(e, UPD_GROUP_ERROR);
      return 1;
    }
    e.slot_group = group;
  }

  auto cleanup = [&](uint8_t reason) {
    FailUpdating(e, reason);
    if (e.slot_group && port.clearGroup) port.clearGroup(e.slot_group);
    e.slot_group = 0;
    if (phyReset) ConfigAuxPhyReset();
  };
  // The reason a slot still updating fails with when a send stops without a verdict.
  const bool hasOp = CardClass(e.model_id) == UPD_INPUT || CardClass(e.model_id) == UPD_OUTPUT ||
                     e.model_id == AuxModel() || e.model_id == BackMcuModel();
  const uint8_t stopReason = hasOp ? UPD_TIMEOUT : UPD_MODELID_ERROR;

  if (!SendSubcardFirmwareInfo(e)) {
    LOG_ERROR("Send subcard firmware info failed chip[%d]", e.chip_type);
    cleanup(stopReason);
    return 1;
  }
  if (!SendSubcardFirmwareRemark(e, remark, sizeof remark)) {
    LOG_ERROR("Upgrade failed xml remark send failed chip[%d]", e.chip_type);
    cleanup(stopReason);
    return 1;
  }
  if (!SendSubcardFirmwareErase(e)) {
    LOG_ERROR(" subcard firmware erase failed chip[%d]", e.chip_type);
    cleanup(stopReason);
    return 1;
  }

  const bool mvrChip2 = e.model_id == kModelIdMvrCard && e.chip_type == 2;
  const bool ipChip2 = e.model_id == kModelIdIpInput && e.chip_type == 2;
  size_t sent = 0;
  while (sent < len) {
    uint16_t n = static_cast<uint16_t>(len - sent < kPacket ? len - sent : kPacket);
    if (!SendSubcardFirmware(e, image.data() + sent, n)) {
      LOG_ERROR("Upgrade failed chip[%d]", e.chip_type);
      cleanup(stopReason);
      return 1;
    }
    sent += n;
    uint64_t p;
    bool poll = false;
    if (mvrChip2 || ipChip2) {
      uint64_t top = mvrChip2 ? 99 : 50;
      p = sent * top / len;
      if (p >= top) {
        p = top;
        poll = true;
      }
    } else {
      p = sent * 100ULL / len;
      if (p > 100) p = 100;
    }
    if (p != UpgradeLoad(e.percent)) {
      UpgradeStore(e.percent, static_cast<uint8_t>(p));
      LOG_DEBUG("Upgrade process modelId[0x%0x]-[%d] file len [%zx] cur[%zx] percent[%d]",
                e.model_id, e.chip_type, len, sent, static_cast<int>(p));
    }
    if (poll) {
      int r = GetSubCardUpdatePresent(e);
      if (r == 255) {
        cleanup(UPD_TIMEOUT);
        return 1;
      }
      if (r != 3) {
        // The cards never reported completion: not an upgraded card.
        LOG_ERROR("Upgrade failed: cards did not report completion chip[%d]", e.chip_type);
        cleanup(UPD_TIMEOUT);
        return 1;
      }
    }
  }
  LOG_INFO("Upgrade finish");
  for (int i = 0; i < e.slot_num; ++i) {
    if (UpgradeLoad(e.result[i]) == UPD_UPDATING) {
      UpgradeStore(e.result[i], UPD_SUCCESS);
      LOG_INFO("Upgrade success slot[%d] chip[%d] num[%d] result[%d]", e.slot_list[i],
               e.chip_type, e.slot_num, UPD_SUCCESS);
    } else {
      LOG_ERROR("Upgrade failed slot[%d] chip[%d]", e.slot_list[i], e.chip_type);
    }
  }
  if (e.slot_group && port.clearGroup) port.clearGroup(e.slot_group);
  e.slot_group = 0;
  if (phyReset) ConfigAuxPhyReset();
  printf("A:used time:%fs\n", (Now() - t0) / 1000.0);
  return 0;
}
