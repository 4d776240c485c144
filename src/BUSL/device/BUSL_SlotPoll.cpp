// Card discovery and hot plug: the slot poll scan, the hot-plug re-application, the central
// control card probe and the start-up PHY recovery.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/screen/BUSL_ScreenListManage.h"
#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "BUSL/sender/BUSL_SenderManage.h"
#include "BUSL/sender/BUSL_SenderSettings.h"
#include "MIO/MIO_HotPlug.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_Util.h"
#include "platform/Platform.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"

namespace {

// Compares the presence bits of the card slots with the set already handled and brings each
// changed slot online or offline. A newly present card is identified over the PHY link it raises,
// or probed over UART, and its bit joins the handled set once it answers or is given up, so
// pending slots are retried on later scans. Slot reports and the re-application of screens,
// outputs and inputs wait for send_flag, set when start-up has settled. A separate recovery
// routine resets PHYs or slot power and ends the process, carrying its attempt count to the next
// run in marker files.
constexpr int kCentralCardUartChannel = 4;
constexpr int kCentralCardTimeoutMs = 1000;
constexpr uint32_t kCentralCardInfoLen = 25;
constexpr uint32_t kRegPhyReset = 0xF80;
constexpr int kResetMaxNum = 2;
constexpr int kResetGMaxNum = 3;

// Read from the steady clock, so setting the wall clock neither shortens nor stretches the slot
// timers.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The extension word supplies bits 32 to 63, so its bit 3 becomes bit 35 of the map. The cast has
// to come before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t InputPhyMap(const PHY_LinkStatus_t& phy) {
  return phy.InputPHY | (static_cast<uint64_t>(phy.InputPHY_Ex) << 32);
}

// A bit number of 64 or more reads as no link; shifting by it would be undefined.
bool Bit64(uint64_t map, uint8_t bit) { return bit < 64 && (map & (1ull << bit)); }

// A recovery marker counts only as a regular file of our own user: a link or a file planted
// by someone else in the shared folder must not steer the recovery.
bool OwnMarker(const std::string& file) {
  struct stat st {};
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Creates the marker without following a planted link and without truncating anything.
void CreateMarker(const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  } else if (!OwnMarker(file)) {
    LOG_ERROR("cannot create marker %s: %s", file.c_str(), strerror(errno));
  }
}

void RemoveMarker(const std::string& file) {
  if (OwnMarker(file)) unlink(file.c_str());
}

// Counts from 1 and stops at the first gap: markers 1 and 3 without 2 give 1. The result is at
// most 3.
int CountMarkers(const char* stem) {
  const std::string base = platform::Path(std::string("/tmp/") + stem);
  if (!OwnMarker(base + "1")) return 0;
  if (!OwnMarker(base + "2")) return 1;
  if (!OwnMarker(base + "3")) return 2;
  return 3;
}

// One whole line appended to the supervisor's log.
void DaemonLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void DaemonLog(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not the length it stored. A 300-character message is
  // cut to 254, the newline goes to index 254 over the terminator, and 255 bytes are written; the
  // write below goes by length and needs no NUL.
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  const std::string file = platform::Path("/usr/Vexlar/bin/daemon.log");
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, n) != n) LOG_ERROR("daemon log %s: short write", file.c_str());
  close(fd);
}

// An installed ProcessExit hook replaces the real exit and may return, so callers have to return
// right after this call instead of relying on it to end the thread.
void EndProcess(int status) {
  if (BUSL_DeviceManage::ProcessExit) {
    BUSL_DeviceManage::ProcessExit(status);
    return;
  }
  // Other threads still use the managers: no destructors, only the log flushed.
  MIO_LogFlush();
  // _exit skips the stdio clean-up, so buffered standard output would be lost without this.
  fflush(stdout);
  _exit(status);
}

// The slot number serves directly as the power channel. Without a back-board MCU object the call
// does nothing.
void SetSlotPower(BUSL_DeviceManage* dm, int slot, uint8_t on) {
  if (dm->BackMcuManage) dm->BackMcuManage->power_ctl(static_cast<uint8_t>(slot), 1, &on);
}

}  // namespace

