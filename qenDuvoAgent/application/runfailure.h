#pragma once
// How a failed tool run reads in an error or a log line.

#include <string>

#include "commonUtils/processutil/process.h"

namespace application {

// "error: <the run's error>", then ", out: <standard output>" and ", errOut: <standard
// error>" for whichever is not empty.
std::string RunFailure(const processutil::RunResult& result);

}  // namespace application
