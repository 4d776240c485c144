// The root's implementations of the domains' seams, over the managers of gpVexlarBox.
#include "BUSL/BUSL_RootSeams.h"

#include <atomic>

#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/background/BUSL_BKGCardPort.h"
#include "BUSL/background/BUSL_BKGDDRManage.h"
#include "BUSL/device/BUSL_SlotGroup.h"
#include "BUSL/device/BUSL_SlotManage.h"
#include "BUSL/layer/BUSL_LayerChassis.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "BUSL/screen/BUSL_ScreenGeometry.h"
#include "BUSL/screen/BUSL_ScreenWalks.h"
#include "MIO/MIO_Log.h"

namespace {

// ---- Card access of the outputs and screens -------------------------------------------------

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }

// Null covers both a missing device manager and one whose back board does not exist yet. Callers
// cannot tell the two apart, and each picks its own fallback result.
BUSL_BackBoardManage* BackBoard() {
  BUSL_DeviceManage* dm = Device();
  return dm ? dm->BackBoardData.get() : nullptr;
}

// Takes an int so that the same test also turns away negative slots. A uint8_t slot widens without
// change, and kSlotCount itself is already out of range.
bool SlotOk(int slot) { return slot >= 0 && slot < kSlotCount; }

// The root's back-board manager, looked up per request (it exists once the device manager is
// initialised).
class ChassisBus final : public BUSL_CardBus {
 public:
  // The three card requests return the back board's result unchanged. Without a board they go
  // through Unreachable, so the caller gets an error code rather than a silent success.
  int WriteOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->WriteOutputCard(pro) : Unreachable(pro);
  }
  int WriteOutputCardRetry(pro_subcard_t* pro, int times) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->WriteOutputCardRetry(pro, times) : Unreachable(pro);
  }
  int ReadOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->ReadOutputCard(pro) : Unreachable(pro);
  }
  // With no back board this answers 0 and logs nothing, unlike the card requests, so a 0 alone
  // does not show that an update was sent.
  int FpgaGlobalUpdate() override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->FpgaGlobalUpdate() : 0;
  }
  int AllotSubcardSlotID() override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->AllotSubcardSlotID() : 0;
  }

 private:
  // Shared by the three card requests. It logs the first failure only and returns ERR_F_INNERERROR
  // for each one. A null pro is accepted and logged as -1 for both the function code and the slot.
  int Unreachable(const pro_subcard_t* pro) {
    // exchange sets the flag and returns its old value in one step, so when several threads fail
    // at once just one of them sees false and logs. The flag is not reset when a board appears
    // later.
    if (!warned_.exchange(true))
      LOG_WARN("no back board: card request %d to slot %d not sent", pro ? pro->func_code : -1,
               pro ? pro->subcard_info.slot_id : -1);
    return ERR_F_INNERERROR;
  }
  std::atomic<bool> warned_{false};
};

