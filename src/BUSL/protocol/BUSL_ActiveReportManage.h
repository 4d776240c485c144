// Active reports: short JSON datagrams multicast to clients whenever something they show changes.
//
// Datagram: a JSON array holding one object, printed compact, at most REPORT_BUF_LEN - 1 bytes
// (the print buffer of REPORT_BUF_LEN bytes holds the terminating NUL), sent without the NUL to
// 235.235.235.236:7777. Two shapes, members in this order:
//   shape A: "deviceId","type","slotId","slotStatus","MAC","sourceId","channelId","montageId",
//            "screenId"
//   shape B: "deviceId","type","screenId","presetId","MAC","lang","sourceId","channelId",
//            "montageId"  (the slot work-status report adds "slotId" at the end)
// "MAC" and "lang" are strings, every other member a number.
//
// The outgoing interface is the system's choice unless the installation setting
// "activeReportInterface" names the dotted address of a local interface.
//
// Threads: every report operation runs on its caller's thread (connection threads, the slot
// poll thread, the back-board query thread, take threads); the text is built on the caller's stack and
// the one shared UDP sender serialises the sends with its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class BUSL_DeviceManage;
class MIO_UdpSender;

enum ActiveReportType : uint8_t {
  REPORTTYPE_DEVICE = 0,
  REPORTTYPE_SLOT = 1,
  REPORTTYPE_PRESET = 2,
  REPORTTYPE_UPGRADE = 3,
  REPORTTYPE_GLOBALBRI = 4,
  REPORTTYPE_USB = 5,
  REPORTTYPE_HDR = 6,
  REPORTTYPE_DEVICEHDRSUPPORT = 7,
  REPORTTYPE_IPC = 8,
  REPORTTYPE_SLOTWORKSTATUS = 10,
  REPORTTYPE_LANGUAGEMODE = 11,
  REPORTTYPE_IPCMONTAGE = 13,
  REPORTTYPE_GENLOCK = 15,
  REPORTTYPE_OSD_BKG_UPDATE = 16,
};

inline constexpr size_t REPORT_BUF_LEN = 200;
inline constexpr size_t kReportLanguageMax = 10;
inline constexpr const char* kActiveReportGroup = "235.235.235.236";
inline constexpr int kActiveReportPort = 7777;

// The content of one report; zeroed before each report.
struct ActiveReportData_t {
  uint8_t device_id = 0;
  uint8_t type = 0;
  uint8_t slot = 0;
  uint8_t slot_status = 0;
  uint8_t screen_id = 0;
  uint8_t preset_id = 0;
  int32_t source_id = 0;
  int32_t channel_id = 0;
  int32_t montage_id = 0;
  char language[kReportLanguageMax + 1] = {};
};

// Build the shape A / shape B text into buf (capacity bytes, NUL included). Return the text's
// length, or -1 when it does not fit (ERROR "MIO_JSON_PrintPreallocated ERROR!!!").
long ConversionActiveReportData(const ActiveReportData_t& data, const char* mac, char* buf,
                                size_t capacity);
long ConversionActivePresetPollReportData(const ActiveReportData_t& data, const char* mac,
                                          char* buf, size_t capacity);

class BUSL_ActiveReportClass {
 public:
  BUSL_ActiveReportClass();
  ~BUSL_ActiveReportClass();
  BUSL_ActiveReportClass(const BUSL_ActiveReportClass&) = delete;
  BUSL_ActiveReportClass& operator=(const BUSL_ActiveReportClass&) = delete;

  std::unique_ptr<MIO_UdpSender> udp_sender;
  // Whose MAC text the reports carry; handed over by the owner, may stay null.
  const BUSL_DeviceManage* device = nullptr;

  // Creates the UDP sender towards the report group (and selects the outgoing interface when
  // the installation names one). Returns 1, or 0 when the sender could not be made.
  int Init();
  void Dispose();
  // Sends `length` bytes of `text` to the group; the send result.
  int Send(const char* text, int length);

  void SendReportDevice();
  void SendReportSlot(uint8_t slot, uint8_t slot_status);
  void SendReportPreset(uint8_t screen_id, uint8_t preset_id);
  void SendReportUpgrade();
  void SendReportGlobalBri(uint8_t screen_id);
  void SendReportUsb();
  void SendReportHDR(uint8_t screen_id);
  void SendReportDeviceHDRSupport();
  void SendReportIPC(int32_t source_id, int32_t channel_id);
  void SendReportSlotWorkStatus(uint8_t slot);
  void SendReportLanguageMode(const char* language);
  void SendReportIPCMontage(uint8_t slot, int32_t montage_id);
  void send_device_genLock_report();
  void send_device_osd_bkg_update_report(uint8_t device_id, uint8_t screen_id, uint8_t preset_id);

 private:
  enum class Shape { A, B };
  // Prints the report and sends it; returns the length sent, or -1 when nothing was sent.
  long Report(const ActiveReportData_t& data, Shape shape);
};

// Allocates the sender for the reports of `device` and runs Init.
std::unique_ptr<BUSL_ActiveReportClass> BUSL_ActiveReportClassCreate(
    const BUSL_DeviceManage* device);
