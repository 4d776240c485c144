// What clients are shown of a layer's source beyond its record, in the layer reads of the
// preset and screen commands: its "connectCapacity" and the name of what it shows.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "MIO/MIO_JSON.h"

class BUSL_LayerManage;
class BUSL_ScenePlayManage;
class BUSL_IPCListManage_t;

// Names of inputs and input crops by (input id, crop id; 255 the whole input).
using DAT_InputNames = std::map<std::pair<int, int>, std::string>;

// The (input, crop) pairs the input layers of a set show, with empty names. Caller holds the
// set's screen (or preset) lock.
void DAT_CollectLayerInputs(const BUSL_ScenePlayManage* set, DAT_InputNames* names);
// Fills in the names of the input manager's records: an input's "general"."name", a crop's
// name. Takes the inputs' own locks, so the caller holds no screen list or screen lock.
void DAT_ReadInputNames(DAT_InputNames* names);

// Adds to `source` (the layer's "source" object, already moved to the end of its record):
//  - input: "connectCapacity", the input's link capacity, and "name" from names (the crop's
//    name for a crop), up to 127 characters, when known;
//  - IP stream: "name" "<source>_<channel>_main" for stream index 0, "<source>_<channel>_sub<n>"
//    otherwise, when the stream exists and its video mode is not 0; "connectCapacity" 0;
//  - montage: "name", the montage's name on its decoding card (up to 127 characters), when a
//    template shows on the layer's input; "connectCapacity" 1.
// ipc: the IP source catalogue, read-locked by the caller before its screen list lock (null:
// no IP names).
void DAT_CompleteLayerSource(BUSL_LayerManage* layer, MIO_JSON* source, BUSL_IPCListManage_t* ipc,
                             const DAT_InputNames& names);

// The IP source catalogue read-locked for one layer read, its lock taken before the screen
// list's; ipc() is null without a catalogue (no IP names then).
class DAT_IPCReadLock {
 public:
  DAT_IPCReadLock();
  ~DAT_IPCReadLock();
  DAT_IPCReadLock(const DAT_IPCReadLock&) = delete;
  DAT_IPCReadLock& operator=(const DAT_IPCReadLock&) = delete;
  BUSL_IPCListManage_t* ipc() const { return ipc_; }

 private:
  BUSL_IPCListManage_t* ipc_;
};
