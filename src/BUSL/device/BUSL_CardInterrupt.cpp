// Card interrupts: what the "aux-err" listener re-reads for the slot that raised one.
#include <chrono>
#include <thread>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "BUSL/input/BUSL_InputManage.h"
#include "BUSL/ipsource/BUSL_IPCListManage.h"
#include "BUSL/protocol/BUSL_ActiveReportManage.h"
#include "MIO/MIO_Log.h"

namespace {
// Answers a card interrupt by re-reading what may have changed and then reporting the slot.
// OnAuxError branches on the card type: input cards get resolutions and inputs refreshed, output
// and sender cards their HPD state and work status, multiviewers their signal status.
// GetSubCardInterrupt fetches the work status and puts it into the slot's record before it is
// reported. No card is re-read while a firmware update runs.
constexpr uint32_t kInterruptLen = 500;
constexpr auto kBackupSwitchPause = std::chrono::milliseconds(70);
}  // namespace

// Returns 1 only when a work status was read and parsed; bad arguments, a failed read and a record
// without a type-0 entry all give 0.
int GetSubCardInterrupt(BUSL_DeviceManage* dm, int slot) {
  if (!dm || slot < 0 || slot >= kSlotCount || !dm->BackBoardData) {
    LOG_ERROR("parameter err %08x %d", 0, slot);
    return 0;
  }
  BUSL_SlotManage& rec = dm->SlotData[slot];
  // Zeroed because the whole buffer is parsed: bytes the card did not fill then count as no
  // entries.
  uint8_t buf[kInterruptLen] = {};
  pro_subcard_t pro = BUSL_SlotRequest(rec, slot, OUTPUTCARD_INTERRUPT, 0, buf, sizeof buf);
  if (dm->BackBoardData->ReadOutputCard(&pro) != 0) return 0;
  uint8_t status = 0;
  if (BUSL_ParseWorkStatus(buf, sizeof buf, &status) != 1) return 0;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    if (rec.SlotData) rec.SlotData->SetInt("workStatus", status);
  }
  LOG_DEBUG("%d workStatus is %d", slot, status);
  return 1;
}

void OnAuxError(BUSL_DeviceManage* dm, int card) {
  if (!dm) return;
  const bool isSlot = card >= 0 && card < kSlotCount;
  // Numbers that are not slots get type 0 and so reach the genlock case.
  const int type = isSlot ? dm->GetCardType(card) : 0;
  LOG_DEBUG("OnAuxEvent:Interruptxxxxxx   cardId = %d cardType = %d\n", card, type);
  if (dm->peers.FirmwareUpdating()) return;
  const uint16_t model = isSlot ? dm->SlotData[card].ModelId() : kModelNone;
  int ack = 0;
  switch (type) {
    case 0:
      // Card 127 is the external genlock event, followed by the genlock; empty slots end here.
      if (card == kSlotExtGenlock) dm->UpdataGenlockRate();
      break;
    case EN_IN: {
      if (model == kModelIpDecoder) {
        // The IP source list reads the decoding card's event record.
        if (BUSL_IPCListManage_t* ipc = dm->peers.ipcList.load()) ipc->ipcEventProcess(card);
        // Leaves without the slot report at the end of the function.
        return;
      }
      BUSL_InputManage* inputs = dm->peers.inputs.load();
      for (int j = 0; j < kSlotInterfaces; ++j) {
        const int id = InputIdOfSlot(card, j);
        if (UpdateInterfaceResolution(dm, card, j) != 0)
          LOG_ERROR("UpdateInterfaceResolution error tow carID : %d,pos :%d", card, j);
        else
          ack = 1;
        if (!inputs || ack != 1 || model == kModelNone || id < 0) continue;
        // The switch to the backup needs all of these: backup enabled for the input, no signal
        // present, res_counter at 0 and hot backup turned on.
        if (inputs->Get_InputBackupEnSta(id, 0, 1) == 1 &&
            inputs->InputData[id].input_source.timing_state != 1 && dm->res_counter == 0 &&
            dm->en_hotbackup != 0) {
          LOG_DEBUG("----->backup Input_id:%d begin", id);
          // The layers are frozen before the source changes and released after it. The two pauses
          // hold up this thread for at least 140 ms per switched input.
          inputs->SetLayerBackupSrcToFreeze(id, 1);
          std::this_thread::sleep_for(kBackupSwitchPause);
          inputs->InputBackupAdaption(id);
          std::this_thread::sleep_for(kBackupSwitchPause);
          inputs->SetLayerBackupSrcToFreeze(id, 0);
          LOG_DEBUG("----->backup Input_id:%d finish", id);
        }
        // Runs after a possible switch, so the refresh works on the source now in use.
        inputs->UpdataInputRes(id);
        inputs->CropsUpdataAll(id);
        inputs->InputResAdaption(id);
        inputs->InputOSDReUpdata(id);
        if (dm->BackBoardData) dm->BackBoardData->FpgaGlobalUpdate();
      }
      func_send_inputbackup_relation(dm, dm->inputbackup_info_t.enable,
                                     dm->inputbackup_info_t.type, 255, 255);
      break;
    }
    case EN_OUT:
    case EN_SENDER:
      if (model != kModelNone) {
        ack = UpdateOutputHPDStatus(dm, card) == 1 ? 1 : 0;
        BUSL_ActiveReportClass* reports = dm->peers.reports.load();
        // The work status has a report of its own, sent even if the HPD update did not return 1.
        if (GetSubCardInterrupt(dm, card) == 1 && reports)
          reports->SendReportSlotWorkStatus(static_cast<uint8_t>(card));
      }
      break;
    case EN_MVR:
      LOG_DEBUG(" mvr OnAuxEvent");
      if (UpdateMVR_InterfaceSignalStatus(dm, card) == 1) ack = model != kModelNone;
      break;
    default:
      break;
  }
  BUSL_ActiveReportClass* reports = dm->peers.reports.load();
  // The general slot report needs a successful re-read, a real slot and a known model; everything
  // else ends in the log.
  if (reports && ack == 1 && isSlot && model != kModelNone)
    reports->SendReportSlot(static_cast<uint8_t>(card), 1);
  else
    LOG_DEBUG("INVALID INTERRUPT ack = %d , model id = %x", ack, model);
}
