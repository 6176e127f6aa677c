#pragma once
// Helpers for this package's tests: the log written during a test, stand-in programs first on
// the program search path, and the osquery stand-in of tests/standins.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace datainterface::testing {

// Everything logged (all levels) while this object lives.
class LogCapture {
 public:
  LogCapture() { logger::Initialize("test", 10, 1, 4, 30, dir_.Path().string()); }
  ~LogCapture() { logger::Close(); }
  std::string Text() const { return qentest::ReadFile(dir_ / "test.log"); }

  // Each entry as its level letter, a blank and the message ("W getBeaconServer: ...").
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    std::istringstream lines(Text());
    for (std::string date, time, level, source, message; lines >> date >> time >> level >> source;) {
      std::getline(lines, message);
      entries.push_back(level + message);
    }
    return entries;
  }

  // Success when nothing was logged and `entry` is empty, or when exactly one entry was
  // logged and it starts with `entry`.
  ::testing::AssertionResult Only(std::string_view entry) const {
    const auto entries = Entries();
    if (entry.empty() ? entries.empty() : entries.size() == 1 && entries[0].starts_with(entry)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected only \"" << entry << "\", logged:\n" << Text();
  }

  // True when an entry starts with `entry` (level letter, blank, message start).
  bool Has(std::string_view entry) const {
    for (const std::string& line : Entries()) {
      if (line.starts_with(entry)) return true;
    }
    return false;
  }

 private:
  qentest::TempDir dir_;
};

// Puts a folder first on PATH while this object lives.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (folder + ":" + saved_).c_str(), 1);
  }
  ~PathPrefix() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A program named `name` in a folder of its own that records its arguments (one per line) in
// "<folder>/args", prints "<folder>/out" and exits with the status in "<folder>/status", or,
// told to hang, never ends on its own.
class RecordingProgram {
 public:
  explicit RecordingProgram(const std::string& name) : path_(dir_ / name) {
    qentest::WriteFile(path_,
                       "#!/bin/bash\n"
                       "dir=$(dirname \"$0\")\n"
                       "printf '%s\\n' \"$@\" >>\"$dir/args\"\n"
                       "[[ -f $dir/hang ]] && exec sleep 3600\n"
                       "[[ -f $dir/out ]] && cat \"$dir/out\"\n"
                       "exit $(cat \"$dir/status\" 2>/dev/null || echo 0)\n");
    ::chmod(path_.c_str(), 0755);
  }
  void Answer(const std::string& out, int status = 0) {
    qentest::WriteFile(dir_ / "out", out);
    qentest::WriteFile(dir_ / "status", std::to_string(status));
  }
  void Hang() { qentest::WriteFile(dir_ / "hang", ""); }
  bool WasRun() const { return std::filesystem::exists(dir_ / "args"); }
  std::string Args() const { return qentest::ReadFile(dir_ / "args"); }
  std::string Folder() const { return dir_.Path().string(); }

 private:
  qentest::TempDir dir_;
  std::string path_;
};

// The osquery stand-in first on PATH, answering from a folder of this object.
class OSQueryStandIn {
 public:
  OSQueryStandIn() : path_(QEN_SOURCE_DIR "/tests/standins/osquery") {
    ::setenv("QEN_OSQUERY_DIR", dir_.Path().c_str(), 1);
  }
  ~OSQueryStandIn() { ::unsetenv("QEN_OSQUERY_DIR"); }
  // Answers `query` with `out` and exit `status`, in place of an earlier answer to it.
  void Answer(const std::string& query, const std::string& out, int status = 0) {
    const std::string name = names_.try_emplace(query, "q" + std::to_string(names_.size())).first->second;
    qentest::WriteFile(dir_ / (name + ".sql"), query);
    qentest::WriteFile(dir_ / (name + ".out"), out);
    qentest::WriteFile(dir_ / (name + ".status"), std::to_string(status));
  }
  std::string Requests() const { return qentest::ReadFile(dir_ / "requests"); }

 private:
  qentest::TempDir dir_;
  PathPrefix path_;
  std::map<std::string, std::string> names_;  // query -> its answer files' name
};

// A stand-in of tests/standins first on PATH; the folder it works in, which the environment
// variable `variable` names, belongs to this object.
class StandIn {
 public:
  StandIn(const std::string& name, const char* variable)
      : path_(QEN_SOURCE_DIR "/tests/standins/" + name), variable_(variable) {
    ::setenv(variable, dir_.Path().c_str(), 1);
  }
  ~StandIn() { ::unsetenv(variable_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Writes one of the stand-in's files in its folder.
  void Write(const std::string& name, const std::string& text) const { qentest::WriteFile(dir_ / name, text); }
  // Each call's arguments, one per line, then "--".
  std::string Requests() const { return qentest::ReadFile(dir_ / "requests"); }
  std::string Folder() const { return dir_.Path().string(); }

 private:
  qentest::TempDir dir_;
  PathPrefix path_;
  const char* variable_;
};

// Shows `text` as the file at `path` (a /proc file, say) while this object lives, so what the
// code reads does not depend on the test host. Only inside the sandbox, whose mounts are private.
class ProcFile {
 public:
  ProcFile(std::string path, const std::string& text) : path_(std::move(path)) {
    qentest::WriteFile(dir_ / "text", text);
    mounted_ = qentest::InSandbox() && ::mount((dir_ / "text").c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    EXPECT_TRUE(mounted_) << path_ << " is not replaced";
  }
  ~ProcFile() {
    if (mounted_) ::umount(path_.c_str());
  }
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

 private:
  std::string path_;
  qentest::TempDir dir_;
  bool mounted_ = false;
};

// Hides the program at `path` while this object lives: a file that is not executable shows in
// its place. Only inside the sandbox.
class HiddenProgram : public ProcFile {
 public:
  explicit HiddenProgram(std::string path) : ProcFile(std::move(path), "") {}
};

// The processor information, for the native serial number.
class CpuInfo : public ProcFile {
 public:
  explicit CpuInfo(const std::string& text) : ProcFile("/proc/cpuinfo", text) {}
};

// Replaces /etc/os-release. Only inside the sandbox, whose /etc is a private overlay: the link
// that usually stands there is removed first, so its target outside /etc is never written.
inline void SetOSRelease(const std::string& text) {
  ASSERT_TRUE(qentest::InSandbox());
  std::filesystem::remove("/etc/os-release");
  qentest::WriteFile("/etc/os-release", text);
}

inline constexpr char kSerialQuery[] = "select hardware_serial from system_info;";

}  // namespace datainterface::testing
