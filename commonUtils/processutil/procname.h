#pragma once
// Names of running processes, as the kernel reports them.

#include <cstdint>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace processutil {

// The process's command name (/proc/<pid>/comm). The kernel cuts it at 15 characters, so a
// name that long is replaced by the base name of the first command-line word when that
// begins with it.
errorutil::Result<std::string> ProcessName(int32_t pid);

// The lookups below count only processes run by root (real user id 0): any user can give a
// process of theirs any name, so only those can stand for the agent or the tool run by an
// administrator.

// How many processes of the host have exactly this name; 0 on any failure (logged).
int GetProcessCount(const std::string& name);

// The id of the first listed process of exactly this name; 0 when none or on failure (logged).
int32_t GetPid(const std::string& name);

// Whether a process of exactly this name runs.
bool IsRunning(const std::string& name);

// Whether a process of exactly this name runs besides this one, whoever runs this one; false
// on failure (logged).
bool OtherProcessRuns(const std::string& name);

}  // namespace processutil
