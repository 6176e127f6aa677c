#pragma once
// What every command runs before its own work: its log, the privilege drop to the real
// identity, the root check, and for a command that reads the store, the store check.

#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

struct Prologue {
  std::string_view logName = "qenDuvoUtil";  // the log file's and the log settings' name
  bool dropPrivileges = true;
  std::string_view rootPrefix;  // empty: no root check; else the prefix of its error
  bool readsStore = false;
};

// `command`: the command's word, the prefix of the store check's error.
errorutil::Error RunPrologue(const Prologue& prologue, std::string_view command);

// A store that is there but cannot be opened (unreadable, not a database, in a folder the
// caller may not enter) must not be taken for a device that is not enrolled: its cause is the
// error, with the prefix `command`. A store never made is no error: it reads as one without
// enrollment.
errorutil::Error CheckStore(std::string_view command);

// Starts this process's log under `programName` ("" means qenDuvoUtil).
void initializeLogger(std::string_view programName);

// Sets all group ids, then all user ids, to the real ones: a root identity gained only from
// the program file's set-user-id bit is gone afterwards. Failures are logged.
void dropPrivileges();

bool IsRootUser();

}  // namespace qenduvoutil
