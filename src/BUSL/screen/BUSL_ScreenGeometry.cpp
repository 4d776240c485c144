// Screen output side: screen ids on the cards, free run, genlock and output re-initialisation.
#include "BUSL/screen/BUSL_ScreenGeometry.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <vector>

#include "BUSL/layer/BUSL_LayerManage.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/preset/BUSL_PresetListManage.h"
#include "BUSL/preset/BUSL_PresetPlay.h"
#include "BUSL/screen/BUSL_OutputManage.h"
#include "BUSL/layer/BUSL_ScenePlayManage.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/screen/BUSL_ScreenTake.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "MIO/MIO_File.h"
#include "MIO/MIO_Log.h"

namespace {

// Pushes a screen's state to the output cards that carry its interfaces. Operations resolve the
// interface list to valid outputs, build requests and send them through the output port, which
// hides the device manager and bus. One card can carry channels of several screens, so the
// per-slot data (screen ids, genlock mask) is changed and sent under the process-wide slot mutexes
// made here. ApplyGenlock chooses between an external genlock frequency and free run; ClearScreen
// undoes genlock and screen ids while giving up the layout.
std::array<std::mutex, kSlotCount>& SlotLocks() {
  static std::array<std::mutex, kSlotCount> locks;
  return locks;
}

struct ValidIntf {
  int outputId;
  uint8_t slot, channel;
  int modelId;
};

// Turns the interface list into card addresses, in list order, which matters because callers treat
// the first entry as the screen's reference. Outputs out of range or not valid on the port are
// skipped, so the result can be shorter than the list, or empty. Output 5, for example, becomes
// slot 22, channel 1.
std::vector<ValidIntf> ValidInterfaces(BUSL_ScreenManage* s, BUSL_ScreenOutputPort& port) {
  std::vector<ValidIntf> out;
  BUSL_InterfaceListManage* list = s->InterfaceListManage.get();
  if (!list) return out;
  for (int i = 0; i < list->Count(); ++i) {
    const BUSL_InterfaceManage* in = list->At(i);
    if (!in) break;
    if (in->outputId < 0 || in->outputId >= kOutputCount || !port.OutputValid(in->outputId)) continue;
    out.push_back({in->outputId, OutputSlot(in->outputId), OutputChannel(in->outputId), in->model_id});
  }
  return out;
}

// The request only borrows data: the buffer must live until the write has returned. MCU requests
// use the slot's own protocol version, others are marked version 1.
pro_subcard_t Request(BUSL_ScreenOutputPort& port, FuncModel_t fn, uint8_t slot, en_communication_Flag flag,
                      uint8_t* data, uint32_t len) {
  pro_subcard_t pro{};
  pro.func_code = fn;
  pro.subcard_info.slot_id = slot;
  pro.subcard_info.model_id = port.ModelId(slot);
  pro.subcard_info.Flag = flag;
  pro.subcard_info.data_len = len;
  pro.subcard_info.pdata = data;
  pro.subcard_info.e_protocol_type = flag == Mode_MCU ? port.ProtocolType(slot) : PROTOCOL_TYPE_VER1;
  return pro;
}

// Keeps each slot once, in order of first appearance, so a card with several outputs of the screen
// gets one write per step.
void AddSlot(std::vector<uint8_t>& slots, uint8_t slot) {
  for (uint8_t s : slots)
    if (s == slot) return;
  slots.push_back(slot);
}

}  // namespace

BUSL_CardAccessScreenOutputPort::BUSL_CardAccessScreenOutputPort(BUSL_ScreenManage* screen)
    : s_(screen) {}
