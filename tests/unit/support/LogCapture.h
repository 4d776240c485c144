// Collects the records of the process's log category while it lives, for tests that check a
// logged text.
//
// The first capture of the process obtains the category from a configuration of its own (every
// level, no output besides the capture); the category then stays for the rest of the process,
// as it does in the daemon.
#pragma once

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "MIO/MIO_Log.h"

namespace test_support {

class LogCapture {
 public:
  struct Record {
    int level;  // MIO_LogLevel
    std::string message;
  };

  // Every level is let through while the capture lives.
  LogCapture() : mAppender(new Appender) {
    EnsureCategory();
    log4cplus::Logger logger = Logger();
    mOldLevel = logger.getLogLevel();
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    logger.addAppender(mAppender);
  }
  ~LogCapture() {
    log4cplus::Logger logger = Logger();
    logger.removeAppender(mAppender);
    logger.setLogLevel(mOldLevel);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> Records() const { return Sink().Copy(); }

  // Every message followed by a line end, as a plain "%m%n" layout writes them.
  std::string Text() const {
    std::string text;
    for (const Record& r : Records()) text += r.message + "\n";
    return text;
  }

  // Number of records of exactly this level and message.
  size_t Count(int level, const std::string& message) const {
    size_t n = 0;
    for (const Record& r : Records()) n += r.level == level && r.message == message;
    return n;
  }
  bool Has(int level, const std::string& message) const { return Count(level, message) > 0; }

  void Clear() { Sink().Clear(); }

 private:
  class Appender : public log4cplus::Appender {
   public:
    ~Appender() override { destructorImpl(); }
    void close() override {}
    std::vector<Record> Copy() const {
      std::lock_guard<std::mutex> g(mLock);
      return mRecords;
    }
    void Clear() {
      std::lock_guard<std::mutex> g(mLock);
      mRecords.clear();
    }

   protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> g(mLock);
      mRecords.push_back({FromLibraryLevel(event.getLogLevel()), event.getMessage()});
    }

   private:
    static int FromLibraryLevel(log4cplus::LogLevel ll) {
      if (ll <= log4cplus::DEBUG_LOG_LEVEL) return MIO_LOG_DEBUG;
      if (ll <= log4cplus::INFO_LOG_LEVEL) return MIO_LOG_INFO;
      if (ll < log4cplus::WARN_LOG_LEVEL) return MIO_LOG_NOTICE;
      if (ll <= log4cplus::WARN_LOG_LEVEL) return MIO_LOG_WARN;
      if (ll <= log4cplus::ERROR_LOG_LEVEL) return MIO_LOG_ERROR;
      return MIO_LOG_FATAL;
    }
    mutable std::mutex mLock;
    std::vector<Record> mRecords;
  };

  static log4cplus::Logger Logger() {
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("my_cat"));
  }
  Appender& Sink() const { return static_cast<Appender&>(*mAppender); }

  // The category reads ./conf/zlog.conf; a scratch folder holds one just for the first call.
  static void EnsureCategory() {
    static const bool ready = [] {
      namespace fs = std::filesystem;
      std::string tmpl = (fs::temp_directory_path() / "logcap-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) return false;
      const fs::path folder = tmpl;
      fs::create_directories(folder / "conf");
      std::ofstream(folder / "conf" / "zlog.conf")
          << "log4cplus.logger.my_cat=DEBUG, null\n"
             "log4cplus.additivity.my_cat=false\n"
             "log4cplus.appender.null=log4cplus::NullAppender\n";
      std::error_code ec;
      const fs::path back = fs::current_path(ec);
      fs::current_path(folder, ec);
      const bool ok = MIO_GetLogCat() != nullptr;
      if (!back.empty()) fs::current_path(back, ec);
      fs::remove_all(folder, ec);
      return ok;
    }();
    EXPECT_TRUE(ready) << "no log category for the capture";
  }

  log4cplus::SharedAppenderPtr mAppender;
  log4cplus::LogLevel mOldLevel = log4cplus::NOT_SET_LOG_LEVEL;
};

}  // namespace test_support
