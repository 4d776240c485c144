// The logging category: start-up retries, the my_cat lookup, levels and what a record carries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "MIO/MIO_Log.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The checks run in a child process: the category is process-wide and, once obtained, never
// released, so each case needs a process of its own. Failures go to standard error, which the
// death test shows, and make the child's exit code non-zero.
int failures = 0;
#define CHILD_CHECK(cond)                                                        \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::cerr << __FILE__ << ":" << __LINE__ << ": failed: " #cond << std::endl; \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

fs::path folder;

// A fresh working folder whose standard output goes to ./stdout.txt.
void EnterFreshFolder() {
  std::string tmpl = (fs::temp_directory_path() / "log-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) _exit(100);
  folder = tmpl;
  fs::current_path(folder);
  fflush(stdout);
  int fd = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(101);
  close(fd);
}

[[noreturn]] void Leave() {
  std::error_code ec;
  fs::remove_all(folder, ec);
  _exit(failures);
}

std::string Stdout() {
  fflush(stdout);
  return ReadFile("stdout.txt");
}

constexpr const char* kFileConf =
    "log4cplus.logger.my_cat=NOTICE, f\n"
    "log4cplus.additivity.my_cat=false\n"
    "log4cplus.appender.f=log4cplus::FileAppender\n"
    "log4cplus.appender.f.File=./log/t.log\n"
    "log4cplus.appender.f.CreateDirs=true\n"
    "log4cplus.appender.f.ImmediateFlush=true\n"
    "log4cplus.appender.f.layout=log4cplus::PatternLayout\n"
    "log4cplus.appender.f.layout.ConversionPattern=%p|%b|%M|%L|%m%n\n";

void MissingThenBrokenThenGoodConfiguration() {
  EnterFreshFolder();
  // No configuration: every call says so and gives no category; logging then does nothing.
  CHILD_CHECK(MIO_GetLogCat() == nullptr);
  CHILD_CHECK(MIO_GetLogCat() == nullptr);
  LOG_ERROR("goes nowhere %d", 1);
  CHILD_CHECK(Count(Stdout(), "zlog init failed\n") == 3);

  // A configuration without my_cat: the lookup fails and the next call starts over.
  WriteFile("conf/zlog.conf",
            "log4cplus.logger.other=DEBUG, n\nlog4cplus.appender.n=log4cplus::NullAppender\n");
  CHILD_CHECK(MIO_GetLogCat() == nullptr);
  CHILD_CHECK(MIO_GetLogCat() == nullptr);
  CHILD_CHECK(Count(Stdout(), "zlog get cat fail\n") == 2);

  // Once the file is right the category comes, and stays when the file goes away again.
  WriteFile("conf/zlog.conf", kFileConf);
  MIO_LogCategory* cat = MIO_GetLogCat();
  CHILD_CHECK(cat != nullptr);
  fs::remove("conf/zlog.conf");
  CHILD_CHECK(MIO_GetLogCat() == cat);
  CHILD_CHECK(Count(Stdout(), "zlog init failed\n") == 3);
  CHILD_CHECK(Count(Stdout(), "zlog get cat fail\n") == 2);
}

void LevelsAndRecordFields() {
  EnterFreshFolder();
  WriteFile("conf/zlog.conf", kFileConf);
  // The threshold is the custom NOTICE level: it lies above INFO and below WARN.
  LOG_DEBUG("debug dropped");
  LOG_INFO("info dropped");
  const long noticeLine = __LINE__ + 1;
  LOG_NOTICE("notice %d", 7);
  LOG_WARN("warn");
  LOG_ERROR("error");
  LOG_FATAL("fatal");
  const std::string longText(3000, 'x');  // beyond the formatter's first buffer
  LOG_ERROR("long %s end", longText.c_str());
  MIO_Log(nullptr, "f.cpp", "f", 1, MIO_LOG_FATAL, "no category");  // dropped, no crash

  const std::string log = ReadFile("log/t.log");
  std::istringstream lines(log);
  std::string first;
  std::getline(lines, first);
  CHILD_CHECK(first == "NOTICE|test_log.cpp|LevelsAndRecordFields|" +
                           std::to_string(noticeLine) + "|notice 7");
  CHILD_CHECK(log.find("dropped") == std::string::npos);
  CHILD_CHECK(log.find("no category") == std::string::npos);
  CHILD_CHECK(log.find("\nWARN|") != std::string::npos);
  CHILD_CHECK(log.find("\nERROR|") != std::string::npos);
  CHILD_CHECK(log.find("\nFATAL|") != std::string::npos);
  CHILD_CHECK(log.find("long " + longText + " end\n") != std::string::npos);
}

// A raised threshold drops records in the macros: no initialisation attempt, no record; set
// back to 0, the category's own levels apply again.
void ThresholdDropsBeforeTheCategory() {
  EnterFreshFolder();
  MIO_SetLogThreshold(MIO_LOG_FATAL + 1);
  LOG_FATAL("dropped before init %d", 1);
  CHILD_CHECK(Count(Stdout(), "zlog init failed\n") == 0);
  WriteFile("conf/zlog.conf", kFileConf);
  MIO_SetLogThreshold(MIO_LOG_ERROR);
  LOG_WARN("warn below the threshold");
  LOG_ERROR("error at the threshold");
  MIO_SetLogThreshold(0);
  LOG_INFO("info below the category's level");
  LOG_NOTICE("notice again");
  const std::string log = ReadFile("log/t.log");
  CHILD_CHECK(log.find("below") == std::string::npos);
  CHILD_CHECK(log.find("dropped") == std::string::npos);
  CHILD_CHECK(log.find("ERROR|test_log.cpp|ThresholdDropsBeforeTheCategory|") != std::string::npos);
  CHILD_CHECK(log.find("notice again") != std::string::npos);
}

}  // namespace

TEST(LogCategory, ThresholdDropsBeforeTheCategory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThresholdDropsBeforeTheCategory();
        Leave();
      },
      testing::ExitedWithCode(0), "");
}

TEST(LogCategory, MissingThenBrokenThenGoodConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MissingThenBrokenThenGoodConfiguration();
        Leave();
      },
      testing::ExitedWithCode(0), "");
}

TEST(LogCategory, LevelsAndRecordFields) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LevelsAndRecordFields();
        Leave();
      },
      testing::ExitedWithCode(0), "");
}