// Without a slot manager this reports 0, which the callers treat as no external genlock.
uint16_t BUSL_CardAccessScreenOutputPort::GenlockFreq() {
  return s_->chassis.slots ? static_cast<uint16_t>(s_->chassis.slots->GenlockFreq()) : 0;
}
bool BUSL_CardAccessScreenOutputPort::OutputValid(int o) { return s_->IsOutputValid(o) == 1; }
bool BUSL_CardAccessScreenOutputPort::OutputTiming(int o, int* hTotal, int* vActive) {
  BUSL_OutputManage* om = s_->peers.outputs;
  if (!om || o < 0 || o >= kOutputCount) return false;
  // Both values are read under one read lock, so they belong to the same timing even while a
  // timing change is running. The caller must not already hold this output's lock for writing.
  MIO_ReadGuard g(om->OutputData[o].rwlock);
  *hTotal = om->OutputData[o].timing.HTotal;
  *vActive = om->OutputData[o].timing.VActive;
  return true;
}
uint16_t BUSL_CardAccessScreenOutputPort::ModelId(uint8_t slot) {
  return s_->chassis.slots && slot < kSlotCount ? s_->chassis.slots->ModelId(slot) : kModelIdEmptySlot;
}
e_protocol_type_t BUSL_CardAccessScreenOutputPort::ProtocolType(uint8_t slot) {
  return s_->chassis.slots && slot < kSlotCount ? s_->chassis.slots->ProtocolType(slot) : PROTOCOL_TYPE_VER1;
}
// The same size for every slot, so through this port only the model ids can make a screen count as
// mixed.
void BUSL_CardAccessScreenOutputPort::SlotResolution(uint8_t, int* w, int* h) {
  *w = 3840;
  *h = 2160;
}
int BUSL_CardAccessScreenOutputPort::WriteOutputCard(pro_subcard_t* pro) {
  return s_->chassis.bus ? s_->chassis.bus->WriteOutputCard(pro) : ERR_F_INNERERROR;
}
int BUSL_CardAccessScreenOutputPort::FpgaGlobalUpdate() {
  return s_->chassis.bus ? s_->chassis.bus->FpgaGlobalUpdate() : 0;
}

// An injected outputPort wins; otherwise the port is made on first use, by the peers' factory if
// there is one, and kept for the life of the screen.
BUSL_ScreenOutputPort& BUSL_ScreenManage::OutputPort() {
  if (outputPort) return *outputPort;
  if (!ownedOutputPort_)
    ownedOutputPort_ = peers.outputPort ? peers.outputPort(this)
                                        : std::make_unique<BUSL_CardAccessScreenOutputPort>(this);
  return *ownedOutputPort_;
}

// The card takes the ids of its four channels in one message, so the stored ids of the other
// channels are sent along unchanged. 255 marks a channel without a screen. Write results are not
// checked; the return is 0 in every case.
int BUSL_ScreenManage::UpdateOutputIntfScreenId(int set_or_clear) {
  BUSL_ScreenOutputPort& port = OutputPort();
  const uint8_t id = set_or_clear ? static_cast<uint8_t>(screenId) : 255;
  if (set_or_clear)
    LOG_DEBUG("set sub output screen id[%d]\n", id);
  else
    LOG_DEBUG("clear sub output screen id[%d]\n", id);
  std::vector<uint8_t> slots;
  const auto intfs = ValidInterfaces(this, port);
  for (const auto& in : intfs) AddSlot(slots, in.slot);
  for (uint8_t slot : slots) {
    // Held over both the update and the send: otherwise two screens sharing the card could send
    // their lists in the wrong order and leave an old id on it.
    std::lock_guard<std::mutex> g(SlotLocks()[slot]);
    for (const auto& in : intfs)
      if (in.slot == slot) port.SetIntfScreenId(slot, in.channel, id);
    uint8_t ids[4];
    for (uint8_t c = 0; c < 4; ++c) ids[c] = port.IntfScreenId(slot, c);
    pro_subcard_t pro = Request(port, SUBCARD_SLOT_INTF_SCREENID, slot, Mode_MCU, ids, 4);
    port.WriteOutputCard(&pro);
    LOG_INFO("set slot [%d] interface screen id list[%x %x %x %x]\n", slot, ids[0], ids[1], ids[2], ids[3]);
  }
  return 0;
}