// The device manager's slot records; every slot reads as empty while there is none.
class ChassisSlots final : public BUSL_SlotView {
 public:
  bool Present() const override { return Device() != nullptr; }
  // An out-of-range slot gives the same answer as a missing device manager, kModelIdEmptySlot, so
  // callers need one test for both.
  uint16_t ModelId(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) ? dm->SlotData[slot].ModelId() : kModelIdEmptySlot;
  }
  // Reads the "modelId" entry of the slot's data record, not the value ModelId() returns. Its
  // empty answer is 0 rather than kModelIdEmptySlot, so the two results must not be compared
  // against the same constant.
  int DataModelId(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) ? dm->SlotData[slot].RecordInt("modelId", 0) : 0;
  }
  e_protocol_type_t ProtocolType(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    // Version 1 while the card's version is not known yet.
    return dm && SlotOk(slot) && dm->SlotData[slot].e_protocol_type == PROTOCOL_TYPE_VER2
               ? PROTOCOL_TYPE_VER2
               : PROTOCOL_TYPE_VER1;
  }
  int CardType(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm ? GetCardType(dm, slot) : CARD_NONE;
  }
  // The type is an atomic, so it is loaded without the slot record's lock. A bad slot or channel
  // reads as 0.
  int InterfaceType(uint8_t slot, uint8_t ch) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) && ch < kSlotInterfaces
               ? dm->SlotData[slot].IntefaceData[ch].interface_type.load()
               : 0;
  }
  int InterfaceTypeOld(uint8_t slot, uint8_t ch) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && SlotOk(slot) && ch < kSlotInterfaces
               ? dm->SlotData[slot].IntefaceData[ch].interface_type_old.load()
               : 0;
  }
  // Index 0 reads functions/id0/functionType and index 1 reads functions/id1/functionType. Other
  // indexes, a missing record and a missing entry all give 0.
  int FunctionType(uint8_t slot, int index) const override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || !SlotOk(slot) || index < 0 || index > 1) return 0;
    const BUSL_SlotManage& rec = dm->SlotData[slot];
    // The record is reached through a pointer in the slot, so the lock covers both the null test
    // and the read.
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.SlotData ? rec.SlotData->GetObject3Int("functions", index ? "id1" : "id0",
                                                       "functionType", 0)
                        : 0;
  }
  // Width, height and refresh are stored under one hold of the slot's lock, so a reader that takes
  // the same lock does not see a new width beside an old height. An interface without a data
  // record is left alone.
  void SetInterfaceResolution(uint8_t slot, uint8_t ch, int width, int height,
                              int refresh) override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || !SlotOk(slot) || ch >= kSlotInterfaces) return;
    BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    DAT_DataClass* r = rec.IntefaceData[ch].BaseData.get();
    if (!r) return;
    r->SetObjectInt("resolution", "width", width);
    r->SetObjectInt("resolution", "height", height);
    r->SetObjectInt("resolution", "refresh", refresh);
  }
  void SetSlotDLOrSL(uint8_t slot, int index, int functionType) override {
    if (BUSL_DeviceManage* dm = Device()) dm->SetSlotDLOrSL(slot, index, functionType);
  }
  // The device manager's output enables, shared with the card bring-up.
  void CloseOutputEn(uint8_t slot, uint8_t mask) override {
    ::CloseOutputEn(Device(), slot, mask);
  }
  void OpenOutputEn(uint8_t slot, uint8_t mask) override { ::OpenOutputEn(Device(), slot, mask); }
  int GenlockFreq() const override {
    BUSL_DeviceManage* dm = Device();
    // Read without the genlock lock: screens start under the screen list's write lock, and the
    // genlock handling takes screen locks while it holds its own. A 16-bit aligned read.
    return dm ? dm->GenlockInfo.freq : 0;
  }
};

// ---- The layers' chassis ---------------------------------------------------------------------

// The card access, and the root's crosspoint, outputs, scaler pools, inputs and device manager.
class RootLayerChassis final : public BUSL_CardAccessLayerChassis {
 public:
  explicit RootLayerChassis(BUSL_CardAccess access) : BUSL_CardAccessLayerChassis(access) {}

