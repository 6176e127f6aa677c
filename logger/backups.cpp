#include "logger/backups.h"

#include <dirent.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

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
std::map<int64_t, Backup> ListBackups(const BackupNames& names) {
  std::map<int64_t, Backup> backups;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(names.Folder().c_str()), closedir);
  if (!dir) return backups;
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

void Remove(const BackupNames& names, const Backup& backup) {
  const std::string path = names.Folder() + backup.name;
  if (backup.plain) unlink(path.c_str());
  if (backup.compressed) unlink((path + std::string(kGzip)).c_str());
}

}  // namespace

void CleanBackups(const BackupNames& names, const BackupPolicy& policy, int64_t nowMillis) {
  std::map<int64_t, Backup> backups = ListBackups(names);
  if (policy.maxBackups > 0) {
    while (backups.size() > static_cast<size_t>(policy.maxBackups)) {
      Remove(names, backups.begin()->second);
      backups.erase(backups.begin());
    }
  }
  if (policy.maxAgeDays > 0) {
    const int64_t cutoff = nowMillis - int64_t{policy.maxAgeDays} * kMillisPerDay;
    while (!backups.empty() && backups.begin()->first < cutoff) {
      Remove(names, backups.begin()->second);
      backups.erase(backups.begin());
    }
  }
  if (!policy.compress) return;
  for (const auto& [time, backup] : backups) {
    // A backup that fails to compress stays as it is; the next pass tries again.
    if (backup.plain) (void)GzipFile(names.Folder() + backup.name);
  }
}

}  // namespace logger