void BUSL_DeviceManage::SlotPollScan() {
  if (!peers.Running()) return;
  BUSL_BackBoardManage* bb = BackBoardData.get();
  if (!bb || !bb->flag_read_hpd) return;

  // Presence and link state are read once per pass, so every slot in the loop is judged by the
  // same readings.
  const uint64_t hpd = GetHPDStatus();
  subcard_HPD_sta = hpd;
  const PHY_LinkStatus_t phy = bb->GetPHYLinkSta();
  const uint64_t inPhy = InputPhyMap(phy);
  const uint32_t outPhy = phy.OutputPHY;
  const bool mvrPhy = phy.MvrPHY & 1;
  // Every scan: to the log (which rotates), not to standard output, which nothing bounds.
  LOG_DEBUG("inputphy is 0x%llx    outputphy is 0x%llx", static_cast<unsigned long long>(inPhy),
            static_cast<unsigned long long>(outPhy));
  BUSL_ActiveReportClass* reports = peers.reports.load();
  // The loop changes this local copy, which is stored back after it. A slot whose bit still
  // differs from the presence bit is taken up again on the next scan.
  uint64_t handled = old_subcard_HPD_sta;

  for (int i = 0; i < kSlotCount; ++i) {
    const BackBoard_spec_t& row = gBackBord_spec[i];
    const int s = row.slot_id;
    BUSL_SlotManage& rec = SlotData[s];
    // Presence bits follow the table row, while SlotData is indexed by that row's slot id; the two
    // numbers must not be interchanged.
    const uint64_t bit = 1ull << i;
    const bool present = hpd & bit;
    const bool seen = handled & bit;
    const bool inLink = row.input_phy_bit != kBackBoardBitNone && Bit64(inPhy, row.input_phy_bit);
    const bool outLink = row.output_phy_bit != kBackBoardBitNone && row.output_phy_bit < 32 &&
                         (outPhy & (1u << row.output_phy_bit));
    // Pulling a card that was still being queried stops its timer, so the next insertion gets the
    // full waiting time again.
    if (!present) rec.query_count = 0;

    if (present && !seen) {
      LOG_DEBUG("slot %d query_count is %d", s, rec.query_count);
      // A count of 0 means that no timer runs. The first sighting starts it and then goes straight
      // on to the link tests, so a card that is already linked comes online in this same scan.
      if (rec.query_count == 0) {
        LOG_DEBUG("slot %d HPD is online", s);
        rec.query_count = 1;
        rec.time_out = NowMs();
      } else if (NowMs() - rec.time_out > timing.abnormalAfterMs) {
        LOG_ERROR("slot %d HPD is online err", s);
        rec.query_count = 0;
        // Counting the slot as handled ends the queries until the card is pulled, and lets
        // start-up complete although this card gave no answer.
        handled |= bit;
        UpdateDeviceSlotDataAbnormal(this, s, SLOT_STATUS_NO_ANSWER);
        if (reports) reports->SendReportDevice();
        // Given up: the link tests below must not bring it online in the same scan.
        continue;
      }
      if (row.input_phy_bit != kBackBoardBitNone && inLink) {
        LOG_DEBUG("input online ** input_phy_bit: %d, slot_id :%d, i:%d", row.input_phy_bit, s, i);
        // When the query fails, the bit stays clear and the timer keeps running, so the next scan
        // asks again until abnormalAfterMs has passed.
        if (GetSubcardDeviceInfor(this, EN_IN, s) == 0) {
          ReadSubCardFirewareVersion(s);
          Func_UpdateInterfaceOnlineSta(this, s, EN_IN, 1);
          // old_modelID still describes the card this slot held before; a slot that had none skips
          // the backup check.
          if (rec.old_modelID != kModelNone) check_inputcard_offline_inputbackup(s, 255);
          if (send_flag) {
            updateSubcard_hotplugInfor(this, s);
            if (reports) {
              LOG_DEBUG(" input on-line-Sta  Report");
              reports->SendReportSlot(static_cast<uint8_t>(s), 0);
            }
          }
          // Overwritten only now, because the test for an earlier card above needs the previous
          // value.
          rec.old_modelID = rec.ModelId();
          handled |= bit;
          updateMVRInfo(1);
          rec.query_count = 0;
        }
        continue;
      }
      if (row.output_phy_bit != kBackBoardBitNone && outLink) {
        LOG_DEBUG("output online ** output_phy_bit:%d, slot_id :%d, i:%d", row.output_phy_bit, s, i);
        if (GetSubcardDeviceInfor(this, EN_OUT, s) == 0) {
          ReadSubCardFirewareVersion(s);
          Func_UpdateInterfaceOnlineSta(this, s, EN_OUT, 1);
          Func_SetDeviceWorkMode(this, s, WorkMode);
          if (IsSubcardIsSenderCard(s) && SenderFlashData) SenderFlashData->SenderFlashDataInit(s);
          if (send_flag) {
            BUSL_SenderManage* senders = peers.senders.load();
            // For a sender card the stored colour depth and card mode are put back first, and the
            // video output is enabled after them.
            if (IsSubcardIsSenderCard(s) && senders) {
              senders->UpdateSenderList();
              if (BUSL_InputManage* inputs = peers.inputs.load())
                SendHDRInforToSUBCard(this, inputs->check_is_bit_Depth());
              SetSenderColorDepth(this, s, rec.RecordInt("SenderColorDepth", 0));
              func_set_sender_card_mode(this, s, EN_OPR_CARD_MODE_RESTORE,
                                        rec.RecordInt("cardMode", EN_CARD_MODE_INDEPENDENT));
              func_set_device_video_out_en(this, s, 1);
            }
            updateSubcard_hotplugInfor(this, s);
            if (reports) {
              LOG_DEBUG(" output on-line-Sta  Report");
              reports->SendReportSlot(static_cast<uint8_t>(s), 0);
            }
          }
          // Has to follow updateSubcard_hotplugInfor: SlotHotplugAdjust compares the new model
          // with this field, and setting it earlier would make a different card model look
          // unchanged.
          rec.old_modelID = rec.ModelId();
          handled |= bit;
          updata_output_mvr_aux();
          rec.query_count = 0;
        }
        continue;
      }
      if (s == kSlotMvr && mvrPhy) {
        if (GetSubcardDeviceInfor(this, EN_MVR, s) == 0) {
          GetSubcardICChipType(this, s, EN_MVR);
          ReadSubCardFirewareVersion(s);
          Func_UpdateInterfaceOnlineSta(this, s, EN_MVR, 1);
          UpdateOutputHPDStatus(this, s);
          handled |= bit;
          rec.query_count = 0;
          if (send_flag) {
            updateSubcard_hotplugInfor(this, s);
            if (reports) {
              LOG_DEBUG(" mvr online Report");
              reports->SendReportSlot(static_cast<uint8_t>(s), 0);
            }
          }
          rec.old_modelID = rec.ModelId();
          updateMVRInfo(1);
        }
        continue;
      }
      // query_count doubles as the number of the next probe. With a step of 1000 ms, probes are
      // due no earlier than 1000, 2000 and 3000 ms after the first sighting, and so on until the
      // card is given up. A successful probe marks the slot handled without any interface update.
      if (row.input_phy_bit != kBackBoardBitNone && !inLink && rec.query_count != 0 &&
          NowMs() - rec.time_out >= static_cast<int64_t>(rec.query_count) * timing.probeStepMs) {
        ++rec.query_count;
        if (EstablishCommunicationWithCentralControlCard(this, s, s + 1) == 0) {
          rec.query_count = 0;
          handled |= bit;
        }
      }
      continue;
    }

    if (!present && seen) {
      LOG_DEBUG("slot %d HPD is offline", s);
      // An input, output or multiviewer card counts as removed only when its PHY link is down too.
      // While the link still stands, the bit stays in the handled set and the next scan tests
      // again.
      const int type = GetCardType(s);
      if (type == EN_IDLE) {
        handled &= ~bit;
        UpdateDeviceSlotDataAbnormal(this, s, SLOT_STATUS_EMPTY);
        if (reports) reports->SendReportDevice();
      } else if (type == EN_IN && !inLink) {
        Func_UpdateInterfaceOnlineSta(this, s, EN_IN, 0);
        if (send_flag && reports) {
          LOG_DEBUG(" input off-line-Sta  Report");
          reports->SendReportSlot(static_cast<uint8_t>(s), 0);
        }
        UpdateDeviceSlotDataOffline(this, s);
        // Runs after the slot data went offline, because the check looks for relations with a side
        // whose slot record has no model id.
        check_inputcard_offline_inputbackup(s, 255);
        if (BUSL_InputManage* inputs = peers.inputs.load())
          SendHDRInforToSUBCard(this, inputs->check_is_bit_Depth());
        handled &= ~bit;
        updateMVRInfo(0);
      } else if (type == EN_OUT && !outLink) {
        Func_UpdateInterfaceOnlineSta(this, s, EN_OUT, 0);
        // Asked before the slot data goes offline, since the sender list update below still
        // depends on what the card was.
        const bool sender = IsSubcardIsSenderCard(s);
        UpdateDeviceSlotDataOffline(this, s);
        BUSL_SenderManage* senders = peers.senders.load();
        if (send_flag && sender && senders) senders->UpdateSenderList();
        if (send_flag && reports) {
          LOG_DEBUG(" output off-line-Sta  Report");
          reports->SendReportSlot(static_cast<uint8_t>(s), 0);
        }
        handled &= ~bit;
        updata_output_mvr_aux();
      } else if (type == EN_MVR && !mvrPhy) {
        if (send_flag && reports) {
          LOG_DEBUG(" mvr off line Report");
          reports->SendReportSlot(kSlotMvr, 0);
        }
        UpdateDeviceSlotDataOffline(this, kSlotMvr);
        handled &= ~bit;
      }
    }
  }
  old_subcard_HPD_sta = handled;

  // Keeps bits above the last slot out of the comparison, so stray ones cannot hold up start-up.
  constexpr uint64_t kAllSlots = (1ull << kSlotCount) - 1;
  if ((handled & kAllSlots) == (hpd & kAllSlots) && send_flag == 0) {
    const uint8_t before = send_counter_++;
    // The counter goes from 0 to 1 on the first scan in which everything present is handled, so
    // this branch runs on the second such scan. Scans in between that do not match leave the
    // counter as it is. Setting send_flag keeps the semaphore from being released here again.
    if (before == 1) {
      for (int s = 0; s < kSlotCount; ++s) check_inputcard_offline_inputbackup(s, 255);
      if (std::counting_semaphore<>* online = peers.subCardsOnline.load()) online->release();
      LOG_DEBUG("sem_post");
      send_flag = 1;
    }
  }
  if (send_flag == 1) bb->BackCardVersionDeal();
}

