#include "logger/logger.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "commonUtils/errorutil/path.h"

namespace logger {
namespace detail {
std::atomic<int> gLevel{0};
}  // namespace detail

namespace {

constexpr std::string_view kDefaultFolder = "/var/log/qen-duvo/";

std::mutex gMutex;
int gFd = -1;

// The folder is made once and handed to the service account; an existing one is left as is.
void CreateLogsFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0) return;
  chmod(folder.c_str(), 0755);
  uid_t uid = 0;
  gid_t gid = 0;
  if (const passwd* account = getpwnam("qenuser")) {
    uid = account->pw_uid;
    gid = account->pw_gid;
  }
  if (chown(folder.c_str(), uid, gid) != 0) return;
}

char LevelLetter(Level level) {
  switch (level) {
    case Level::E: return 'E';
    case Level::W: return 'W';
    case Level::I: return 'I';
    case Level::D: return 'D';
  }
  return '?';
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Initialize(std::string_view name, int32_t /*maxFileSizeMB*/, int32_t /*filesToKeep*/,
                int32_t logLevel, int32_t /*retentionDays*/, std::string_view folder) {
  const std::string dir(folder.empty() ? kDefaultFolder : folder);
  const std::string file = errorutil::JoinPath({dir, std::string(name) + ".log"});
  CreateLogsFolder(dir);
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::lock_guard lock(gMutex);
  if (gFd >= 0) close(gFd);
  gFd = fd;
  detail::gLevel.store(logLevel, std::memory_order_relaxed);
}

void detail::Write(Level level, const std::source_location& where, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {} {}:{}: {}\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  LevelLetter(level), BaseName(where.file_name()), where.line(), message);
  std::lock_guard lock(gMutex);
  if (gFd < 0) return;
  if (write(gFd, line.data(), line.size()) < 0) return;
}

}  // namespace logger
