// Module registry: initialisers that modules register while the program's static objects are
// built. The table is process-wide; registration runs before main and needs no lock.
#pragma once

constexpr int MIO_MAX_MODULES = 20;

using DAT_ModuleInit = void (*)();

// Appends the initialiser while fewer than MIO_MAX_MODULES are registered: 1; later ones are
// refused ("can not register more module" at debug level): 0.
int registerModule(DAT_ModuleInit module_init);
int DAT_GetModuleCount();
// The table of DAT_GetModuleCount() entries.
const DAT_ModuleInit* DAT_GetModuleInitTab();
