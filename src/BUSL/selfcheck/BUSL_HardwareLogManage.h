// Hardware log for service: one text file with the supply voltages, the fans, the firmware
// versions and serial numbers of the boards and cards, the card temperatures, and hex dumps of
// register blocks read back from every output card; rewritten on every export.
//
// Threads: exports run on the thread of the command that asks for one and are serialised by
// the object's mutex (several hundred card reads: an export takes a while).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BUSL/device/BUSL_BackBoardStatus.h"
#include "BUSL/device/BUSL_CardInfoFormat.h"
#include "MIO/MIO_SubCardRequest.h"

// What the log shows of one slot.
struct BUSL_HardwareLogCard {
  int cardType = 0;  // the slot record's "cardType": 1 input, 2 output
  uint16_t modelId = 0;
  bool sender = false;
  e_protocol_type_t protocol = PROTOCOL_TYPE_VER1;
  SubCard_BaseInfo_t base{};
  SubCard_Version_t versions[6]{};
};

// What the export reads, handed by the owner; an empty member reads as nothing there (0,
// empty texts, no card, a refused read).
struct BUSL_HardwareLogPeers {
  std::function<float(int monitor)> volts;  // power monitors 0..3 = a..d
  std::function<int()> fanSetSpeed;         // the larger of the input and output fan settings
  std::function<int(int fan)> fanRpm;       // fans 0..9
  std::function<BackCard_Version_t(int entry)> backVersion;  // entries 0..3
  std::function<BUSL_HardwareLogCard(int slot)> card;
  // Card reads by function code; the low byte of the acknowledge.
  std::function<int(pro_subcard_t*)> readOutputCard;
  std::function<int(pro_subcard_t*)> readInputCard;
};

// The main control board's own texts.
inline constexpr const char* kDeviceVersion = "";
inline constexpr const char* kCtrArmVersion = "";
inline constexpr const char* kCtrBrief = "2023.04.17 MAIN CTRL ";

class BUSL_HardwareLogClass {
 public:
  BUSL_HardwareLogPeers peers;
  std::string file = "./log/hardware.log";

  // Writes the file (sections: time, box, firmware, temperatures, registers). 0, or -1 when the
  // file cannot be opened ("file open error(%s)\n").
  int ExportLog();
  // One register block of a slot per channel, under "slotID:%d,channel:%d\n"; the dump only
  // for channels whose read was acknowledged.
  void ReadSubcardRegLog(FILE* fp, int slot, FuncModel_t func, int channels, uint32_t len);

 private:
  std::mutex mutex;
};

std::unique_ptr<BUSL_HardwareLogClass> BUSL_HardwareLogClassCreate();
// The daemon's one hardware log over the root's managers, made on first use.
BUSL_HardwareLogClass* BUSL_GetHardwareLogInstance();

// "%02x " per byte, "    0x%02x-0x%02x\n" after every 16th with the line's first and last
// index, a final newline, into text[capacity]: 0; 1 without data or text; 2 when capacity is
// below 4 x len.
int RegData2LogArray(const uint8_t* data, size_t len, char* text, size_t capacity);