// Does nothing while a genlock frequency is present. Returns 1 only when the screen has no valid
// output.
int BUSL_ScreenManage::UpdateScreenOutputFreeRun() {
  BUSL_ScreenOutputPort& port = OutputPort();
  if (port.GenlockFreq() != 0) return 0;
  const auto intfs = ValidInterfaces(this, port);
  if (intfs.empty()) return 1;
  // Every output gets the code of the screen's first one, so they share one reference. With
  // outputs 4 and 5 the code is 37, written to registers 36 and 37.
  const uint8_t code = static_cast<uint8_t>(intfs.front().outputId + 33);
  for (const auto& in : intfs) {
    port.WriteBackBoardByte(static_cast<uint32_t>(32 + in.outputId), code);
    LOG_DEBUG("set output [%d] ref vs addr[%x] code[%x]", in.outputId, 32 + in.outputId, code);
  }
  // One update after the loop, so it covers the registers of all outputs together.
  port.FpgaGlobalUpdate();
  return 0;
}

// Sends one message per output, not per slot, with the bytes of screengenlock as they lie in
// memory; changing that struct changes the message. A freq of 0 tells the cards there is no
// external frequency.
int BUSL_ScreenManage::SendGenlockFreqToOutput(uint16_t freq) {
  BUSL_ScreenOutputPort& port = OutputPort();
  for (const auto& in : ValidInterfaces(this, port)) {
    screengenlock g{static_cast<uint8_t>(screenId), port.GenlockEn(), port.GenlockType(), freq};
    pro_subcard_t pro = Request(port, SCREEN_GENLOCKINFO, in.slot, Mode_MCU,
                                reinterpret_cast<uint8_t*>(&g), sizeof g);
    port.WriteOutputCard(&pro);
  }
  return 1;
}

// Switches the genlock bits of this screen's channels on (1) or off (0); other values return 1
// with nothing sent.
int BUSL_ScreenManage::UpdateScreenOutputGenLockEn(int status) {
  if (status > 1 || status < 0) return 1;
  BUSL_ScreenOutputPort& port = OutputPort();
  const uint16_t f = port.GenlockFreq();
  if (f != 0) SendGenlockFreqToOutput(status ? f : 0);
  const auto intfs = ValidInterfaces(this, port);
  if (intfs.empty()) return 0;
  std::vector<uint8_t> slots;
  uint8_t masks[kSlotCount] = {};
  for (const auto& in : intfs) {
    AddSlot(slots, in.slot);
    // One bit per channel: outputs on channels 0 and 2 give mask 5.
    masks[in.slot] = static_cast<uint8_t>(masks[in.slot] | (1u << in.channel));
  }
  const ValidIntf& first = intfs.front();
  bool mixed = false;
  // Mixed cards matter only in free run: one output whose model or slot size differs from the
  // first is enough.
  if (f == 0) {
    int fw = 0, fh = 0;
    port.SlotResolution(first.slot, &fw, &fh);
    for (const auto& in : intfs) {
      int w = 0, h = 0;
      port.SlotResolution(in.slot, &w, &h);
      if (in.modelId != first.modelId || w != fw || h != fh) mixed = true;
    }
  }
  if (mixed) {
    LOG_DEBUG("screen is mix frist is %d %d", first.slot, first.channel);
    for (uint8_t k = 0; k < 4; ++k) {
      uint8_t data = static_cast<uint8_t>(first.channel + k);
      pro_subcard_t pro = Request(port, SCREEN_GENLOCK_DYNAMIC_IS_FRIST, first.slot, Mode_MCU, &data, 1);
      port.WriteOutputCard(&pro);
    }
  }
  for (uint8_t slot : slots) {
    if (mixed) {
      uint8_t data[2] = {static_cast<uint8_t>(screenId), static_cast<uint8_t>(status)};
      pro_subcard_t pro = Request(port, SCREEN_GENLOCK_DYNAMIC, slot, Mode_MCU, data, 2);
      port.WriteOutputCard(&pro);
    }
    uint8_t mask = 0;
    {
      std::lock_guard<std::mutex> g(SlotLocks()[slot]);
      mask = port.GenlockMask(slot);
      // Only this screen's bits change. With 0x0A stored for another screen and mask 5, enabling
      // gives 0x0F and disabling returns to 0x0A. Reading, storing and sending under the slot lock
      // keeps a neighbour's change from being lost.
      mask = status ? static_cast<uint8_t>(mask | masks[slot]) : static_cast<uint8_t>(mask & ~masks[slot]);
      port.SetGenlockMask(slot, mask);
      pro_subcard_t pro = Request(port, OUTPUTCARD_GENLOCK, slot, Mode_FPGA, &mask, 1);
      port.WriteOutputCard(&pro);
    }
    if (status == 1) {
      // Resets just this screen's channels, so other screens on the card are not disturbed, and
      // only after the mask has been sent.
      uint8_t reset = masks[slot];
      pro_subcard_t pro = Request(port, OUTPUTCARD_INTFACE_RST, slot, Mode_MCU, &reset, 1);
      port.WriteOutputCard(&pro);
      LOG_DEBUG("set slot [%d] genlock en[%x] reset[%x]", slot, mask, reset);
    }
  }
  return 0;
}

