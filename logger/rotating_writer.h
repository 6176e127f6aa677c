#pragma once
// A log file that rotates by size: before an entry would push the file past the limit, the
// file is moved to a timestamped backup (see backup_name.h) and a new one takes its place.
// Backups are pruned and compressed by one background task after opening and each rotation.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "logger/background_task.h"
#include "logger/backup_name.h"
#include "logger/backups.h"
#include "commonUtils/sysutil/file.h"

namespace logger {

struct RotationPolicy {
  int64_t maxSizeBytes = int64_t{100} * 1024 * 1024;
  BackupPolicy backups;
};

class RotatingWriter {
 public:
  RotatingWriter(std::string path, RotationPolicy policy);
  // Closes the file; a clean-up pass already requested is finished first.
  ~RotatingWriter() = default;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends `entry` whole, rotating first when needed; safe to call from any thread. False
  // when the entry is lost: longer than the size limit, or the file cannot be opened, rotated
  // or written. The file is opened on the first entry; missing folders are made with 0744.
  bool Write(std::string_view entry);

 private:
  bool Open();
  bool Rotate();
  bool Append(std::string_view entry);

  const std::string path_;
  const std::string name_;  // the file's name in its folder
  const BackupNames names_;
  const RotationPolicy policy_;
  std::mutex mutex_;
  sysutil::File file_;
  int64_t size_ = 0;
  int64_t lastBackupMillis_ = 0;  // time in the name of this writer's newest backup
  BackgroundTask cleanup_;  // last: its thread ends before the members it reads go away
};

}  // namespace logger
