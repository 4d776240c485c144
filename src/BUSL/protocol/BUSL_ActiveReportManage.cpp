// Active-report sender: builds the report texts and multicasts them.
#include "BUSL/protocol/BUSL_ActiveReportManage.h"

#include <cstring>
#include <string>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "DAT/DAT_JsonText.h"
#include "MIO/MIO_Log.h"
#include "MIO/MIO_UdpSender.h"
#include "platform/Platform.h"

namespace {

// The unit's MAC text, the same in every report; empty without a device manager.
std::string ReportMac(const BUSL_DeviceManage* device) {
  // Without a device the reports still go out, with an empty "MAC" string.
  if (device == nullptr) return "";
  // The length is bounded by the array size, so a MAC text that fills macbuffer to its last byte
  // with no NUL is still read within bounds.
  return std::string(device->macbuffer, strnlen(device->macbuffer, sizeof device->macbuffer));
}

// Last step of both builders: wraps the object in a one-element array and prints it into the
// caller's buffer. It takes over the object on every path, so a builder must not touch or free it
// after this call. Returns the printed length or a negative value.
long PrintReport(cJSON* object, char* buf, size_t capacity, const char* builder) {
  DAT_JsonPtr array(cJSON_CreateArray());
  if (!array || object == nullptr) {
    // Reached when either the array or the object is missing. cJSON_Delete accepts null, so one
    // call covers both cases and an object without an array does not leak.
    cJSON_Delete(object);
    return -1;
  }
  // From here the array owns the object, and releasing the array at the end of the function frees
  // both.
  cJSON_AddItemToArray(array.get(), object);
  long len = DAT_PrintJsonInto(array.get(), buf, capacity);
  // The builder's name is passed in because both shapes fail through this one line.
  if (len < 0) LOG_ERROR("%s: MIO_JSON_PrintPreallocated ERROR!!!", builder);
  return len;
}

}  // namespace

// Builds shape A. cJSON prints members in the order they were added, so the order of the calls
// below is the order on the wire. With all numbers 0 and an empty MAC the text is 114 characters
// long, which leaves room in a 200-byte buffer for a MAC text and longer numbers.
long ConversionActiveReportData(const ActiveReportData_t& data, const char* mac, char* buf,
                                size_t capacity) {
  cJSON* o = cJSON_CreateObject();
  if (o == nullptr) return -1;
  cJSON_AddNumberToObject(o, "deviceId", data.device_id);
  cJSON_AddNumberToObject(o, "type", data.type);
  cJSON_AddNumberToObject(o, "slotId", data.slot);
  cJSON_AddNumberToObject(o, "slotStatus", data.slot_status);
  // cJSON adds no member for a null string, so null becomes "" to keep "MAC" present in the text.
  cJSON_AddStringToObject(o, "MAC", mac != nullptr ? mac : "");
  cJSON_AddNumberToObject(o, "sourceId", data.source_id);
  cJSON_AddNumberToObject(o, "channelId", data.channel_id);
  cJSON_AddNumberToObject(o, "montageId", data.montage_id);
  cJSON_AddNumberToObject(o, "screenId", data.screen_id);
  return PrintReport(o, buf, capacity, "ConversionActiveReportData");
}

// Builds shape B, which carries the preset and the language but no slot status. As in shape A, the
// order of the calls fixes the order of the members.
long ConversionActivePresetPollReportData(const ActiveReportData_t& data, const char* mac,
                                          char* buf, size_t capacity) {
  cJSON* o = cJSON_CreateObject();
  if (o == nullptr) return -1;
  // The copy has one byte more than the longest language text and its last byte is set to NUL, so
  // the string given to cJSON ends after at most 10 characters even if data.language holds no
  // terminator. A shorter text such as "en" keeps its own NUL at index 2 and is unchanged.
  char lang[kReportLanguageMax + 1];
  std::memcpy(lang, data.language, kReportLanguageMax);
  lang[kReportLanguageMax] = '\0';
  cJSON_AddNumberToObject(o, "deviceId", data.device_id);
  cJSON_AddNumberToObject(o, "type", data.type);
  cJSON_AddNumberToObject(o, "screenId", data.screen_id);
  cJSON_AddNumberToObject(o, "presetId", data.preset_id);
  cJSON_AddStringToObject(o, "MAC", mac != nullptr ? mac : "");
  cJSON_AddStringToObject(o, "lang", lang);
  cJSON_AddNumberToObject(o, "sourceId", data.source_id);
  cJSON_AddNumberToObject(o, "channelId", data.channel_id);
  cJSON_AddNumberToObject(o, "montageId", data.montage_id);
  // Without the slot a work-status report could not say which card changed.
  if (data.type == REPORTTYPE_SLOTWORKSTATUS) cJSON_AddNumberToObject(o, "slotId", data.slot);
  return PrintReport(o, buf, capacity, "ConversionActivePresetPollReportData");
}

