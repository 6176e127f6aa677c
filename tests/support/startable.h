#pragma once
// Guard for tests that start another program of this build (the tool, the agent, a helper
// program). A cross build's tests run in a user-mode emulator: unless the kernel knows that
// emulator too (binfmt_misc, registered by scripts/build-armel --binfmt), a program started
// from a test does not run at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qentest {

// The user-mode emulator that the tests run under (a cross build's sets QEN_EMULATOR), or null.
inline const char* Emulator() { return std::getenv("QEN_EMULATOR"); }

// Empty when this process can start a program of its own build; otherwise why not.
std::string WhyBuildProgramsCannotStart();

}  // namespace qentest

#define QEN_REQUIRE_STARTABLE_PROGRAMS()                                                     \
  do {                                                                                       \
    if (const std::string why = ::qentest::WhyBuildProgramsCannotStart(); !why.empty())     \
      GTEST_SKIP() << why;                                                                   \
  } while (0)

// Skips a test of something that a user-mode emulator does differently from the device's
// kernel (another process's command line starts with the emulator, say); `why` says what.
#define QEN_SKIP_WHEN_EMULATED(why)                                                       \
  do {                                                                                     \
    if (const char* emulator = ::qentest::Emulator()) {                                   \
      GTEST_SKIP() << "under the user-mode emulator " << emulator << ": " << why;         \
    }                                                                                      \
  } while (0)
