#pragma once
// Guards for tests that touch the fixed system paths or need root: they run only inside
// tests/sandbox, so the host is never changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qentest {

// Root, and in the mount namespace that tests/sandbox made (it names it in QEN_SANDBOX).
inline bool InSandbox() {
  const char* sandbox = std::getenv("QEN_SANDBOX");
  if (geteuid() != 0 || sandbox == nullptr) return false;
  std::error_code err;
  return std::filesystem::read_symlink("/proc/self/ns/mnt", err).string() == sandbox;
}

}  // namespace qentest

// Skips the test unless it runs as root inside the sandbox.
#define QEN_REQUIRE_SANDBOX()                                                   \
  do {                                                                          \
    if (!::qentest::InSandbox()) GTEST_SKIP() << "needs root inside tests/sandbox"; \
  } while (0)
