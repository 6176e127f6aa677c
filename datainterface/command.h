#pragma once
// Running the query programs of the host (package managers, osquery, the shell) as the
// calling user, with the runner's 300-second limit.

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// The program's standard output with one trailing line break removed.
errorutil::Result<std::string> runCommand(const std::string& program, const std::vector<std::string>& args);

// The osquery shell: the first of "osqueryi" on the search path, "/usr/bin/osqueryi" and
// "/usr/local/bin/osqueryi"; "" when none is found.
std::string GetOSQueryPath();

}  // namespace datainterface