  // Interfaces run from 0 to 3. The function is an atomic and needs no record lock, and 0 is the
  // answer for anything out of range.
  int SlotInterfaceFunction(uint8_t slot, uint8_t intf) override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || slot >= kSlotCount || intf >= 4) return 0;
    return dm->SlotData[slot].IntefaceData[intf].type_function.load();
  }
  // Returns 0 when there is no crosspoint manager. Otherwise the manager's own result is passed on
  // unchanged.
  int SourceChannelSwitch(uint8_t inSlot, uint8_t inChannel, uint8_t outSlot,
                          uint8_t scaler) override {
    if (!gpVexlarBox || !gpVexlarBox->CrossManage) return 0;
    return gpVexlarBox->CrossManage->Source_Channel_Switch(inSlot, inChannel, outSlot, scaler);
  }
  bool OutputValid(uint8_t o) override {
    if (!gpVexlarBox || !gpVexlarBox->OutputManage || o >= kOutputCount) return false;
    return gpVexlarBox->OutputManage->GetOutputIsCreate(o) == 1;
  }
  // On false, *w and *h keep what the caller put there, so the result must be tested before they
  // are used. The locals are needed because GetOutputHV fills 16-bit values while the caller's are
  // int.
  bool OutputActiveSize(uint8_t o, int* w, int* h) override {
    if (!gpVexlarBox || !gpVexlarBox->OutputManage) return false;
    uint16_t hh = 0, vv = 0;
    if (!gpVexlarBox->OutputManage->GetOutputHV(o, &hh, &vv)) return false;
    *w = hh;
    *h = vv;
    return true;
  }
  // The pool stays owned by the root. Null can mean a card index outside 0 to
  // BUSL_SCALER_POOL_COUNT - 1, or a pool that has not been created, so callers have to test the
  // pointer in either case.
  BUSL_ScalerManage* ScalerPool(int card) override {
    if (!gpVexlarBox || card < 0 || card >= BUSL_SCALER_POOL_COUNT) return nullptr;
    return gpVexlarBox->ScalerManage[static_cast<size_t>(card)].get();
  }
  bool InputBackupEnabled() override {
    BUSL_DeviceManage* dm = Device();
    return dm && dm->inputbackup_info_t.enable == 1;
  }
  int DeviceWorkMode() override {
    BUSL_DeviceManage* dm = Device();
    return dm ? dm->WorkMode.load() : 0;
  }
  // -2 is the answer without a device manager, and actualId and signalState are then not written.
  int ValidInputBackup(int inputId, int* actualId, int* signalState) override {
    BUSL_DeviceManage* dm = Device();
    return dm ? dm->get_valid_inputbackup_relation(inputId, actualId, signalState) : -2;
  }
  int HotBackup(int inputId, int cropId, hot_backup_t* out) override {
    if (!gpVexlarBox || !gpVexlarBox->InputManage) return -1;
    return gpVexlarBox->InputManage->HotBackupGet(inputId, cropId, out);
  }
  void ClearInputBackupBind(int inputId) override {
    // Called under a screen lock, where no input lock may be taken: the hot-backup pass does it.
    if (gpVexlarBox && gpVexlarBox->InputManage && inputId >= 0 && inputId < BUSL_INPUT_COUNT)
      gpVexlarBox->InputManage->backupClearPending[static_cast<size_t>(inputId)] = 1;
  }
  void ApplyVideoOutEn(int enable) override {
    if (BUSL_DeviceManage* dm = Device()) dm->SetDeviceVideoOutEn(enable);
  }
  BUSL_IPCListManage_t* IPCList() override {
    return gpVexlarBox ? gpVexlarBox->IPCListManage.get() : nullptr;
  }
  BUSL_IPCManage_t* IPCCards() override { return gpVexlarBox ? gpVexlarBox->IPCCard.get() : nullptr; }
  void RefreshMVRIPWindows() override { BUSL_MVRQueueIPWindowRefresh(); }

  // Falls back to the base class's search when there is no input manager or no place for the
  // result.
  int CropSearch(int id, int cropId, _size_pos_t* crop) override {
    if (!gpVexlarBox || !gpVexlarBox->InputManage || !crop)
      return BUSL_CardAccessLayerChassis::CropSearch(id, cropId, crop);
    size_pos_info_t r;
    const int ret = gpVexlarBox->InputManage->CropSearch(id, cropId, &r);
    // The manager reports sizes and starts in its own struct, and they are reordered here as
    // width, height, horizontal start, vertical start. A 1920x1080 crop starting at 100,50 becomes
    // {1920, 1080, 100, 50}. On a nonzero result *crop stays untouched.
    if (ret == 0) *crop = {static_cast<int>(r.h_width), static_cast<int>(r.v_width), r.h_start, r.v_start};
    return ret;
  }

 protected:
  // Turns SourceGet's 0-for-success into true. The id is checked against BUSL_INPUT_COUNT first,
  // so the manager is not asked about an input outside its range.
  bool Source(int id, input_source_info_t* s) override {
    if (!gpVexlarBox || !gpVexlarBox->InputManage || id < 0 || id >= BUSL_INPUT_COUNT) return false;
    return gpVexlarBox->InputManage->SourceGet(id, s) == 0;
  }
};

