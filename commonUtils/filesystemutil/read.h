#pragma once
// Reading a whole file through a close-on-exec descriptor.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace filesystemutil {

// The content of the regular file at `path` (a link is followed); a failure to open or read it
// is the step failure "reading file <path>: <reason>", and a special file gives the reason
// "not a regular file" at once.
errorutil::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace filesystemutil
