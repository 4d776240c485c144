// The installation as a whole: configuration export and import (a zip archive of ./data/),
// factory reset, shut-down and the sub-card power channels.
//
// Archives: members lie under "data/", as the install directory's ./data/ tree; an importable
// archive holds "data/ower", whose first four characters are the main-control model "751E".
// An import checks every member name (no absolute path, no "..", no link or device member) and
// the archive's integrity before anything is extracted, extracts its "data/" members into a
// fresh private folder beside ./data/, and only then swaps that folder in; the previous tree
// is kept in "data-old.zip". Client paths are accepted only inside the upload area
// (platform/UploadArea.h). The tools (zip, unzip, the restore and shut-down scripts, the
// system configuration tool, fw_setenv) are started with argument lists from the paths of the
// installation settings (platform/Platform.h).
//
// Threads: the functions run on the command thread that asked. Export and import share one
// mutex, held for the whole transfer, so a second transfer waits for the first. The power
// functions go through the back-board MCU link of gpVexlarBox, which serialises its requests.
#pragma once

class BUSL_DeviceManage;

#include <cstdint>
#include <string>
#include <vector>

// One member of a zip archive's central directory.
struct BUSL_ZipMember {
  std::string name;
  uint32_t mode = 0;  // Unix file mode of an archive made on Unix, else 0
};

// Reads the central directory of a complete zip archive. 0, or -1 when the file is not a
// complete, readable zip archive (missing or cut end record, directory outside the file).
int BUSL_ZipListMembers(const std::string& archive, std::vector<BUSL_ZipMember>* members);
// Why a member must not be extracted (absolute path, "..", link, device or other special
// file); nullptr when it may.
const char* BUSL_ZipMemberRefusal(const BUSL_ZipMember& member);

// Results of the transfers: the acknowledge code the command answers (0 done).
inline constexpr int kGuideOk = 0;
inline constexpr int kGuideRefused = 2;      // bad path, bad or foreign archive
inline constexpr int kGuideFailed = 7;       // the archiver failed or could not be started
inline constexpr int kGuideMediumFull = 20;  // the archive could not be written

// Writes ./data/ as a zip archive to filePath (inside the upload area).
int BUSL_ConfigExport(const std::string& filePath);
// Replaces ./data/ with the "data/" tree of the archive at filePath (inside the upload area).
int BUSL_ConfigImport(const std::string& filePath);

// Prepares a factory reset for the next start: type 0 also the network and the EDID, type 1
// the settings; any other type does nothing. 0, or 7 when a marker could not be created.
int BUSL_RestoreFactory(int type);
// Type 0: all sub-card power off, 2 s, then the shut-down script; any other type nothing.
void BUSL_DeviceShutdown(BUSL_DeviceManage* dm, int type);

