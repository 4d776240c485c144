#include "BUS/BUS_Terminate.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "MIO/MIO_Log.h"

namespace {

[[noreturn]] void OnTerminate() {
  std::string why = "terminate called without an exception";
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      why = x.what();
    } catch (...) {
      why = "exception of unknown type";
    }
  }
  // Standard error too: the log may not be set up yet, or this may be the logger failing.
  fprintf(stderr, "middleware: process ends: %s\n", why.c_str());
  LOG_FATAL("process ends: %s", why.c_str());
  MIO_LogFlush();
  std::abort();
}

}  // namespace

void BUS_InstallTerminateHandler() { std::set_terminate(OnTerminate); }
