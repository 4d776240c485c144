// IP-camera source commands (class 10): sources, channels and streams, the camera scan, decode
// details, crops of montage templates, source groups, montages and templates.
//
// Locks: the catalogue's reader-writer lock as each handler states (the catalogue's update,
// delete and channel reads lock themselves); the decoding-card manager's operations lock
// themselves. Handlers run on the protocol threads.
#pragma once

// Registers the class-10 table; called by the IP source catalogue's Init. Returns what
// DAT_RegisterProcessor returns.
int DAT_Protocol_IPC_Init();
