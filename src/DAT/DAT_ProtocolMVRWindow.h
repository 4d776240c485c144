// Multiviewer window commands (class 8): list, read, create and delete the windows and change
// their geometry, border, caption and source.
//
// Locks: the multiviewer manager's read lock for reads (the geometry read takes the write
// lock), its write lock around each change. The screen or input a create or a source change
// names is read before that lock (screen and input locks come first). Protocol threads.
#pragma once

// Registers the class-8 table (rows 0x00-0x09); called when the multiviewer manager is made.
int DAT_MVRWindow_Init();
