// Power channels of the card slots, switched through the back-board MCU.
#include <cstdio>

#include "BUSL/device/BUSL_DeviceManage.h"
#include "MIO/MIO_Log.h"
#include "platform/Platform.h"

namespace {
// Switches slot power channels through the back-board MCU after checking channel (0 to 62) and
// status (0 or 1); switching all of them repeats that call and then sets an environment variable
// with fw_setenv.
constexpr int kPowerChannels = 63;
}

int SetSubPowerStatus(BUSL_DeviceManage* dm, int channel, int status) {
  if (channel < 0 || channel >= kPowerChannels) {
    printf("channel is err\n");
    return 0;
  }
  if (status < 0 || status >= 2) {
    printf("status is err\n");
    return 0;
  }
  uint8_t byte = static_cast<uint8_t>(status);
  // Without an MCU object the result is still 1: it reports valid arguments, not switched power.
  if (dm != nullptr && dm->BackMcuManage)
    dm->BackMcuManage->power_ctl(static_cast<uint8_t>(channel), 1, &byte);
  LOG_DEBUG("power ctrl, channel(%d), status(%d)", channel, status);
  return 1;
}

int SetAllSubCardPower(BUSL_DeviceManage* dm, int status) {
  for (int channel = 0; channel < kPowerChannels; ++channel) SetSubPowerStatus(dm, channel, status);
  std::string out;
  return orvo_sysconf({platform::Path("fw_setenv", "/usr/sbin/fw_setenv"), "restore_factory_enable", "1"},
                      &out);
}
