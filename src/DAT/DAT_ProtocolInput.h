// Input class commands (class 2): list and read the inputs, change their general settings and
// timing, import and export EDID, list, create, delete and update crops, VGA auto-adjust.
#pragma once

// Registers the input table (base code 2); called by the input manager's Init. Returns what
// DAT_RegisterProcessor returns.
int DAT_Protocol_Input_Init();
