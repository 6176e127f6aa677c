#include "logger/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "commonUtils/sysutil/safe_path.h"
#include "logger/gzip_file.h"

namespace logger {

namespace {

constexpr std::string_view kGzip = ".gz";
constexpr int64_t kMillisPerDay = 24 * 60 * 60 * 1000;

struct Backup {
  std::string name;  // the uncompressed form's file name
  bool plain = false;
  bool compressed = false;
};

// The folder's backups by rotation time, oldest first.
std::map<int64_t, Backup> ListBackups(const BackupNames& names, const sysutil::File& folder) {
  std::map<int64_t, Backup> backups;
  sysutil::File listing(openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(listing ? fdopendir(listing.Fd()) : nullptr, closedir);
  if (!dir) return backups;
  (void)listing.Release();  // the listing closes it
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    const bool compressed = name.ends_with(kGzip);
    if (compressed) name.remove_suffix(kGzip.size());
    const std::optional<int64_t> time = names.TimeOf(name);
    if (!time) continue;
    Backup& backup = backups[*time];
    backup.name = name;
    (compressed ? backup.compressed : backup.plain) = true;
  }
  return backups;
}

void Remove(const sysutil::File& folder, const Backup& backup) {
  if (backup.plain) unlinkat(folder.Fd(), backup.name.c_str(), 0);
  if (backup.compressed) unlinkat(folder.Fd(), (backup.name + std::string(kGzip)).c_str(), 0);
}

}  // namespace

void CleanBackups(const BackupNames& names, const BackupPolicy& policy, int64_t nowMillis) {
  // The folder is one the service account may write: everything below happens relative to it.
  auto [folder, err] = sysutil::OpenFolder(names.Folder());
  if (err) return;
  std::map<int64_t, Backup> backups = ListBackups(names, folder);
  if (policy.maxBackups > 0) {
    while (backups.size() > static_cast<size_t>(policy.maxBackups)) {
      Remove(folder, backups.begin()->second);
      backups.erase(backups.begin());
    }
  }
  if (policy.maxAgeDays > 0) {
    const int64_t cutoff = nowMillis - int64_t{policy.maxAgeDays} * kMillisPerDay;
    while (!backups.empty() && backups.begin()->first < cutoff) {
      Remove(folder, backups.begin()->second);
      backups.erase(backups.begin());
    }
  }
  if (!policy.compress) return;
  for (const auto& [time, backup] : backups) {
    // A backup that fails to compress stays as it is; the next pass tries again.
    if (backup.plain) (void)GzipFile(folder, backup.name);
  }
}

}  // namespace logger
