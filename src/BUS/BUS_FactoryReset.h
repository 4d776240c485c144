// Factory reset of the state tree, requested by marker files and carried out at start.
//
// Markers in dataDir: "restore_factory" alone keeps the EDID files, backgrounds, device
// records and language (and in Device/ only the serial-port settings); with
// "restore_factory_edid" beside it everything goes. Names beginning with a dot are never
// touched, symbolic links are removed as links and never followed. Runs before any manager
// exists, on the main thread.
#pragma once

#include <string>

enum class BUS_ResetKind {
  None,          // no marker
  SettingsOnly,  // restore_factory
  Full,          // restore_factory and restore_factory_edid
};

// Carries out the pending reset under dataDir (normally "./data/") and syncs. A lone
// restore_factory_edid is removed: it would turn the next settings-only reset into a full one.
BUS_ResetKind BUS_FactoryReset(const std::string& dataDir);
