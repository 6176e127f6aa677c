#pragma once
// Finding programs the way the shell does: a name with "/" is taken as a path, a bare name is
// searched in the directories of PATH (an empty entry is the working folder, except for root).

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace processutil {

// The path of the executable regular file that `name` stands for.
errorutil::Result<std::string> LookPath(const std::string& name);

// The first candidate found as an executable; when none is, the last candidate's error.
// Callers pass a bare name first and fixed paths after it ("reboot", "/usr/sbin/reboot").
errorutil::Result<std::string> FindAppPath(const std::vector<std::string>& candidates);

}  // namespace processutil
