// Files of the IP sources: folders and records readable by the daemon's user only (the stream
// records hold camera logins), and the ids carried in folder names.
#pragma once

#include <string>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_JSON.h"

// Creates dir and its missing parents with mode 0700 and narrows an existing dir to 0700.
bool BUSL_IPCMakePrivateDir(const std::string& dir);
// Saves the record atomically into its (private) folder and leaves the file at mode 0600.
bool BUSL_IPCSaveRecord(const DAT_DataClass* data);
// Writes json atomically to file (folder made private first), mode 0600.
bool BUSL_IPCWriteJson(const std::string& file, const MIO_JSON* json);
// Removes a folder and everything in it; links are removed, never followed.
bool BUSL_IPCRemoveTree(const std::string& dir);
// The id of a folder or file name "<word><digits><ext>" (digits only, no sign, at most
// maxId); -1 for any other name.
int BUSL_IPCNameId(const std::string& name, const std::string& word, const std::string& ext,
                   int maxId);
// Names in dir of the given kind (directories or regular files), links and dot names skipped,
// sorted.
std::vector<std::string> BUSL_IPCListDir(const std::string& dir, bool directories);
