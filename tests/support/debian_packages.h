#pragma once
// Real Debian packages for root tests in the sandbox: a small .deb built with dpkg-deb, and an
// apt-get that reads no source outside the machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "tests/support/files.h"

namespace qentest {

// Runs the program with its arguments and returns its output; a failure fails the test.
inline std::string RunTool(const std::string& program, const std::vector<std::string>& args) {
  processutil::Process process;
  process.AppPath = program;
  process.Args = args;
  const processutil::RunResult result = process.Run();
  EXPECT_FALSE(result.err) << program << ": " << result.err.Text() << " " << result.errOut;
  return result.out;
}

// A .deb of `name` at `version` whose one file, "/opt/qenapps-test/<name>" holding the version,
// lies below /opt, which the sandbox overlays.
inline std::string BuildDeb(const std::string& name, const std::string& version) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "pkg/DEBIAN");
  std::filesystem::create_directories(dir.Path() / "pkg/opt/qenapps-test");
  WriteFile(dir.Path() / "pkg/DEBIAN/control",
            "Package: " + name + "\nVersion: " + version +
                "\nArchitecture: all\nMaintainer: Test <test@example.com>\nDescription: test package\n");
  WriteFile(dir.Path() / "pkg/opt/qenapps-test" / name, version + "\n");
  RunTool("dpkg-deb", {"--root-owner-group", "--build", dir / "pkg", dir / "out.deb"});
  return ReadFile(dir / "out.deb");
}

// apt-get update reads no source outside the machine (the sandbox's /etc).
inline void KeepAptOffline() {
  WriteFile("/etc/apt/sources.list", "");
  std::filesystem::remove_all("/etc/apt/sources.list.d");
  std::filesystem::create_directories("/etc/apt/sources.list.d");
}

}  // namespace qentest
