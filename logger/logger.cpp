#include "logger/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/syncutil/task.h"
#include "logger/rotating_writer.h"
#include "commonUtils/sysutil/account.h"
#include "commonUtils/sysutil/safe_path.h"

namespace logger {
namespace detail {
std::atomic<int> gLevel{0};
}  // namespace detail

namespace {

constexpr std::string_view kDefaultFolder = "/var/log/qen-duvo/";
constexpr mode_t kFolderMode = 0755;
constexpr int64_t kBytesPerMB = 1024 * 1024;

struct State {
  std::mutex mutex;
  std::unique_ptr<RotatingWriter> writer;
};

// Never destroyed: tasks may still log while the process exits.
State& TheState() {
  static State* const state = new State;
  return *state;
}

// Only a folder made here is given its mode and the service account; an existing one is left
// untouched. Mode and owner are set through the folder's descriptor.
void CreateLogsFolder(const std::string& folder) {
  const auto [parent, err] = sysutil::OpenParent(folder);
  if (err) return;
  const auto [made, makeErr] = sysutil::MakeFolderAt(parent.folder, parent.name, kFolderMode);
  if (makeErr || !made.made) return;
  const sysutil::File& dir = made.folder;
  fchmod(dir.Fd(), kFolderMode);
  // An unknown service account gives ids 0.
  const sysutil::Account account = sysutil::LookupAccount(sysutil::kServiceAccount).value;
  if (fchown(dir.Fd(), account.uid, account.gid) != 0) {
    // Logging goes on with the folder as it is.
  }
}

RotationPolicy PolicyFor(int32_t maxFileSizeMB, int32_t filesToKeep, int32_t retentionDays) {
  RotationPolicy policy;
  if (maxFileSizeMB > 0) policy.maxSizeBytes = maxFileSizeMB * kBytesPerMB;
  policy.backups = {.maxBackups = filesToKeep, .maxAgeDays = retentionDays, .compress = true};
  return policy;
}

void Replace(std::unique_ptr<RotatingWriter> writer, int level) {
  State& state = TheState();
  std::unique_ptr<RotatingWriter> old;
  {
    std::lock_guard lock(state.mutex);
    old = std::exchange(state.writer, std::move(writer));
    detail::gLevel.store(level, std::memory_order_relaxed);
  }
  // `old` finishes its clean-up here, outside the lock.
}

void LogTaskFailure(std::string_view task, std::string_view what) noexcept {
  try {
    E("task {} ended by an exception: {}", task, what);
  } catch (...) {
    // Logging never fails visibly.
  }
}

}  // namespace

void Initialize(std::string_view name, int32_t maxFileSizeMB, int32_t filesToKeep,
                int32_t logLevel, int32_t retentionDays, std::string_view folder) {
  const std::string dir(folder.empty() ? kDefaultFolder : folder);
  auto writer = std::make_unique<RotatingWriter>(errorutil::JoinPath({dir, std::string(name) + ".log"}),
                                                 PolicyFor(maxFileSizeMB, filesToKeep, retentionDays));
  CreateLogsFolder(dir);
  Replace(std::move(writer), logLevel);
  syncutil::SetFailureReporter(LogTaskFailure);
  static std::once_flag closeAtExit;
  std::call_once(closeAtExit, [] { std::atexit(Close); });
}

void Close() {
  syncutil::SetFailureReporter(nullptr);
  Replace(nullptr, 0);
}

void detail::Write(Level level, const std::source_location& where, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = FormatLine(level, local, where.file_name(), where.line(), message);
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (state.writer) state.writer->Write(line);
}

}  // namespace logger
