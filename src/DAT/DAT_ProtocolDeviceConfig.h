// Device class (base code 1): the commands that act on the installation as a whole.
//
// Rows, by function code (write handlers only):
//   0x0A ParserDevice_Shutdown_W        [{"type"}]: 0 powers the chassis off
//   0x0B ParserDevice_RestoreFactory_W  [{"type"}]: 0 full factory reset, 1 of the settings
//   0x31 ParserDevice_GuideData_W       [{"deviceId","type","filePath"},...]: type 1 exports
//                                        ./data/ to filePath, 0 imports the archive there
// Acknowledges: 0x31 answers 2 for a malformed element, a refused path or a bad archive, 7
// when the archiver fails and 20 when the archive cannot be written; 0x0A and 0x0B answer 7
// for a body that is not an array, 0x0B also when its marker cannot be made.
//
// Threads: handlers run on the receiving protocol thread; they take no lock of their own (the
// transfers serialise themselves, BUSL_ConfigArchive.h).
#pragma once

struct DAT_ProtocolOrvo;

int ParserDevice_GuideData_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_RestoreFactory_W(DAT_ProtocolOrvo* protocol);
int ParserDevice_Shutdown_W(DAT_ProtocolOrvo* protocol);