// Defined here rather than in the header, where MIO_UdpSender is only forward declared and the
// unique_ptr member could not be destroyed.
BUSL_ActiveReportClass::BUSL_ActiveReportClass() = default;
BUSL_ActiveReportClass::~BUSL_ActiveReportClass() { Dispose(); }

// A second call replaces the sender made by the first. The group and port are set before the
// interface is chosen.
int BUSL_ActiveReportClass::Init() {
  udp_sender = MIO_UDPSenderCreate();
  if (!udp_sender) return 0;
  udp_sender->Init(kActiveReportGroup, kActiveReportPort);
  // The empty default stands for "not configured"; set_multi_dev is then skipped.
  std::string itf = platform::Path("activeReportInterface", "");
  if (!itf.empty()) udp_sender->set_multi_dev(itf.c_str());
  return 1;
}

// May be called repeatedly. Afterwards Send returns 0 until Init has made a new sender.
void BUSL_ActiveReportClass::Dispose() { udp_sender.reset(); }

// Returns 0 when there is no sender, so reports may be requested before Init or after Dispose.
int BUSL_ActiveReportClass::Send(const char* text, int length) {
  if (!udp_sender) return 0;
  return udp_sender->Send(reinterpret_cast<const uint8_t*>(text), length);
}

// Common path of all the report methods: fetch the MAC, build the text in the chosen shape, send
// it. The returned length is the builder's; the result of Send does not enter into it.
long BUSL_ActiveReportClass::Report(const ActiveReportData_t& data, Shape shape) {
  char buf[REPORT_BUF_LEN];
  // Read again for each report, so a MAC text that changes in the device manager appears in the
  // next one.
  std::string mac = ReportMac(device);
  long len = shape == Shape::A ? ConversionActiveReportData(data, mac.c_str(), buf, sizeof buf)
                               : ConversionActivePresetPollReportData(data, mac.c_str(), buf,
                                                                      sizeof buf);
  // A text that could not be built or printed stops here, so no partial JSON is multicast.
  if (len <= 0) return -1;
  // The text fits in buf, so its length is below 200 and the narrowing to int loses nothing.
  Send(buf, static_cast<int>(len));
  return len;
}

// Sets nothing but the type; the other numbers keep their default of 0.
void BUSL_ActiveReportClass::SendReportDevice() {
  ActiveReportData_t d;
  d.type = REPORTTYPE_DEVICE;
  Report(d, Shape::A);
}

// Uses shape A because shape B has no "slotStatus". Slot 3 with status 1 gives
// "type":1,"slotId":3,"slotStatus":1.
void BUSL_ActiveReportClass::SendReportSlot(uint8_t slot, uint8_t slot_status) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_SLOT;
  d.slot = slot;
  d.slot_status = slot_status;
  LOG_DEBUG("beigin:%d %d", slot, slot_status);
  Report(d, Shape::A);
  LOG_DEBUG("slot:%d", slot);
}

// Uses shape B, the one with a "presetId" member.
void BUSL_ActiveReportClass::SendReportPreset(uint8_t screen_id, uint8_t preset_id) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_PRESET;
  d.screen_id = screen_id;
  d.preset_id = preset_id;
  // The value logged as REPORT_BUF_LEN is what Report returned, that is the text length or -1, not
  // the size of the buffer. The same holds for the other report methods that log it.
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportPreset screen_id:%d, preset_id:%d,REPORT_BUF_LEN:%d", screen_id,
            preset_id, static_cast<int>(len));
}

void BUSL_ActiveReportClass::SendReportUpgrade() {
  ActiveReportData_t d;
  d.type = REPORTTYPE_UPGRADE;
  Report(d, Shape::B);
  LOG_DEBUG("SendReportUpgrade");
}

// Carries the screen but not the brightness itself.
void BUSL_ActiveReportClass::SendReportGlobalBri(uint8_t screen_id) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_GLOBALBRI;
  d.screen_id = screen_id;
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportGlobalBri screen_id:%d, REPORT_BUF_LEN:%d", screen_id,
            static_cast<int>(len));
}

