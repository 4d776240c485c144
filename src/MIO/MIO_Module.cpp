// Module registry table.
#include "MIO/MIO_Module.h"

#include "MIO/MIO_Log.h"

namespace {
// Constant-initialised, so registrations from any static constructor find it ready.
constinit DAT_ModuleInit gModuleTab[MIO_MAX_MODULES] = {};
constinit int gModuleCount = 0;
}  // namespace

int registerModule(DAT_ModuleInit module_init) {
  if (gModuleCount >= MIO_MAX_MODULES) {
    LOG_DEBUG("can not register more module");
    return 0;
  }
  gModuleTab[gModuleCount++] = module_init;
  return 1;
}

int DAT_GetModuleCount() { return gModuleCount; }

const DAT_ModuleInit* DAT_GetModuleInitTab() { return gModuleTab; }
