#pragma once
// Pruning and compression of a log's rotated backups.

#include <cstdint>

#include "logger/backup_name.h"

namespace logger {

struct BackupPolicy {
  int32_t maxBackups = 0;  // newest backups kept; 0 or less keeps all
  int32_t maxAgeDays = 0;  // backups older than this are removed; 0 or less keeps any age
  bool compress = false;   // gzip the backups that remain
};

// One clean-up pass over the log's folder: removes backups beyond the newest maxBackups (a
// backup and its ".gz" form count as one), then backups whose time in the name is older than
// maxAgeDays before `nowMillis`, then compresses each remaining uncompressed backup. Other
// files are left alone; failures are skipped.
void CleanBackups(const BackupNames& names, const BackupPolicy& policy, int64_t nowMillis);

}  // namespace logger
