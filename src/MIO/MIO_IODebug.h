// Debug output of the I/O layer, switched per device or channel by IO_DEBUG_DEV.
// Threads: any thread; no state (the variable is read on every call), each line one printf.
#pragma once

#include <cstddef>
#include <cstdint>

// True when IO_DEBUG_DEV contains `name` or equals "all".
bool MIO_IODebugOn(const char* name);
// True only when IO_DEBUG_DEV is exactly `name` (the SPI transfer dumps).
bool MIO_IODebugExactly(const char* name);

// Prints one line to standard output, preceded by `name` and the time in seconds and
// milliseconds, when MIO_IODebugOn(name).
void MIO_IODebugPrint(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Hex dump of len bytes under a title, when MIO_IODebugOn(name).
void MIO_IODebugDump(const char* name, const char* title, const uint8_t* data, size_t len);
// Same line layout, printed whatever IO_DEBUG_DEV says.
void MIO_IOPrint(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
