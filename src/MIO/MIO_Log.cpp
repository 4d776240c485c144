// The logging category over log4cplus, configured from ./conf/zlog.conf.
#include "MIO/MIO_Log.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

namespace {

constexpr const char* kConfigFile = "./conf/zlog.conf";
constexpr const char* kCategoryName = "my_cat";
// log4cplus has no level between INFO and WARN; NOTICE sits there.
constexpr log4cplus::LogLevel kNoticeLevel = 25000;

std::atomic<MIO_LogCategory*> gCategory{nullptr};
std::atomic<int> gThreshold{0};
std::mutex gInitLock;

// Numbers between two levels go up to the next one: 50 is above INFO (40) and becomes NOTICE (60).
// Anything above ERROR becomes FATAL.
log4cplus::LogLevel ToLibraryLevel(int level) {
  if (level <= MIO_LOG_DEBUG) return log4cplus::DEBUG_LOG_LEVEL;
  if (level <= MIO_LOG_INFO) return log4cplus::INFO_LOG_LEVEL;
  if (level <= MIO_LOG_NOTICE) return kNoticeLevel;
  if (level <= MIO_LOG_WARN) return log4cplus::WARN_LOG_LEVEL;
  if (level <= MIO_LOG_ERROR) return log4cplus::ERROR_LOG_LEVEL;
  return log4cplus::FATAL_LOG_LEVEL;
}

// The empty result for other levels lets log4cplus go on to its other conversion methods. The
// strings are static because a reference is returned.
const log4cplus::tstring& NoticeToString(log4cplus::LogLevel ll) {
  static const log4cplus::tstring notice(LOG4CPLUS_TEXT("NOTICE"));
  static const log4cplus::tstring none;
  return ll == kNoticeLevel ? notice : none;
}

log4cplus::LogLevel NoticeFromString(const log4cplus::tstring& name) {
  return name == LOG4CPLUS_TEXT("NOTICE") ? kNoticeLevel : log4cplus::NOT_SET_LOG_LEVEL;
}

// Runs once even though MIO_GetLogCat may retry, so the conversion methods are not pushed again.
// It has to precede doConfigure, or the name NOTICE in the configuration would not be recognised.
void RegisterNoticeLevel() {
  static std::once_flag once;
  std::call_once(once, [] {
    log4cplus::initialize();
    log4cplus::getLogLevelManager().pushToStringMethod(NoticeToString);
    log4cplus::getLogLevelManager().pushFromStringMethod(NoticeFromString);
  });
}

}  // namespace

struct MIO_LogCategory {
  log4cplus::Logger logger;
};

MIO_LogCategory* MIO_GetLogCat() {
  MIO_LogCategory* cat = gCategory.load(std::memory_order_acquire);
  if (cat) return cat;
  std::lock_guard<std::mutex> guard(gInitLock);
  // Another thread may have finished the initialisation while this one waited for the mutex. The
  // mutex already orders the memory, so a relaxed load is enough.
  cat = gCategory.load(std::memory_order_relaxed);
  if (cat) return cat;

  RegisterNoticeLevel();
  std::ifstream probe(kConfigFile);
  if (!probe.good()) {
    printf("zlog init failed\n");
    return nullptr;
  }
  probe.close();
  log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_TEXT(kConfigFile));
  // Asked before getInstance, which would create a missing logger and so hide that the
  // configuration does not define it.
  if (!log4cplus::Logger::exists(LOG4CPLUS_TEXT(kCategoryName))) {
    printf("zlog get cat fail\n");
    // Drop the configuration so that the next call starts over.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    return nullptr;
  }
  // Owned for the life of the process: the category is never released.
  static MIO_LogCategory category{log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(kCategoryName))};
  // The release store pairs with the acquire load at the top, so a thread that sees the pointer
  // also sees the finished category.
  gCategory.store(&category, std::memory_order_release);
  return &category;
}

void MIO_SetLogThreshold(int level) { gThreshold.store(level, std::memory_order_relaxed); }

bool MIO_LogWanted(int level) { return level >= gThreshold.load(std::memory_order_relaxed); }

void MIO_LogV(MIO_LogCategory* cat, const char* file, const char* func, long line, int level,
              const char* fmt, va_list ap) {
  if (!cat) return;
  const log4cplus::LogLevel ll = ToLibraryLevel(level);
  if (!cat->logger.isEnabledFor(ll)) return;
  char small[512];
  va_list copy;
  // A va_list can be walked only once, so the first attempt uses a copy and leaves ap for the
  // second.
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text;
  // n excludes the terminator: 511 characters fit in small, while 512 take the other branch, which
  // formats into 513 bytes and then trims the terminator off.
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
  }
  // forcedLog skips the level test, which was already made above before formatting.
  cat->logger.forcedLog(ll, text, file, static_cast<int>(line), func);
}

void MIO_Log(MIO_LogCategory* cat, const char* file, const char* func, long line, int level,
             const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  MIO_LogV(cat, file, func, line, level, fmt, ap);
  va_end(ap);
}

void MIO_LogFlush() {
  if (!gCategory.load(std::memory_order_acquire)) return;
  for (auto& logger : log4cplus::Logger::getCurrentLoggers()) {
    for (auto& appender : logger.getAllAppenders()) {
      // Closes the appenders for good, so call this last: log4cplus refuses records for a closed
      // appender.
      if (appender) appender->close();
    }
  }
}
