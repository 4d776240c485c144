// Preset class commands (class 6): presets, preset groups, preset polling and the global preset
// configuration of a screen.
//
// Locks: every handler but the configuration's read-locks the screen list and then the preset
// list on entry; per item it locks the screen and then the screen's preset manager (read or
// write as each row needs) and releases them in reverse before the next item. Handlers run on
// the protocol threads.
#pragma once

// Registers the preset table (base code 6, rows 0x00-0x10); called by the preset list's Init.
// Returns what DAT_RegisterProcessor returns.
int DAT_Preset_Init();
