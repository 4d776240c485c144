// What the IP sources ask of the rest of the system: the card requests and slot records of the
// decoding cards, the screen walks over the layers that show IP streams and montages, and the
// active reports.
//
// The catalogue and the card manager hold one BUSL_IPCPeers (non-owning pointers, each may be
// empty: nothing is then sent or walked). The daemon's peers are backed by the root's
// managers; unit tests give fakes that record every call.
//
// Threads: called from the protocol threads and the device manager's threads while the caller
// holds the catalogue lock; the screen walks take the screen locks themselves (catalogue, then
// screens, then card, never the reverse).
#pragma once

#include <cstdint>

#include "MIO/MIO_SubCardRequest.h"

struct codeStream_t;

class BUSL_IPCCardLink {
 public:
  virtual ~BUSL_IPCCardLink() = default;
  // The back board's input-card requests: the card's acknowledge code (0 = done).
  virtual int ReadInputCard(pro_subcard_t* pro) = 0;
  virtual int WriteInputCard(pro_subcard_t* pro) = 0;
  // The slot record's base-information model id and card protocol version.
  virtual uint16_t ModelId(uint8_t slot) const = 0;
  virtual e_protocol_type_t ProtocolType(uint8_t slot) const = 0;
  // Stores the signal state of one interface of the slot record ("iSignal").
  virtual void SetInterfaceSignal(uint8_t slot, uint8_t intf, int signal) = 0;
};

class BUSL_IPCScreens {
 public:
  virtual ~BUSL_IPCScreens() = default;
  // Every layer of every screen that shows the source (crop 255 = any) becomes idle.
  virtual void SetAllScreenLayerSrcTypeToIDLE(int sourceType, int sourceId, int cropId) = 0;
  // Every layer showing the source and crop takes the crop's new rectangle.
  virtual void AdationAllScreenLayers(int sourceType, int sourceId, int cropId) = 0;
  // Layers showing the old montage template switch to the new one.
  virtual void SetAllScreenLayersTemplateId(int oldTemplateId, int newTemplateId) = 0;
  // Layers showing the stream refresh their decoder parameters.
  virtual void set_allscreens_ipclayer_decodeparam(int streamId) = 0;
};

class BUSL_IPCReports {
 public:
  virtual ~BUSL_IPCReports() = default;
  virtual void SendReportIPC(int sourceId, int channelId) = 0;
  virtual void SendReportIPCMontage(uint8_t slot, int montageId) = 0;
  virtual void SendReportSlot(uint8_t slot, uint8_t status) = 0;
};

struct BUSL_IPCPeers {
  BUSL_IPCCardLink* cards = nullptr;
  BUSL_IPCScreens* screens = nullptr;
  BUSL_IPCReports* reports = nullptr;
};