// ---- The backgrounds' card port ----------------------------------------------------------------

// The root's device manager (its back-board manager and slot records) and the slot groups.
class ChassisBKGPort final : public BUSL_BKGCardPort {
 public:
  // Without a board the background requests answer the same ERR_F_INNERERROR as ChassisBus but log
  // nothing.
  int WriteOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->WriteOutputCard(pro) : ERR_F_INNERERROR;
  }
  int ReadOutputCard(pro_subcard_t* pro) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->ReadOutputCard(pro) : ERR_F_INNERERROR;
  }
  int FpgaGlobalUpdate() override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->FpgaGlobalUpdate() : 0;
  }
  uint16_t ModelId(uint8_t slot) override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kSlotCount ? dm->GetSubcardModelId(slot) : kModelIdEmptySlot;
  }
  // Passes on the stored version as it is, while ChassisSlots::ProtocolType reduces everything
  // except version 2 to version 1.
  e_protocol_type_t ProtocolType(uint8_t slot) override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kSlotCount ? dm->SlotData[slot].e_protocol_type.load() : PROTOCOL_TYPE_VER1;
  }
  // The three DMA calls answer 1 when there is no back board, not ERR_F_INNERERROR, because their
  // result is a uint8_t.
  uint8_t SendDMACfg2Subcard(const DMAData* dma, uint32_t w) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMACfg2Subcard(dma, w) : 1;
  }
  uint8_t SendDMAdata2Subcard(const DMAData* dma, uint32_t w) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMAdata2Subcard(dma, w) : 1;
  }
  uint8_t SendDMAData2SubcardGroup(uint8_t group, const DMAData* dma) override {
    BUSL_BackBoardManage* bb = Board();
    return bb ? bb->SendDMAData2SubcardGroup(group, dma) : 1;
  }
  // The group calls go straight to the slot-group functions and do not look for a back board here,
  // so they differ from the DMA calls that later use the group.
  int ApplySlotsGroupCode(uint8_t* group) override { return BUSL_ApplySlotsGroupCode(group); }
  int SetSlotsGroup(uint8_t group, const uint8_t* slots, int num) override {
    return BUSL_SetSlotsGroup(group, slots, num);
  }
  void ClearSlotsGroup(uint8_t group) override { BUSL_ClearSlotsGroup(group); }

 private:
  static BUSL_BackBoardManage* Board() { return BackBoard(); }
};

// ---- The screens' output port ------------------------------------------------------------------

