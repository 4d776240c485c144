// The process's one logging category ("my_cat" over log4cplus) and the log macros every
// component uses.
//
// Threads: any thread may log. The first MIO_GetLogCat initialises the library under a mutex;
// the category is then read without one, and log4cplus serialises its appenders.
#pragma once

#include <cstdarg>

// Levels keep the numbers the log configuration and the stored logs use.
enum MIO_LogLevel {
  MIO_LOG_DEBUG = 20,
  MIO_LOG_INFO = 40,
  MIO_LOG_NOTICE = 60,
  MIO_LOG_WARN = 80,
  MIO_LOG_ERROR = 100,
  MIO_LOG_FATAL = 120,
};

struct MIO_LogCategory;  // opaque; lives for the whole process once obtained

// Returns the category, initialising the logging library from ./conf/zlog.conf on first use.
// Prints "zlog init failed" or "zlog get cat fail" and returns nullptr when that fails; every
// later call retries until one succeeds.
MIO_LogCategory* MIO_GetLogCat();

// Writes one record; a null category drops it.
void MIO_Log(MIO_LogCategory* cat, const char* file, const char* func, long line, int level,
             const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void MIO_LogV(MIO_LogCategory* cat, const char* file, const char* func, long line, int level,
              const char* fmt, va_list ap);

// Flushes every appender; used before the process ends with _exit.
void MIO_LogFlush();

// Records below the threshold are dropped by the log macros before the category is looked up:
// they are neither formatted nor do they start (or retry) the library's initialisation. 0, the
// default, passes every record on to the category and its configured levels. For processes
// that run commands at a high rate without a log (the fuzz targets).
void MIO_SetLogThreshold(int level);
bool MIO_LogWanted(int level);

#define MIO_LOG_AT(level, ...)                                                              \
  MIO_Log(MIO_LogWanted(level) ? MIO_GetLogCat() : nullptr, __FILE__, __func__, __LINE__, \
          (level), __VA_ARGS__)
#define LOG_DEBUG(...) MIO_LOG_AT(MIO_LOG_DEBUG, __VA_ARGS__)
#define LOG_INFO(...) MIO_LOG_AT(MIO_LOG_INFO, __VA_ARGS__)
#define LOG_NOTICE(...) MIO_LOG_AT(MIO_LOG_NOTICE, __VA_ARGS__)
#define LOG_WARN(...) MIO_LOG_AT(MIO_LOG_WARN, __VA_ARGS__)
#define LOG_ERROR(...) MIO_LOG_AT(MIO_LOG_ERROR, __VA_ARGS__)
#define LOG_FATAL(...) MIO_LOG_AT(MIO_LOG_FATAL, __VA_ARGS__)
