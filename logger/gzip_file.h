#pragma once
// Replaces a file by its gzip form next to it.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace logger {

// Writes `source` gzip-compressed to `source` + ".gz" with the source's mode and owner, then
// removes `source`. Symbolic links are not followed. On failure the source stays and no
// partial ".gz" is left behind.
errorutil::Error GzipFile(const std::string& source);

}  // namespace logger
