#include "logger/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "commonUtils/sysutil/safe_path.h"

namespace logger {

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0744;
// Log files sit in a folder the service account owns while root writes into it: they are
// reached only through the root-safe helpers, so no link is followed and a planted FIFO
// neither blocks the open nor takes the entries.
constexpr int kOpenFlags = O_WRONLY | O_APPEND;

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Ownership {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Opens the log for appending, creating it when absent. A file made here gets `owner`'s mode
// and, when this process may give it, its owner, set through the descriptor.
sysutil::File OpenLogFile(const sysutil::File& folder, const std::string& name, const Ownership& owner) {
  auto [created, err] = sysutil::OpenFileAt(folder, name, kOpenFlags | O_CREAT | O_EXCL, owner.mode);
  if (err) return std::move(sysutil::OpenFileAt(folder, name, kOpenFlags).value);
  fchmod(created.Fd(), owner.mode);
  if (fchown(created.Fd(), owner.uid, owner.gid) != 0) {
    // Not root: the file stays with this process's owner.
  }
  return std::move(created);
}

// Moves the log to its backup name for now, never earlier than just after this writer's last
// backup: the clean-up task may be compressing that one, so its plain name can vanish before its
// compressed name appears. A name already taken (by another process, say) moves on to the next
// millisecond rather than replacing that backup.
bool MoveToBackup(const sysutil::File& folder, const std::string& name, const BackupNames& names,
                  int64_t& lastBackupMillis) {
  const int64_t first = std::max(NowMillis(), lastBackupMillis + 1);
  for (int64_t time = first; time < first + 1000; ++time) {
    const std::string backup = names.For(time);
    struct stat status {};
    if (fstatat(folder.Fd(), (backup + ".gz").c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) continue;
    bool moved = renameat2(folder.Fd(), name.c_str(), folder.Fd(), backup.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && errno == EINVAL && fstatat(folder.Fd(), backup.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // No RENAME_NOREPLACE on this file system.
      moved = renameat(folder.Fd(), name.c_str(), folder.Fd(), backup.c_str()) == 0;
      if (!moved) return false;
    }
    if (moved) {
      lastBackupMillis = time;
      return true;
    }
    if (errno != EEXIST && errno != EINVAL) return false;
  }
  return false;
}

}  // namespace

RotatingWriter::RotatingWriter(std::string path, RotationPolicy policy)
    : path_(std::move(path)),
      name_(BaseName(path_)),
      names_(path_),
      policy_(policy),
      cleanup_([this] { CleanBackups(names_, policy_.backups, NowMillis()); }) {}

bool RotatingWriter::Write(std::string_view entry) {
  const auto length = static_cast<int64_t>(entry.size());
  if (length > policy_.maxSizeBytes) return false;
  std::lock_guard lock(mutex_);
  if (!file_ && !Open()) return false;
  if (size_ + length > policy_.maxSizeBytes && !Rotate()) return false;
  return Append(entry);
}

bool RotatingWriter::Open() {
  const auto [folder, err] = sysutil::MakeFolders(names_.Folder(), kNewFolderMode);
  if (err) return false;
  file_ = OpenLogFile(folder, name_, {kNewFileMode, geteuid(), getegid()});
  if (!file_) return false;
  struct stat status {};
  fstat(file_.Fd(), &status);
  size_ = status.st_size;
  cleanup_.Request();
  return true;
}

bool RotatingWriter::Rotate() {
  struct stat old {};
  if (fstat(file_.Fd(), &old) != 0) return false;
  file_.Reset();
  const auto [folder, err] = sysutil::OpenFolder(names_.Folder());
  if (err) return false;
  // A failed move reopens the same file: this entry is lost and the next one tries again.
  const bool moved = MoveToBackup(folder, name_, names_, lastBackupMillis_);
  file_ = OpenLogFile(folder, name_, {static_cast<mode_t>(old.st_mode & 07777), old.st_uid, old.st_gid});
  if (!file_) return false;
  struct stat status {};
  fstat(file_.Fd(), &status);
  size_ = status.st_size;
  if (moved) cleanup_.Request();
  return moved;
}

bool RotatingWriter::Append(std::string_view entry) {
  while (!entry.empty()) {
    const ssize_t written = write(file_.Fd(), entry.data(), entry.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_ += written;
    entry.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace logger
