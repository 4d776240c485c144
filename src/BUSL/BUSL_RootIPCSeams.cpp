// The root's peers of the IP sources: decoding-card requests through the device manager's back
// board and slot records, the screen list's layer walks and the active-report sender, each
// looked up through gpVexlarBox on every call (absent: nothing sent, reads fail).
#include <mutex>

#include "BUSL/BUSL_RootSeams.h"
#include "BUSL/BUSL_VexlarBoxManage.h"
#include "BUSL/ipsource/BUSL_IPCTypes.h"
#include "BUSL/multiviewer/BUSL_MVR_Manage.h"
#include "MIO/MIO_NoDestructor.h"

namespace {

BUSL_DeviceManage* Device() { return gpVexlarBox ? gpVexlarBox->DeviceManage.get() : nullptr; }
BUSL_ScreenListManage* Screens() { return gpVexlarBox ? gpVexlarBox->ScreenListManage.get() : nullptr; }
BUSL_ActiveReportClass* Sender() { return gpVexlarBox ? gpVexlarBox->ActiveReportManage.get() : nullptr; }

class RootIPCPeers final : public BUSL_IPCCardLink, public BUSL_IPCScreens, public BUSL_IPCReports {
 public:
  int ReadInputCard(pro_subcard_t* pro) override {
    BUSL_DeviceManage* dm = Device();
    return dm && dm->BackBoardData ? dm->BackBoardData->ReadInputCard(pro) : -1;
  }
  int WriteInputCard(pro_subcard_t* pro) override {
    BUSL_DeviceManage* dm = Device();
    return dm && dm->BackBoardData ? dm->BackBoardData->WriteInputCard(pro) : -1;
  }
  uint16_t ModelId(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kIPCSlotCount ? dm->SlotData[slot].ModelId() : kModelIdEmptySlot;
  }
  e_protocol_type_t ProtocolType(uint8_t slot) const override {
    BUSL_DeviceManage* dm = Device();
    return dm && slot < kIPCSlotCount ? dm->SlotData[slot].e_protocol_type.load() : PROTOCOL_TYPE_VER1;
  }
  void SetInterfaceSignal(uint8_t slot, uint8_t intf, int signal) override {
    BUSL_DeviceManage* dm = Device();
    if (!dm || slot >= kIPCSlotCount || intf >= 4) return;
    BUSL_SlotManage& rec = dm->SlotData[slot];
    std::lock_guard<std::mutex> g(rec.lock);
    if (auto& data = rec.IntefaceData[intf].BaseData) data->SetInt("iSignal", signal);
  }

  // A stream going or moving to another decoder changes what the multiviewer's IP windows show:
  // they follow once the command holds no lock.
  void SetAllScreenLayerSrcTypeToIDLE(int t, int id, int crop) override {
    if (BUSL_ScreenListManage* l = Screens()) l->SetAllScreenLayerSrcTypeToIDLE(t, id, static_cast<uint8_t>(crop));
    if (t == kIPCSourceStream) BUSL_MVRQueueIPWindowRefresh();
  }
  void AdationAllScreenLayers(int t, int id, int crop) override {
    if (BUSL_ScreenListManage* l = Screens()) l->AdationAllScreenLayers(t, id, static_cast<uint8_t>(crop));
  }
  void SetAllScreenLayersTemplateId(int oldId, int newId) override {
    if (BUSL_ScreenListManage* l = Screens()) l->SetAllScreenLayersTemplateId(oldId, newId);
  }
  void set_allscreens_ipclayer_decodeparam(int streamId) override {
    if (BUSL_ScreenListManage* l = Screens()) l->set_allscreens_ipclayer_decodeparam(streamId);
    BUSL_MVRQueueIPWindowRefresh();
  }

  void SendReportIPC(int s, int c) override {
    if (BUSL_ActiveReportClass* r = Sender()) r->SendReportIPC(s, c);
  }
  void SendReportIPCMontage(uint8_t slot, int m) override {
    if (BUSL_ActiveReportClass* r = Sender()) r->SendReportIPCMontage(slot, m);
  }
  void SendReportSlot(uint8_t slot, uint8_t st) override {
    if (BUSL_ActiveReportClass* r = Sender()) r->SendReportSlot(slot, st);
  }
};

}  // namespace

BUSL_IPCPeers BUSL_RootIPCPeers() {
  // Never destroyed: card and protocol threads may still call them while the process ends.
  static MIO_NoDestructor<RootIPCPeers> peers;
  return {peers.get(), peers.get(), peers.get()};
}
