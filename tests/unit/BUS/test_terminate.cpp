// An exception that escapes every handler ends the process with its reason on record.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "BUS/BUS_Terminate.h"

namespace {

TEST(TerminateDeathTest, AnUncaughtExceptionEndsTheProcessSayingWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Thrown where nothing catches it: a manager's own thread, or start-up out of noexcept code.
  EXPECT_DEATH(
      {
        BUS_InstallTerminateHandler();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      "process ends: std::bad_alloc");
  EXPECT_DEATH(
      {
        BUS_InstallTerminateHandler();
        const auto build = [] { throw std::runtime_error("manager record missing"); };
        [&build]() noexcept { build(); }();
      },
      "process ends: manager record missing");
}

}  // namespace
