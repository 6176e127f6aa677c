#pragma once
// Guard for tests that start another program of this build (the tool, the agent, a helper
// program). A cross build's tests run in a user-mode emulator: unless the kernel knows that
// emulator too (binfmt_misc, registered by scripts/build-armel --binfmt), a program started
// from a test does not run at all.

#include <gtest/gtest.h>

#include <string>

namespace qentest {

// Empty when this process can start a program of its own build; otherwise why not.
std::string WhyBuildProgramsCannotStart();

}  // namespace qentest

#define QEN_REQUIRE_STARTABLE_PROGRAMS()                                                     \
  do {                                                                                       \
    if (const std::string why = ::qentest::WhyBuildProgramsCannotStart(); !why.empty())     \
      GTEST_SKIP() << why;                                                                   \
  } while (0)
