// Input class command 0x05 (class 2): read and update an input's OSD.
#pragma once

// Registers the OSD row of the input class; called by the input manager's Init. Returns what
// DAT_RegisterProcessor returns.
int DAT_Protocol_InputOSD_Init();