// Returns 0 at the first output over its model's limit, 1 otherwise; outputs without a readable
// timing are passed over.
int BUSL_ScreenManage::GenlockPixelCheck(uint16_t freq) {
  if (freq == 0) return 1;
  BUSL_ScreenOutputPort& port = OutputPort();
  for (const auto& in : ValidInterfaces(this, port)) {
    int hTotal = 0, vActive = 0;
    if (!port.OutputTiming(in.outputId, &hTotal, &vActive)) continue;
    // freq is in hundredths of a hertz and the division keeps whole hertz. 4400 x 2160 at 6000
    // gives 570240000. The 64-bit casts prevent overflow at higher rates.
    const uint64_t rate = static_cast<uint64_t>(hTotal) * static_cast<uint64_t>(vActive) * (freq / 100u);
    const uint64_t limit = in.modelId == kModelFastPixel ? kPixelLimitFast : kPixelLimit;
    if (rate > limit) {
      LOG_ERROR("sreen %d modelid %.4x output %d pclk is out by genlock", screenId, in.modelId, in.outputId);
      return 0;
    }
  }
  return 1;
}

// Takes no lock itself; Func_SetScreenGenlock calls it with the screen's write lock held. If the
// pixel check fails, nothing is sent and the cards keep their previous setting.
void BUSL_ScreenManage::ApplyGenlock() {
  const uint16_t f = OutputPort().GenlockFreq();
  if (f != 0) {
    if (GenlockPixelCheck(f)) SendGenlockFreqToOutput(f);
  } else {
    // Needed here because UpdateScreenOutputGenLockEn sends no frequency when the port reports 0.
    SendGenlockFreqToOutput(0);
    UpdateScreenOutputFreeRun();
    UpdateScreenOutputGenLockEn(1);
  }
}

// Returns 1 even when the pixel check refused the frequency.
int BUSL_ScreenManage::Func_SetScreenGenlock() {
  MIO_WriteGuard lock(rwlock);
  ApplyGenlock();
  return 1;
}

uint8_t BUSL_ScreenManage::Func_InformBlendingOutCh() {
  uint8_t pgm = PlayPGMIndex ? 1 : 0;
  int ack = 0;
  // At most three sends, with slot ids allotted again before each repeat. Any acknowledge other
  // than a lost slot id ends the loop, and the last one is returned.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) OutputPort().AllotSubcardSlotID();
    ack = WriteParam(OUTPUTCARD_PROTOCOL2_BASICINFO, 1, &pgm);
    if (ack != kAckSlotIdLost) break;
  }
  return static_cast<uint8_t>(ack);
}

