// Output class commands (class 3): list and read the 80 outputs, change their general settings,
// timing, image quality, gamma, test pattern and fixed-position mode, export an output's EDID.
//
// Locks: the list and detail reads hold one output's read lock at a time (never two); the
// writes check their request against the output's record under its read lock, release it, and
// call the output manager, whose operations lock the output themselves. Handlers run on the
// protocol threads.
#pragma once

#include "DAT/DAT_ProtocolOrvo.h"

// Registers the output table (base code 3, rows 0x00-0x0a); called by the output manager's
// Init. Returns what DAT_RegisterProcessor returns.
int DAT_Protocol_Output_Init();

// The crop write of one output: [{"deviceId", "outputId", "enable", "width", "height", "x",
// "y"}]. No table row carries it.
int ParserOutput_Crop_W(DAT_ProtocolOrvo* protocol);
