// Device commands of the input backup: its mode (0x46), the relations (0x47 read and update)
// and their removal (0x48).
#pragma once

#include "DAT/DAT_ProtocolOrvo.h"

int device_inputbackup_enable_r(DAT_ProtocolOrvo* protocol);
int device_inputbackup_enable_w(DAT_ProtocolOrvo* protocol);
int device_inputbackup_info_r(DAT_ProtocolOrvo* protocol);
int device_inputbackup_update_w(DAT_ProtocolOrvo* protocol);
int device_inputbackup_delete_w(DAT_ProtocolOrvo* protocol);
