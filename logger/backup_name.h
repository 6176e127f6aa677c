#pragma once
// Names of rotated backups: "<folder>/app.log" rotates to "<folder>/app-<UTC time>.log", the
// time written as 2024-03-05T14-02-11.123 (milliseconds), so names sort in rotation order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace logger {

class BackupNames {
 public:
  explicit BackupNames(std::string_view logPath);

  const std::string& Folder() const { return folder_; }
  // The backup file name (no folder) for a rotation at `unixMillis`.
  std::string For(int64_t unixMillis) const;
  // The rotation time of an uncompressed backup's file name; nothing for any other name.
  std::optional<int64_t> TimeOf(std::string_view fileName) const;

 private:
  std::string folder_;
  std::string prefix_;     // "app-"
  std::string extension_;  // ".log"
};

}  // namespace logger
