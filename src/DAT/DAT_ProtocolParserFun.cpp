// Runs one application-layer command through the dispatcher, with its timing log.
#include "DAT/DAT_ProtocolParserFun.h"

#include <chrono>

#include "DAT/DAT_ProtocolHelper.h"
#include "MIO/MIO_Log.h"

int BaseFunctionsParser(DAT_ProtocolOrvo* record) {
  const cAppFuction& app = record->App4th;
  const int kind = app.AproCode4th;
  const int base = app.AproFucntionBase4th;
  const int sub = app.AproFucntionSel4th;
  if (kind == 2) {
    LOG_INFO("Got command [R/W(%d) base_code:0x%02X,sub_code:0x%02X]", kind, base, sub);
  }
  // Monotonic: a clock change while a command runs must not show up as its run time.
  const auto start = std::chrono::steady_clock::now();
  const uint8_t result = CommonClassProcess(record);
  const auto ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
  if (ms >= 1000) {
    LOG_NOTICE("[exec time:>=1s(%d)]command [R/W(%d) base_code:0x%02X,sub_code:0x%02X] ACK(%d)",
               ms, kind, base, sub, record->Ack);
  } else if (ms > 500) {
    LOG_NOTICE("[exec time:>0.5s(%d)]command [R/W(%d) base_code:0x%02X,sub_code:0x%02X] ACK(%d)",
               ms, kind, base, sub, record->Ack);
  }
  if (result == 0 && record->Ack == ERR_F_ACKOK) {
    record->Ack = ERR_F_VERIFYREQERROR;
    record->AproDataLen = 0;
  }
  return 1;
}
