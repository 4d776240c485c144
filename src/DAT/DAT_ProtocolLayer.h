// Layer class commands (class 5): the command table and its registration.
//
// Locks: every handler takes the screen list's read lock, then the addressed screen's lock
// (read for reads, write for changes), and releases both in reverse before it returns; create
// and delete leave the screen's lock to the screen operation. Handlers run on the protocol
// threads.
#pragma once

// Registers the layer table (base code 5); called by the screen list's Init after the screen
// table. Returns what DAT_RegisterProcessor returns.
int DAT_Protocol_Layer_Init();