// The screen's card access and outputs, genlock and slot records from the root's device
// manager, back-board registers through its back board.
class RootScreenOutputPort final : public BUSL_CardAccessScreenOutputPort {
 public:
  explicit RootScreenOutputPort(BUSL_ScreenManage* screen) : BUSL_CardAccessScreenOutputPort(screen) {}
  uint8_t GenlockEn() override { return Device() ? Device()->GenlockInfo.en : 0; }
  uint8_t GenlockType() override { return Device() ? Device()->GenlockInfo.type : 0; }
  // A screen whose chassis has a slot view leaves the question to the base class. One without it
  // reads the device manager's frequency directly, or 0 when there is none.
  uint16_t GenlockFreq() override {
    if (screen()->chassis.slots) return BUSL_CardAccessScreenOutputPort::GenlockFreq();
    return Device() ? Device()->GenlockInfo.freq : 0;
  }
  // The outputs are filled with 3840x2160 before any test, so each early return leaves a usable
  // size. The defaults also apply to each field by itself: a record holding only a width of 1920
  // gives 1920x2160.
  void SlotResolution(uint8_t slot, int* w, int* h) override {
    *w = 3840;
    *h = 2160;
    BUSL_DeviceManage* dm = Device();
    if (!dm || slot >= kSlotCount) return;
    BUSL_SlotManage& s = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.SlotData) return;
    *w = s.SlotData->GetObjectInt("resolution", "width", 3840);
    *h = s.SlotData->GetObjectInt("resolution", "height", 2160);
  }
  // 255 answers for a missing device manager, a bad slot or a channel above 3. Screen 0 therefore
  // stays distinct from having no answer.
  uint8_t IntfScreenId(uint8_t slot, uint8_t ch) override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kSlotCount && ch < 4 ? dm->SlotData[slot].intf_screen_id[ch].load() : 255;
  }
  // Out-of-range slots and channels are dropped without a report. The bounds match those of
  // IntfScreenId, so whatever is stored here can be read back there.
  void SetIntfScreenId(uint8_t slot, uint8_t ch, uint8_t id) override {
    BUSL_DeviceManage* dm = Device();
    if (dm && slot < kSlotCount && ch < 4) dm->SlotData[slot].intf_screen_id[ch] = id;
  }
  uint8_t GenlockMask(uint8_t slot) override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kSlotCount ? dm->SlotData[slot].genlockEn : 0;
  }
  void SetGenlockMask(uint8_t slot, uint8_t mask) override {
    BUSL_DeviceManage* dm = Device();
    if (dm && slot < kSlotCount) dm->SlotData[slot].genlockEn = mask;
  }
  // The board can exist while its auxFPGA_B channel is null, so both are tested. Without either
  // one the byte is dropped.
  void WriteBackBoardByte(uint32_t reg, uint8_t value) override {
    BUSL_BackBoardManage* bb = BackBoard();
    if (bb && bb->auxFPGA_B) bb->auxFPGA_B->WriteToBackBoardByte(reg, value);
  }
  int AllotSubcardSlotID() override {
    BUSL_BackBoardManage* bb = BackBoard();
    return bb ? bb->AllotSubcardSlotID() : 0;
  }
};

}  // namespace

// Both objects are built on the first call and shared by every later caller, so the returned
// pointers do not dangle when the struct is copied. Sharing one bus also means its missing-board
// warning appears once for all users.
BUSL_CardAccess BUSL_ChassisCardAccess() {
  static ChassisBus bus;
  static ChassisSlots slots;
  return {&bus, &slots};
}

std::unique_ptr<BUSL_LayerChassis> BUSL_CreateRootLayerChassis(BUSL_CardAccess access) {
  return std::make_unique<RootLayerChassis>(access);
}

// One port serves the whole process. It holds no state and looks the back board up on each
// request, so it may be fetched before the device manager exists.
BUSL_BKGCardPort& BUSL_ChassisBKGCardPort() {
  static ChassisBKGPort port;
  return port;
}

// The constructor's argument builds the port before the tables are finished. Statics are destroyed
// in reverse order, so the port also outlives the tables that keep a pointer to it.
BUSL_BKGDDRManage& BUSL_ChassisBKGDDR() {
  static BUSL_BKGDDRManage tables(&BUSL_ChassisBKGCardPort());
  return tables;
}

std::unique_ptr<BUSL_ScreenOutputPort> BUSL_CreateChassisScreenOutputPort(BUSL_ScreenManage* screen) {
  return std::make_unique<RootScreenOutputPort>(screen);
}