// Gives 1 when the slot holds the same model with the same interface types as before, so its old
// settings still fit, and 0 as soon as one of them differs.
int SlotHotplugAdjust(BUSL_DeviceManage* dm, int slot) {
  BUSL_SlotManage& rec = dm->SlotData[slot];
  if (rec.ModelId() != rec.old_modelID) return 0;
  for (const auto& intf : rec.IntefaceData)
    if (intf.interface_type_old != intf.interface_type) return 0;
  return 1;
}

// Re-applies what depends on the card now in the slot. It returns -1 only for a null manager or a
// slot out of range; card types without any work here give 0 as well.
int updateSubcard_hotplugInfor(BUSL_DeviceManage* dm, int slot) {
  if (!dm || slot < 0 || slot >= kSlotCount) return -1;
  BUSL_SlotManage& rec = dm->SlotData[slot];
  const int type = dm->GetCardType(slot);
  if (type == EN_OUT) {
    BUSL_ScreenListManage* screens = dm->peers.screens.load();
    if (screens && screens->p_ScreenHead) {
      // The write permit covers both branches and is released after them, including the wait
      // between the layer and the OSD walk.
      screens->PermitWrite();
      if (SlotHotplugAdjust(dm, slot)) {
        LOG_DEBUG("---hotplug output card slot_id=%d", slot);
        uint8_t s8 = static_cast<uint8_t>(slot);
        screens->p_ScreenHead->Foreach(nullptr, &s8, ForeachScreenForSlotId);
        if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
        // The exchange takes the flag, so the delay is spent once for each time it is set: 1000 ms
        // with a genlock frequency, otherwise 500 ms.
        if (flag_osd_delay.exchange(0))
          std::this_thread::sleep_for(std::chrono::milliseconds(dm->GenlockInfo.freq ? 1000 : 500));
        screens->p_ScreenHead->Foreach(nullptr, &s8, ForeachScreenOSDBlenderForSlotId);
        if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
      } else {
        for (int j = 0; j < kSlotInterfaces; ++j) {
          LOG_DEBUG("output card ** interface_type_old != interface_type");
          // Output slots start at 20 and advance by two, with four outputs each: slot 24 and j = 1
          // give (24 - 20) / 2 * 4 + 1 = 9.
          int output = (slot - 20) / 2 * 4 + j;
          screens->p_ScreenHead->Foreach(nullptr, &output, ForeachScreenDeleteInvalidOutput);
        }
      }
      screens->PermitRelease();
    }
    const uint8_t fixed = dm->peers.FixedPosition();
    BUSL_OutputManage* outputs = dm->peers.outputs.load();
    if (fixed && outputs) {
      // A model with a single display position is set through its first interface alone.
      if (IsOnlyDisplayOnePosition(rec.ModelId())) {
        outputs->Func_SetFixedPosition(static_cast<uint8_t>(OutputIdOfSlot(slot, 0)), fixed);
      } else {
        // The first interface of a pair in dual link is left as it is.
        const bool dl0 = rec.RecordObject3Int("functions", "id0", "functionType", 0) == FUNC_DL;
        const bool dl1 = rec.RecordObject3Int("functions", "id1", "functionType", 0) == FUNC_DL;
        for (int j = 0; j < kSlotInterfaces; ++j) {
          // Interfaces 0 and 1 belong to id0, 2 and 3 to id1. With only id0 in dual link,
          // interface 0 is skipped and 1, 2 and 3 get the position.
          if ((j == 0 && dl0) || (j == 2 && dl1)) continue;
          outputs->Func_SetFixedPosition(static_cast<uint8_t>(OutputIdOfSlot(slot, j)), fixed);
        }
      }
    }
  } else if (type == EN_MVR) {
    if (BUSL_MVR_Manage* mvr = dm->peers.multiviewer.load()) mvr->CardReplugged();
    if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
  } else if (type == EN_IN) {
    BUSL_InputManage* inputs = dm->peers.inputs.load();
    for (int j = 0; j < kSlotInterfaces; ++j) {
      const int id = InputIdOfSlot(slot, j);
      // Judged for each interface on its own, unlike an output card, where one changed interface
      // rules out re-applying the whole card.
      if (rec.IntefaceData[j].interface_type_old == rec.IntefaceData[j].interface_type) {
        LOG_DEBUG("input card ** interface_type_old == interface_type");
        if (inputs && id >= 0) inputs->InputResAdaption(id);
      } else {
        LOG_DEBUG("input card ** interface_type_old != interface_type");
        if (BUSL_MVR_Manage* mvr = dm->peers.multiviewer.load(); mvr && id >= 0)
          mvr->DeleteInputWindow(id, rec.IntefaceData[j].interface_type_old == INTF_RJ45);
      }
    }
    if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
  }
  return 0;
}

