#pragma once
// The log settings of each program, read from "LogConfig.json" in the configuration
// directory:
//   {"logConfig": [{"exeName": "*", "configs": {"logLevel": 2}},
//                  {"exeName": "qenDuvoAgent", "configs": {"maxFileSizeMB": 5}}]}
// Keys match without regard to case; other keys are ignored.

#include <cstdint>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

struct Configs {
  int32_t maxFileSizeMB = 1;  // rotation size in megabytes of 1,048,576 bytes
  int32_t filesToKeep = 1;    // rotated backups kept
  int32_t logLevel = 3;       // 0 none, 1 E, 2 E W, 3 E W I, 4 all
  int32_t retentionDays = 30;
  std::string logFolder;  // never set from the file: logs stay in the fixed log folder
};

// readConfig on "LogConfig.json" in the configuration directory, its error prefixed with
// "datainterface.ReadLogConfig".
errorutil::Result<Configs> ReadLogConfig(const std::string& programName);

// The settings for `programName` from the file at `path`. Entries apply in file order: "*"
// over the current settings, then the program's own entry (exact name), which ends the walk.
// An entry replaces size, backups and age when non-zero and always the level (0 when absent).
// Without any matching entry "qenDuvoEnroll" logs at level 4. On error the defaults return.
errorutil::Result<Configs> readConfig(const std::string& path, const std::string& programName);

// How each program starts logging: its settings from ReadLogConfig, logger::Initialize with
// them, then an E entry when the configuration could not be read.
void InitializeLogging(const std::string& programName);

}  // namespace datainterface