// Two kinds of peers are filled in. The output manager and background list are copied as pointers
// now, so they must exist and must not be replaced later. The rest are callbacks that look their
// manager up on each call and tolerate one that is created afterwards.
BUSL_ScreenPeers BUSL_RootScreenPeers(BUSL_VexlarBoxManage& root) {
  BUSL_ScreenPeers peers;
  peers.outputs = root.OutputManage.get();
  peers.backgrounds = root.BKGListManage.get();
  peers.bkgPort = &BUSL_ChassisBKGCardPort();
  peers.bkgDDR = &BUSL_ChassisBKGDDR();
  peers.layerChassis = BUSL_CreateRootLayerChassis;
  peers.outputPort = BUSL_CreateChassisScreenOutputPort;
  // The callbacks capture this pointer by value rather than going through gpVexlarBox, so root
  // must outlive every copy of the peers.
  BUSL_VexlarBoxManage* r = &root;
  peers.presets = [r] { return r->PresetListManage.get(); };
  peers.senders = [r] { return r->SenderManage.get(); };
  // Without a device manager this answers 1, not 0, so HDR counts as supported until the manager
  // says otherwise.
  peers.hdrSupport = [r] { return r->DeviceManage ? static_cast<int>(r->DeviceManage->hdrSupport.load()) : 1; };
  peers.deviceColor = [r](const char* object, const char* key) {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    if (!dm || !dm->BgColorData) return 0;
    // The guard holds the read lock until the value has been copied into the returned int, so no
    // pointer into the colour data leaves the lock.
    MIO_ReadGuard g(dm->rwlock);
    return dm->BgColorData->GetObjectInt(object, key, 0);
  };
  // Single bytes, read as the output port reads them: the genlock code holds its lock while
  // it walks the screens.
  peers.genlock = [r] {
    // Without a device manager the struct goes back as constructed.
    BUSL_ScreenDeviceGenlock g;
    if (BUSL_DeviceManage* dm = r->DeviceManage.get()) {
      g.en = dm->GenlockInfo.en;
      g.type = dm->GenlockInfo.type;
    }
    return g;
  };
  peers.workMode = [r] {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    return dm ? static_cast<int>(dm->WorkMode.load()) : 0;
  };
  peers.setVideoOutEn = [r](uint8_t slot, uint8_t enable) {
    if (BUSL_DeviceManage* dm = r->DeviceManage.get()) func_set_device_video_out_en(dm, slot, enable);
  };
  // Takes the type from the "cardType" entry of the slot's data record, under the record's lock.
  // The self-check's card callback loads the card_type atomic instead.
  peers.slotCardType = [r](uint8_t slot) {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    if (!dm || slot >= kSlotCount) return 0;
    BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.SlotData ? rec.SlotData->GetInt("cardType", 0) : 0;
  };
  peers.multiviewer = [r] { return r->MVR_Manage.get(); };
  return peers;
}

