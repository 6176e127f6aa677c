#include "commonUtils/processutil/lookpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/errorutil/text.h"

namespace processutil {
namespace {

// 0 when `path` is a regular file this process may execute, else the reason as an errno.
int CheckExecutable(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EACCES;
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

errorutil::Error NotExecutable(const std::string& name, std::string_view reason) {
  return errorutil::Errorf("exec", "{}: {}", errorutil::Quote(name), reason);
}

std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // The system's default when the environment has none.
  std::string fallback(confstr(_CS_PATH, nullptr, 0), '\0');
  if (!fallback.empty()) confstr(_CS_PATH, fallback.data(), fallback.size());
  if (!fallback.empty()) fallback.pop_back();
  return fallback;
}

}  // namespace

errorutil::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (const int error = CheckExecutable(name)) {
      return {{}, NotExecutable(name, errorutil::SystemErrorText(error))};
    }
    return {name, {}};
  }
  if (!name.empty()) {
    // For root the working folder is no place to find programs: anyone who may write there
    // could put one under a common name.
    const bool root = geteuid() == 0;
    const std::string path = SearchPath();
    size_t begin = 0;
    for (;;) {
      const size_t end = path.find(':', begin);
      std::string directory = path.substr(begin, end == std::string::npos ? end : end - begin);
      if (directory.empty() && !root) directory = ".";
      const std::string candidate = directory + "/" + name;
      if (!directory.empty() && CheckExecutable(candidate) == 0) return {candidate, {}};
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  return {{}, NotExecutable(name, "executable file not found in $PATH")};
}

errorutil::Result<std::string> FindAppPath(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {{}, errorutil::Errorf("processutil.FindAppPath", "empty app path")};
  errorutil::Result<std::string> found;
  for (const std::string& candidate : candidates) {
    found = LookPath(candidate);
    if (!found.err) break;
  }
  return found;
}

}  // namespace processutil
