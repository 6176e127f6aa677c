#pragma once
// Running the query programs of the host (package managers, osquery, the shell) as the
// calling user, with a time limit.

#include <cstdint>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// The program's standard output with one trailing line break removed. `timeoutSeconds` 0 is
// the runner's own limit of 300 seconds.
errorutil::Result<std::string> runCommand(const std::string& program, const std::vector<std::string>& args,
                                          int64_t timeoutSeconds = 0);

// The osquery shell: the first of "osqueryi" on the search path, "/usr/bin/osqueryi" and
// "/usr/local/bin/osqueryi"; "" when none is found.
std::string GetOSQueryPath();

}  // namespace datainterface
