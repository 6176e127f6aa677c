#include "commonUtils/processutil/procname.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"
#include "logger/logger.h"

namespace processutil {
namespace {

constexpr size_t kCutNameLength = 15;

// Up to `limit` bytes of a /proc file; the error number on failure.
int ReadProcFile(const std::string& path, size_t limit, std::string& content) {
  const sysutil::File file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return errno;
  content.resize(limit);
  ssize_t n;
  while ((n = read(file.Fd(), content.data(), limit)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno;
  content.resize(static_cast<size_t>(n));
  return 0;
}

// Whether the process runs with real user id 0, which no ordinary user can fake: anyone can
// give a process of theirs any name, and a set-user-id program keeps its caller's real id.
// The kernel escapes line ends in the name, so only the real "Uid:" line can match.
bool RunByRoot(int32_t pid) {
  std::string status;
  if (ReadProcFile("/proc/" + std::to_string(pid) + "/status", 1024, status) != 0) return false;
  return status.find("\nUid:\t0\t") != std::string::npos;
}

// Calls `visit` with the id of every process run by root whose name equals `name`, in the
// order the system lists them, until it returns false. Processes whose name or ids cannot be
// read are skipped.
errorutil::Error forEachNamed(const std::string& name, const std::function<bool(int32_t)>& visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return errorutil::StepError("listing the processes", errno);
  while (const dirent* entry = readdir(proc.get())) {
    const std::string_view text = entry->d_name;
    int32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) continue;
    const auto found = ProcessName(pid);
    if (!found.err && found.value == name && RunByRoot(pid) && !visit(pid)) break;
  }
  return {};
}

}  // namespace

errorutil::Result<std::string> ProcessName(int32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string name;
  if (const int error = ReadProcFile(dir + "/comm", 64, name)) {
    return {{}, errorutil::StepError("reading the process name", error)};
  }
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.size() < kCutNameLength) return {std::move(name), {}};

  std::string command;
  if (ReadProcFile(dir + "/cmdline", 4096, command) != 0) return {std::move(name), {}};
  command.resize(command.find('\0') == std::string::npos ? command.size() : command.find('\0'));
  const size_t slash = command.rfind('/');
  std::string base = slash == std::string::npos ? command : command.substr(slash + 1);
  if (base.starts_with(name)) return {std::move(base), {}};
  return {std::move(name), {}};
}

int GetProcessCount(const std::string& name) {
  if (name.empty()) {
    logger::E("processutil.GetProcessCount: empty process name provided");
    return 0;
  }
  int count = 0;
  if (auto err = forEachNamed(name, [&count](int32_t) { return ++count, true; })) {
    logger::E("processutil.GetProcessCount: {}", err);
    return 0;
  }
  return count;
}

int32_t GetPid(const std::string& name) {
  if (name.empty()) {
    logger::E("processutil.getPid: empty process name provided");
    return 0;
  }
  int32_t first = 0;
  if (auto err = forEachNamed(name, [&first](int32_t pid) { return first = pid, false; })) {
    logger::E("processutil.getPid: {}", err);
    return 0;
  }
  return first;
}

bool OtherProcessRuns(const std::string& name) {
  if (name.empty()) {
    logger::E("processutil.OtherProcessRuns: empty process name provided");
    return false;
  }
  const int32_t self = getpid();
  bool found = false;
  if (auto err = forEachNamed(name, [&found, self](int32_t pid) {
        found = pid != self;
        return !found;
      })) {
    logger::E("processutil.OtherProcessRuns: {}", err);
  }
  return found;
}

bool IsRunning(const std::string& name) {
  if (name.empty()) {
    logger::E("processutil.IsRunning: empty process name provided");
    return false;
  }
  return GetPid(name) != 0;
}

}  // namespace processutil