void BUSL_ActiveReportClass::SendReportUsb() {
  ActiveReportData_t d;
  d.type = REPORTTYPE_USB;
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportUsb REPORT_BUF_LEN:%d", static_cast<int>(len));
}

void BUSL_ActiveReportClass::SendReportHDR(uint8_t screen_id) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_HDR;
  d.screen_id = screen_id;
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportHDR screen_id:%d, REPORT_BUF_LEN:%d", screen_id, static_cast<int>(len));
}

void BUSL_ActiveReportClass::SendReportDeviceHDRSupport() {
  ActiveReportData_t d;
  d.type = REPORTTYPE_DEVICEHDRSUPPORT;
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportDeviceHDRSupport REPORT_BUF_LEN:%d", static_cast<int>(len));
}

// Source and channel are signed 32-bit values and are printed as given, negative ones included.
void BUSL_ActiveReportClass::SendReportIPC(int32_t source_id, int32_t channel_id) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_IPC;
  d.source_id = source_id;
  d.channel_id = channel_id;
  long len = Report(d, Shape::A);
  LOG_DEBUG("SendReportIPC source id(%d) channel(%d), REPORT_BUF_LEN:%d", source_id, channel_id,
            static_cast<int>(len));
}

// The type set here is what makes the shape B builder append "slotId"; for other types that
// builder ignores the slot.
void BUSL_ActiveReportClass::SendReportSlotWorkStatus(uint8_t slot) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_SLOTWORKSTATUS;
  d.slot = slot;
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportSlotWorkStatus REPORT_BUF_LEN:%d", static_cast<int>(len));
}

// Null is reported as an empty language, which also keeps null away from the %s in the log and
// from strlen.
void BUSL_ActiveReportClass::SendReportLanguageMode(const char* language) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_LANGUAGEMODE;
  const char* text = language != nullptr ? language : "";
  LOG_DEBUG("SendReportLanguageMode lanaguge %s", text);
  size_t n = std::strlen(text);
  // A text that is too long is logged, cut to 10 characters and still reported:
  // "simplified-chinese" goes out as "simplified".
  if (n > kReportLanguageMax) {
    LOG_ERROR("lanaguge %s len is error ", text);
    n = kReportLanguageMax;
  }
  std::memcpy(d.language, text, n);
  // n is at most 10 here and the array has 11 bytes, so the terminator always has a place.
  d.language[n] = '\0';
  long len = Report(d, Shape::B);
  LOG_DEBUG("SendReportLanguageMode REPORT_BUF_LEN:%d", static_cast<int>(len));
}

// Shape A has both "slotId" and "montageId". The log line starts like the one of SendReportIPC;
// the words "montage id" tell them apart.
void BUSL_ActiveReportClass::SendReportIPCMontage(uint8_t slot, int32_t montage_id) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_IPCMONTAGE;
  d.slot = slot;
  d.montage_id = montage_id;
  long len = Report(d, Shape::A);
  LOG_DEBUG("SendReportIPC montage id(%d) slot id(%d), REPORT_BUF_LEN:%d", montage_id, slot,
            static_cast<int>(len));
}

void BUSL_ActiveReportClass::send_device_genLock_report() {
  ActiveReportData_t d;
  d.type = REPORTTYPE_GENLOCK;
  long len = Report(d, Shape::A);
  LOG_DEBUG("SendReport Genlock REPORT_BUF_LEN:%ld", len);
}

// The one report that fills in "deviceId"; the others leave it at 0.
void BUSL_ActiveReportClass::send_device_osd_bkg_update_report(uint8_t device_id,
                                                               uint8_t screen_id,
                                                               uint8_t preset_id) {
  (void)preset_id;  // shape A has no preset member
  ActiveReportData_t d;
  d.type = REPORTTYPE_OSD_BKG_UPDATE;
  d.device_id = device_id;
  d.screen_id = screen_id;
  long len = Report(d, Shape::A);
  LOG_DEBUG("SendReport REPORTTYPE_OSD_BKG_UPDATE REPORT_BUF_LEN:%ld", len);
}

// The result of Init is not passed on: the caller gets an object even when no UDP sender could be
// made, and its sends then return 0. The device pointer is only borrowed, so the device manager
// must outlive the reports.
std::unique_ptr<BUSL_ActiveReportClass> BUSL_ActiveReportClassCreate(
    const BUSL_DeviceManage* device) {
  auto sender = std::make_unique<BUSL_ActiveReportClass>();
  sender->device = device;
  sender->Init();
  return sender;
}
