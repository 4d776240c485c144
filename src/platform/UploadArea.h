// The upload area: the folders whose regular files clients may name (images, EDID files,
// fonts, customisation files, firmware images, configuration archives).
//
// The folders come from the setting "uploadArea" (folders separated by ':'), by default /tmp,
// /mnt/usb1 and /mnt/usb2, each resolved through platform::Path so that tests and the
// emulated chassis use their board root. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The upload folders, canonical where they exist.
std::vector<std::string> UploadFolders();

// Opens a client-named file for reading when it is a regular file (not a symbolic link, not
// reached through "..") whose canonical path lies inside one of the upload folders. Returns the
// open descriptor (close-on-exec) and its canonical path in *canonical, or -1 with the reason
// in *why.
int OpenUploadFile(const std::string& name, std::string* canonical, std::string* why);

}  // namespace platform