// Gives 0 only when the card answers and reports the central control model. A read failure and a
// foreign model both give -1, so the scan simply probes again later.
int EstablishCommunicationWithCentralControlCard(BUSL_DeviceManage* dm, int slot, int channel) {
  (void)channel;
  if (!dm || !dm->BackBoardData) return -1;
  uint8_t buf[kCentralCardInfoLen] = {};
  pro_subcard_t pro{};
  pro.func_code = CENTRALCONTROLCARD_BASICINFO;
  pro.uartChannel = static_cast<UartChannel_t>(kCentralCardUartChannel);
  pro.subcard_info.model_id = kModelCentralControl;
  pro.subcard_info.slot_id = static_cast<uint8_t>(slot);
  pro.subcard_info.Flag = Mode_MCU;
  pro.subcard_info.channel = 0;
  pro.subcard_info.data_len = sizeof buf;
  pro.subcard_info.pdata = buf;
  pro.subcard_info.e_protocol_type = PROTOCOL_TYPE_VER1;
  if (dm->BackBoardData->ReadDataFromUartWithTimeout(&pro, kCentralCardTimeoutMs) != 0) {
    LOG_ERROR("EstablishCommunication read failure %d", slot);
    return -1;
  }
  // The model id arrives low byte first: 0x09 then 0x72 give 0x7209. The buffer starts as zeros,
  // so unfilled bytes read as 0.
  const uint16_t model = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
  LOG_INFO("CentralControlCard modelId:0x%x", model);
  if (model != kModelCentralControl) {
    LOG_ERROR("modelId != 0x7209");
    return -1;
  }
  return 0;
}

