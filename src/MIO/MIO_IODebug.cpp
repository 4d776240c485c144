// Debug output of the I/O layer.
#include "MIO/MIO_IODebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "MIO/MIO_Util.h"

namespace {

void PrintLine(const char* name, const char* fmt, va_list ap) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  printf("[%s %ld.%03ld] %s\n", name, static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000000L, text);
}

}  // namespace

bool MIO_IODebugOn(const char* name) {
  const char* v = getenv("IO_DEBUG_DEV");
  if (v == nullptr || name == nullptr) return false;
  return strcmp(v, "all") == 0 || strstr(v, name) != nullptr;
}

bool MIO_IODebugExactly(const char* name) {
  const char* v = getenv("IO_DEBUG_DEV");
  return v != nullptr && name != nullptr && strcmp(v, name) == 0;
}

void MIO_IODebugPrint(const char* name, const char* fmt, ...) {
  if (!MIO_IODebugOn(name)) return;
  va_list ap;
  va_start(ap, fmt);
  PrintLine(name, fmt, ap);
  va_end(ap);
}

void MIO_IOPrint(const char* name, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  PrintLine(name, fmt, ap);
  va_end(ap);
}

void MIO_IODebugDump(const char* name, const char* title, const uint8_t* data, size_t len) {
  if (!MIO_IODebugOn(name)) return;
  MIO_Util::print_array(title, data, len);
}
