// Input commands of class 2 for input groups (0x0a-0x11) and hot-backup pairs (0x13, 0x14).
//
// Locks: the group handlers call one group list operation per item, which locks the list
// itself; the hot-backup read takes each input's read lock in turn; the hot-backup write
// calls the binding, which serialises pair changes. Handlers run on the protocol threads.
#pragma once

// Registers these rows of class 2; called where the input group list initialises. Returns
// what DAT_RegisterProcessor returns.
int DAT_Protocol_InputGroup_Init();
