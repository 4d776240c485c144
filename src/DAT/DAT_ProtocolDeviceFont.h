// Device commands 0x3A-0x3C: list the font table, install custom fonts, delete them.
#pragma once

#include "DAT/DAT_ProtocolOrvo.h"

int device_font_list_r(DAT_ProtocolOrvo* protocol);
int device_font_create_w(DAT_ProtocolOrvo* protocol);
int device_font_delete_w(DAT_ProtocolOrvo* protocol);
