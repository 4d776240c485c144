// Multiviewer commands (class 7): list and read the multiviewer, its enable state, general
// settings and background colour, and change the last three.
//
// Locks: reads hold the multiviewer manager's read lock while they print, writes its write lock
// around the one manager call. Handlers run on the protocol threads.
#pragma once

// Registers the class-7 table (rows 0x00-0x04); called when the multiviewer manager is made.
int DAT_MVR_Init();
