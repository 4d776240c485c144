// Background commands (class 9): list, read, add, delete and rename the background images.
//
// Locks: the reads hold the background list's read lock while they print; the writes call the
// list's AddBKG, RemoveBKG and UpdateBKGGeneral, which take its write lock themselves, so the
// handlers hold none. Handlers run on the protocol threads.
#pragma once

// Registers the class-9 table (rows 0x00-0x04); called by the background list's Init.
// Returns what DAT_RegisterProcessor returns.
int DAT_Protocol_BKG_Init();
