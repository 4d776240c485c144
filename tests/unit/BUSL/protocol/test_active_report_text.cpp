// Active-report texts: both shapes byte for byte, and the 200-byte limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BUSL/protocol/BUSL_ActiveReportManage.h"

namespace {

std::string ShapeA(const ActiveReportData_t& d, const char* mac) {
  char buf[REPORT_BUF_LEN];
  long n = ConversionActiveReportData(d, mac, buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

// The same wrapper for the second shape, which has presetId and lang in place of the slot fields.
std::string ShapeB(const ActiveReportData_t& d, const char* mac) {
  char buf[REPORT_BUF_LEN];
  long n = ConversionActivePresetPollReportData(d, mac, buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

TEST(ActiveReportText, ShapeA) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_SLOT;
  d.slot = 5;
  EXPECT_EQ(ShapeA(d, "m"),
            R"([{"deviceId":0,"type":1,"slotId":5,"slotStatus":0,"MAC":"m","sourceId":0,)"
            R"("channelId":0,"montageId":0,"screenId":0}])");
  d.slot = 60;
  d.slot_status = 1;
  EXPECT_EQ(ShapeA(d, "00-1a-2b-3c-4d-5e"),
            R"([{"deviceId":0,"type":1,"slotId":60,"slotStatus":1,"MAC":"00-1a-2b-3c-4d-5e",)"
            R"("sourceId":0,"channelId":0,"montageId":0,"screenId":0}])");
  // A new struct, so slot 60 from above does not carry over. The values show that a source id
  // above 65535 stays whole and that a channel of -1 is printed with its sign.
  ActiveReportData_t ipc;
  ipc.type = REPORTTYPE_IPC;
  ipc.source_id = 70000;
  ipc.channel_id = -1;
  EXPECT_EQ(ShapeA(ipc, ""),
            R"([{"deviceId":0,"type":8,"slotId":0,"slotStatus":0,"MAC":"","sourceId":70000,)"
            R"("channelId":-1,"montageId":0,"screenId":0}])");
}

TEST(ActiveReportText, ShapeB) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_PRESET;
  d.screen_id = 3;
  d.preset_id = 7;
  EXPECT_EQ(ShapeB(d, "m"),
            R"([{"deviceId":0,"type":2,"screenId":3,"presetId":7,"MAC":"m","lang":"",)"
            R"("sourceId":0,"channelId":0,"montageId":0}])");
  ActiveReportData_t lang;
  lang.type = REPORTTYPE_LANGUAGEMODE;
  std::strcpy(lang.language, "zh_CN");
  EXPECT_EQ(ShapeB(lang, "m"),
            R"([{"deviceId":0,"type":11,"screenId":0,"presetId":0,"MAC":"m","lang":"zh_CN",)"
            R"("sourceId":0,"channelId":0,"montageId":0}])");
  // The work-status report names its slot.
  ActiveReportData_t work;
  // Only this type adds slotId at the end; the preset and language texts above go without it.
  work.type = REPORTTYPE_SLOTWORKSTATUS;
  work.slot = 22;
  EXPECT_EQ(ShapeB(work, "m"),
            R"([{"deviceId":0,"type":10,"screenId":0,"presetId":0,"MAC":"m","lang":"",)"
            R"("sourceId":0,"channelId":0,"montageId":0,"slotId":22}])");
}

TEST(ActiveReportText, TwoHundredByteLimit) {
  ActiveReportData_t d;
  d.type = REPORTTYPE_DEVICE;
  // With an empty MAC this is the fixed part of the text, and each MAC character adds one byte. If
  // it were 130 bytes, 69 characters would make 199.
  const size_t base = ShapeA(d, "").size();
  // A text of 199 bytes and its NUL fill the buffer; one more byte and the report is refused.
  std::string mac(REPORT_BUF_LEN - 1 - base, 'a');
  std::string fits = ShapeA(d, mac.c_str());
  EXPECT_EQ(fits.size(), REPORT_BUF_LEN - 1);
  mac += 'a';
  // The text is refused as a whole and not cut short, as half a JSON text would be useless to a
  // listener.
  EXPECT_EQ(ShapeA(d, mac.c_str()), "<none>");

  // Measured again because the second shape has other fields and so another fixed length.
  const size_t baseB = ShapeB(d, "").size();
  std::string macB(REPORT_BUF_LEN - 1 - baseB, 'b');
  EXPECT_EQ(ShapeB(d, macB.c_str()).size(), REPORT_BUF_LEN - 1);
  macB += 'b';
  EXPECT_EQ(ShapeB(d, macB.c_str()), "<none>");
}

}  // namespace