// Writes a single 1 to the PHY configuration address, which depends on the board's own model id.
// Returns the acknowledge code, or -1 when there is no channel to write to.
int reconfig_aux_phy(BUSL_BackBoardManage* backboard) {
  if (!backboard || !backboard->auxFPGA_B) return -1;
  uint8_t one = 1;
  st_rw_subcard_t rw{};
  rw.e_protocol_type = PROTOCOL_TYPE_VER1;
  rw.n_modelid = GetSubcardCommunicateModelId(backboard->GetBaseInfo().model_id);
  rw.n_group_id = 0;
  rw.n_slot_id = kSlotAuxBoard;
  rw.n_flag = Mode_MCU;
  rw.n_addr = backboard->GetFuncProtocolAddr(rw.n_modelid, BACKBOARD_PHY_CONFIG, 0, 0, 0,
                                             PROTOCOL_TYPE_VER1);
  rw.n_len = 1;
  rw.parr_buff = &one;
  st_tlv_data_head_t head{};
  const st_ack_t ack = backboard->auxFPGA_B->WriteToSubCard(&rw, &head);
  LOG_DEBUG("All PHY re-config");
  return ack.n_ack;
}

// Recovery in two alternating steps, one per process run: the first pulses the PHY reset, the
// second power-cycles the unidentified slots. Both end the process, so the next step needs the
// program to be started again.
void GetSlotPhyOffline(BUSL_DeviceManage* dm) {
  if (!dm || !dm->BackBoardData || !dm->peers.Running()) return;
  BUSL_BackBoardManage* bb = dm->BackBoardData.get();
  const uint64_t hpd = GetHPDStatus();
  const PHY_LinkStatus_t phy = bb->GetPHYLinkSta();
  const uint64_t inPhy = InputPhyMap(phy);
  bool in_offline_flag = false, out_offline_flag = false;
  for (int i = 0; i < kSlotCount; ++i) {
    const BackBoard_spec_t& row = gBackBord_spec[i];
    if (!(hpd & (1ull << i))) continue;
    if (row.input_phy_bit != kBackBoardBitNone && !Bit64(inPhy, row.input_phy_bit))
      LOG_NOTICE(" input card,slotId(%d) is offline", row.slot_id);
    if (row.output_phy_bit != kBackBoardBitNone && !(phy.OutputPHY & (1u << row.output_phy_bit))) {
      LOG_NOTICE(" output card,slotId(%d) is offline", row.slot_id);
      out_offline_flag = true;
    }
    if (row.slot_id == kSlotMvr && !(phy.MvrPHY & 1)) {
      LOG_NOTICE(" MVR card,slotId(%d) is offline", row.slot_id);
      out_offline_flag = true;
    }
  }

  // Run 1 finds no markers, counts 1-1 and creates reset_phy_flag1. Run 2 counts step 2, removes
  // that marker and creates reset_phy_G_flag1. Run 3 is step 1 of round 2. After six runs
  // reset_phy_G_flag3 exists, so run 7 counts round 4 and stays up.
  const int reset_phy_num = CountMarkers("reset_phy_flag") + 1;
  const int reset_G_phy_num = CountMarkers("reset_phy_G_flag") + 1;
  if (reset_phy_num < kResetMaxNum) {
    // Written before the reset work, so that the attempt is counted even if this run is cut short.
    CreateMarker(platform::Path("/tmp/reset_phy_flag" + std::to_string(reset_phy_num)));
  } else {
    for (int n = kResetMaxNum - 1; n >= 1; --n)
      RemoveMarker(platform::Path("/tmp/reset_phy_flag" + std::to_string(n)));
  }
  if (reset_G_phy_num <= kResetGMaxNum && reset_phy_num >= kResetMaxNum)
    CreateMarker(platform::Path("/tmp/reset_phy_G_flag" + std::to_string(reset_G_phy_num)));

  DaemonLog("The No%d-%d run for Phy error:++++++++++", reset_G_phy_num, reset_phy_num);
  for (int s = 0; s < kSlotCount; ++s) {
    const int type = dm->GetCardType(s);
    LOG_DEBUG("Timeout,Begin runing: slot %d cardType is %d", s, type);
    // Only slots that report a card but have no identified type count as offline here.
    if (type != 0 || !(hpd & (1ull << gBackBord_spec[s].hpd_bit))) continue;
    if (gBackBord_spec[s].output_phy_bit == kBackBoardBitNone)
      in_offline_flag = true;
    else
      out_offline_flag = true;
    DaemonLog("Offline Slot Num %d", s);
    if (reset_phy_num == 2) {
      SetSlotPower(dm, s, 0);
      SleepMs(dm->timing.powerCycleMs);
      SetSlotPower(dm, s, 1);
      DaemonLog("Power cycle Slot Num %d", s);
    }
  }
  DaemonLog("The print end for Phy error----------");
  // After the third round the function returns and the process keeps running without the missing
  // cards, which ends the series of restarts.
  if (reset_G_phy_num > kResetGMaxNum) {
    DaemonLog("The system running for Phy error XXXXXXXXXXXXXX");
    return;
  }
  if (reset_phy_num == 1) {
    // Holds the reset for phyPulseMs between the writes of 1 and the writes of 0. A board without
    // this channel is skipped.
    auto pulse = [dm](MIO_AuxFPGAClass* ch) {
      if (!ch) return;
      ch->WriteToBackBoardByte(kRegPhyReset, 1);
      SleepMs(10);
      ch->WriteToBackBoardByte(kRegPhyReset, 1);
      SleepMs(dm->timing.phyPulseMs);
      ch->WriteToBackBoardByte(kRegPhyReset, 0);
      SleepMs(10);
      ch->WriteToBackBoardByte(kRegPhyReset, 0);
    };
    if (in_offline_flag) pulse(bb->auxFPGA_A);
    if (out_offline_flag) pulse(bb->auxFPGA_B);
    // The PHYs get time to settle before they are configured again.
    SleepMs(dm->timing.phySettleMs);
    reconfig_aux_phy(bb);
    LOG_ERROR("ERR SUBCARD ONLINE, EXIT");
    EndProcess(0);
    return;
  }
  if (reset_phy_num == 2) {
    SleepMs(dm->timing.phySettleMs);
    LOG_ERROR("ERR SUBCARD ONLINE, EXIT");
    EndProcess(0);
    return;
  }
  DaemonLog("The system running for Phy error XXXXXXXXXXXXXX");
}