// All callbacks but firmwareUpdating reach the managers through the captured root pointer at the
// time of the call, so root must outlive the returned peers. Each has its own answer for a missing
// manager.
BUSL_SelfCheckPeers BUSL_RootSelfCheckPeers(BUSL_VexlarBoxManage& root) {
  BUSL_SelfCheckPeers p;
  BUSL_VexlarBoxManage* r = &root;
  // The callbacks below copy this lambda. It holds nothing but the root pointer, so the copies
  // remain usable after this function returns.
  auto backBoard = [r]() -> BUSL_BackBoardManage* {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    return dm ? dm->BackBoardData.get() : nullptr;
  };
  p.auxA = [backBoard]() -> MIO_AuxFPGAClass* {
    BUSL_BackBoardManage* bb = backBoard();
    return bb ? bb->auxFPGA_A : nullptr;
  };
  p.auxB = [backBoard]() -> MIO_AuxFPGAClass* {
    BUSL_BackBoardManage* bb = backBoard();
    return bb ? bb->auxFPGA_B : nullptr;
  };
  // A bad slot or a missing device manager gives a default-constructed card. The fields are read
  // one after another without the record's lock, so a card changing meanwhile can give a mix of
  // old and new values.
  p.card = [r](int slot) {
    BUSL_SelfCheckCard c;
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    if (!dm || slot < 0 || slot >= kSlotCount) return c;
    const BUSL_SlotManage& rec = dm->SlotData[slot];
    c.cardType = rec.card_type.load();
    c.modelId = rec.ModelId();
    const e_protocol_type_t v = rec.e_protocol_type.load();
    c.protocol = v == PROTOCOL_TYPE_VER2 ? PROTOCOL_TYPE_VER2 : PROTOCOL_TYPE_VER1;
    c.sender = dm->IsSubcardIsSenderCard(slot) != 0;
    return c;
  };
  // Answers -1 without a back board, where ChassisBus::FpgaGlobalUpdate answers 0, so here a
  // missing board does not look like a 0 result.
  p.globalUpdate = [backBoard] {
    BUSL_BackBoardManage* bb = backBoard();
    return bb ? bb->FpgaGlobalUpdate() : -1;
  };
  p.crossSwitch = [r](int is, int ic, int os, int sc) {
    BUSL_CrossManage* cross = r->CrossManage.get();
    return cross ? cross->Source_Channel_Switch(is, ic, os, sc) : 0;
  };
  // A missing MCU manager gives -1 for the start and for the read, as a missing device manager
  // does.
  p.mcuStart = [r](uint16_t len, uint8_t* data) {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    return dm && dm->BackMcuManage ? dm->BackMcuManage->self_check_start(len, data) : -1;
  };
  p.mcuRead = [r](uint16_t len, uint8_t* data) {
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    return dm && dm->BackMcuManage ? dm->BackMcuManage->self_check_read(len, data) : -1;
  };
  // Fans are numbered 0 to 9. Other numbers, and a missing board, read as kCheckUntested rather
  // than as a failed fan. The status array is read under the board's own status lock.
  p.fanStatus = [backBoard](int fan) -> uint8_t {
    BUSL_BackBoardManage* bb = backBoard();
    if (!bb || fan < 0 || fan >= 10) return kCheckUntested;
    std::lock_guard<std::mutex> g(bb->status_lock);
    return bb->Fan_Status[fan];
  };
  p.power = [r](int i) {
    BUSL_SelfCheckPower out;
    BUSL_DeviceManage* dm = r->DeviceManage.get();
    if (!dm) return out;
    // The index picks the monitor in the order a, b, c, d, so 2 reads power_ad_da_c. The table
    // only borrows the pointers, and each of them can be null.
    MIO_Cus800Class* m[4] = {dm->power_ad_da_a.get(), dm->power_ad_da_b.get(),
                             dm->power_ad_da_c.get(), dm->power_ad_da_d.get()};
    if (i < 0 || i > 3 || !m[i]) return out;
    out.online = m[i]->online.load() != 0;
    out.volts = m[i]->v_out.load();
    return out;
  };
  p.firmwareUpdating = IsExeFirmwareUpdating;
  // As after a hot plug: every output card's screen parameters, then the latch.
  p.reapplyScreens = [r, backBoard] {
    BUSL_ScreenListManage* screens = r->ScreenListManage.get();
    if (!screens || !screens->p_ScreenHead) return;
    // The write lock is held across all slots and both walks, so the list cannot change between
    // two cards. Other users of this lock wait until the last card is done, and the return for an
    // empty list has to stay above this line.
    screens->PermitWrite();
    // Visits the even slots from 20 to 58, which makes (58 - 20) / 2 + 1 = 20 slots, and skips
    // those that do not hold an output card.
    for (int slot = 20; slot <= 58; slot += 2) {
      BUSL_DeviceManage* dm = r->DeviceManage.get();
      if (!dm || dm->GetCardType(slot) != EN_OUT) continue;
      // Foreach hands its callbacks the slot through a pointer to a byte, so the int counter
      // cannot be passed directly.
      uint8_t s8 = static_cast<uint8_t>(slot);
      screens->p_ScreenHead->Foreach(nullptr, &s8, ForeachScreenForSlotId);
      // The screen parameters are latched before the OSD blender walk starts, and the blender
      // settings get an update of their own afterwards. Three output cards therefore cause six
      // global updates.
      if (BUSL_BackBoardManage* bb = backBoard()) bb->FpgaGlobalUpdate();
      screens->p_ScreenHead->Foreach(nullptr, &s8, ForeachScreenOSDBlenderForSlotId);
      if (BUSL_BackBoardManage* bb = backBoard()) bb->FpgaGlobalUpdate();
    }
    screens->PermitRelease();
  };
  return p;
}
