// Screen class commands (class 4): list, read, create and delete screens; their name, output
// mode and output interfaces; fade to black, freeze, background, genlock phase; clearing the
// layers, non-time and automatic play; the layer cell templates.
//
// Locks: reads take the screen list's read lock and then the screen's; the full-detail and
// brief reads also the preset list and the screen's preset manager after the screen, the
// non-time read the IP source catalogue before the screen list (and a decoding card after the
// screen). The rename takes the list's write lock; create and delete leave the locks to the
// screen list; the other writes take the list's read lock and the screen's write lock, except
// output mode and clear, which run under the list's read lock alone. Every lock is released on
// every path before the reply; multiviewer work queued by the screens runs after that.
#pragma once

// Registers the screen table (base code 4); called by the screen list's Init before the layer
// table. Returns what DAT_RegisterProcessor returns.
int DAT_Protocol_Screen_Init();