void BUSL_ScreenManage::func_InitOutput() {
  Func_ScreenFTB(PlayPGMIndex ? 1 : 0, IT_LIGHT);
  Func_ScreenFTB(PlayPGMIndex ? 0 : 1, IT_LIGHT);
  Func_InformBlendingOutCh();
  // Genlock waits until every cell of the screen has its interface; a 2 x 3 screen needs 6.
  if (InterfaceListManage && InterfaceListManage->Count() == row * column) ApplyGenlock();
  OutputPort().FpgaGlobalUpdate();
}

// The caller holds the screen's lock. Card or file failures do not stop it; later steps still run.
void BUSL_ScreenManage::ClearScreen() {
  FuncPgmPvwCut(0);
  if (BUSL_ScenePlayManage* scene = BUSL_LayerSetOf(ScenePlayManage[PlayPGMIndex ? 1 : 0].get())) {
    // The ids are collected first because RemoveLayer changes the list being walked; removal then
    // runs from last to first.
    std::vector<int> ids;
    const int n = scene->p_LayerHead ? scene->p_LayerHead->count.load() : 0;
    for (int i = 0; i < n; ++i)
      if (BUSL_LayerManage* l = scene->ForEachLayer(i)) ids.push_back(l->LayerID);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      LOG_INFO("clear screen layer[%d]", *it);
      // The scaler is released while the layer can still be found, before RemoveLayer takes it out
      // of the scene.
      if (BUSL_LayerManage* l = scene->SearchLayer(*it)) l->ReleaseLayerUsedScaler();
      scene->RemoveLayer(*it);
    }
  }
  if (BKG.bkg_en || BKG.bkg_held) CloseImage();
  UpdateScreenOutputGenLockEn(0);
  UpdateOutputIntfScreenId(0);
  memset(&tmp_aux_pvw2pgm, 0, sizeof tmp_aux_pvw2pgm);
  Func_Informeffect_transparency();
  // The OSD display is reset here once screens have an OSD.
  // The non-time set starts empty again, and the screen's presets go: they hold the layout
  // that is being given up. The preset list's lock is never taken for writing (its manager
  // list has a mutex of its own), so it need not be taken here under the screen's lock.
  if (p_PresetHead) {
    const std::string nonTime = path + "nonTimePlay/";
    // A failed delete or create is only logged, and the non-time set is initialised anyway.
    if (MIO_DirectoryExist(nonTime.c_str()) && !MIO_DeleteDirectory(nonTime.c_str()))
      LOG_ERROR("cannot delete %s", nonTime.c_str());
    if (!MIO_CreateDirectory(nonTime.c_str())) LOG_ERROR("cannot create %s", nonTime.c_str());
    NonTimeInit(this);
  }
  if (BUSL_PresetListManage* presets = peers.presets ? peers.presets() : nullptr)
    if (presets->SearchScreenPresetFromId(screenId)) presets->DeleteScreenPreset(screenId);
  // The screen's multiviewer window goes too, once this thread holds no screen lock.
  const int id = screenId;
  // The action captures the id by value, not the screen, since it runs later, when the screen may
  // no longer exist.
  BUSL_ScreenQueueMVRAction([id](BUSL_MVR_Manage& mvr) {
    mvr.PermitWrite();
    if (mvr.Exists())
      if (BUSL_MVRWindow* w = mvr.SearchMVRWin_TypeID(kMVRWinScreen, id))
        mvr.DeleteWindow(w->record ? MIO_JSON_GetObjectItemInt(w->record.get(), "windowId") : 0);
    mvr.PermitRelease();
  });
  if (chassis.bus) chassis.bus->FpgaGlobalUpdate();
  // Blocks the calling thread for 50 ms after the update, with any locks its caller holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
