#pragma once
// Guards for tests that touch the fixed system paths or need root: they run only inside
// tests/sandbox, so the host is never changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace qentest {

inline bool InSandbox() { return geteuid() == 0 && std::getenv("QEN_SANDBOX") != nullptr; }

}  // namespace qentest

// Skips the test unless it runs as root inside the sandbox.
#define QEN_REQUIRE_SANDBOX()                                                   \
  do {                                                                          \
    if (!::qentest::InSandbox()) GTEST_SKIP() << "needs root inside tests/sandbox"; \
  } while (0)
