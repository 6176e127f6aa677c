#pragma once
// Reading a whole file through a close-on-exec descriptor.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace filesystemutil {

// The file's content; a failure to open or read it is the step failure
// "reading file <path>: <reason>".
errorutil::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace filesystemutil
