#pragma once
// What every command runs before its own work: its log, the privilege drop to the real
// identity, and the root check.

#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

struct Prologue {
  std::string_view logName = "qenDuvoUtil";  // the log file's and the log settings' name
  bool dropPrivileges = true;
  std::string_view rootPrefix;  // empty: no root check; else the prefix of its error
};

errorutil::Error RunPrologue(const Prologue& prologue);

// Starts this process's log under `programName` ("" means qenDuvoUtil).
void initializeLogger(std::string_view programName);

// Sets all group ids, then all user ids, to the real ones: a root identity gained only from
// the program file's set-user-id bit is gone afterwards. Failures are logged.
void dropPrivileges();

bool IsRootUser();

}  // namespace qenduvoutil
